"""The shell's own keys and mouse buttons in the main window: F5 returns a foreign page to the
front end, and back and forward (Alt+Left/Right, mouse buttons 8 and 9) only ever reach
application pages."""

from harness import ShellTestCase, main, run, wait_for, SERVER_ROOT

# A page that reports every time it is shown (also from the back-forward cache) and, on its
# first visit only, goes on to `next`. The key "n" takes it to /h3.
PAGE = """<!doctype html><meta charset="utf-8"><title>%(path)s</title><script>
function report(o) {
  o.href = location.href;
  return fetch('/report', {method: 'POST', body: JSON.stringify(o)});
}
addEventListener('pageshow', async function () {
  await report({event: 'show', path: location.pathname});
  const key = 'visited:' + location.pathname;
  if (!sessionStorage.getItem(key) && %(next)s) {
    sessionStorage.setItem(key, '1');
    location.href = %(next)s;
  }
});
addEventListener('keydown', function (e) {
  if (e.key === 'n') location.href = '/h3';
});
</script><body style="margin:0"><div style="width:100vw;height:100vh"></div></body>"""


def nav_page(path, next_url=None):
    return PAGE % {"path": path, "next": repr(next_url) if next_url else "null"}


class KeysTest(ShellTestCase):
    def set_page(self, path, html):
        self.fetch("/set-page?path=" + path, html.encode())

    def shows(self, href):
        return [r for r in self.reports("show") if r["href"] == href]

    def wait_show(self, path, count, host=SERVER_ROOT):
        href = host + path.lstrip("/")
        wait_for(lambda: len(self.shows(href)) >= count, 30,
                 what="%s shown %d times" % (href, count))
        self.assertEqual(len(self.shows(href)), count, "%s shown too often" % href)

    def start_main(self, root_html):
        self.fetch("/set-root", root_html.encode())
        shell = self.start_shell(APPIMAGE="")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        return shell, xid

    def test_history_steps_only_reach_application_pages(self):
        self.set_page("/h1", nav_page("/h1", "/api/x"))
        self.set_page("/api/x", nav_page("/api/x", "/h2"))
        self.set_page("/h2", nav_page("/h2"))
        self.set_page("/h3", nav_page("/h3"))
        shell, xid = self.start_main(nav_page("/", "/h1"))
        self.wait_show("/h2", 1)
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "mousemove", "--window", xid, "200", "200"])

        # The page just behind is /api/x: neither Alt+Left nor button 8 goes there. The key
        # "n" reaches the page after them and takes it on to /h3.
        run(["xdotool", "key", "alt+Left"])
        run(["xdotool", "click", "8"])
        run(["xdotool", "key", "n"])
        self.wait_show("/h3", 1)
        self.wait_show("/api/x", 1)

        steps = [  # (input, page shown, its count)
            (["key", "alt+Left"], "/h2", 2),
            (["key", "alt+Right"], "/h3", 2),
            (["click", "8"], "/h2", 3),
            (["click", "9"], "/h3", 3),
        ]
        for command, path, count in steps:
            with self.subTest(command=command):
                run(["xdotool"] + command)
                self.wait_show(path, count)
        self.wait_show("/api/x", 1)
        shell.terminate()
        shell.wait(30)

    def test_f5_on_a_foreign_page_returns_to_the_front_end(self):
        # A sign-in start lets the main window show a page of another origin (the fixture
        # under its address).
        foreign = "https://127.0.0.1/foreign"
        self.set_page("/foreign", nav_page("/foreign"))
        shell, xid = self.start_main(nav_page("/", "/api/v1/auth/cp/start?to=" + foreign))
        self.wait_show("/foreign", 1, host="https://127.0.0.1/")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "key", "F5"])
        self.wait_show("/", 2)
        shell.terminate()
        shell.wait(30)

    def test_f5_ends_a_hung_web_process_first(self):
        # An application page that stops answering for good once it has reported.
        self.set_page("/hang", """<!doctype html><title>hang</title><script>
            fetch('/report', {method: 'POST', body: JSON.stringify({event: 'hang'})})
              .then(function () { for (;;) {} });
            </script>""")
        shell, xid = self.start_main(nav_page("/", "/hang"))
        wait_for(lambda: self.reports("hang"), 30, what="the page hanging")
        shown = len(self.reports("hang")) + len(self.reports("show"))
        run(["xdotool", "mousemove", "--window", xid, "200", "200"])

        def page_again():
            return len(self.reports("hang")) + len(self.reports("show")) > shown

        def reloaded():
            # A key for the page lets the engine notice that its process does not answer;
            # F5 then ends that process and loads a page in a new one (the engine decides
            # which of the two entries it reloads).
            run(["xdotool", "key", "a"])
            run(["xdotool", "key", "F5"])
            try:
                wait_for(page_again, 2, what="a page again")
                return True
            except AssertionError:
                return False
        wait_for(reloaded, 60, interval=0, what="the hung page reloaded in a new web process")
        self.assertIsNone(shell.poll())
        shell.terminate()
        shell.wait(30)


if __name__ == "__main__":
    main()
