"""Shared pieces of the integration tests: the fixture server, the program under test,
waiting on conditions with deadlines, and reading what the program left behind.

Every test runs inside run-integration.sh: its own X display, window manager and session bus
(with-desktop.sh exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_* and TESTENV_DIR), and
namespaces in which https://app.corvenda.test/ is this test's fixture server.
"""
import json
import os
import re
import ssl
import stat
import subprocess
import sys
import time
import unittest
import urllib.request
import warnings

# python3-gi announces its importer on every import; it is not the tests' business.
warnings.filterwarnings("ignore", category=ImportWarning)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER_HOST = os.environ.get("TEST_SERVER_HOST", "app.corvenda.test")
SERVER_ROOT = "https://%s/" % SERVER_HOST
# Another host of the server's site (run-integration.sh resolves it to the same fixture).
SIBLING_ROOT = "https://%s/" % os.environ.get("TEST_SIBLING_HOST", "other.corvenda.test")
# A page of another site: the fixture under its address.
FOREIGN_ROOT = "https://127.0.0.1/"
IDENTIFIER = "app.corvenda.messenger"
WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.kde.StatusNotifierWatcher")
BIN = os.environ.get("CORVENDA_BIN", os.path.join(ROOT, "build", "corvenda"))


def wait_for(predicate, timeout=30.0, interval=0.05, what="condition"):
    """Polls predicate until it returns something true; fails the test at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def read_lines(path):
    """The file's lines, or none while it does not exist (a recorder that has not run yet)."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class ShellTestCase(unittest.TestCase):
    """Starts the fixture server per test and ends everything the test started."""

    def setUp(self):
        self.procs = []
        self.steps = {}  # queue -> scripts sent to pages that run /app/steps.js
        # A clean-up, not only tearDown: unittest skips tearDown when setUp fails, and a
        # fixture server left running would hold port 443 for the next test.
        self.addCleanup(self.end_processes)
        self.scratch = os.environ.get("TESTENV_DIR", "/tmp")
        self.bin = os.path.join(self.scratch, "bin")  # the test's own programs: script()
        pki = os.environ["TEST_PKI_DIR"]
        self.ssl_context = ssl.create_default_context(cafile=os.path.join(pki, "ca.pem"))
        port_file = os.path.join(self.scratch, "fixture.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.fixture = self.spawn(
            [sys.executable, os.path.join(ROOT, "tests", "fixture", "server.py"), "--port", "443",
             "--port-file", port_file, "--cert", os.path.join(pki, "server.pem"),
             "--key", os.path.join(pki, "server.key")])
        wait_for(lambda: os.path.exists(port_file) or self.fixture.poll() is not None, 30,
                 what="the fixture server")
        self.assertIsNone(self.fixture.poll(), "the fixture server ended at start")

    def tearDown(self):
        self.end_processes()

    def end_processes(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def script(self, name, body):
        """Writes an executable shell script into the test's own bin folder (put it first in
        the PATH of the programs that should find it) and returns its path."""
        os.makedirs(self.bin, exist_ok=True)
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def start_tray_watcher(self):
        """Starts the fake org.kde.StatusNotifierWatcher (a tray host) and waits for its name."""
        watcher = self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                              os.path.join(ROOT, "tests", "env", "sni_watcher.py")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: name_has_owner(WATCHER[0]), 20, what="the fake tray watcher")
        return watcher

    def spawn(self, cmd, env=None, **kw):
        p = subprocess.Popen(cmd, env=env, **kw)
        self.procs.append(p)
        return p

    # --- the program
    def shell_env(self, **extra):
        env = dict(os.environ)
        env.update({k: v for k, v in extra.items() if v is not None})
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
        return env

    def start_shell(self, args=(), **env):
        out = open(os.path.join(self.scratch, "shell.out"), "ab")
        p = self.spawn([BIN, *args], env=self.shell_env(**env), stdout=out, stderr=subprocess.STDOUT)
        out.close()
        return p

    def run_shell(self, args=(), timeout=60, **env):
        return run([BIN, *args], env=self.shell_env(**env), timeout=timeout)

    # --- what it left behind
    def log_path(self):
        return os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIER, "logs", "corvenda.log")

    def log_text(self):
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, pattern, timeout=30):
        rx = re.compile(pattern, re.M)
        return wait_for(lambda: rx.search(self.log_text()), timeout, what="log line %r" % pattern)

    # --- the fixture server
    def fetch(self, path, data=None):
        req = urllib.request.Request(SERVER_ROOT + path.lstrip("/"), data=data)
        with urllib.request.urlopen(req, context=self.ssl_context, timeout=10) as r:
            body = r.read()
        return json.loads(body) if body else None

    def reports(self, event=None):
        return [r for r in self.fetch("/reports") if event is None or
                (isinstance(r, dict) and r.get("event") == event)]

    def wait_for_report(self, event, timeout=60):
        return wait_for(lambda: self.reports(event), timeout, what="a %r report" % event)[0]

    # --- pages that run /app/steps.js
    def step(self, code, timeout=30, queue=""):
        """Runs a script in the page whose steps.js reads `queue` (the value of its last
        expression, awaited) and returns the value, or raises with the page's error."""
        n = self.steps.get(queue, 0)
        self.steps[queue] = n + 1
        self.fetch("/step?q=" + queue, data=code.encode())
        report = wait_for(lambda: [r for r in self.reports("step")
                                   if r["q"] == queue and r["n"] == n], timeout,
                          what="page step %s%d" % (queue, n))[0]
        if "error" in report:
            raise AssertionError("page step failed: %s\n%s" % (report["error"], code))
        return report["value"]

    # --- windows
    def find_window(self, title="Corvenda", timeout=30, visible=True):
        def search():
            cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + \
                  ["--name", "^%s$" % re.escape(title)]
            ids = run(cmd).stdout.split()
            return ids[0] if ids else None
        return wait_for(search, timeout, what="window %r" % title)

    def window_state(self, xid):
        return run([os.path.join(ROOT, "tests", "env", "x11-window-state.sh"), xid]).stdout.strip()


def main():
    # warnings=False keeps the filters set above instead of unittest's "default".
    unittest.main(verbosity=2, warnings=False)


# --- the session bus, through GIO (Debian's python3-gi)
def session_bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def bus_call(dest, path, iface, method, params=None, reply_type=None, timeout_ms=5000):
    from gi.repository import Gio, GLib
    reply = session_bus().call_sync(dest, path, iface, method, params,
                                    GLib.VariantType(reply_type) if reply_type else None,
                                    Gio.DBusCallFlags.NONE, timeout_ms, None)
    return reply.unpack() if reply is not None else None


def name_has_owner(name):
    from gi.repository import GLib
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", GLib.Variant("(s)", (name,)))[0]


def web_processes_of_this_bus():
    """PIDs of WebKit helper processes started in this test's session (by their bus address)."""
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"].encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("WebKit"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if address in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found
