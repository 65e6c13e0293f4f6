"""Browser sign-in end to end: the page's navigation to /api/v1/sso/init is cancelled, the
browser (a BROWSER recorder) gets the server's sign-in URL with PKCE, a second launch brings
the corvenda://sso link, the fixture's token endpoint checks the verifier, and the page
reloads at its return path with the result in the fragment."""
import base64
import json
import os
import re
import secrets
import time
from urllib.parse import parse_qsl, quote, urlsplit

from harness import (FOREIGN_ROOT, SIBLING_ROOT, SERVER_ROOT, ShellTestCase, main, read_lines,
                     wait_for)

# Reports each load with its address, and navigates wherever the test tells it (/sso/go).
PAGE = """<!doctype html><meta charset="utf-8"><title>Corvenda</title>
<script>
fetch('/report?stamp=1', {method: 'POST', body: JSON.stringify({event: 'load', href: location.href})});
setInterval(async function () {
  const target = await (await fetch('/sso/go')).json();
  if (target) {
    // A beacon: the navigation that follows does not cancel it.
    navigator.sendBeacon('/report', JSON.stringify({event: 'go', target: target}));
    location.href = target;
  }
}, 100);
</script>"""

TOKEN_TIMEOUT = 20

# A page of another host that reports every address it ever has, and its last one as it goes.
OTHER_PAGE = """<!doctype html><title>other</title><script>
// Beacons: a navigation of the page does not cancel them.
function tell(kind) {
  navigator.sendBeacon('/report', JSON.stringify({event: 'other-page', kind: kind,
                                                  href: location.href}));
}
let last = '';
function look() { if (location.href !== last) { last = location.href; tell('href'); } }
look();
setInterval(look, 10);
addEventListener('hashchange', function () { tell('hashchange'); });
addEventListener('pagehide', function () { tell('pagehide'); });
</script>"""


class SignInTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.scratch, "browser.txt")
        self.browser_env = os.path.join(self.scratch, "browser-env.txt")
        for path in (self.record, self.browser_env):
            if os.path.exists(path):
                os.unlink(path)
        # Neither desktop opener works; the BROWSER program records what it is given, with
        # its environment.
        self.script("xdg-open", "exit 1")
        self.script("gio", "exit 1")
        self.browser = self.script(
            "record-browser",
            'printf "%%s\\n" "$*" >> "%s"; env >> "%s"' % (self.record, self.browser_env))
        self.fetch("/set-root", PAGE.encode())

    def start(self, **env):
        env.setdefault("BROWSER", self.browser)
        self.shell = self.start_shell(PATH=self.bin + ":" + os.environ["PATH"], APPIMAGE="",
                                      **env)
        self.wait_for_load(SERVER_ROOT)

    def loads(self):
        return [r["href"] for r in self.reports("load")]

    def wait_for_load(self, href, timeout=60):
        return wait_for(lambda: href in self.loads(), timeout, what="the page at %s" % href)

    def browser_urls(self):
        return read_lines(self.record)

    def begin_sign_in(self, next_path):
        """Has the page navigate to the sign-in start; the browser URL it leads to, parsed."""
        before = len(self.browser_urls())
        self.fetch("/sso/go", ('"/api/v1/sso/init?next=%s"' % next_path).encode())
        wait_for(lambda: len(self.browser_urls()) > before, 30, what="the browser to be opened")
        url = self.browser_urls()[before]
        parts = urlsplit(url)
        return url, parts, parse_qsl(parts.query, keep_blank_values=True)

    def second_launch(self, link):
        done = self.run_shell([link], PATH=self.bin + ":" + os.environ["PATH"])
        self.assertEqual(done.returncode, 0, done.stderr)

    def token_reports(self):
        return self.reports("token")

    def assert_not_under(self, folder, secrets_):
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                for what, value in secrets_.items():
                    self.assertNotIn(value.encode(), data, "%s found in %s" % (what, path))

    def test_sign_in_completes_once(self):
        self.start()
        url, parts, query = self.begin_sign_in("/chat")

        # The browser URL: the server's browser sign-in page with the four pairs in order.
        self.assertEqual((parts.scheme, parts.netloc, parts.path),
                         ("https", "app.corvenda.test", "/api/v1/sso/app/init"))
        self.assertEqual([k for k, _ in query],
                         ["redirect_uri", "code_challenge", "code_challenge_method", "state"])
        self.assertTrue(parts.query.startswith("redirect_uri=corvenda%3A%2F%2Fsso&"), url)
        values = dict(query)
        self.assertEqual(values["code_challenge_method"], "S256")
        self.assertRegex(values["code_challenge"], r"^[A-Za-z0-9_-]{43}$")
        self.assertRegex(values["state"], r"^[A-Za-z0-9_-]{22}$")
        self.wait_for_log(r" open: a https link opened by %s$" % re.escape(self.browser))
        # The navigation itself never reached the server, and the page stayed.
        self.assertEqual(self.reports("sso-init"), [])
        self.assertEqual(self.loads(), [SERVER_ROOT])

        token = "tok-" + secrets.token_urlsafe(24)
        code = "code-" + secrets.token_urlsafe(12)
        self.fetch("/sso/token-mode", (
            '{"mode": "ok", "code": "%s", "code_challenge": "%s", "access_token": "%s", '
            '"expires_at": 1900000000}' % (code, values["code_challenge"], token)).encode())
        link = "corvenda://sso?state=%s&code=%s" % (values["state"], code)
        self.second_launch(link)
        self.wait_for_load(SERVER_ROOT + "chat#access_token=%s&token_type=Bearer"
                                         "&expires_at=1900000000" % token)

        [request] = self.token_reports()
        self.assertTrue(request["verified"], request)
        headers = {k.lower(): v for k, v in request["headers"]}
        self.assertEqual(headers.get("content-type"), "application/json")
        self.assertEqual(headers.get("accept"), "*/*")
        for absent in ("cookie", "authorization", "user-agent"):
            self.assertNotIn(absent, headers)
        verifier = re.fullmatch(r'\{"code":"[^"]*","code_verifier":"([A-Za-z0-9_-]{43})"\}',
                                request["body"]).group(1)
        challenge = base64.urlsafe_b64encode(
            __import__("hashlib").sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        self.assertEqual(challenge, values["code_challenge"])

        # A forged state and the same link again change nothing; a later sign-in that ends
        # with an error shows that the links before it were handled.
        _, _, query2 = self.begin_sign_in("/chat")
        state2 = dict(query2)["state"]
        self.assertNotEqual(state2, values["state"])
        self.second_launch("corvenda://sso?state=%s&code=%s" % (secrets.token_urlsafe(16), code))
        self.second_launch(link)
        self.second_launch("corvenda://sso?state=%s&error=denied" % state2)
        self.wait_for_load(SERVER_ROOT + "chat#sso_error=denied")
        self.wait_for_log(r" sign-in through the system window: denied$")
        self.assertEqual(len(self.token_reports()), 1)
        self.assertEqual(len(self.loads()), 3, self.loads())

        # Nothing secret went to the log, to a file under HOME, or to the browser program.
        self.shell.terminate()
        self.shell.wait(timeout=10)
        found = {"the token": token, "the code": code, "the verifier": verifier}
        self.assert_not_under(os.environ["HOME"], found)
        self.assert_not_under(os.environ["XDG_RUNTIME_DIR"], found)
        with open(self.browser_env) as f:
            browser_env = f.read()
        for what, value in found.items():
            self.assertNotIn(value, browser_env, what)

    def complete_with_token(self, state, code_challenge):
        """Has the token endpoint accept one code and hands the deep link to the program; the
        token it answers."""
        token = "tok-" + secrets.token_urlsafe(24)
        code = "code-" + secrets.token_urlsafe(12)
        self.fetch("/sso/token-mode", json.dumps(
            {"mode": "ok", "code": code, "code_challenge": code_challenge,
             "access_token": token, "expires_at": 1900000000}).encode())
        self.second_launch("corvenda://sso?state=%s&code=%s" % (state, code))
        return token

    def test_token_never_reaches_a_page_of_another_host(self):
        """The deep link comes while the main window shows a page of another site (a sign-in
        detour lets it in) or of another host of the application's site: the token goes to the
        application's own page at the return path, never into the page on screen."""
        self.fetch("/set-page?path=/other", OTHER_PAGE.encode())
        self.start()
        for n, root in enumerate([FOREIGN_ROOT, SIBLING_ROOT]):
            with self.subTest(shown=root):
                _, _, query = self.begin_sign_in("/chat%3Fcase=" + str(n))
                values = dict(query)
                other = root + "other?case=%d" % n
                self.fetch("/sso/go", json.dumps(other).encode())
                wait_for(lambda: [r for r in self.reports("other-page") if r["href"] == other],
                         30, what="the page of %s" % root)
                token = self.complete_with_token(values["state"], values["code_challenge"])
                landing = SERVER_ROOT + "chat?case=%d#access_token=%s&token_type=Bearer" \
                                        "&expires_at=1900000000" % (n, token)

                def leaks():
                    # Every report that holds the token, but the application page's own load.
                    return [r for r in self.reports() if isinstance(r, dict) and
                            token in json.dumps(r) and r.get("href") != landing]
                wait_for(lambda: leaks() or landing in self.loads(), 60,
                         what="the application's page with the token")
                self.assertEqual(leaks(), [], "the token in a page of another host")

    def test_a_return_path_that_leaves_the_origin_becomes_the_root(self):
        # The URL parser drops the tab, which would make the path "//evil.test/x".
        self.start()
        _, _, query = self.begin_sign_in("/%09/evil.test/x")
        values = dict(query)
        token = self.complete_with_token(values["state"], values["code_challenge"])
        self.wait_for_load(SERVER_ROOT + "#access_token=%s&token_type=Bearer"
                                         "&expires_at=1900000000" % token)

    def test_a_result_never_follows_a_redirect_off_the_server(self):
        """The engine carries a fragment over to a redirect's target: a return path the server
        answers with a redirect to another origin or host gets the start page instead, and
        the token reaches neither that page nor any program. A redirect on the server's own
        origin still lands with the result, and a return path under /api/ is the root."""
        self.fetch("/set-page?path=/other", OTHER_PAGE.encode())
        self.start()
        off = [FOREIGN_ROOT + "other?case=0", SIBLING_ROOT + "other?case=1"]
        # A return path with a fragment of its own ("#x", or a bare "#") would put the result
        # behind it, where a redirect that drops nothing of it carries both along.
        redirects = ["/redirect?to=" + quote(target, safe="") + fragment
                     for fragment in ("", "#x", "#") for target in off]
        cases = [(path, None) for path in redirects] + [
            ("/redirect?to=" + quote("/chat?case=2", safe=""), SERVER_ROOT + "chat?case=2"),
            ("/api/v1/auth/cp/start?to=" + quote(off[0], safe=""), SERVER_ROOT),
        ]
        tokens = []
        for next_path, landing in cases:
            with self.subTest(next=next_path):
                starts = self.loads().count(SERVER_ROOT)
                _, _, query = self.begin_sign_in(quote(next_path, safe=""))
                values = dict(query)
                token = self.complete_with_token(values["state"], values["code_challenge"])
                tokens.append(token)
                if landing is None:
                    wait_for(lambda: self.loads().count(SERVER_ROOT) > starts, 60,
                             what="the start page")
                else:
                    self.wait_for_load(landing + "#access_token=%s&token_type=Bearer"
                                                 "&expires_at=1900000000" % token)
        log = self.log_text()
        for token in tokens[:len(redirects)]:
            self.assertEqual([r for r in self.reports() if token in json.dumps(r)], [])
            self.assertEqual([u for u in self.browser_urls() if token in u], [])
            self.assertNotIn(token, log)
        self.assertEqual(self.reports("other-page"), [])

        # The page's own way off the server with a made-up result is only stopped: the main
        # window stays (no start page), and the address reaches no program.
        # A result behind a fragment of the address's own counts as one too.
        starts = self.loads().count(SERVER_ROOT)
        for n, fragment in enumerate(["#access_token=made-up&token_type=Bearer",
                                      "#y#access_token=made-up", "##sso_error=made-up",
                                      "#y&access_token=made-up"]):
            made_up = FOREIGN_ROOT + "other?case=9%d" % n + fragment
            self.fetch("/sso/go", json.dumps(made_up).encode())
            wait_for(lambda: made_up in [r["target"] for r in self.reports("go")], 30,
                     what="the page going to the made-up address")
            self.fetch("/sso/go", json.dumps(SERVER_ROOT + "chat?case=10%d" % n).encode())
            self.wait_for_load(SERVER_ROOT + "chat?case=10%d" % n)
        self.assertEqual(self.loads().count(SERVER_ROOT), starts)
        self.assertEqual([u for u in self.browser_urls() if "made-up" in u], [])
        self.assertEqual(self.reports("other-page"), [])

    def test_errors_reach_the_page(self):
        """Each case has its own code and token answer, so the exchange that the server leaves
        hanging runs beside the others instead of before them."""
        self.start()
        cases = [
            # (token endpoint answer, link suffix, kind, whether a request is made)
            ({"mode": "stall"}, "code=case0", "failed", True),
            ({"mode": "status", "status": 401}, "code=case1", "expired", True),
            ({"mode": "status", "status": 500}, "code=case2", "failed", True),
            ({"mode": "malformed"}, "code=case3", "failed", True),
            ({"mode": "redirect"}, "code=case4", "failed", True),
            ({"mode": "big"}, "code=case5", "failed", True),
            ({"mode": "status", "status": 200}, "error=cancelled&code=case6", "cancelled", False),
            ({"mode": "status", "status": 200}, "error=Denied&code=case7", "failed", False),
            ({"mode": "status", "status": 200}, "code=", "failed", False),
        ]

        def requests_of(n):
            return [r for r in self.token_reports()
                    if '"code":"case%d"' % n in r["body"]]

        def launch(n):
            mode, suffix, _, requested = cases[n]
            self.fetch("/sso/token-mode", json.dumps(dict(mode, for_code="case%d" % n)).encode())
            _, _, query = self.begin_sign_in("/chat%3Fcase=" + str(n))
            self.second_launch("corvenda://sso?state=%s&%s" % (dict(query)["state"], suffix))
            handed_over = time.monotonic()
            if not requested:
                return handed_over
            # The time bound counts from the request's arrival at the server.
            return wait_for(lambda: requests_of(n), 30, what="token request %d" % n)[0]["at"]

        def result(n, since, timeout):
            """Seconds from `since` to the page's load with the case's result."""
            href = SERVER_ROOT + "chat?case=%d#sso_error=%s" % (n, cases[n][2])
            self.wait_for_load(href, timeout)
            return [r["at"] for r in self.reports("load") if r["href"] == href][0] - since

        stalled_since = launch(0)
        stalled_took = None
        for n in range(1, len(cases)):
            # The stalled exchange's result reloads the page; a reload while the page is about
            # to navigate to the sign-in start would lose that navigation. So no case begins
            # when that result may come within the next few seconds.
            if stalled_took is None and time.monotonic() - stalled_since > TOKEN_TIMEOUT - 8:
                stalled_took = result(0, stalled_since, TOKEN_TIMEOUT + 15)
            with self.subTest(mode=cases[n][0], link=cases[n][1]):
                since = launch(n)
                self.assertLess(result(n, since, TOKEN_TIMEOUT + 15), TOKEN_TIMEOUT)
        if stalled_took is None:
            stalled_took = result(0, stalled_since, TOKEN_TIMEOUT + 15)
        # The answer that never comes ends the exchange at the whole-request time-out.
        self.assertGreater(stalled_took, TOKEN_TIMEOUT - 1.5)
        self.assertLess(stalled_took, TOKEN_TIMEOUT + 10)

        for n, (_, _, _, requested) in enumerate(cases):
            self.assertEqual(len(requests_of(n)), 1 if requested else 0, n)
        log = self.log_text()
        self.assertEqual(len(re.findall(r" sign-in through the system window: ", log)),
                         len(cases), log)

    def test_link_of_another_host_consumes_the_sign_in(self):
        self.start()
        _, _, query = self.begin_sign_in("/chat")
        state = dict(query)["state"]
        self.second_launch("corvenda://ssox?state=%s&code=c" % state)
        self.wait_for_load(SERVER_ROOT + "chat#sso_error=failed")
        # The entry is gone: the right link now finds nothing.
        self.second_launch("corvenda://sso?state=%s&error=denied" % state)
        _, _, query2 = self.begin_sign_in("/chat%3Fb")
        self.second_launch("corvenda://sso?state=%s&error=provider" % dict(query2)["state"])
        self.wait_for_load(SERVER_ROOT + "chat?b#sso_error=provider")
        self.assertNotIn("denied", self.log_text())
        self.assertEqual(self.token_reports(), [])

    def test_no_browser_hands_the_link_to_the_page(self):
        self.start(BROWSER=None)
        self.fetch("/sso/go", b'"/api/v1/sso/init?next=/chat&org=o%20rg"')
        self.wait_for_log(r" open: a https link opened by nothing "
                          r"\(GIO, xdg-open, gio open, \$BROWSER\)$")
        prefix = SERVER_ROOT + "chat#sso_error=browser&sso_link="
        href = wait_for(lambda: [h for h in self.loads() if h.startswith(prefix)], 30,
                        what="the page with the link")[0]
        link = dict(parse_qsl(urlsplit(href).fragment))["sso_link"]
        parts = urlsplit(link)
        self.assertEqual(parts.path, "/api/v1/sso/app/init")
        self.assertEqual([k for k, _ in parse_qsl(parts.query, keep_blank_values=True)],
                         ["redirect_uri", "code_challenge", "code_challenge_method", "state",
                          "org"])
        self.assertTrue(parts.query.endswith("&org=o+rg"), link)
        lines = self.log_text().splitlines()
        self.assertRegex(lines[-1], r" sign-in through the browser: no browser opened; its link "
                                    r"shown to open by hand$")
        self.assertRegex(lines[-2], r" open: a https link opened by nothing ")


if __name__ == "__main__":
    main()
