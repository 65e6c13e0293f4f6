"""Links the main window does not show itself: foreign sites and mail links go to the
desktop (the default handler, or the programs tried in turn), and the page stays."""
import os

from harness import ShellTestCase, main, read_lines, wait_for

# Clicks the links it is given, then reports a heartbeat with its address, so that the test
# can tell that the page is still the one it started with after the clicks.
PAGE = """<!doctype html><meta charset="utf-8"><title>links</title>
<a id="l0" href="%s">one</a> <a id="l1" href="%s">two</a>
<script>
addEventListener('load', function () {
  document.getElementById('l0').click();
  document.getElementById('l1').click();
  var beat = 0;
  setInterval(function () {
    fetch('/report', {method: 'POST', body: JSON.stringify({event: 'beat', n: ++beat,
                                                           href: location.href})});
  }, 100);
});
</script>"""

FOREIGN = "https://elsewhere.example/page?q=1"
MAIL = "mailto:alice@example.org?subject=hi"


class LinksTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.scratch, "opened.txt")
        if os.path.exists(self.record):
            os.unlink(self.record)

    def recorder(self, name="record-browser"):
        return self.script(name, 'printf "%%s\\n" "$*" >> "%s"' % self.record)

    def opened(self):
        return read_lines(self.record)

    def start_with_links(self, links, **env):
        self.fetch("/set-root", (PAGE % tuple(links)).encode())
        path = self.bin + ":" + os.environ["PATH"]
        return self.start_shell(PATH=path, **env)

    def assert_page_stays(self):
        seen = self.reports("beat")
        wait_for(lambda: len(self.reports("beat")) > len(seen) + 3, 20,
                 what="the page to go on after the clicks")
        self.assertEqual({r["href"] for r in self.reports("beat")},
                         {"https://app.corvenda.test/"})

    def test_programs_tried_in_turn_inside_an_appimage(self):
        self.script("xdg-open", "exit 1")
        self.script("gio", "exit 1")
        browser = self.recorder()
        self.start_with_links([FOREIGN, MAIL], APPIMAGE="", BROWSER=browser)
        wait_for(lambda: len(self.opened()) == 2, 30, what="both links opened")
        self.assertEqual(sorted(self.opened()), sorted([FOREIGN, MAIL]))
        self.wait_for_log(r" open: a https link opened by %s$" % browser)
        self.wait_for_log(r" open: a mailto link opened by %s$" % browser)
        self.assert_page_stays()

    def test_nothing_able_to_open_is_logged(self):
        self.script("xdg-open", "exit 1")
        self.script("gio", "exit 1")
        self.start_with_links([FOREIGN, "tel:+123"], APPIMAGE="", BROWSER=None)
        self.wait_for_log(r" open: a https link opened by nothing "
                          r"\(GIO, xdg-open, gio open, \$BROWSER\)$")
        self.wait_for_log(r" open: a tel link opened by nothing "
                          r"\(GIO, xdg-open, gio open, \$BROWSER\)$")
        self.assert_page_stays()

    def test_default_handler_outside_an_appimage_logs_nothing(self):
        # The desktop's default handler for https and mailto is a desktop entry of our own.
        handler = self.recorder("default-handler")
        apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "test-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test handler\n"
                    "Exec=%s %%u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
                    % handler)
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-handler.desktop\n"
                    "x-scheme-handler/mailto=test-handler.desktop\n")
        self.script("xdg-open", "exit 1")
        self.start_with_links([FOREIGN, MAIL], APPIMAGE=None, BROWSER=None)
        wait_for(lambda: len(self.opened()) == 2, 30, what="both links opened")
        self.assertEqual(sorted(self.opened()), sorted([FOREIGN, MAIL]))
        self.assert_page_stays()
        self.assertNotIn(" open: ", self.log_text())


if __name__ == "__main__":
    main()
