"""AppImage desktop integration with the real update-desktop-database and xdg-mime: the menu
entry, the icon, the corvenda:// handler in mimeapps.list, the log lines, a second start that
writes nothing, and the failures that leave the user's files alone and the program running;
another program's AppImage, passed on in the environment, gets nothing.

The program stands for the program inside its AppImage: APPDIR (the AppImage's mount) is the
program's own folder."""
import os
import shutil
import stat
import struct
import subprocess

from harness import BIN, IDENTIFIER, ShellTestCase, main, wait_for

APPIMAGE = "/opt/My Apps/Corvenda.AppImage"
DESIRED = IDENTIFIER + ".desktop"


def entry_text(exec_value, tryexec):
    return ("[Desktop Entry]\nType=Application\nName=Corvenda\nComment=Corporate messenger\n"
            "Comment[ru]=Корпоративный мессенджер\nComment[fr]=Messagerie d’entreprise\n"
            "Comment[de]=Unternehmens-Messenger\nExec=%s %%u\nTryExec=%s\nIcon=%s\n"
            "Terminal=false\nCategories=Network;InstantMessaging;Chat;\n"
            "MimeType=x-scheme-handler/corvenda;\nStartupWMClass=%s\nStartupNotify=true\n"
            % (exec_value, tryexec, IDENTIFIER, IDENTIFIER))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class AppImageTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        # Each test gets data and config folders of its own inside this desktop's HOME.
        base = os.path.join(self.scratch, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(base, ignore_errors=True)
        self.data = os.path.join(base, "data")
        self.config = os.path.join(base, "config")
        self.bin = os.path.join(base, "bin")
        for d in (self.data, self.config, self.bin):
            os.makedirs(d)
        self.entry = os.path.join(self.data, "applications", DESIRED)
        self.hicolor = os.path.join(self.data, "icons", "hicolor")
        self.icon = os.path.join(self.hicolor, "256x256", "apps", IDENTIFIER + ".png")
        self.mimeapps = os.path.join(self.config, "mimeapps.list")

    def log_path(self):
        return os.path.join(self.data, IDENTIFIER, "logs", "corvenda.log")

    def appimage_lines(self):
        return [l[20:] for l in self.log_text().splitlines() if l[20:].startswith("appimage: ")]

    def start(self, appimage=APPIMAGE, path=None, appdir=os.path.dirname(BIN)):
        env = self.shell_env(XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                             PATH=path or os.environ["PATH"], APPDIR=appdir)
        env = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
        env[b"APPIMAGE"] = os.fsencode(appimage) if isinstance(appimage, str) else appimage
        out = open(os.path.join(self.scratch, "shell.out"), "ab")
        p = self.spawn([os.fsencode(BIN)], env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        return p

    def stop(self, p):
        p.terminate()
        p.wait(timeout=30)

    def wait_for_lines(self, count):
        return wait_for(lambda: len(self.appimage_lines()) >= count and self.appimage_lines(),
                        30, what="%d appimage lines" % count)

    def fake_xdg_mime(self, body="exit 1"):
        path = os.path.join(self.bin, "xdg-mime")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n%s\n" % body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return self.bin + ":" + os.environ["PATH"]

    def assert_page_loads(self):
        self.wait_for_report("load")

    def test_first_start_integrates_and_second_writes_nothing(self):
        p = self.start()
        lines = self.wait_for_lines(2)
        self.assertEqual(lines, [
            "appimage: entry for %s; update-desktop-database: exit status: 0" % APPIMAGE,
            "appimage: corvenda:// handler %s, set by xdg-mime (exit status: 0)" % DESIRED,
        ])
        with open(self.entry, encoding="utf-8") as f:
            self.assertEqual(f.read(), entry_text('"%s"' % APPIMAGE, APPIMAGE))
        self.assertEqual(png_size(self.icon), (256, 256))
        with open(os.path.join(self.data, "applications", "mimeinfo.cache")) as f:
            self.assertIn("x-scheme-handler/corvenda=%s;" % DESIRED, f.read())
        with open(self.mimeapps) as f:
            self.assertIn("x-scheme-handler/corvenda=%s" % DESIRED, f.read())
        self.assertEqual([n for n in os.listdir(os.path.dirname(self.icon)) if n.endswith(".part")]
                         + [n for n in os.listdir(os.path.dirname(self.entry))
                            if n.endswith(".part")], [])
        self.assert_page_loads()
        self.stop(p)

        # Second start: nothing is written, no folder time is touched, one handler line.
        watched = [self.entry, self.icon, self.mimeapps, self.hicolor,
                   os.path.join(self.data, "applications", "mimeinfo.cache")]
        before = {w: os.stat(w).st_mtime_ns for w in watched}
        p = self.start()
        lines = self.wait_for_lines(3)
        self.assertEqual(lines[2:], ["appimage: corvenda:// handler %s" % DESIRED])
        self.assert_page_loads()
        self.stop(p)
        self.assertEqual(self.appimage_lines()[2:], ["appimage: corvenda:// handler %s" % DESIRED])
        self.assertEqual({w: os.stat(w).st_mtime_ns for w in watched}, before)

        # The icon deleted: written again and the theme folder's time set; no entry line.
        os.unlink(self.icon)
        os.utime(self.hicolor, ns=(1, 1))
        p = self.start()
        self.wait_for_lines(4)
        wait_for(lambda: os.path.exists(self.icon), 30, what="the icon written again")
        self.assertEqual(png_size(self.icon), (256, 256))
        self.assertEqual(self.appimage_lines()[3:], ["appimage: corvenda:// handler %s" % DESIRED])
        st = os.stat(self.hicolor)
        self.assertGreater(st.st_mtime_ns, 1)
        self.assertEqual(st.st_atime_ns, 1)
        self.stop(p)

    def test_another_programs_appimage_gets_no_entry_and_no_handler(self):
        # A terminal packaged as an AppImage passes its APPIMAGE and APPDIR on to what it
        # starts: neither the menu entry nor the corvenda:// handler may name it.
        mount = os.path.join(self.data, "terminal-mount")
        os.makedirs(mount)
        for appdir in (mount, None, "/"):
            loads = len(self.reports("load"))
            p = self.start(appimage="/opt/Terminal.AppImage", appdir=appdir)
            wait_for(lambda: len(self.reports("load")) > loads, 60, what="the page loaded")
            self.stop(p)
        # Its own AppImage, started next with the same folders, writes at once: the runs
        # before would have had time for it too.
        p = self.start()
        lines = self.wait_for_lines(2)
        self.assertTrue(lines[0].startswith("appimage: entry for %s;" % APPIMAGE), lines)
        self.stop(p)
        self.assertNotIn("Terminal.AppImage", self.log_text())
        with open(self.entry, encoding="utf-8") as f:
            self.assertNotIn("Terminal.AppImage", f.read())

    def test_unwritable_applications_folder_stops_the_work_and_the_program_runs_on(self):
        with open(os.path.join(self.data, "applications"), "w") as f:
            f.write("a file where the folder belongs")
        self.start()
        self.assertEqual(self.wait_for_lines(1), ["appimage: entry not written: File exists"])
        self.assert_page_loads()
        self.assertEqual(png_size(self.icon), (256, 256))
        self.assertFalse(os.path.exists(self.mimeapps))
        self.assertEqual(len(self.appimage_lines()), 1)

    def test_handler_written_by_the_shell_when_xdg_mime_fails(self):
        original = ("# mine\r\n[Added Associations]\r\nx-scheme-handler/corvenda=other.desktop;\r\n"
                    "\r\n[Default Applications]\r\ntext/html=browser.desktop\r\n"
                    "x-scheme-handler/corvenda=other.desktop\r\n")
        with open(self.mimeapps, "w", newline="") as f:
            f.write(original)
        self.start(path=self.fake_xdg_mime("exit 3"))
        lines = self.wait_for_lines(2)
        self.assertEqual(lines[1], "appimage: corvenda:// handler %s (xdg-mime: exit status: 3; "
                                   "%s written)" % (DESIRED, self.mimeapps))
        with open(self.mimeapps, newline="") as f:
            self.assertEqual(f.read(), (
                "# mine\n[Added Associations]\nx-scheme-handler/corvenda=other.desktop;\n\n"
                "[Default Applications]\nx-scheme-handler/corvenda=%s\n"
                "text/html=browser.desktop\n" % DESIRED))

    def test_missing_mimeapps_and_config_folder_are_created_when_xdg_mime_does_nothing(self):
        os.rmdir(self.config)
        self.start(path=self.fake_xdg_mime("exit 0"))
        lines = self.wait_for_lines(2)
        self.assertEqual(lines[1], "appimage: corvenda:// handler %s (xdg-mime: exit status: 0; "
                                   "%s written)" % (DESIRED, self.mimeapps))
        with open(self.mimeapps, newline="") as f:
            self.assertEqual(f.read(), "[Default Applications]\nx-scheme-handler/corvenda=%s\n"
                             % DESIRED)
        self.assertFalse(os.path.exists(os.path.join(self.config, "mimeapps.part")))

    def test_mimeapps_that_is_not_utf8_is_left_untouched(self):
        original = b"[Default Applications]\ntext/plain=caf\xe9.desktop\n"
        with open(self.mimeapps, "wb") as f:
            f.write(original)
        self.start(path=self.fake_xdg_mime("exit 0"))
        lines = self.wait_for_lines(2)
        self.assertEqual(lines[1], "appimage: corvenda:// handler none (xdg-mime: exit status: 0; "
                                   "%s not written: the file is not UTF-8)" % self.mimeapps)
        with open(self.mimeapps, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_control_characters_never_split_a_log_line(self):
        self.start(appimage="/opt/evil\n2026-01-01 00:00:00 appimage: forged\t.AppImage")
        lines = self.wait_for_lines(2)
        self.assertEqual(lines[0], "appimage: entry for /opt/evil\\n2026-01-01 00:00:00 appimage: "
                                   "forged\\t.AppImage; update-desktop-database: exit status: 0")
        self.assertNotIn("forged", "".join(l for l in self.log_text().splitlines()
                                            if l.startswith("2026-01-01")))
        with open(self.entry, encoding="utf-8") as f:
            self.assertIn("\nTryExec=/opt/evil\\n2026-01-01 00:00:00 appimage: forged\\t.AppImage\n",
                          f.read())

    def test_path_that_is_not_utf8_gives_no_entry(self):
        self.start(appimage=b"/opt/caf\xe9.AppImage")
        self.assertEqual(self.wait_for_lines(1), ["appimage: its path is not UTF-8, no menu entry"])
        self.assert_page_loads()
        self.assertFalse(os.path.exists(os.path.join(self.data, "applications")))
        self.assertFalse(os.path.exists(self.hicolor))


if __name__ == "__main__":
    main()
