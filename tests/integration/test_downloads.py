"""Downloads of the main page: saved whole under a free name in the download folder, announced
with a notice whose default action opens that folder, and never announced when the body was
cut short; a server's name never leads outside the folder or over a file already there."""
import json
import os
import stat
import sys
from urllib.parse import urlencode

from harness import ROOT, ShellTestCase, bus_call, main, wait_for

sys.path.insert(0, os.path.join(ROOT, "tests", "fixture"))
from server import download_body  # noqa: E402

# Starts each download that the test posts to /probe, each in a frame of its own so that no
# download's navigation cancels another's, and reports every start.
PAGE = """<!doctype html><meta charset="utf-8"><title>downloads</title>
<script>
var started = {};
setInterval(function () {
  fetch('/probe').then(function (r) { return r.json(); }).then(function (links) {
    (links || []).forEach(function (href) {
      if (started[href]) return;
      started[href] = true;
      var frame = document.createElement('iframe');
      frame.src = href;
      document.body.appendChild(frame);
      fetch('/report', {method: 'POST', body: JSON.stringify({event: 'started', href: href})});
    });
  });
}, 100);
</script>"""

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")


def link(name, size=1000, cut="none"):
    return "/download?" + urlencode({"name": name, "size": size, "cut": cut})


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

    def emit(self, name, signature, args):
        from gi.repository import GLib
        variants = [GLib.Variant(t, a) for t, a in zip(signature, args)]
        self.mock("EmitSignal", ("(sssav)", (NOTIFICATIONS[0], name, signature, variants)))

    # --- the page
    def download(self, *links):
        self.fetch("/probe", json.dumps(list(links)).encode())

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

        self.emit("ActivationToken", "us", [1, "token-from-the-service"])
        self.emit("ActionInvoked", "us", [1, "default"])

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

    def test_truncated_downloads_are_not_announced(self):
        self.start_shell(LANGUAGE="en")
        cuts = {"length.bin": "length", "reset.bin": "reset", "chunk.bin": "chunk"}
        self.download(*(link(name, 4000, cut) for name, cut in cuts.items()))
        wait_for(lambda: len(self.reports("started")) == 3, 30, what="the downloads started")
        # The engine calls a body short of its announced length finished and keeps it; a reset
        # or a chunk cut in its middle it reports failed, and removes the file.
        wait_for(lambda: self.size("length.bin") == 2000, 30, what="the short body written")
        wait_for(lambda: self.size("reset.bin") is None, 30, what="the reset download removed")
        wait_for(lambda: self.size("chunk.bin") is None, 30, what="the cut chunk removed")
        # A whole download after them: once its notice is there, theirs would have been too.
        self.download(*(link(name, 4000, cut) for name, cut in cuts.items()),
                      link("whole.bin", 4000))
        self.assert_notices(["Downloaded: whole.bin"])
        self.assertEqual(self.content("whole.bin"), download_body(4000))


if __name__ == "__main__":
    main()
