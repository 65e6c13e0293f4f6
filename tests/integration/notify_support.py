"""Pieces the notification tests share: a page driven step by step through the fixture
server, the mock notification service (python3-dbusmock's notification_daemon template) with
its call log and signals, the fake tray watcher, and the launcher signal."""
import json
import subprocess

from harness import (WATCHER, ShellTestCase, bus_call, name_has_owner, session_bus,
                     wait_for)
from gi.repository import GLib  # after harness, which quiets python3-gi's import warning

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications")
MOCK_IFACE = "org.freedesktop.DBus.Mock"
ITEM_IFACE = "org.kde.StatusNotifierItem"

PAGE_WITH_HEAD = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head>
<body><p>notifications</p><script src="/app/steps.js"></script></body></html>"""
PAGE = PAGE_WITH_HEAD.replace("%s</head>", "</head>")


class NotifyTestCase(ShellTestCase):
    # --- services
    def start_mock(self, capabilities="actions body body-markup persistence"):
        self.mock = self.spawn(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
             "-p", json.dumps({"capabilities": capabilities})],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: name_has_owner(NOTIFICATIONS[0]), 20, what="the mock notification service")

    def start_watcher(self):
        self.start_tray_watcher()

    # --- the tray item (a tray watcher must run)
    def tray_item(self):
        def items():
            return bus_call(WATCHER[0], WATCHER[1], "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (WATCHER[2], "RegisteredStatusNotifierItems")))[0]
        bus, _, path = wait_for(items, 30, what="the tray item")[0].partition("/")
        return bus, "/" + path

    def tooltip(self, item):
        return bus_call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (ITEM_IFACE, "ToolTip")))[0][2]

    def barrier(self, item):
        """Returns once the shell's main loop has handled every bus message sent before: the
        tray item answers property reads on that loop, in the order messages arrive."""
        self.tooltip(item)

    def mock_calls(self, method):
        calls = bus_call(NOTIFICATIONS[0], NOTIFICATIONS[1], MOCK_IFACE, "GetMethodCalls",
                         GLib.Variant("(s)", (method,)))[0]
        return [args for _, args in calls]

    def wait_for_calls(self, method, count, timeout=20):
        return wait_for(lambda: (lambda c: c if len(c) >= count else None)(self.mock_calls(method)),
                        timeout, what="%d %s call(s)" % (count, method))

    def emit(self, name, signature, *args):
        """A signal from the service itself (the owner of its well-known name)."""
        variants = [GLib.Variant(t, a) for t, a in zip(split_signature(signature), args)]
        bus_call(NOTIFICATIONS[0], NOTIFICATIONS[1], MOCK_IFACE, "EmitSignal",
                 GLib.Variant("(sssav)", (NOTIFICATIONS[2], name, signature, variants)))

    # --- the page
    def start_page(self, title="Inbox", **env):
        self.fetch("/set-root", data=(PAGE % title).encode())
        shell = self.start_shell(LANGUAGE="en", **env)
        self.wait_until_page("Notification.permission === 'granted'")
        return shell

    def wait_until_page(self, condition, timeout=30):
        return self.step("""new Promise(function (done) {
            var deadline = Date.now() + %d;
            (function poll() {
              if (%s) done(true); else if (Date.now() > deadline) done(false);
              else setTimeout(poll, 20);
            })();
          })""" % (timeout * 1000, condition), timeout + 10) or self.fail(
            "page condition never held: " + condition)

    def invoke(self, command, args):
        """Calls a command through the bridge: {"ok": value} or {"error": text}."""
        return self.step("""window.__HALVANE__.invoke(%s, %s).then(
            function (v) { return { ok: v }; }, function (e) { return { error: String(e) }; })"""
                         % (json.dumps(command), json.dumps(args)))

    def page_events(self, kind=None):
        return [r for r in self.reports("notification") if kind is None or r["type"] == kind]


def split_signature(signature):
    """Splits a D-Bus signature of simple and array types into single complete types."""
    out, i = [], 0
    while i < len(signature):
        j = i
        while signature[j] == "a":
            j += 1
        if signature[j] in "({":
            depth, k = 0, j
            while True:
                depth += signature[k] in "({"
                depth -= signature[k] in ")}"
                k += 1
                if depth == 0:
                    break
            j = k - 1
        out.append(signature[i:j + 1])
        i = j + 1
    return out


# A page helper: constructs a notification whose events are reported to the fixture server.
SHOW = """(function (title, options) {
  var n = new Notification(title, options);
  ['show', 'error', 'close', 'click'].forEach(function (type) {
    n.addEventListener(type, function () {
      window.corvendaReport({ event: 'notification', type: type, id: n.id, title: n.title });
    });
  });
  window.shown = window.shown || {};
  window.shown[n.id] = n;
  return n.id;
})"""


def show(title, options=None):
    return "%s(%s, %s)" % (SHOW, json.dumps(title), json.dumps(options or {}))


class LauncherWatch:
    """Collects com.canonical.Unity.LauncherEntry Update signals on the session bus."""

    def __init__(self):
        self.seen = []
        self.bus = session_bus()
        self.sub = self.bus.signal_subscribe(
            None, "com.canonical.Unity.LauncherEntry", "Update", None, None, 0,
            lambda *a: self.seen.append((a[2], a[5].unpack())), )

    def updates(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return self.seen

    def close(self):
        self.bus.signal_unsubscribe(self.sub)
