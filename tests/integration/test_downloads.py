"""Downloads of the main page and of an entity window: saved whole under a free name in the
download folder, announced (by the main window) with a notice whose default action opens that
folder, never announced or kept when the body was cut short; a server's name never leads
outside the folder or over a file already there."""
import json
import os
import re
import signal
import stat
import subprocess
import sys
from urllib.parse import urlencode

from harness import ROOT, ShellTestCase, bus_call, main, run, wait_for

sys.path.insert(0, os.path.join(ROOT, "tests", "fixture"))
from server import download_body  # noqa: E402

# Starts each download that the test posts to /probe (by its place in the list, so that one
# link can be started twice), each in a frame of its own so that no download's navigation
# cancels another's, and reports every start. A click anywhere on the page opens an entity
# window (ENTITY_PAGE), whose downloads the test starts through its steps.
PAGE = """<!doctype html><meta charset="utf-8"><title>downloads</title>
<body><button style="position: fixed; inset: 0; width: 100%; height: 100%"
  onclick="window.open('/window?c=7')">open</button></body>
<script>
fetch('/report', {method: 'POST', body: JSON.stringify({event: 'page-ready'})});
var started = {};
setInterval(function () {
  fetch('/probe').then(function (r) { return r.json(); }).then(function (links) {
    (links || []).forEach(function (href, i) {
      if (started[i]) return;
      started[i] = true;
      var frame = document.createElement('iframe');
      frame.src = href;
      document.body.appendChild(frame);
      fetch('/report', {method: 'POST', body: JSON.stringify({event: 'started', href: href})});
    });
  });
}, 100);
</script>"""

ENTITY_PAGE = """<!doctype html><meta charset="utf-8"><title>entity</title>
<script src="/app/steps.js?q=entity"></script>"""

# Starts downloads in a page run by steps.js, each in a frame of its own.
START_IN_FRAMES = """(function (links) {
  links.forEach(function (href) {
    var frame = document.createElement('iframe');
    frame.src = href;
    document.documentElement.appendChild(frame);
  });
  return true;
})(%s)"""

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")


def link(name, size=1000, cut="none", hold=False):
    query = {"name": name, "size": size, "cut": cut}
    if hold:
        query["hold"] = 1
    return "/download?" + urlencode(query)


class DownloadsTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        home = os.environ["HOME"]
        self.folder = os.path.join(home, "Downloads", self.id().rsplit(".", 1)[-1])
        os.makedirs(self.folder)
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.folder)
        self.fetch("/set-root", PAGE.encode())
        self.fetch("/probe", b"[]")
        self.clear_notices()
        # The log of the tests before (the shell ended with them).
        if os.path.exists(self.log_path()):
            os.remove(self.log_path())

    # --- the download folder
    def files(self):
        return sorted(os.listdir(self.folder))

    def content(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def size(self, name):
        try:
            return os.path.getsize(os.path.join(self.folder, name))
        except FileNotFoundError:
            return None

    # --- the notification service (the mock of with-desktop.sh --notify=mock)
    def mock(self, method, params=None):
        from gi.repository import GLib
        return bus_call(*NOTIFICATIONS, "org.freedesktop.DBus.Mock", method,
                        GLib.Variant(*params) if params else None)

    def clear_notices(self):
        self.mock("ClearCalls")

    def notices(self):
        """(summary, body, hints) of every Notify call so far, in order."""
        calls = self.mock("GetMethodCalls", ("(s)", ("Notify",)))[0]
        return [(args[3], args[4], args[6]) for _, args in calls]

    def last_notice_id(self):
        """The id the mock gave the latest notice: it numbers them across the file's tests."""
        self.mock("AddMethod", ("(sssss)", (NOTIFICATIONS[0], "LastId", "", "u",
                                            "ret = self.next_id - 1")))
        return bus_call(*NOTIFICATIONS, NOTIFICATIONS[0], "LastId")[0]

    def emit(self, name, signature, args):
        from gi.repository import GLib
        variants = [GLib.Variant(t, a) for t, a in zip(signature, args)]
        self.mock("EmitSignal", ("(sssav)", (NOTIFICATIONS[0], name, signature, variants)))

    # --- the pages
    def download(self, *links):
        self.fetch("/probe", json.dumps(list(links)).encode())

    def open_entity_window(self):
        """Opens the entity window with a click on the main page, as a user would."""
        self.fetch("/set-page?path=/window", ENTITY_PAGE.encode())
        self.wait_for_report("page-ready")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "mousemove", "--window", xid, "300", "300", "click", "1"])
        self.assertEqual(self.step("location.pathname", queue="entity"), "/window")

    def download_in_entity_window(self, *links):
        self.step(START_IN_FRAMES % json.dumps(list(links)), queue="entity")

    def assert_notices(self, summaries):
        got = wait_for(lambda: len(self.notices()) >= len(summaries) and self.notices(), 30,
                       what="%d notices" % len(summaries))
        self.assertEqual(sorted(n[0] for n in got), sorted(summaries))
        for summary, body, hints in got:
            self.assertEqual(body, "")
            self.assertEqual(hints["category"], "transfer.complete")
            self.assertIs(hints["suppress-sound"], True)
        return got

    def test_saved_whole_under_free_names_inside_the_folder(self):
        mine = b"the user's own file\n"
        with open(os.path.join(self.folder, "report.pdf"), "wb") as f:
            f.write(mine)
        outside = os.path.join(os.path.dirname(self.folder), "x")
        self.start_shell(LANGUAGE="en")
        self.download(link("report.pdf", 3000), link("../x", 10), link("/etc/x", 20),
                      link(".", 30), link("..", 40))
        self.assert_notices(["Downloaded: report (1).pdf", "Downloaded: x", "Downloaded: x (1)",
                             "Downloaded: download", "Downloaded: download (1)"])
        self.assertEqual(self.files(), ["download", "download (1)", "report (1).pdf",
                                        "report.pdf", "x", "x (1)"])
        self.assertEqual(self.content("report.pdf"), mine)
        self.assertEqual(self.content("report (1).pdf"), download_body(3000))
        self.assertEqual(sorted([self.content("x"), self.content("x (1)")]),
                         sorted([download_body(10), download_body(20)]))
        self.assertEqual(sorted([self.content("download"), self.content("download (1)")]),
                         sorted([download_body(30), download_body(40)]))
        self.assertFalse(os.path.exists(outside))

    def test_notice_click_opens_the_folder_with_the_activation_token(self):
        # The desktop's default application for folders records what it was given.
        record = os.path.join(self.scratch, "opened-folder.txt")
        script = os.path.join(self.scratch, "record-folder")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s|%%s|%%s\\n" "$*" "$XDG_ACTIVATION_TOKEN" '
                    '"$DESKTOP_STARTUP_ID" >> "%s"\n' % record)
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "record-folder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folder recorder\n"
                    "Exec=%s %%U\nMimeType=inode/directory;\n" % script)
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=record-folder.desktop\n")

        self.start_shell(LANGUAGE="en")
        self.download(link("report.pdf", 500))
        self.assert_notices(["Downloaded: report.pdf"])
        self.assertEqual(self.content("report.pdf"), download_body(500))

        notice = self.last_notice_id()
        self.emit("ActivationToken", "us", [notice, "token-from-the-service"])
        self.emit("ActionInvoked", "us", [notice, "default"])

        def opened():
            try:
                with open(record) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        lines = wait_for(opened, 30, what="the folder opened")
        # GIO hands a local folder's URI to the application as its path.
        self.assertEqual(lines, ["%s|token-from-the-service|token-from-the-service" % self.folder])
        self.assertNotIn("XDG_ACTIVATION_TOKEN", os.environ)

    def test_what_is_not_saved_whole_leaves_nothing_under_its_name(self):
        """Each cut of the fixture, from the main window and from an entity window: what
        arrived of a body the shell can tell is cut is removed, the log says so, and the name
        is free for the next download. The engine reports a chunked body that stops between
        chunks whole: that one is saved (and announced by the main window)."""
        self.start_shell(LANGUAGE="en")
        self.open_entity_window()
        cuts = ["length", "reset", "chunk", "chunked"]
        for window in ("main", "child"):
            links = [link("%s-%s.bin" % (window, cut), 4000, cut) for cut in cuts] + \
                [link("%s-whole.bin" % window, 4000)]
            if window == "main":
                self.download(*links)
            else:
                self.download_in_entity_window(*links)
        self.assert_notices(["Downloaded: main-chunked.bin", "Downloaded: main-whole.bin"])
        lines = wait_for(lambda: len(self.not_saved_lines()) == 6 and self.not_saved_lines(), 30,
                         what="six log lines")
        # The child's files have their whole size once the engine has renamed them into place.
        saved = ["child-chunked.bin", "child-whole.bin", "main-chunked.bin", "main-whole.bin"]
        wait_for(lambda: (self.size("child-whole.bin"), self.size("child-chunked.bin")) ==
                 (4000, 2000), 30, what="the child's saved downloads")
        self.assertEqual(self.files(), saved)
        for name in ("child-whole.bin", "main-whole.bin"):
            self.assertEqual(self.content(name), download_body(4000))
        for name in ("child-chunked.bin", "main-chunked.bin"):
            self.assertEqual(self.content(name), download_body(4000)[:2000])

        for window in ("main", "child"):
            with self.subTest(window=window):
                self.assertEqual(lines["%s-length.bin" % window],
                                 ["body cut short: 2000 of 4000 bytes; what arrived is removed"])
                # The engine removes what it wrote of a download it reports failed.
                for cut in ("reset", "chunk"):
                    [reason] = lines["%s-%s.bin" % (window, cut)]
                    self.assertTrue(reason.endswith("; nothing of it is left"), reason)

        # The names are free again: a whole download of one takes it, not "main-length (1).bin".
        self.download(*[link("main-%s.bin" % cut, 4000, cut) for cut in cuts],
                      link("main-whole.bin", 4000), link("main-length.bin", 3000))
        self.download_in_entity_window(link("child-length.bin", 3000))
        self.assert_notices(["Downloaded: main-chunked.bin", "Downloaded: main-whole.bin",
                             "Downloaded: main-length.bin"])
        wait_for(lambda: self.size("child-length.bin") == 3000, 30, what="the child's download")
        self.assertEqual(self.content("main-length.bin"), download_body(3000))
        self.assertEqual(self.content("child-length.bin"), download_body(3000))
        self.assertEqual(self.files(), sorted(saved + ["child-length.bin", "main-length.bin"]))

    def not_saved_lines(self):
        """Reasons of the log's "download: NAME not saved: REASON" lines, by NAME."""
        found = {}
        for name, reason in re.findall(r"^\S+ \S+ download: (.*) not saved: (.*)$",
                                       self.log_text(), re.M):
            found.setdefault(name, []).append(reason)
        return found

    def test_long_names_are_cut_so_that_the_engine_can_write_them(self):
        # The engine first writes NAME.wkdownload: with it, the name must fit 255 bytes.
        proposed = "\u0436" * 148 + ".pdf"  # 300 bytes
        cut = "\u0436" * 120 + ".pdf"  # 244 bytes
        numbered = "\u0436" * 118 + " (1).pdf"  # 244 bytes
        self.start_shell(LANGUAGE="en")
        self.download(link(proposed, 3000))
        self.assert_notices(["Downloaded: " + cut])
        self.download(link(proposed, 3000), link(proposed, 2000))
        self.assert_notices(["Downloaded: " + cut, "Downloaded: " + numbered])
        self.assertEqual(self.files(), sorted([cut, numbered]))
        self.assertEqual(self.content(cut), download_body(3000))
        self.assertEqual(self.content(numbered), download_body(2000))

    def test_same_url_finishing_in_the_opposite_order_each_announces_its_own_file(self):
        # As a double click does: the first download is held half-way by the server, the
        # second of the same URL is sent at once and finishes first.
        same = link("same.bin", 4000, hold=True)
        self.start_shell(LANGUAGE="en")
        self.download(same)
        self.wait_for_report("download-held")
        wait_for(lambda: "same.bin" in self.files(), 30, what="the first download's file")
        self.download(same, same)
        self.assert_notices(["Downloaded: same (1).bin"])
        self.assertEqual(self.content("same (1).bin"), download_body(4000))
        self.fetch("/download/release", b"")
        self.assert_notices(["Downloaded: same (1).bin", "Downloaded: same.bin"])
        self.assertEqual(self.content("same.bin"), download_body(4000))
        self.assertEqual(self.files(), ["same (1).bin", "same.bin"])

    def test_a_folder_whose_path_is_not_utf8_receives_the_file(self):
        folder = os.fsencode(self.folder) + b"/caf\xe9"
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs"), "wb") as f:
            f.write(b'XDG_DOWNLOAD_DIR="%s"\n' % folder)
        tmp = os.path.join(self.scratch, "tmp")
        os.makedirs(tmp)
        self.start_shell(LANGUAGE="en", TMPDIR=tmp)
        self.download(link("report.pdf", 3000))
        self.assert_notices(["Downloaded: report.pdf"])
        self.assertEqual(os.listdir(folder), [b"report.pdf"])
        with open(folder + b"/report.pdf", "rb") as f:
            self.assertEqual(f.read(), download_body(3000))
        # Whatever the shell made to reach the folder is gone with the download.
        wait_for(lambda: not os.listdir(tmp), 30, what="the shell's temporary files removed")

    def test_the_users_files_of_the_engines_part_names_are_left_alone(self):
        mine = b"the user's own file\n"
        with open(os.path.join(self.folder, "x.pdf.wkdownload"), "wb") as f:
            f.write(mine)
        target = os.path.join(self.scratch, "link-target")
        with open(target, "wb") as f:
            f.write(mine)
        nowhere = os.path.join(self.scratch, "nowhere")
        os.symlink(target, os.path.join(self.folder, "link.pdf.wkdownload"))
        os.symlink(nowhere, os.path.join(self.folder, "gone.pdf.wkdownload"))
        self.start_shell(LANGUAGE="en")
        self.download(link("x.pdf", 3000), link("link.pdf", 2000), link("gone.pdf", 1000))
        self.assert_notices(["Downloaded: x (1).pdf", "Downloaded: link (1).pdf",
                             "Downloaded: gone (1).pdf"])
        self.assertEqual(self.files(), ["gone (1).pdf", "gone.pdf.wkdownload", "link (1).pdf",
                                        "link.pdf.wkdownload", "x (1).pdf", "x.pdf.wkdownload"])
        self.assertEqual(self.content("x.pdf.wkdownload"), mine)
        self.assertEqual(self.content("x (1).pdf"), download_body(3000))
        self.assertEqual(os.readlink(os.path.join(self.folder, "link.pdf.wkdownload")), target)
        self.assertEqual(os.readlink(os.path.join(self.folder, "gone.pdf.wkdownload")), nowhere)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), mine)
        self.assertFalse(os.path.lexists(nowhere))

    def test_a_read_only_folder_gives_a_log_line_and_no_notice(self):
        # A read-only file system: its permission bits would not stop root.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", self.folder], check=True)
        mounted = [True]

        def unmount():
            if mounted.pop():
                subprocess.run(["umount", "--lazy", self.folder], check=True)
        self.addCleanup(lambda: mounted and unmount())
        self.start_shell(LANGUAGE="en")
        self.download(link("report.pdf", 3000))
        wait_for(lambda: self.not_saved_lines(), 30, what="the log line")
        self.assertEqual(self.not_saved_lines(),
                         {"report.pdf": ["Read-only file system; nothing of it is left"]})
        # An entity window's download writes its line too.
        self.open_entity_window()
        self.download_in_entity_window(link("child.pdf", 3000))
        wait_for(lambda: len(self.not_saved_lines()) == 2, 30, what="the second log line")
        self.assertEqual(self.not_saved_lines()["child.pdf"],
                         ["Read-only file system; nothing of it is left"])
        unmount()
        # A download after it: once its notice is there, the first one's would have been too.
        self.download(link("report.pdf", 3000), link("after.pdf", 1000))
        self.assert_notices(["Downloaded: after.pdf"])
        self.assertEqual(self.files(), ["after.pdf"])

    def test_a_quit_during_a_download_says_why_and_leaves_nothing(self):
        """SIGTERM during an entity window's download and Ctrl+Q during the main window's: the
        log says why each is not saved, and nothing of it is left in the folder."""
        def press_ctrl_q(shell):
            run(["xdotool", "windowactivate", "--sync", self.find_window("Corvenda")])
            run(["xdotool", "key", "ctrl+q"])
        cases = [("child.bin", True, lambda shell: shell.send_signal(signal.SIGTERM)),
                 ("main.bin", False, press_ctrl_q)]
        for name, in_entity_window, leave in cases:
            with self.subTest(name):
                self.download()  # nothing for the new page to start again
                shell = self.start_shell(LANGUAGE="en")
                # The fixture sends half of it and holds the rest.
                held = link(name, 4000, hold=True)
                if in_entity_window:
                    self.open_entity_window()
                    self.download_in_entity_window(held)
                else:
                    self.download(held)
                wait_for(lambda: self.size(name + ".wkdownload"), 30, what="part of it written")
                leave(shell)
                self.assertEqual(shell.wait(30), 0)
                self.assertEqual(self.not_saved_lines().get(name),
                                 ["the program quit; what arrived is removed"])
                self.assertEqual(self.files(), [])
        self.assertEqual(self.notices(), [])


if __name__ == "__main__":
    main()
