"""New windows and media permissions in the real program: entity windows and pop-ups, links
that leave for the desktop, the call link in a browser's app mode, getUserMedia answered by the
page's URL, and child windows that end cleanly."""
import json
import os
import stat
import subprocess

from harness import ShellTestCase, main, run, wait_for, web_processes_of_this_bus, SERVER_ROOT

# Every page of these tests loads this first: a report() to the fixture and gum(), which asks
# for capture devices and says what came of it.
HELPERS = """<!doctype html><meta charset="utf-8"><title>%s</title><script>
function report(o) {
  o.href = location.href;
  return fetch('/report', {method: 'POST', body: JSON.stringify(o)});
}
async function gum(c) {
  try {
    const s = await navigator.mediaDevices.getUserMedia(c);
    s.getTracks().forEach(function (t) { t.stop(); });
    return 'allowed';
  } catch (e) { return e.name; }
}
</script>"""


def page(title, body):
    return (HELPERS % title) + "<script>" + body + "</script>"


class WindowsTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin, exist_ok=True)
        self.record = os.path.join(self.scratch, "opened.txt")
        if os.path.exists(self.record):
            os.unlink(self.record)

    def set_page(self, path, html):
        self.fetch("/set-page?path=" + path, html.encode())

    def start(self, root_html, **env):
        self.fetch("/set-root", root_html.encode())
        recorder = self.script("record-browser", 'printf "%%s\\n" "$*" >> "%s"' % self.record)
        env.setdefault("BROWSER", recorder)
        env.setdefault("APPIMAGE", "")
        env.setdefault("GTK_MODULES", os.environ["MOCK_CAPTURE_MODULE"])
        out = open(os.path.join(self.scratch, "shell.err"), "ab")
        p = self.spawn([os.environ["CORVENDA_BIN"]],
                       env=self.shell_env(PATH=self.bin + ":" + os.environ["PATH"], **env),
                       stdout=out, stderr=out)
        out.close()
        return p

    def script(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        # xdg-open and gio would hand links to this machine's real browser.
        for other in ("xdg-open", "gio"):
            p = os.path.join(self.bin, other)
            if not os.path.exists(p):
                with open(p, "w") as f:
                    f.write("#!/bin/sh\nexit 1\n")
                os.chmod(p, 0o755)
        return path

    def opened(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stderr_text(self):
        with open(os.path.join(self.scratch, "shell.err"), errors="replace") as f:
            return f.read()

    def test_microphone_only_for_application_pages(self):
        self.set_page("/chat", page("chat", """
            (async function () {
              await report({event: 'media', page: 'chat', audio: await gum({audio: true}),
                      both: await gum({audio: true, video: true}),
                      video: await gum({video: true})});
              location.href = '/api/x';
            })();"""))
        self.set_page("/api/x", page("api", """
            (async function () {
              await report({event: 'media', page: 'api', audio: await gum({audio: true})});
              location.href = '/chat2';
            })();"""))
        self.set_page("/chat2", page("chat2", """
            (async function () {
              await report({event: 'media', page: 'chat2', audio: await gum({audio: true})});
              history.pushState(null, '', '/api/y');
              report({event: 'media', page: 'pushed', audio: await gum({audio: true})});
            })();"""))
        self.start(page("root", "location.href = '/chat';"))
        got = wait_for(lambda: len(self.reports("media")) >= 4 and self.reports("media"), 60,
                       what="four media reports")
        by_page = {r["page"]: r for r in got}
        self.assertEqual(by_page["chat"]["audio"], "allowed")
        self.assertEqual(by_page["chat"]["both"], "NotAllowedError")
        self.assertEqual(by_page["chat"]["video"], "NotAllowedError")
        self.assertEqual(by_page["api"]["audio"], "NotAllowedError")
        self.assertEqual(by_page["chat2"]["audio"], "allowed")
        self.assertEqual(by_page["pushed"]["audio"], "NotAllowedError")


if __name__ == "__main__":
    main()
