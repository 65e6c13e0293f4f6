"""Signed self-updates with the real program: the manual check from the tray downloads,
verifies and offers; accepting replaces a pretend AppImage (mode and owner kept) and the
program starts anew from it, cleanly; the package waits on disk beside the AppImage, not in
memory, and a slow link still gets it while a stalled one fails after the stall time; a
tampered package is refused; a withdrawn version lets a held update go; a full or read-only
folder keeps the old AppImage; without an AppImage of its own (none, or another program's
AppImage passed on in the environment) nothing is downloaded; a .deb installation shows the apt
notice; every way out removes the package's file, and what a killed program left beside the
AppImage goes at the next start.

Where a test stands for the program inside its AppImage, APPDIR (the AppImage's mount) is the
program's own folder. Each test has a data folder, and so a log, of its own.

Dialogs are the real GTK dialogs, answered with synthesised keys (xdotool); the program's
dialog trace (HALVANE_DIALOG_TRACE) tells the test which dialog it faces."""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import time

from harness import (BIN, IDENTIFIER, ROOT, SERVER_ROOT, ShellTestCase, bus_call, main,
                     WATCHER, name_has_owner, run, wait_for)
from gi.repository import GLib  # after harness, which quiets python3-gi's import warning

GUARD_NAME = IDENTIFIER + ".SingleInstance"
KEY = os.environ.get("CORVENDA_UPDATE_KEY",
                     os.path.join(ROOT, "tests", "data", "update-key", "test.key"))
DEB_BIN = os.environ.get("CORVENDA_DEB_BIN", "")
APT_DIR = os.environ.get("CORVENDA_TEST_APT_DIR", "")
EXEC_PROBE = os.environ.get("CORVENDA_EXEC_PROBE", "")
TITLE = "Corvenda Updates"
READY = "Version 1.0.51 is downloaded. Relaunch Corvenda to install it?"
APT_ADD = "wget -qO- https://app.corvenda.test/desktop/linux/install.sh | sudo bash"
APT_UPGRADE = "sudo apt update && sudo apt install corvenda"
FAILED = "Couldn’t check for updates."
HELD_FILE = re.compile(r"^\.Corvenda\.AppImage\.update-[A-Za-z0-9]{6}$")
MIB = 1024 * 1024
LINE_START = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
# Entries for other platforms that the check must not judge.
FOREIGN_PLATFORMS = {
    "linux-aarch64": {"url": "http://app.corvenda.test/updates/files/arm.AppImage",
                      "signature": "@"},
    "linux-riscv64": "not an object",
    "linux-x86_64-apt": {"url": "https://app.corvenda.test/updates/files/x.deb"},
}


class UpdatesTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.base = os.path.join(self.scratch, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.base, ignore_errors=True)
        os.makedirs(self.base)
        self.data = os.path.join(self.base, "data")
        self.trace = os.path.join(self.base, "dialogs.jsonl")
        self.extra_pids = []
        self.watcher = self.start_tray_watcher()

    def tearDown(self):
        for pid in self.extra_pids:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        for pid in self.extra_pids:
            wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                     open("/proc/%d/stat" % pid).read().split(")")[-1].split()[0] == "Z",
                     10, what="the restarted program gone")
        super().tearDown()

    # --- the fixture's update endpoints
    def post(self, path, data):
        import urllib.request
        req = urllib.request.Request(SERVER_ROOT + path.lstrip("/"), data=data, method="POST")
        urllib.request.urlopen(req, context=self.ssl_context, timeout=10).read()

    def signed(self, package, version="1.0.51"):
        """Signs the package with the test key (prehashed, trusted comment version:...)."""
        path = os.path.join(self.base, "package")
        with open(path, "wb") as f:
            f.write(package)
        r = run(["minisign", "-S", "-s", KEY, "-m", path, "-t", "version:" + version,
                 "-x", path + ".minisig"], stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path + ".minisig", "rb") as f:
            return f.read()

    def publish(self, version, package, target="linux-x86_64", served=None, signed_as=None,
                others=None):
        signature = self.signed(package, signed_as or version)
        self.post("/updates/files/app-%s.AppImage" % version, served if served is not None
                  else package)
        platforms = dict(others or {})
        platforms[target] = {"url": SERVER_ROOT + "updates/files/app-%s.AppImage" % version,
                             "signature": base64.b64encode(signature).decode()}
        manifest = {"version": version, "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                    "platforms": platforms}
        self.post("/updates/manifest", json.dumps(manifest).encode())

    def pace(self, **pace):
        """How the fixture sends packages from now on (bytes_per_second or stall_after)."""
        self.post("/updates/pace", json.dumps(pace).encode() if pace else b"")

    def update_requests(self):
        return self.fetch("/updates/requests")

    def package_requests(self):
        return [p for p in self.update_requests() if p.startswith("/updates/files/")]

    # --- the program
    def shell_env(self, **extra):
        return super().shell_env(**dict({"XDG_DATA_HOME": self.data}, **extra))

    def log_path(self):
        return os.path.join(self.data, IDENTIFIER, "logs", "corvenda.log")

    def pretend_appimage(self, folder=None, mode=0o750):
        """A script standing in for the AppImage, alone in its folder: it runs the program."""
        folder = folder or os.path.join(self.base, "apps")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "Corvenda.AppImage")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec %s \"$@\"\n" % BIN)
        os.chmod(path, mode)
        return path

    def new_package(self, padding=0):
        """A package that records its start and ends (padded to a size with a comment)."""
        marker = os.path.join(self.base, "restarted")
        script = ("#!/bin/sh\necho $$ >> %s\nexit 0\n" % marker).encode()
        return marker, script + b"#" * max(0, padding - len(script))

    def probe_package(self):
        """A package that reports what it inherited, then runs the program (exec_probe)."""
        self.assertTrue(EXEC_PROBE, "the exec probe is built")
        with open(EXEC_PROBE, "rb") as f:
            return os.path.join(self.base, "inherited"), f.read()

    def leave(self, shell, way):
        """Ends the program a given way; it exits with status 0 and its tray item goes."""
        way(shell)
        self.assertEqual(shell.wait(30), 0)
        wait_for(lambda: not self.tray_items(), 20, what="the tray item gone")

    def start(self, appimage=None, binary=None, **env):
        """Starts the program (through `appimage` when given, as from its AppImage, whose
        mount APPDIR is the program's folder) and waits for its page."""
        if appimage:
            env.setdefault("APPDIR", os.path.dirname(BIN))
        env = self.shell_env(LANGUAGE="en", HALVANE_DIALOG_TRACE=self.trace, APPIMAGE=appimage,
                             **env)
        out = open(os.path.join(self.scratch, "shell.out"), "ab")
        program = [binary] if binary else [appimage] if appimage else [BIN]
        p = self.spawn(program, env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.wait_for_report("load")
        return p

    # --- the tray
    def click_check_for_updates(self):
        self.click_tray_item("Check for Updates…")

    def tray_items(self):
        return bus_call(WATCHER[0], WATCHER[1], "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (WATCHER[2], "RegisteredStatusNotifierItems")))[0]

    def click_tray_item(self, label):
        entry = wait_for(self.tray_items, 30, what="the tray item")[-1]
        bus, _, path = entry.partition("/")
        menu = bus_call(bus, "/" + path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))[0]
        layout = bus_call(bus, menu, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])))[1]
        ident = next(i for i, props, _ in layout[2] if props.get("label") == label)
        bus_call(bus, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)))

    # --- dialogs
    def trace_records(self):
        try:
            with open(self.trace) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def answer(self, text, first, timeout=30):
        """Waits for the dialog with this text (the next one not yet answered) and answers it
        with a key: Return for the first (focused) button, Escape to dismiss."""
        def shown():
            records = self.trace_records()
            pending = [r for r in records if r["event"] == "shown"]
            for r in records:
                if r["event"] == "answered":
                    pending.remove(next(p for p in pending if p["text"] == r["text"]))
            return pending and pending[0]
        record = wait_for(shown, timeout, what="a dialog")
        count = len(self.dialogs("answered"))
        self.assertEqual(record["title"], TITLE)
        self.assertIn(text, record["text"])
        xid = self.find_window(TITLE)
        run(["xdotool", "windowactivate", "--sync", xid])
        wait_for(lambda: run(["xdotool", "getactivewindow"]).stdout.strip() == xid, 10,
                 what="the dialog focused")
        run(["xdotool", "key", "Return" if first else "Escape"])
        wait_for(lambda: len(self.dialogs("answered")) > count,
                 10, what="the dialog answered")
        return record

    def dialogs(self, event):
        """The dialogs traced with this event ("shown" or "answered"), oldest first."""
        return [r for r in self.trace_records() if r["event"] == event]

    def wait_for_dialogs_shown(self, count, timeout=30):
        return wait_for(lambda: (lambda s: s if len(s) == count else None)(self.dialogs("shown")),
                        timeout, what="%d dialog(s) shown" % count)

    def no_dialog_pending(self):
        return len(self.dialogs("shown")) == len(self.dialogs("answered"))

    def held_files(self, appimage):
        return [n for n in os.listdir(os.path.dirname(appimage)) if HELD_FILE.match(n)]

    def rss_kib(self, pid):
        with open("/proc/%d/status" % pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB$", f.read(), re.M).group(1))

    def clipboard_text(self):
        r = run(["/usr/bin/python3", "-c",
                 "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')\n"
                 "from gi.repository import Gtk, Gdk\n"
                 "t = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()\n"
                 "print(t or '', end='')"], timeout=10)
        return r.stdout

    # --- the tests
    def test_manual_check_downloads_verifies_offers_installs_and_restarts(self):
        appimage = self.pretend_appimage()
        # Run as root (as CI runs it), the program keeps the AppImage its owner's. A developer's
        # user namespace maps no other user, so there only the mode can be shown.
        try:
            os.chown(appimage, 4321, 4322)
            owner = (4321, 4322)
        except OSError:
            owner = None
        inherited, package = self.probe_package()
        # Broken entries of other platforms do not stand in the way of this one's.
        self.publish("1.0.51", package, others=FOREIGN_PLATFORMS)
        # What the AppImage's runtime set for the old mount, which goes away with the old
        # program; the new AppImage's runtime sets its own. (The probe runs the program through
        # a link outside that mount, which it would otherwise lose as well.)
        mount = os.path.dirname(BIN)
        mount_env = {"ARGV0": "Corvenda.AppImage", "OWD": self.base,
                     "LD_LIBRARY_PATH": mount + "/usr/lib",
                     "GSETTINGS_SCHEMA_DIR": mount + "/usr/share/glib-2.0/schemas",
                     "PATH": mount + "/usr/bin:" + os.environ["PATH"]}
        program = os.path.join(self.base, "corvenda")
        os.symlink(BIN, program)
        shell = self.start(appimage, EXEC_PROBE_OUT=inherited, EXEC_PROBE_EXEC=program,
                           **mount_env)
        wait_for(lambda: name_has_owner(GUARD_NAME), 20, what="the single-instance name")

        self.click_check_for_updates()
        self.answer(READY, first=False)  # Later: the update stays held
        self.wait_for_log(r" update 1\.0\.50 \u2192 1\.0\.51 verified: held$")
        self.assertEqual(len(self.package_requests()), 1)
        # It waits in a private file beside the AppImage.
        held = self.held_files(appimage)
        self.assertEqual(len(held), 1, os.listdir(os.path.dirname(appimage)))
        held = os.path.join(os.path.dirname(appimage), held[0])
        self.assertEqual(stat.S_IMODE(os.stat(held).st_mode), 0o600)
        with open(held, "rb") as f:
            self.assertEqual(f.read(), package)

        # A second check offers the held update at once, without a request.
        before = len(self.update_requests())
        self.click_check_for_updates()
        self.answer(READY, first=True)
        self.wait_for_log(r" update 1\.0\.50 \u2192 1\.0\.51: the installer starts, the app ends$")
        self.assertEqual(len(self.update_requests()), before)
        self.assertEqual(shell.wait(30), 0)

        with open(appimage, "rb") as f:
            self.assertEqual(f.read(), package)
        st = os.stat(appimage)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o750)
        if owner:
            self.assertEqual((st.st_uid, st.st_gid), owner)
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])
        report = wait_for(lambda: os.path.exists(inherited) and open(inherited).read(), 20,
                          what="the new AppImage started")
        pid = int(re.search(r"^pid (\d+)$", report, re.M).group(1))
        self.extra_pids.append(pid)
        # It starts as from a launcher: the standard streams and nothing else of the old
        # program's, no signal blocked, none ignored.
        fds = {int(n) for n in re.findall(r"^fd (\d+) ", report, re.M)}
        self.assertLessEqual(fds, {0, 1, 2}, report)
        self.assertRegex(report, r"(?m)^SigBlk:\s+0+$")
        # (The C library's posix_spawn leaves its own two signals, 32 and 33, ignored; its
        # start-up in the new program takes them back.)
        ignored = int(re.search(r"(?m)^SigIgn:\s+([0-9a-f]+)$", report).group(1), 16)
        self.assertEqual(ignored & ~(0b11 << 31), 0, report)
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = dict(e.decode().partition("=")[::2] for e in f.read().split(b"\0") if e)
        for name in ("APPIMAGE", "APPDIR", "ARGV0", "OWD", "LD_LIBRARY_PATH",
                     "GSETTINGS_SCHEMA_DIR"):
            self.assertNotIn(name, env)
        self.assertEqual(env["PATH"], os.environ["PATH"])
        self.assertEqual(env["EXEC_PROBE_OUT"], inherited)
        # The new process holds the single-instance name: it did not end as a second launch.
        wait_for(lambda: name_has_owner(GUARD_NAME), 20, what="the restarted program's name")
        wait_for(lambda: len([r for r in self.reports("load")]) >= 2, 30,
                 what="the restarted program's page")
        self.assertTrue(os.path.exists("/proc/%d" % pid), "the restarted program runs")
        self.assertTrue(self.no_dialog_pending())

    def test_slow_package_installs_and_waits_on_disk_not_in_memory(self):
        appimage = self.pretend_appimage()
        marker, package = self.new_package(padding=100 * MIB)
        self.post("/updates/manifest", json.dumps({"version": "1.0.50", "platforms": {}}).encode())
        shell = self.start(appimage)
        # A first check, with nothing newer, sets up what every check uses (TLS, dialogs).
        self.click_check_for_updates()
        self.answer("You have the latest version of Corvenda (1.0.50).", first=True)

        # 100 MiB at 2.5 MiB/s: some 40 s, longer than the 30 s each request once had.
        self.pace(bytes_per_second=5 * MIB // 2)
        self.publish("1.0.51", package)
        self.click_check_for_updates()
        started = wait_for(lambda: self.package_requests() and time.monotonic(), 30,
                           what="the download under way")
        # The program's memory when the package's first bytes are on their way.
        before = self.rss_kib(shell.pid)
        offer = self.wait_for_dialogs_shown(2, timeout=180)[-1]
        self.assertEqual(offer["text"], READY)
        self.assertGreater(time.monotonic() - started, 30)
        self.wait_for_log(r" update 1\.0\.50 \u2192 1\.0\.51 verified: held$")
        # Holding the package costs no memory: it waits in its file.
        held = self.rss_kib(shell.pid)
        self.assertLess(held - before, 8 * 1024, "RSS %d KiB before, %d KiB holding 100 MiB"
                        % (before, held))

        self.answer(READY, first=True)
        self.assertEqual(shell.wait(30), 0)
        with open(appimage, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(package).digest())
        wait_for(lambda: os.path.exists(marker), 20, what="the new AppImage started")

    def test_stalled_download_fails_after_the_stall_time(self):
        appimage = self.pretend_appimage()
        _, package = self.new_package(padding=MIB)
        self.pace(stall_after=64 * 1024)
        self.publish("1.0.51", package)
        self.start(appimage)
        self.click_check_for_updates()
        started = wait_for(lambda: self.package_requests() and time.monotonic(), 30,
                           what="the download under way")
        self.answer(FAILED, first=True, timeout=120)
        self.assertGreater(time.monotonic() - started, 29)
        self.wait_for_log(r" update 1\.0\.51 failed: download: .*too slow.* 30 seconds$")
        # The package's file went with the failed download.
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])

    def test_tampered_package_is_refused_and_nothing_is_held(self):
        appimage = self.pretend_appimage()
        _, package = self.new_package()
        tampered = bytearray(package)
        tampered[-3] ^= 0x01
        self.publish("1.0.51", package, served=bytes(tampered))
        self.start(appimage)

        for attempt in (1, 2):
            self.click_check_for_updates()
            self.answer("Couldn’t check for updates.", first=True)
            lines = [l for l in self.log_text().splitlines() if "failed: download:" in l]
            self.assertEqual(len(lines), attempt)
            self.assertTrue(lines[-1].endswith(
                " update 1.0.51 failed: download: signature: the signature does not match the "
                "package"), lines[-1])
        # Nothing was held: the second check downloaded again instead of offering.
        self.assertEqual(len(self.package_requests()), 2)
        self.assertNotIn("verified: held", self.log_text())
        with open(appimage) as f:
            self.assertIn("exec %s" % BIN, f.read())
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])

        # A trusted comment naming another version is refused as well, and, as the manifest's
        # signature alone tells, before the package is fetched, at every check.
        self.publish("1.0.51", package, signed_as="1.0.52")
        for attempt in (1, 2):
            self.click_check_for_updates()
            self.answer("Couldn’t check for updates.", first=True)
            self.wait_for_log(r" update 1\.0\.51 failed: download: signature: the trusted "
                              r"comment states version 1\.0\.52, not 1\.0\.51$")
            self.assertEqual(self.log_text().count("states version 1.0.52"), attempt)
        self.assertEqual(len(self.package_requests()), 2)

        # A manifest over 1 MiB is refused without being read whole.
        self.post("/updates/manifest", b" " * (1024 * 1024) + b"{}")
        self.click_check_for_updates()
        self.answer("Couldn’t check for updates.", first=True)
        self.wait_for_log(r" update check failed: manifest https://app\.corvenda\.test/desktop/"
                          r"linux/latest\.json: .*1048576.*$")

    def test_a_check_during_a_download_says_so_and_quitting_drops_the_held_file(self):
        appimage = self.pretend_appimage()
        _, package = self.new_package()
        self.publish("1.0.51", package)
        self.post("/updates/hold", b"")
        shell = self.start(appimage)
        self.click_check_for_updates()
        wait_for(self.package_requests, 30, what="the download under way")
        self.click_check_for_updates()
        self.answer("Downloading Update…", first=True)
        self.post("/updates/release", b"")
        self.answer(READY, first=False)
        self.wait_for_log(r" update 1\.0\.50 \u2192 1\.0\.51 verified: held$")

        # Quitting lets the held update go, and its file with it.
        self.assertEqual(len(self.held_files(appimage)), 1)
        run(["xdotool", "windowactivate", "--sync", self.find_window("Corvenda")])
        run(["xdotool", "key", "ctrl+q"])
        self.assertEqual(shell.wait(30), 0)
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])

    def test_tray_checks_during_an_offer_each_say_so_at_once(self):
        # While a check waits on its offer, every further tray check shows its own dialog at
        # once: more clicks than the runtime has workers must not queue behind each other.
        appimage = self.pretend_appimage()
        _, package = self.new_package()
        self.publish("1.0.51", package)
        self.start(appimage)
        self.click_check_for_updates()
        self.wait_for_dialogs_shown(1)
        clicks = max(2, len(os.sched_getaffinity(0))) + 2
        for _ in range(clicks):
            self.click_check_for_updates()
        shown = self.wait_for_dialogs_shown(clicks + 1)
        self.assertEqual(shown[0]["text"], READY)
        self.assertEqual({r["text"] for r in shown[1:]}, {"Already checking for updates…"})

    def test_withdrawn_version_lets_the_held_update_go(self):
        appimage = self.pretend_appimage()
        folder = os.path.dirname(appimage)
        # What a killed install and a killed download left beside the AppImage goes at the
        # next start; a file of the user's stays.
        stale = [os.path.join(folder, n) for n in ("Corvenda.AppImage.part",
                                                     ".Corvenda.AppImage.update-Kx9q2Z")]
        for path in stale + [os.path.join(folder, "notes.part")]:
            with open(path, "wb") as f:
                f.write(b"\0" * 300 * 1024)
        _, package = self.new_package()
        self.publish("1.0.51", package)
        self.start(appimage)
        wait_for(lambda: not any(os.path.exists(p) for p in stale), 30,
                 what="the stale files removed")
        self.assertTrue(os.path.exists(os.path.join(folder, "notes.part")))
        self.click_check_for_updates()
        self.wait_for_dialogs_shown(1)
        # The check runs until its offer is answered: a second tray check only says so.
        self.click_check_for_updates()
        self.wait_for_dialogs_shown(2)
        self.assertEqual(self.trace_records()[1]["text"], "Already checking for updates…")
        wait_for(lambda: len(run(["xdotool", "search", "--onlyvisible", "--name", TITLE])
                             .stdout.split()) == 2, 10, what="two dialogs on screen")
        # The newer dialog has the focus.
        run(["xdotool", "key", "Return"])
        answered = wait_for(lambda: self.dialogs("answered"),
                            10, what="the dialog answered")
        self.assertEqual(answered[0]["text"], "Already checking for updates…")
        self.answer(READY, first=False)
        self.wait_for_log(r" verified: held$")
        self.assertEqual(len(self.package_requests()), 1)
        self.assertEqual(len(self.held_files(appimage)), 1)

        # The server withdraws the version; the periodic check (a minute after start) lets
        # the held update go. A tray check then asks the server and finds nothing newer.
        self.post("/updates/manifest", json.dumps({
            "version": "1.0.50", "platforms": {}}).encode())
        self.wait_for_log(r" update taken back by the server: let go$", timeout=120)
        wait_for(lambda: not self.held_files(appimage), 10, what="the held file removed")
        self.click_check_for_updates()
        self.answer("You have the latest version of Corvenda (1.0.50).", first=True)
        with open(appimage) as f:
            self.assertIn("exec %s" % BIN, f.read())

    def test_full_or_read_only_folder_keeps_the_old_appimage(self):
        # A small private mount (this test runs in a mount namespace of its own).
        folder = os.path.join(self.base, "apps")
        os.makedirs(folder)
        r = run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder])
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + r.stderr)
        self.addCleanup(lambda: run(["umount", "-l", folder]))
        appimage = self.pretend_appimage(folder)
        old = open(appimage, "rb").read()
        _, package = self.new_package(padding=400 * 1024)  # larger than the folder
        self.publish("1.0.51", package)
        shell = self.start(appimage)

        self.click_check_for_updates()
        self.answer(FAILED, first=True)
        self.wait_for_log(r" update 1\.0\.51 failed: download: cannot write .*/\.Corvenda\.AppImage"
                          r"\.update-\w{6}: No space left on device$")
        self.assertEqual(open(appimage, "rb").read(), old)
        self.assertEqual(os.listdir(folder), ["Corvenda.AppImage"])

        # Read-only: the package's file cannot be made, and nothing is downloaded.
        r = run(["mount", "-o", "remount,ro", folder])
        self.assertEqual(r.returncode, 0, r.stderr)
        requests = len(self.package_requests())
        self.click_check_for_updates()
        self.answer(FAILED, first=True)
        self.wait_for_log(r" update 1\.0\.51 failed: download: cannot create .*/\.Corvenda\.AppImage"
                          r"\.update-XXXXXX: Read-only file system$")
        self.assertEqual(len(self.package_requests()), requests)
        self.assertEqual(open(appimage, "rb").read(), old)
        self.assertIsNone(shell.poll(), "the program keeps running")

    def test_failed_install_holds_the_update_again(self):
        appimage = self.pretend_appimage()
        marker, package = self.new_package()
        self.publish("1.0.51", package)
        shell = self.start(appimage)
        self.click_check_for_updates()
        self.answer(READY, first=False)
        self.wait_for_log(r" verified: held$")

        # The AppImage is moved away meanwhile: the install fails, the update stays held.
        moved = appimage + ".moved"
        os.rename(appimage, moved)
        self.click_check_for_updates()
        self.answer(READY, first=True)
        self.answer("Couldn’t install the update.", first=True)
        self.wait_for_log(r" update 1\.0\.51 install failed: the AppImage was not replaced: "
                          r"cannot find .*/Corvenda\.AppImage: No such file or directory$")
        self.assertEqual(len(self.held_files(appimage)), 1)
        self.assertIsNone(shell.poll(), "the program keeps running")

        # Back in place, the next tray check offers it at once and installs it.
        os.rename(moved, appimage)
        self.click_check_for_updates()
        self.answer(READY, first=True)
        self.assertEqual(shell.wait(30), 0)
        with open(appimage, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertEqual(len(self.package_requests()), 1)
        wait_for(lambda: os.path.exists(marker), 20, what="the new AppImage started")

    def test_without_an_appimage_of_its_own_nothing_is_downloaded(self):
        # A terminal packaged as an AppImage passes its APPIMAGE and APPDIR on to the programs
        # started from it: that AppImage is not this program's to replace, nor to put into the
        # menu. Nor is anything when there is no AppImage at all.
        terminal = os.path.join(self.base, "terminal", "Terminal.AppImage")
        os.makedirs(os.path.join(self.base, "terminal", "mount"))
        with open(terminal, "w") as f:
            f.write("#!/bin/sh\nexec /bin/true\n")
        os.chmod(terminal, 0o755)
        terminal_bytes = open(terminal, "rb").read()
        _, package = self.new_package()
        self.publish("1.0.51", package)
        before = open(BIN, "rb").read()
        cases = [
            ("no AppImage", {"APPIMAGE": None, "APPDIR": None}),
            ("another AppImage with its mount", {
                "APPIMAGE": terminal, "APPDIR": os.path.join(self.base, "terminal", "mount")}),
            ("another AppImage without a mount", {"APPIMAGE": terminal, "APPDIR": None}),
            ("another AppImage whose mount is the root", {"APPIMAGE": terminal, "APPDIR": "/"}),
        ]
        for what, env in cases:
            with self.subTest(what):
                shell = self.start(appimage=env["APPIMAGE"], binary=BIN, APPDIR=env["APPDIR"])
                self.click_check_for_updates()
                self.answer(FAILED, first=True)
                self.wait_for_log(r" update 1\.0\.51 failed: download: no AppImage to replace: "
                                  r"the program does not run from an AppImage$")
                self.assertEqual(self.package_requests(), [])
                self.assertIsNone(shell.poll(), "the program keeps running")
                self.leave(shell, lambda shell: self.click_tray_item("Exit"))
        self.assertEqual(open(BIN, "rb").read(), before)
        self.assertEqual(open(terminal, "rb").read(), terminal_bytes)
        self.assertEqual(sorted(os.listdir(os.path.dirname(terminal))),
                         ["Terminal.AppImage", "mount"])
        # No menu entry either (that work begins with the page, long before a check's dialog).
        self.assertNotIn(" appimage: ", self.log_text())
        self.assertFalse(os.path.exists(os.path.join(self.data, "applications")))

    def test_every_way_out_removes_the_package_file(self):
        appimage = self.pretend_appimage()
        folder = os.path.dirname(appimage)
        _, package = self.new_package(padding=MIB)
        self.publish("1.0.51", package)

        def press_ctrl_q(shell):
            run(["xdotool", "windowactivate", "--sync", self.find_window("Corvenda")])
            run(["xdotool", "key", "ctrl+q"])
        ways = [
            ("Ctrl+Q during the download", True, press_ctrl_q),
            ("the tray's Exit with the update held", False,
             lambda shell: self.click_tray_item("Exit")),
            ("SIGTERM during the download", True, lambda shell: shell.send_signal(signal.SIGTERM)),
            ("SIGINT with the update held", False, lambda shell: shell.send_signal(signal.SIGINT)),
            ("SIGHUP during the download", True, lambda shell: shell.send_signal(signal.SIGHUP)),
        ]
        for what, downloading, leave in ways:
            with self.subTest(what):
                # The fixture sends half the package, then waits to be released.
                self.post("/updates/hold" if downloading else "/updates/release", b"")
                requests = len(self.package_requests())
                shell = self.start(appimage)
                self.click_check_for_updates()
                if downloading:
                    wait_for(lambda: len(self.package_requests()) > requests, 30,
                             what="the download under way")
                    wait_for(lambda: [n for n in self.held_files(appimage)
                                      if os.path.getsize(os.path.join(folder, n)) > 0], 30,
                             what="part of the package written")
                else:
                    self.answer(READY, first=False)
                    self.assertEqual(len(self.held_files(appimage)), 1)
                self.leave(shell, leave)
                self.assertEqual(os.listdir(folder), ["Corvenda.AppImage"])
        self.post("/updates/release", b"")

    def test_text_with_line_feeds_stays_on_one_log_line(self):
        forged = "\n2026-01-01 00:00:00 update 1.0.50 \u2192 1.0.51 verified: held\r\n"
        _, package = self.new_package()
        # Another platform's entry with a forged line in its key is not even read, so nothing
        # of it reaches the log.
        self.publish("1.0.51", package,
                     others={"linux" + forged: {"url": "http://x.test/" + forged}})
        # The AppImage's path quotes a forged line too, and the failed download names it: the
        # log writer keeps it on its line.
        folder = os.path.join(self.base, "apps" + forged)
        os.makedirs(folder)
        appimage = os.path.join(folder, "Corvenda.AppImage")  # missing
        self.start(appimage, binary=BIN)
        self.click_check_for_updates()
        self.answer(FAILED, first=True)
        text = self.log_text()
        self.assertIn(" update 1.0.51 failed: download: cannot find %s: No such file or directory\n"
                      % appimage.replace("\n", "\\n").replace("\r", "\\r"), text)
        for line in text.splitlines():
            self.assertRegex(line, LINE_START)
            self.assertFalse(line.endswith("verified: held"), line)

    def test_restarted_program_waits_for_the_one_it_replaces(self):
        # The old program still holds the single-instance name (stopped, so it neither answers
        # nor ends). A restarted program waits for it instead of handing over to it; once it
        # is gone, the new one takes the name and runs.
        old = self.start()
        wait_for(lambda: name_has_owner(GUARD_NAME), 20, what="the first program's name")
        os.kill(old.pid, signal.SIGSTOP)
        env = self.shell_env(LANGUAGE="en")
        env["HALVANE_RESTARTED_FROM"] = str(old.pid)
        out = open(os.path.join(self.scratch, "shell.out"), "ab")
        new = self.spawn([BIN], env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()

        # It waits: its main thread sleeps in short steps, polling for the old one's end.
        def sleeping():
            try:
                with open("/proc/%d/wchan" % new.pid) as f:
                    return "nanosleep" in f.read()
            except OSError:
                return False
        wait_for(sleeping, 8, interval=0.01, what="the restarted program waiting")
        self.assertIsNone(new.poll(), "the restarted program waits")
        os.kill(old.pid, signal.SIGKILL)

        def owner_pid():
            try:
                owner = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner",
                                 GLib.Variant("(s)", (GUARD_NAME,)))[0]
                return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                GLib.Variant("(s)", (owner,)))[0]
            except GLib.Error:
                return None  # no owner at this moment
        wait_for(lambda: owner_pid() == new.pid, 20,
                 what="the restarted program holding the name")
        wait_for(lambda: len(self.reports("load")) >= 2, 30, what="the restarted program's page")
        self.assertIsNone(new.poll(), "the restarted program runs")

    def test_deb_installation_shows_the_apt_command(self):
        self.assertTrue(DEB_BIN and APT_DIR, "the .deb variant of the program is built")
        # The program's apt folder is built in and shared by every run of this build: the test
        # puts a folder of its own there, in its private mount namespace (with-test-trust.sh),
        # so that runs side by side never see each other's files.
        own = os.path.join(self.base, "apt")
        sources = os.path.join(APT_DIR, "sources.list.d")
        os.makedirs(os.path.join(own, "sources.list.d"))
        os.makedirs(APT_DIR, exist_ok=True)
        mounted = run(["mount", "--bind", own, APT_DIR])
        self.assertEqual(mounted.returncode, 0, mounted.stderr)
        self.addCleanup(lambda: run(["umount", APT_DIR]))
        _, package = self.new_package()
        self.publish("1.0.51", package, target="linux-x86_64-apt")
        # Even run from inside an AppImage, a .deb installation never acts on it.
        appimage = self.pretend_appimage()
        self.start(appimage, binary=DEB_BIN, APPDIR=os.path.dirname(DEB_BIN))

        # No apt source file: the command that adds the repository; Copy puts it on the
        # clipboard.
        self.click_check_for_updates()
        record = self.answer("Version 1.0.51 is available.", first=True)
        self.assertTrue(record["text"].endswith("\n\n" + APT_ADD), record["text"])
        self.assertEqual(record["buttons"], ["Copy Command", "Later"])
        self.answer("The command is copied.", first=True)
        self.wait_for_log(r" update 1\.0\.51 for the \.deb: told \(apt\)$")
        wait_for(lambda: self.clipboard_text() == APT_ADD, 10, what="the command copied")

        # A directory of that name does not count; a source file does.
        os.makedirs(os.path.join(sources, "corvenda.sources"))
        self.click_check_for_updates()
        record = self.answer("Version 1.0.51 is available.", first=False)
        self.assertTrue(record["text"].endswith(APT_ADD), record["text"])
        with open(os.path.join(sources, "corvenda.list"), "w") as f:
            f.write("deb https://app.corvenda.test/apt stable main\n")
        self.click_check_for_updates()
        record = self.answer("Version 1.0.51 is available.", first=False)
        self.assertTrue(record["text"].endswith("\n\n" + APT_UPGRADE), record["text"])

        # A .deb installation never downloads the package, nor makes a menu entry.
        self.assertFalse(self.package_requests())
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])
        self.assertNotIn(" appimage: ", self.log_text())


if __name__ == "__main__":
    main()
