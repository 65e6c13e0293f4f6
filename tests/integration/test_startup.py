"""Start-up: the options, the probe variable, the main window and its page, the start line
of the log, and a second launch handing its arguments to the first."""
import os
import subprocess

from harness import (BIN, ROOT, ShellTestCase, main, name_has_owner, run, wait_for,
                     web_processes_of_this_bus)

HELP_EN = (
    "Usage: corvenda [option]\n"
    "\n"
    "With no option, opens Corvenda, or brings its window to the front if it is already open.\n"
    "\n"
    "Options:\n"
    "  -h, --help       Print this help and exit.\n"
    "  -v, --version    Print the version of Corvenda and exit.\n"
)


class OptionsTest(ShellTestCase):
    def test_options_print_and_end_without_a_window(self):
        cases = [
            # (arguments, environment, expected standard output)
            (["--version"], {}, "Corvenda 1.0.50\n"),
            (["-v"], {}, "Corvenda 1.0.50\n"),
            (["word", "--version", "--help"], {}, "Corvenda 1.0.50\n"),
            (["--help", "-v"], {"LANGUAGE": "en"}, HELP_EN),
            (["-h"], {"LANGUAGE": "en", "APPIMAGE": "/opt/apps/Corvenda-1.0.50.AppImage"},
             HELP_EN.replace("corvenda [option]", "Corvenda-1.0.50.AppImage [option]")),
            (["-h"], {"LANGUAGE": "en", "APPIMAGE": ""}, HELP_EN),
            (["-h"], {"LANGUAGE": "fr"},
             "Utilisation\u00a0: corvenda [option]\n\n"
             "Sans option, ouvre Corvenda, ou affiche sa fenêtre au premier plan s’il est déjà ouvert.\n\n"
             "Options\u00a0:\n"
             "  -h, --help       Afficher cette aide et quitter.\n"
             "  -v, --version    Afficher la version de Corvenda et quitter.\n"),
            (["--help"], {"CORVENDA_UPDATE_PROBE": ""}, ""),
        ]
        log_before = self.log_text()
        for args, env, expected in cases:
            with self.subTest(args=args, env=env):
                r = self.run_shell(args, **env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected)
        self.assertFalse(run(["xdotool", "search", "--name", "^Corvenda$"]).stdout.strip())
        self.assertEqual(self.log_text(), log_before, "options write no log")

    def test_non_utf8_argument_does_not_hide_the_version(self):
        r = subprocess.run([os.fsencode(BIN), b"\xff\xfe", b"-v"], capture_output=True,
                           env=self.shell_env(), timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, b"Corvenda 1.0.50\n"))


class MainWindowTest(ShellTestCase):
    def test_page_loads_with_marker_and_log_has_start_line(self):
        self.start_shell()
        report = self.wait_for_report("load")
        self.assertEqual(report["href"], "https://app.corvenda.test/")
        self.assertIs(report["entityWindows"], True)
        self.assertIs(report["afterWrite"], True, "the page cannot change or delete the marker")
        self.assertEqual(report["descriptor"],
                         {"value": True, "writable": False, "enumerable": False,
                          "configurable": False})
        self.assertIs(report["frameHasMarker"], False, "frames do not get the marker")

        xid = self.find_window("Corvenda")
        self.assertEqual(self.window_state(xid), "normal")
        geometry = run(["xdotool", "getwindowgeometry", xid]).stdout
        self.assertIn("1280x800", geometry)
        self.wait_for_log(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d start Corvenda 1\.0\.50 on linux $")

    def test_second_launch_hands_over_its_arguments_and_ends(self):
        first = self.start_shell()
        self.wait_for_report("load")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowminimize", "--sync", xid])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="the window minimised")

        with open(os.path.join(self.scratch, "guard.log"), "w") as out:
            self.spawn(["dbus-monitor", "--session", "interface='org.SingleInstance.DBus'"],
                       stdout=out, stderr=subprocess.DEVNULL)
        # dbus-monitor prints its own connection's signals first: then it is subscribed.
        wait_for(lambda: os.path.getsize(os.path.join(self.scratch, "guard.log")) > 0, 10,
                 what="dbus-monitor")
        # An upper-case scheme is no sign-in link: the window is brought forward.
        second = self.run_shell(["CORVENDA://sso?code=1", "--flag"], timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(first.poll(), "the first instance keeps running")

        def call_seen():
            with open(os.path.join(self.scratch, "guard.log")) as f:
                text = f.read()
            return "member=ExecuteCallback" in text and '"CORVENDA://sso?code=1"' in text \
                and '"--flag"' in text and ('"%s"' % os.getcwd()) in text
        wait_for(call_seen, 10, what="the hand-over call with the arguments")
        wait_for(lambda: self.window_state(xid) == "normal", 10,
                 what="the main window brought forward")


class PortalTest(ShellTestCase):
    """GTK is told to use the desktop portal only when one answers. The shell's environment
    is observed through its web process, which inherits it."""

    def web_process_env(self):
        pids = wait_for(web_processes_of_this_bus, 30, what="a web process")
        with open("/proc/%d/environ" % pids[0], "rb") as f:
            return dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)

    def test_portal_probe(self):
        cases = [
            # (portal on the bus, GTK_USE_PORTAL given, what the shell's children see)
            (False, None, None),
            (True, None, b"1"),
            (True, "", b""),   # present, even empty: no probe, left as it is
        ]
        for portal, given, expected in cases:
            with self.subTest(portal=portal, given=given):
                mock = None
                if portal:
                    mock = self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                                       os.path.join(ROOT, "tests", "env", "portal_mock.py")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    wait_for(lambda: name_has_owner("org.freedesktop.portal.Desktop"), 20,
                             what="the portal mock")
                shell = self.start_shell(GTK_USE_PORTAL=given)
                self.assertEqual(self.web_process_env().get(b"GTK_USE_PORTAL"), expected)
                shell.terminate()
                shell.wait(30)
                wait_for(lambda: not web_processes_of_this_bus(), 10, what="web processes gone")
                if mock:
                    mock.terminate()
                    mock.wait(10)
                    wait_for(lambda: not name_has_owner("org.freedesktop.portal.Desktop"), 10,
                             what="the portal gone")


if __name__ == "__main__":
    main()
