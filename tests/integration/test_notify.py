"""Page notifications in the real program: the page's Notification becomes one Notify call
on the session bus, replacement, de-duplication and the rate limit, clicks back into the
page, closing, the unread badge, and a page of another origin. Each test starts the mock
notification service (python3-dbusmock) itself, so one test can run without any."""
import functools
import json

from harness import IDENTIFIER, SERVER_ROOT, bus_call, main, run, wait_for
from notify_support import (ITEM_IFACE, NOTIFICATIONS, PAGE_WITH_HEAD, LauncherWatch,
                            NotifyTestCase, show)
from gi.repository import GLib

HINTS = {"desktop-entry": IDENTIFIER, "category": "im.received", "urgency": 1,
         "suppress-sound": False}


def notify_args(summary, body="", replaces=0, hints=None):
    return ["Corvenda", replaces, "", summary, body, ["default", ""], hints or HINTS, -1]


class NotifyTest(NotifyTestCase):
    def click_menu(self, item, label):
        path = bus_call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (ITEM_IFACE, "Menu")))[0]
        layout = bus_call(item[0], path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])))[1]
        ident = next(c[0] for c in layout[2] if c[1].get("label") == label)
        bus_call(item[0], path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)))

    def wait_for_event(self, kind, nid, timeout=20):
        return wait_for(lambda: [e for e in self.page_events(kind) if e["id"] == nid], timeout,
                        what="%s of %s in the page" % (kind, nid))

    def go_to_foreign_page(self):
        """Has the main page go to a page of another origin, which a sign-in detour lets into
        the main window; the step function of that page."""
        foreign = "https://127.0.0.1/page?html=" + GLib.Uri.escape_string(
            '<!doctype html><title>foreign</title><script src="/app/steps.js?q=foreign">'
            '</script>', None, False)
        self.step("window.afterStep = function () { location.href = %s; }; true" % json.dumps(
            "/api/v1/auth/cp/start?to=" + GLib.Uri.escape_string(foreign, None, False)))
        return functools.partial(self.step, queue="foreign")

    # --- tests
    def test_page_notification_is_one_notify_call_with_replacement_and_dedup(self):
        self.start_mock()
        self.start_page()
        first = self.step(show("Hi <b>\tthere", {
            "body": "a & b <i>\r\nnext", "tag": "chat:42", "data": {"message": "123"}}))
        self.assertEqual(first, "chat:42.0")
        self.wait_for_event("show", first)
        self.assertEqual(self.wait_for_calls("Notify", 1),
                         [notify_args("Hi <b> there", "a &amp; b &lt;i&gt; \nnext")])

        # The same tag replaces the desktop notification of the tag's thread.
        second = self.step(show("Again", {"tag": "chat:42", "silent": True}))
        self.assertEqual(second, "chat:42.1")
        self.wait_for_event("show", second)
        self.assertEqual(self.wait_for_calls("Notify", 2)[1],
                         notify_args("Again", replaces=1,
                                     hints=dict(HINTS, **{"suppress-sound": True})))

        # A message id seen before: the page hears "show", the desktop sees nothing.
        dup = self.step(show("Duplicate", {"tag": "other", "data": {"message": 123}}))
        self.wait_for_event("show", dup)
        third = self.step(show("Third"))
        self.wait_for_event("show", third)
        calls = self.wait_for_calls("Notify", 3)
        self.assertEqual([c[3] for c in calls], ["Hi <b> there", "Again", "Third"])

        # Direct calls: category and urgency of a call, truncation, and the refusals.
        self.assertEqual(self.invoke("notify_show", {
            "id": "call-7", "title": "x" * 300, "body": "é" * 1100, "silent": False}), {"ok": None})
        call = self.wait_for_calls("Notify", 4)[3]
        self.assertEqual((len(call[3]), call[4]), (256, "é" * 1024))
        self.assertEqual((call[6]["category"], call[6]["urgency"]), ("call.incoming", 2))
        for bad_id in ["", "x" * 101, "with space", "caf\u00e9"]:
            self.assertEqual(self.invoke("notify_show", {
                "id": bad_id, "title": "t", "body": "", "silent": False}),
                {"error": "not this page's"}, bad_id)
        self.assertEqual(self.invoke("notify_show", {"id": "a", "title": "t", "body": ""}),
                         {"error": "invalid args `silent` for command `notify_show`: "
                                   "command notify_show missing required key silent"})
        self.assertEqual(self.invoke("notify_permission", {"request": True}), {"ok": "granted"})
        self.assertEqual(len(self.mock_calls("Notify")), 4)

        # Closing: the page's close closes its desktop notification; clear closes the rest.
        self.step("window.shown[%s].close()" % json.dumps(third))
        self.wait_for_event("close", third)
        self.assertEqual(self.wait_for_calls("CloseNotification", 1), [[2]])
        self.step("window.__corvendaNotify.clear()")
        closed = self.wait_for_calls("CloseNotification", 3)
        self.assertEqual(sorted(c[0] for c in closed[1:]), [1, 3])

    def test_burst_is_held_to_the_rate_limit_and_stays_bounded(self):
        self.start_mock()
        shell = self.start_page()
        keep = self.step(show("Keep", {"tag": "keep"}))
        self.wait_for_event("show", keep)
        rss_before = rss_kib(shell.pid)

        # 10,000 notifications in one burst, each with its own message id.
        self.step("""(function () {
            window.burst = { show: 0, error: 0 };
            for (var i = 0; i < 10000; i++) {
              var n = new Notification('b' + i, { data: { message: String(100000 + i) } });
              n.onshow = function () { burst.show++; };
              n.onerror = function () { burst.error++; };
            }
          })()""")
        self.wait_until_page("burst.show + burst.error === 10000", 120)
        counts = self.step("burst")
        self.assertEqual(counts["show"], 19, "the 20 of the window, 'Keep' being the first")
        self.assertEqual(len(self.mock_calls("Notify")), 20)
        self.assertEqual(self.step("Notification.permission"), "granted")

        # The program still answers the page at once, and its memory did not run away.
        elapsed = self.step("""(async function () {
            var t = performance.now();
            await window.__HALVANE__.invoke('ping', { nonce: 'x' });
            return performance.now() - t; })()""")
        self.assertLess(elapsed, 1000)
        self.assertLess(rss_kib(shell.pid) - rss_before, 64 * 1024, "RSS growth in KiB")

        # The refused ones were forgotten by the page: the first one shown still takes a click.
        self.emit("ActionInvoked", "us", 1, "default")
        self.wait_for_event("click", keep)

        # A refused notification's message id was not recorded as seen: once the window has
        # passed, the same message is shown.
        resent = self.step("""(async function () {
            var deadline = Date.now() + 30000;
            for (;;) {
              try {
                await window.__HALVANE__.invoke('notify_show', { id: 'again', title: 'Again',
                    body: '', silent: false, message: '109999' });
                return 'shown';
              } catch (e) {
                if (e !== 'too many notifications' || Date.now() > deadline) return e;
                await new Promise(function (r) { setTimeout(r, 250); });
              }
            } })()""", 60)
        self.assertEqual(resent, "shown")
        self.assertEqual(self.wait_for_calls("Notify", 21)[20][3], "Again")

    def test_click_raises_the_hidden_window_and_only_the_service_is_believed(self):
        self.start_watcher()
        self.start_mock()
        shell = self.start_page()
        item = self.tray_item()
        # Each notification is sent by a task of its own: two in flight may reach the service
        # in either order, and the service numbers them as they come.
        first = self.step(show("One"))
        self.wait_for_event("show", first)
        second = self.step(show("Two"))
        self.wait_for_event("show", second)
        self.assertEqual([c[3] for c in self.wait_for_calls("Notify", 2)], ["One", "Two"])

        xid = self.find_window("Corvenda")
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "withdrawn", 10, what="hidden")

        # Another bus client addresses a click straight to the shell: ignored.
        shell_name = unique_name_of(shell.pid)
        spoof = run(["gdbus", "emit", "--session", "--dest", shell_name, "--object-path",
                     NOTIFICATIONS[1], "--signal", NOTIFICATIONS[2] + ".ActionInvoked",
                     "uint32 1", "default"])
        self.assertEqual(spoof.returncode, 0, spoof.stderr)
        # An action other than "default" from the service itself does nothing either.
        self.emit("ActionInvoked", "us", 1, "reply")
        self.barrier(item)
        self.assertEqual(self.window_state(xid), "withdrawn")

        # The token reaches the window as its startup id before it is raised. An X11 token
        # carries the time of the user's action, which GTK hands on to the window manager
        # (a time far ahead of this X server's clock, so that showing does not replace it).
        self.emit("ActivationToken", "us", 2, "corvenda-test-2_TIME2000000000")
        self.emit("ActionInvoked", "us", 2, "default")
        self.wait_for_event("click", second)
        wait_for(lambda: self.window_state(xid) == "normal", 10, what="shown again")
        self.assertEqual([e["id"] for e in self.page_events("click")], [second])
        user_time = run(["xprop", "-id", xid, "_NET_WM_USER_TIME"]).stdout
        self.assertIn("= 2000000000", user_time)

        # A second click on the same notification acts again.
        self.emit("ActionInvoked", "us", 2, "default")
        wait_for(lambda: len(self.page_events("click")) == 2, 10, what="the second click")
        self.assertNotIn(first, [e["id"] for e in self.page_events("click")])

    def test_a_click_reaches_only_a_page_of_the_front_end(self):
        """A page of another origin shown in the main window (a sign-in detour lets one in)
        never hears a click: the window still comes forward and the click is dropped. A page
        of the front end shown again takes the clicks of its own notifications."""
        self.start_watcher()
        self.start_mock()
        self.start_page()
        item = self.tray_item()
        nid = self.step(show("Chat", {"tag": "chat:4711"}))
        self.wait_for_event("show", nid)
        self.wait_for_calls("Notify", 1)

        foreign_step = self.go_to_foreign_page()
        # The foreign page watches every map lookup, as the page script's click makes one.
        self.assertTrue(foreign_step("""(function () {
            var get = Map.prototype.get;
            Map.prototype.get = function (key) {
              window.corvendaReport({ event: 'stolen', key: String(key) });
              return get.call(this, key);
            };
            return typeof window.__corvendaNotify.click === 'function'; })()"""))

        xid = self.find_window("Corvenda")
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "withdrawn", 10, what="hidden")
        self.emit("ActionInvoked", "us", 1, "default")
        wait_for(lambda: self.window_state(xid) == "normal", 10, what="shown again")
        # The script would have been sent to the page before the window came forward; a step
        # of the page's after it has run.
        self.assertEqual(foreign_step("location.origin"), "https://127.0.0.1")
        self.barrier(item)
        self.assertEqual(self.reports("stolen"), [])
        self.assertEqual(self.page_events("click"), [])

        # Back on a page of the front end: its own notification's click reaches it.
        self.fetch("/set-page?path=/front", (PAGE_WITH_HEAD % ("Inbox", "")).replace(
            "/app/steps.js", "/app/steps.js?q=front").encode())
        foreign_step("window.afterStep = function () { location.href = %s; }; true"
                     % json.dumps(SERVER_ROOT + "front"))
        front_step = functools.partial(self.step, queue="front")
        front_step("""new Promise(function (done) {
            (function poll() {
              if (Notification.permission === 'granted') done(true); else setTimeout(poll, 20);
            })(); })""")
        again = front_step(show("Chat", {"tag": "chat:4711"}))
        self.wait_for_event("show", again)
        [_, call] = self.wait_for_calls("Notify", 2)
        self.assertEqual(call[1], 1, "the tag's desktop notification replaced")
        self.emit("ActionInvoked", "us", 1, "default")
        self.wait_for_event("click", again)
        self.assertEqual(self.reports("stolen"), [])

    def test_closed_notifications_are_forgotten_and_exit_closes_the_rest(self):
        self.start_watcher()
        self.start_mock()
        shell = self.start_page()
        item = self.tray_item()
        for title, tag in [("A", "t"), ("B", "u"), ("C", "v")]:
            self.wait_for_event("show", self.step(show(title, {"tag": tag})))
        self.wait_for_calls("Notify", 3)

        # The service says 1 is gone: a new notification of its tag replaces nothing.
        self.emit("NotificationClosed", "uu", 1, 2)
        self.barrier(item)
        self.wait_for_event("show", self.step(show("A2", {"tag": "t"})))
        self.assertEqual(self.wait_for_calls("Notify", 4)[3][1], 0)

        self.click_menu(item, "Exit")
        self.assertEqual(shell.wait(30), 0)
        closed = [c[0] for c in self.mock_calls("CloseNotification")]
        self.assertEqual(sorted(closed), [2, 3, 4])

    def test_badge_from_title_and_from_the_page(self):
        self.start_watcher()
        launcher = LauncherWatch()
        self.addCleanup(launcher.close)
        self.start_page(title="(3) Inbox")
        item = self.tray_item()
        uri = "application://%s.desktop" % IDENTIFIER

        def update_with(count):
            return wait_for(lambda: [u for u in launcher.updates()
                                     if u[1][1].get("count") == count], 20,
                            what="a launcher update with count %d" % count)[-1]

        path, (app, props) = update_with(3)
        self.assertEqual((path, app, props),
                         ("/com/canonical/unity/launcherentry/corvenda", uri,
                          {"count": 3, "count-visible": True}))
        wait_for(lambda: self.tooltip(item) == "Corvenda — 3 unread", 10, what="tooltip 3")

        xid = self.find_window("Corvenda")
        run(["xdotool", "windowminimize", xid])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="minimised")
        self.step("navigator.setAppBadge(5)")
        update_with(5)
        wait_for(lambda: self.tooltip(item) == "Corvenda — 5 unread", 10, what="tooltip 5")
        wait_for(lambda: urgent(xid), 10, what="the attention request")

        # Title changes no longer count once the page set the badge itself.
        self.step("document.title = '(7) Inbox'; navigator.setAppBadge(1e20)")
        self.assertEqual(update_with(9999)[1][1], {"count": 9999, "count-visible": True})
        self.step("navigator.setAppBadge(NaN)")
        self.assertEqual(update_with(0)[1][1], {"count": 0, "count-visible": False})
        wait_for(lambda: self.tooltip(item) == "Corvenda", 10, what="the bare tooltip")
        self.assertNotIn(7, [u[1][1]["count"] for u in launcher.updates()])

        run(["xdotool", "windowactivate", "--sync", xid])
        wait_for(lambda: not urgent(xid), 10, what="the attention request cancelled")

    def test_page_script_ids_messages_closing_and_badge_rules(self):
        self.start_mock()
        launcher = LauncherWatch()
        self.addCleanup(launcher.close)
        # A notification made before the shell's first answer fires "error" and sends nothing.
        early = """<script>
          var early = new Notification('early');
          early.onerror = function () { window.earlyError = true; };
          </script>"""
        self.fetch("/set-root", data=(PAGE_WITH_HEAD % ("(2) a", early)).encode())
        self.start_shell(LANGUAGE="en")
        self.wait_until_page("window.earlyError === true && Notification.permission === 'granted'")

        attributes = self.step("""(function () {
            function attrs(target, name) {
              var d = Object.getOwnPropertyDescriptor(target, name);
              return [d.writable, d.enumerable, d.configurable];
            }
            return { Notification: attrs(window, 'Notification'),
                     notify: attrs(window, '__corvendaNotify'),
                     frozen: Object.isFrozen(window.__corvendaNotify),
                     setAppBadge: attrs(navigator, 'setAppBadge'),
                     clearAppBadge: attrs(navigator, 'clearAppBadge') }; })()""")
        self.assertEqual(attributes, {
            "Notification": [True, False, True], "notify": [False, False, False], "frozen": True,
            "setAppBadge": [True, False, True], "clearAppBadge": [True, False, True]})
        self.assertEqual(self.step(
            "new Promise(function (done) { Notification.requestPermission(done); })"), "granted")

        ids = self.step("""[
            new Notification('a', { tag: 'chat:42' }).id,
            new Notification('b', { tag: 'chat:42' }).id,
            new Notification('c', { tag: '' }).id,
            new Notification('d', { tag: 'with space' }).id,
            new Notification('e', { tag: 'x'.repeat(99) }).id,
            new Notification('f', { tag: 'x'.repeat(96) }).id]""")
        self.assertEqual(ids[:2], ["chat:42.1", "chat:42.2"], "the early one took number 0")
        for other in ids[2:5]:
            self.assertRegex(other, r"^n-[0-9a-z]+-[3-5]$")
        self.assertEqual(ids[5], "x" * 96 + ".6")
        self.wait_for_calls("Notify", 6)

        # A message given as a number de-duplicates with its text; other texts never do.
        self.step("""window.messageShows = 0;
            [12345, '12345', '12a', '12a', '', '', '1'.repeat(21), '1'.repeat(21)]
            .forEach(function (m, i) {
              new Notification('m' + i, { data: { message: m } }).onshow =
                  function () { window.messageShows++; };
            })""")
        self.wait_until_page("window.messageShows === 8")
        # The shell sends concurrently: the order on the bus is not the page's, and either of
        # the two calls with 12345 may be the one that is shown.
        shown = sorted(c[3] for c in self.mock_calls("Notify")[6:])
        self.assertIn(shown[0], ("m0", "m1"))
        self.assertEqual(shown[1:], ["m2", "m3", "m4", "m5", "m6", "m7"])

        # close twice: one notify_close, one "close" event.
        self.step("""new Promise(function (done) {
            var n = new Notification('closing');
            n.onshow = function () { n.close(); n.close(); setTimeout(done, 50); };
            n.onclose = function () { window.closes = (window.closes || 0) + 1; };
          })""")
        self.wait_for_calls("CloseNotification", 1)
        self.assertEqual(self.step("window.closes"), 1)
        # closeTag with a bad tag does nothing; with the number 5 it uses the tag "5".
        self.step("window.__corvendaNotify.closeTag('with space')")
        self.step("""new Promise(function (done) {
            var n = new Notification('five', { tag: 5 });
            n.onshow = function () { window.__corvendaNotify.closeTag(5); done(n.id); };
          })""")
        self.assertEqual(len(self.wait_for_calls("CloseNotification", 2)), 2)

        # The badge: the title first, the same title again sends nothing, then the page's own.
        def counts():
            return [u[1][1]["count"] for u in launcher.updates()]
        wait_for(lambda: counts() == [2], 20, what="the title's count")
        self.step("document.title = '(2) a'; document.title = '(2) b'")
        wait_for(lambda: counts() == [2, 2], 20, what="the new title's count")
        self.step("""Promise.all([navigator.setAppBadge(3.9), navigator.setAppBadge(-1),
            navigator.setAppBadge(NaN), navigator.setAppBadge('many'), navigator.setAppBadge(),
            navigator.setAppBadge(Infinity), navigator.clearAppBadge()])
            .then(function () { document.title = '(8) c'; return navigator.setAppBadge(4); })""")
        wait_for(lambda: len(counts()) == 10, 20, what="eight badge updates")
        self.assertEqual(counts(), [2, 2, 3, 0, 0, 0, 0, 0, 0, 4])

    def test_without_a_notification_service_the_page_is_told(self):
        shell = self.start_page()
        nid = self.step(show("Nobody"))
        self.wait_for_event("error", nid)
        answer = self.invoke("notify_show", {"id": "x", "title": "t", "body": "", "silent": False})
        self.assertIn("org.freedesktop.Notifications", answer["error"])
        self.assertEqual(self.invoke("ping", {"nonce": "1"}), {"ok": "pong:1"})
        self.assertIsNone(shell.poll())

    def test_a_page_of_another_origin_gets_no_notification_through(self):
        self.start_mock()
        self.start_page()
        foreign_step = self.go_to_foreign_page()
        self.assertEqual(foreign_step("location.origin"), "https://127.0.0.1")
        nid = foreign_step(show("From elsewhere"))
        self.wait_for_event("error", nid)
        self.assertEqual(foreign_step("Notification.permission"), "default")
        answer = foreign_step("""window.__HALVANE__.invoke('notify_show', { id: 'x', title: 't',
            body: '', silent: false }).then(function (v) { return { ok: v }; },
                                            function (e) { return { error: String(e) }; })""")
        self.assertEqual(answer, {"error": "Command notify_show not allowed by ACL"})
        self.assertEqual(self.mock_calls("Notify"), [])


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def unique_name_of(pid):
    names = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListNames")[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (name,)))[0]
        except GLib.Error:
            continue
        if owner == pid:
            return name
    raise AssertionError("the shell has no connection on the bus")


def urgent(xid):
    out = run(["xprop", "-id", xid, "-f", "WM_HINTS", "32i", " $0\n", "WM_HINTS"]).stdout
    flags = out.split()[-1] if out.split() else "0"
    return flags.lstrip("-").isdigit() and int(flags) & 256 != 0


if __name__ == "__main__":
    main()
