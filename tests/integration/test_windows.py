"""New windows and media permissions in the real program: entity windows and pop-ups, links
that leave for the desktop, the call link in a browser's app mode, getUserMedia answered by the
page's URL, and child windows that end cleanly."""
import json
import os
import shutil
import urllib.parse

from harness import FOREIGN_ROOT, SERVER_ROOT, ShellTestCase, main, read_lines, run, wait_for, web_processes_of_this_bus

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


# A one-page PDF: a blob of it opens in the engine's PDF viewer.
PDF = ("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R"
       "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
       "4 0 obj<</Length 44>>stream\nBT /F1 24 Tf 20 100 Td (Board) Tj ET\nendstream endobj\n"
       "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
       "trailer<</Root 1 0 R>>\n%%EOF\n")

# The shell's window labels, reported whenever they change (through the bridge, so only from
# the front end's pages in main).
REPORT_LABELS = """
let last = '';
setInterval(async function () {
  const labels = await window.__HALVANE__.invoke('plugin:window|get_all_windows');
  const text = JSON.stringify(labels.slice().sort());
  if (text !== last) {
    last = text;
    await report({event: 'windows', labels: labels.slice().sort()});
  }
  window.reportedLabels = text;
}, 100);
"""

# The main page: one button over the whole page (or over its right half when the page holds
# a frame). A click (a real one, from the X server, so that the engine counts it as the
# user's) does what the fixture's /action says: open a URL; "blob" for a pop-up made of a
# blob, "revoked-blob" for one revoked right after window.open, "pdf-blob" for a PDF;
# "form:URL" posts a form to a new window, "get-form:URL" sends one with GET (board=18), each
# with a control named "action" or "method"; "many:N" opens /window?c=1 to N; "go:URL"
# navigates the page. The page also reports the shell's window labels when they change, and the
# messages its children post to it.
OPENER = page("opener", """
const PDF = %s;
function popup_html(event) {
  return '<title>Popup</title><script>' +
    'fetch(location.origin + "/report", {method: "POST", body: JSON.stringify({event: "' + event + '", ' +
    'href: location.href, marker: window.__corvendaEntityWindows === true, ' +
    'opener: window.opener !== null})}).then(function () { return ' +
    'window.__HALVANE__.invoke("plugin:app|version"); }).then(function (v) { return v; }, ' +
    'function (e) { return String(e && e.message || e); }).then(function (answer) { ' +
    'return fetch(location.origin + "/report", {method: "POST", body: JSON.stringify({event: "' + event + '-call", ' +
    'answer: answer})}); }).then(function () { if ("' + event + '" !== "popup") return; ' +
    // It closes itself only once the opener has reported it among the windows: a pop-up that
    // lives shorter than the opener's poll would be missed.
    'const seen = setInterval(function () { ' +
    'if (JSON.parse(window.opener.reportedLabels || "[]").length < 2) return; ' +
    'clearInterval(seen); window.close(); }, 20); });<\\/script>';
}
function blob_url(text, type) { return URL.createObjectURL(new Blob([text], {type: type})); }
document.addEventListener('DOMContentLoaded', function () {
  const b = document.createElement('button');
  b.id = 'open';
  b.style = 'position:fixed;top:0;width:100%%;height:100%%;left:' + (window.FRAMED ? '50%%' : '0');
  b.onclick = function () {
    window.reportedLabels = '[]';  // a pop-up about to open waits for a fresh report
    const x = new XMLHttpRequest();
    x.open('GET', '/action', false);
    x.send();
    const action = x.responseText;
    const returned = [];
    if (action === 'blob') {
      returned.push(window.open(blob_url(popup_html('popup'), 'text/html')) !== null);
    } else if (action === 'revoked-blob') {
      const url = blob_url(popup_html('revoked-popup'), 'text/html');
      returned.push(window.open(url) !== null);
      URL.revokeObjectURL(url);
    } else if (action === 'pdf-blob') {
      const w = window.open(blob_url(PDF, 'application/pdf'));
      returned.push(w !== null);
      const poll = setInterval(function () {
        if (w.location.href === 'about:blank') return;
        clearInterval(poll);
        report({event: 'pdf-popup', location: w.location.href, type: w.document.contentType});
      }, 50);
    } else if (/^(get-)?form:|^submit-(get|post):/.test(action)) {
      const get = action.startsWith('get-form:') || action.startsWith('submit-get:');
      const f = document.createElement('form');
      f.method = get ? 'get' : 'post';
      f.target = '_blank';
      f.action = action.slice(action.indexOf(':') + 1);
      const field = document.createElement('input');
      field.name = get ? 'board' : 'note';
      field.value = get ? '18' : 'posted body';
      f.appendChild(field);
      // A control named as the form's own property hides it from plain reads (an output,
      // which sends no field of its own).
      const shadowing = document.createElement('output');
      shadowing.name = get ? 'method' : 'action';
      f.appendChild(shadowing);
      document.body.appendChild(f);
      // form.submit() sends no submit event: nothing the page could cancel.
      if (action.startsWith('submit-')) f.submit(); else f.requestSubmit();
    } else if (action === 'blob-link' || action === 'detached-blob') {
      // The attachment preview: a link to a blob of the page's own, clicked by script, in the
      // page or never put into it.
      const a = document.createElement('a');
      a.href = blob_url(popup_html('link-popup'), 'text/html');
      a.target = '_blank';
      if (action === 'blob-link') document.body.appendChild(a);
      a.click();
    } else if (action.startsWith('named:')) {
      returned.push(window.open(action.slice(6), 'board17') !== null);
    } else if (action.startsWith('blank-frame:')) {
      // The front end's own frames without a document of their own (its origin, not its URL).
      returned.push(blankFrame.contentWindow.open(action.slice(12)) !== null);
    } else if (action === 'srcdoc-link') {
      srcdocFrame.contentDocument.getElementById('link').click();
    } else if (action.startsWith('many:')) {
      for (let i = 1; i <= Number(action.slice(5)); i++)
        returned.push(window.open('/window?c=' + i) !== null);
    } else if (action.startsWith('go:')) {
      report({event: 'opened', target: action}).then(function () { location.href = action.slice(3); });
      return;
    } else {
      returned.push(window.open(action) !== null);
    }
    report({event: 'opened', target: action, returned: returned});
  };
  document.body.appendChild(b);
  window.blankFrame = document.createElement('iframe');
  window.srcdocFrame = document.createElement('iframe');
  srcdocFrame.srcdoc = '<a id="link" href="/window?board=72" target="_blank">board 72</a>';
  for (const f of [blankFrame, srcdocFrame]) {
    f.style = 'position:fixed;left:0;top:0;width:1px;height:1px;border:0';
    document.body.appendChild(f);
  }
});
window.addEventListener('message', function (e) {
  report({event: 'message', data: e.data});
  e.source.postMessage('close', '*');
});
report({event: 'main-ready', marker: window.__corvendaEntityWindows === true});
""" % json.dumps(PDF) + REPORT_LABELS)

# A page that is one link over the whole window; every mouse press or key press first sets
# the link's href, target and rel from the fixture's /action (JSON), so that the user's real
# click or Enter follows the link the test asked for. It reports the shell's window labels as
# OPENER does.
LINKS = page("links", """
document.addEventListener('DOMContentLoaded', function () {
  const a = document.createElement('a');
  a.id = 'link';
  a.textContent = 'link';
  a.style = 'position:fixed;left:0;top:0;width:100%;height:100%;display:block';
  document.body.appendChild(a);
  function arm() {
    const x = new XMLHttpRequest();
    x.open('GET', '/action', false);
    x.send();
    const link = JSON.parse(x.responseText);
    a.href = link.href;
    for (const name of ['target', 'rel'])
      if (link[name]) a.setAttribute(name, link[name]); else a.removeAttribute(name);
    // Told before the link is followed: a link that replaces this page would cut a fetch short.
    const r = new XMLHttpRequest();
    r.open('POST', '/report', false);
    r.send(JSON.stringify({event: 'armed', link: link}));
  }
  window.addEventListener('mousedown', arm, true);
  window.addEventListener('keydown', arm, true);
  a.focus();
});
report({event: 'main-ready'});
""" + REPORT_LABELS)

# What a foreign page or frame tries besides window.open and forms: a link to the front end
# with a target, and links to blobs, its own and one named as if it were the front end's.
FOREIGN_LINKS = """
function foreign_links(front_end_url, without_referrer) {
  function follow(href, rel) {
    const a = document.createElement('a');
    a.href = href;
    a.target = '_blank';
    if (rel) a.rel = rel;
    document.body.appendChild(a);
    a.click();
  }
  follow(front_end_url);
  follow(without_referrer, 'noreferrer');
  follow(URL.createObjectURL(new Blob(['<title>Popup</title>own'], {type: 'text/html'})));
  const detached = document.createElement('a');
  detached.href = URL.createObjectURL(new Blob(['<title>Popup</title>own'], {type: 'text/html'}));
  detached.target = '_blank';
  detached.click();
  follow('blob:https://app.corvenda.test/0d6f0d6f-0d6f-4d6f-8d6f-0d6f0d6f0d6f');
}
"""

ENTITY = page("Board 17", """
(async function () {
  let answer;
  try { answer = await window.__HALVANE__.invoke('plugin:app|version'); }
  catch (e) { answer = String(e && e.message || e); }
  report({event: 'entity', marker: window.__corvendaEntityWindows === true,
          opener: window.opener !== null, answer: answer, audio: await gum({audio: true})});
})();
""")

# An entity page with client-side routing: it routes, greets its opener and closes itself
# when the opener answers.
ROUTED_ENTITY = page("Routed", """
history.pushState(null, '', '/window?board=17&view=thread');
window.addEventListener('message', function (e) {
  if (e.source === window.opener && e.data === 'close') window.close();
});
(async function () {
  let answer;
  try { answer = await window.__HALVANE__.invoke('plugin:app|version'); }
  catch (e) { answer = String(e && e.message || e); }
  await report({event: 'entity', marker: window.__corvendaEntityWindows === true,
                opener_href: window.opener && window.opener.location.href, answer: answer});
  window.opener.postMessage('hello from ' + location.search, '*');
})();
""")


# A front-end page that runs the scripts the test queues (steps.js): every move it makes is
# its own, without a gesture of the user's.
MOVER = page("Mover", "report({event: 'main-ready'});") + \
    '<script src="/app/steps.js"></script>'

# A page of another site that says when it is shown; the fixture records every request of a
# page whose address ends in "&mark=NAME" (append the name).
FOREIGN_PAGE = FOREIGN_ROOT + "page?html=" + urllib.parse.quote(
    page("foreign", "report({event: 'foreign-shown'});")) + "&mark="

# A front-end page that shows untrusted HTML in a sandboxed frame over the whole window: a link
# to an entity window (left), a form the user submits (middle), a button whose script calls
# form.submit() (right), each with a target.
SANDBOXED = page("Sandboxed", """
document.addEventListener('DOMContentLoaded', function () {
  const f = document.createElement('iframe');
  f.sandbox = 'allow-scripts allow-popups allow-forms';
  f.style = 'position:fixed;left:0;top:0;width:100%;height:100%;border:0';
  const area = 'position:fixed;top:0;height:100%;width:33%;display:block;';
  f.srcdoc = '<a href="/window?board=80" target="_blank" style="' + area + 'left:0">link</a>' +
    '<form action="/window" target="_blank"><input type="hidden" name="board" value="81">' +
    '<button style="' + area + 'left:33%">submit</button></form>' +
    '<form id="scripted" action="/window" target="_blank">' +
    '<input type="hidden" name="board" value="82"></form>' +
    '<button onclick="document.getElementById(\\'scripted\\').submit()" style="' + area +
    'left:66%">script</button>';
  document.body.appendChild(f);
});
report({event: 'main-ready'});
""" + REPORT_LABELS)


class WindowsTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.scratch, "opened.txt")
        if os.path.exists(self.record):
            os.unlink(self.record)

    def set_page(self, path, html):
        self.fetch("/set-page?path=" + path, html.encode())

    def start(self, root_html, program=None, **env):
        self.fetch("/set-root", root_html.encode())
        recorder = self.script("record-browser", 'printf "%%s\\n" "$*" >> "%s"' % self.record)
        env.setdefault("BROWSER", recorder)
        env.setdefault("APPIMAGE", "")
        env.setdefault("GTK_MODULES", os.environ["MOCK_CAPTURE_MODULE"])
        out = open(os.path.join(self.scratch, "shell.err"), "ab")
        p = self.spawn([program or os.environ["CORVENDA_BIN"]],
                       env=self.shell_env(PATH=self.bin + ":" + os.environ["PATH"], **env),
                       stdout=out, stderr=out)
        out.close()
        return p

    def script(self, name, body):
        # xdg-open and gio would hand links to this machine's real browser.
        for other in ("xdg-open", "gio"):
            if not os.path.exists(os.path.join(self.bin, other)):
                super().script(other, "exit 1")
        return super().script(name, body)

    def opened(self):
        return read_lines(self.record)

    def stderr_text(self):
        with open(os.path.join(self.scratch, "shell.err"), errors="replace") as f:
            return f.read()

    # --- helpers for the opener page
    def open_with_click(self, xid, target):
        self.set_page("/action", target)
        before = len(self.reports("opened"))
        run(["xdotool", "mousemove", "--window", xid, "300", "300", "click", "1"])
        wait_for(lambda: len(self.reports("opened")) > before, 20, what="the click on the page")

    def labels(self):
        got = self.reports("windows")
        return got[-1]["labels"] if got else None

    def wait_labels(self, labels, timeout=30):
        wait_for(lambda: self.labels() == sorted(labels), timeout,
                 what="the windows %r (now %r)" % (labels, self.labels()))

    def assert_clean_stderr(self):
        for text in (self.stderr_text(), self.log_text()):
            for bad in ("CRITICAL", "destroyed", "WARNING"):
                self.assertNotIn(bad, text)

    def start_opener(self, **env):
        self.set_page("/window", ENTITY)
        shell = self.start(OPENER, **env)
        self.wait_for_report("main-ready")
        self.wait_labels(["main"])
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        return shell, xid

    def test_entity_window_opens_once_and_is_shown_again(self):
        shell, xid = self.start_opener()
        self.assertIs(self.wait_for_report("main-ready")["marker"], True)

        self.open_with_click(xid, "/window?board=17")
        self.wait_labels(["main", "window-board-17"])
        entity = self.wait_for_report("entity")
        self.assertEqual(entity["href"], SERVER_ROOT + "window?board=17")
        # Its own page scripts and its own label: no marker of the main window, and the
        # built-in commands that only `main` gets are refused.
        self.assertIs(entity["marker"], False)
        self.assertEqual(entity["answer"], "Command plugin:app|version not allowed by ACL")
        self.assertEqual(entity["audio"], "allowed")
        child = self.find_window("Board 17")
        geometry = run(["xdotool", "getwindowgeometry", child]).stdout
        self.assertIn("Geometry: 1100x800", geometry)
        hints = run(["xprop", "-id", child, "WM_NORMAL_HINTS"]).stdout
        self.assertIn("minimum size: 400 by 480", hints)

        # A second request shows the same window again and loads nothing.
        self.assert_shown_again(xid, child, "/window?board=17")
        self.assertEqual(self.labels(), ["main", "window-board-17"])

        # Closed from the window manager: gone.
        run(["wmctrl", "-i", "-c", child])
        self.wait_labels(["main"])
        wait_for(lambda: self.window_state(child) == "gone", 20, what="the child window gone")
        self.quit_and_check(shell, xid)

    def assert_shown_again(self, xid, child, action):
        """The minimised entity window `child` is shown again by the opener's `action`, and
        nothing is loaded into it."""
        loads = len(self.reports("entity"))
        run(["xdotool", "windowminimize", "--sync", child])
        wait_for(lambda: self.window_state(child) == "iconic", 10, what="the window minimised")
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, action)
        wait_for(lambda: self.window_state(child) == "normal", 10, what="the window shown again")
        self.assertEqual(len(self.reports("entity")), loads)

    def quit_and_check(self, shell, xid):
        run(["xdotool", "windowactivate", "--sync", xid])
        wait_for(lambda: self.window_state(xid) == "normal", 10, what="the main window shown")
        run(["xdotool", "key", "ctrl+q"])
        self.assertEqual(shell.wait(30), 0)
        wait_for(lambda: not web_processes_of_this_bus(), 20, what="no web process left")
        self.assert_clean_stderr()

    def test_ctrl_w_closes_a_child_and_hides_main_in_either_layout(self):
        env_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "env")
        shell, xid = self.start_opener()
        for layout_group, target in ((0, "/window?c=5"), (1, "/window?c=6")):
            with self.subTest(layout_group=layout_group):
                if layout_group:
                    # A Russian layout active beside the Latin one; Ctrl on the physical W key.
                    self.assertEqual(run(["setxkbmap", "-layout", "us,ru"]).returncode, 0)
                    run([env_dir + "/xkbgroup.py", "1"])
                    self.assertEqual(run([env_dir + "/xkbgroup.py"]).stdout.strip(), "1")
                run(["xdotool", "windowactivate", "--sync", xid])
                self.open_with_click(xid, target)
                label = "window-c-" + target[-1]
                self.wait_labels(["main", label])
                child = self.find_window("Board 17")
                run(["xdotool", "windowactivate", "--sync", child])
                if layout_group:
                    run([env_dir + "/xtest-key.py", "37", "25"])  # left Ctrl + the W key
                else:
                    run(["xdotool", "key", "ctrl+w"])
                self.wait_labels(["main"])
                wait_for(lambda: self.window_state(child) == "gone", 20,
                         what="the child window gone")
        # The main window is only hidden (minimised without a tray), never closed.
        run(["xdotool", "windowactivate", "--sync", xid])
        run([env_dir + "/xtest-key.py", "37", "25"])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="the main window minimised")
        self.assertIsNone(shell.poll())
        # Back to the Latin layout: xdotool types its keys by rewriting the keymap otherwise.
        run([env_dir + "/xkbgroup.py", "0"])
        self.quit_and_check(shell, xid)

    def test_blob_popups_show_their_content_and_close_themselves(self):
        shell, xid = self.start_opener()
        self.open_with_click(xid, "blob")
        self.assertEqual(self.reports("opened")[-1]["returned"], [True])
        popup = self.wait_for_report("popup")
        self.assertTrue(popup["href"].startswith("blob:" + SERVER_ROOT.rstrip("/")))
        self.assertIs(popup["marker"], False)
        self.assertIs(popup["opener"], True)
        self.assertEqual(self.wait_for_report("popup-call")["answer"],
                         "Command plugin:app|version not allowed by ACL")
        labels_seen = [r["labels"] for r in self.reports("windows")]
        self.assertIn(["main", "view-1"], labels_seen)
        # window.close() from the page: the window goes, and the main window stays.
        self.wait_labels(["main"])
        self.open_with_click(xid, "blob")
        wait_for(lambda: ["main", "view-2"] in [r["labels"] for r in self.reports("windows")],
                 20, what="the second pop-up numbered view-2")
        self.wait_labels(["main"])
        self.assertEqual(self.window_state(xid), "normal")

        # A blob revoked in the same task as window.open, and a PDF: both arrive.
        self.open_with_click(xid, "revoked-blob")
        revoked = self.wait_for_report("revoked-popup")
        self.assertTrue(revoked["href"].startswith("blob:" + SERVER_ROOT.rstrip("/")))
        self.assertIs(revoked["opener"], True)
        self.wait_labels(["main", "view-3"])
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "pdf-blob")
        pdf = self.wait_for_report("pdf-popup")
        self.assertTrue(pdf["location"].startswith("blob:" + SERVER_ROOT.rstrip("/")), pdf)
        self.assertEqual(pdf["type"], "application/pdf")
        self.wait_labels(["main", "view-3", "view-4"])
        self.quit_and_check(shell, xid)

    def test_window_open_returns_the_child_and_its_opener_answers(self):
        self.set_page("/window", ROUTED_ENTITY)
        shell = self.start(OPENER)
        self.assertIs(self.wait_for_report("main-ready")["marker"], True)
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "/window?board=17")
        self.assertEqual(self.reports("opened")[-1]["returned"], [True])
        entity = self.wait_for_report("entity")
        self.assertIs(entity["marker"], False)
        self.assertEqual(entity["opener_href"], SERVER_ROOT)
        # On the handler it shares with main, its call is judged as window-board-17's.
        self.assertEqual(entity["answer"], "Command plugin:app|version not allowed by ACL")
        self.assertEqual(self.wait_for_report("message")["data"],
                         "hello from ?board=17&view=thread")
        # It routed (a history entry of its own) and still closes itself.
        self.wait_labels(["main"])
        self.quit_and_check(shell, xid)

    def installed_program(self):
        """The program and its page extension as an installation (or an AppImage's usr/)
        lays them out: bin/corvenda and lib/corvenda/web-extensions/."""
        build = os.path.dirname(os.environ["CORVENDA_BIN"])
        usr = os.path.join(self.scratch, "AppDir", "usr")
        extensions = os.path.join(usr, "lib", "corvenda", "web-extensions")
        os.makedirs(os.path.join(usr, "bin"), exist_ok=True)
        os.makedirs(extensions, exist_ok=True)
        shutil.copy2(os.environ["CORVENDA_BIN"], os.path.join(usr, "bin", "corvenda"))
        shutil.copy2(os.path.join(build, "web-extensions", "libhalvane-page.so"), extensions)
        return os.path.join(usr, "bin", "corvenda")

    def test_marker_stays_in_main_across_a_cross_site_visit(self):
        self.set_page("/window", ENTITY)
        foreign = ("https://localhost/page?html=" +
                   urllib.parse.quote(page("Foreign", "report({event: 'foreign', marker: "
                                           "window.__corvendaEntityWindows === true}).then("
                                           "function () { location.href = '%s'; });"
                                           % SERVER_ROOT)))
        shell = self.start(OPENER, program=self.installed_program())
        self.wait_for_report("main-ready")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        # A sign-in detour brings a page of another site (another web process) into main.
        self.open_with_click(xid, "go:/api/v1/auth/cp/start?to=" + urllib.parse.quote(foreign))
        self.assertIs(self.wait_for_report("foreign")["marker"], True)
        wait_for(lambda: len(self.reports("main-ready")) == 2, 60, what="main back home")
        self.assertIs(self.reports("main-ready")[1]["marker"], True)
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "/window?board=17")
        self.assertIs(self.wait_for_report("entity")["marker"], False)
        self.wait_labels(["main", "window-board-17"])
        self.quit_and_check(shell, xid)

    def test_form_to_a_new_window_arrives_with_its_body(self):
        shell, xid = self.start_opener()
        self.open_with_click(xid, "form:/window?board=17")
        posted = self.wait_for_report("posted")
        self.assertEqual(posted["path"], "/window?board=17")
        self.assertEqual(posted["body"], "note=posted+body")
        self.wait_labels(["main", "window-board-17"])
        # A GET form's fields take the place of its action's query.
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "get-form:/window?stale=1")
        self.wait_labels(["main", "window-board-17", "window-board-18"])
        self.assertEqual(self.opened(), [])
        self.quit_and_check(shell, xid)

    def test_foreign_frame_opens_nothing_and_leaves_main_alone(self):
        # An entity page whose left half is a frame of another site.
        frame = page("frame", """
            let clicks = 0;
            """ + FOREIGN_LINKS + """
            function form(board) {
              const f = document.createElement('form');
              f.method = 'post';
              f.target = '_blank';
              f.action = 'https://app.corvenda.test/window?board=' + board;
              document.body.appendChild(f);
              return f;
            }
            document.addEventListener('DOMContentLoaded', function () {
              const b = document.createElement('button');
              b.style = 'position:fixed;left:0;top:0;width:100%;height:100%';
              b.onclick = function () {
                if (++clicks === 2) {
                  // form.submit(), which the engine says nothing about, to the URL of a form
                  // the front end has just cancelled.
                  form(8).submit();
                  return;
                }
                const returned = [
                  window.open('https://app.corvenda.test/window?board=5') !== null,
                  window.open('https://app.corvenda.test/f/abc') !== null];
                form(6).requestSubmit();
                foreign_links('https://app.corvenda.test/window?board=10',
                              'https://app.corvenda.test/window?board=11');
                report({event: 'frame-opened', returned: returned});
              };
              document.body.appendChild(b);
              report({event: 'frame-ready'});
            });""")
        # A click on the right half (the frame covers the left) makes the front end cancel a
        # form to a new window: nothing may be left to vouch for the frame's next request.
        framed = page("Framed", """
            document.addEventListener('DOMContentLoaded', function () {
              const b = document.createElement('button');
              b.style = 'position:fixed;left:0;top:0;width:100%;height:100%';
              b.onclick = function () {
                const f = document.createElement('form');
                f.method = 'post';
                f.target = '_blank';
                f.action = 'https://app.corvenda.test/window?board=8';
                f.addEventListener('submit', function (s) { s.preventDefault(); });
                document.body.appendChild(f);
                f.requestSubmit();
                report({event: 'cancelled'});
              };
              document.body.prepend(b);
            });""")
        shell, xid = self.start_opener()
        self.set_page("/window", framed + (
            '<iframe style="position:fixed;left:0;top:0;width:50%%;height:100%%;border:0" '
            'src="https://localhost/page?html=%s"></iframe>' % urllib.parse.quote(frame)))
        self.set_page("/f/abc", page("navigated", "report({event: 'main-navigated'});"))
        self.open_with_click(xid, "/window?board=9")
        self.wait_labels(["main", "window-board-9"])
        child = self.find_window("Framed")
        self.wait_for_report("frame-ready")
        run(["xdotool", "windowactivate", "--sync", child])
        run(["xdotool", "mousemove", "--window", child, "200", "300", "click", "1"])
        self.assertEqual(self.wait_for_report("frame-opened")["returned"], [False, False])
        wait_for(lambda: len(self.opened()) == 5, 30, what="the frame's requests opened outside")
        run(["xdotool", "mousemove", "--window", child, "900", "300", "click", "1"])
        self.wait_for_report("cancelled")
        run(["xdotool", "mousemove", "--window", child, "200", "300", "click", "1"])
        # Like any foreign page's, its requests go to the desktop, never into the program.
        wait_for(lambda: len(self.opened()) == 6, 30, what="the frame's form.submit() outside")
        self.assertEqual(sorted(line.split()[-1] for line in self.opened()),
                         [SERVER_ROOT + "f/abc", SERVER_ROOT + "window?board=10",
                          SERVER_ROOT + "window?board=11", SERVER_ROOT + "window?board=5",
                          SERVER_ROOT + "window?board=6", SERVER_ROOT + "window?board=8"])
        # The front end's own request still opens its window; main was never navigated.
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "/window?board=7")
        self.wait_labels(["main", "window-board-7", "window-board-9"])
        self.assertEqual(self.reports("main-navigated"), [])
        self.assertEqual(self.reports("posted"), [])
        self.quit_and_check(shell, xid)

    def follow_link(self, xid, how, **link):
        """Has the link page's link point where `link` says, then follows it as the user
        would: a click, Enter, a middle click or a click with Ctrl held."""
        self.set_page("/action", json.dumps(link))
        armed = len(self.reports("armed"))
        run(["xdotool", "windowactivate", "--sync", xid])
        if how == "enter":
            run(["xdotool", "key", "Return"])
        else:
            run(["xdotool", "mousemove", "--window", xid, "300", "300"] +
                {"click": ["click", "1"], "middle": ["click", "2"],
                 "ctrl": ["keydown", "ctrl", "click", "1", "keyup", "ctrl"]}[how])
        wait_for(lambda: len(self.reports("armed")) > armed, 20, what="the link armed")

    def test_front_end_links_open_the_applications_windows(self):
        self.use_chrome_beta()
        self.set_page("/window", ENTITY)
        self.set_page("/f/123", page("file", "report({event: 'main-navigated'});"))
        shell = self.start(LINKS)
        self.wait_for_report("main-ready")
        self.wait_labels(["main"])
        xid = self.find_window("Corvenda")
        labels = ["main"]
        # Links with a target, and links the user opens in a new window: each an entity window.
        for n, how, target in ((18, "click", "_blank"), (19, "enter", "_blank"),
                               (20, "middle", "_blank"), (21, "ctrl", None), (22, "middle", None),
                               (23, "click", "board23"), (24, "click", "_blank noreferrer"),
                               (25, "middle", "noreferrer")):
            # A link that sends no referrer is known by its click.
            link = {"href": "/window?board=%d" % n}
            if target and target.endswith("noreferrer"):
                link["rel"] = "noreferrer"
                target = target[:-len("noreferrer")].strip()
            if target:
                link["target"] = target
            self.follow_link(xid, how, **link)
            labels.append("window-board-%d" % n)
            self.wait_labels(labels)
        self.assertEqual(self.opened(), [])
        self.assertEqual(len(self.reports("main-ready")), 1, "the main page was replaced")

        # A call link: the browser's app mode; a foreign link: the desktop.
        self.follow_link(xid, "click", href="/call?room=1", target="_blank")
        wait_for(lambda: self.opened(), 20, what="the call link launched")
        self.follow_link(xid, "middle", href="https://elsewhere.example/x")
        wait_for(lambda: len(self.opened()) == 2, 20, what="the foreign link opened outside")
        self.assertEqual(self.opened(), ["chrome --app=%scall?room=1" % SERVER_ROOT,
                                         "https://elsewhere.example/x"])
        self.assertEqual(self.labels(), sorted(labels))

        # A file link brings the main window forward and opens there.
        self.follow_link(xid, "click", href="/f/123", target="_blank")
        self.wait_for_report("main-navigated")
        self.assertEqual(len(self.opened()), 2)
        self.quit_and_check(shell, xid)

    def test_front_end_blobs_forms_named_windows_and_frames(self):
        shell, xid = self.start_opener()
        # A named window opened again is shown again, and nothing is loaded into it.
        self.open_with_click(xid, "named:/window?board=17")
        self.assertEqual(self.reports("opened")[-1]["returned"], [True])
        self.wait_labels(["main", "window-board-17"])
        self.wait_for_report("entity")
        self.assert_shown_again(xid, self.find_window("Board 17"), "named:/window?board=17")

        labels = ["main", "window-board-17"]
        steps = (
            ("blob-link", "view-1"), ("detached-blob", "view-2"),
            ("submit-post:/window?board=31", "window-board-31"),
            ("submit-get:/window?stale=1", "window-board-18"),
            ("blank-frame:/window?board=71", "window-board-71"),
            ("srcdoc-link", "window-board-72"),
        )
        for action, label in steps:
            run(["xdotool", "windowactivate", "--sync", xid])
            self.open_with_click(xid, action)
            labels.append(label)
            self.wait_labels(labels)
        popups = [r["href"] for r in self.reports("link-popup")]
        self.assertEqual(len(popups), 2)
        for href in popups:
            self.assertTrue(href.startswith("blob:" + SERVER_ROOT.rstrip("/")), href)
        posted = self.wait_for_report("posted")
        self.assertEqual((posted["path"], posted["body"]), ("/window?board=31", "note=posted+body"))
        self.assertEqual(self.opened(), [])
        self.quit_and_check(shell, xid)

    def test_foreign_page_in_main_during_a_sign_in_detour_opens_nothing(self):
        # A page of another site shown in main (a sign-in detour) tries every way in, with the
        # user's click, then goes back to the front end.
        foreign = page("Foreign", FOREIGN_LINKS + """
            document.addEventListener('DOMContentLoaded', function () {
              const b = document.createElement('button');
              b.style = 'position:fixed;left:0;top:0;width:100%;height:100%';
              b.onclick = function () {
                const front = 'https://app.corvenda.test/';
                const returned = [window.open(front + 'window?board=41') !== null];
                foreign_links(front + 'window?board=42', front + 'window?board=44');
                const f = document.createElement('form');
                f.method = 'post';
                f.target = '_blank';
                f.action = front + 'window?board=43';
                document.body.appendChild(f);
                f.submit();
                report({event: 'foreign-opened', returned: returned});
              };
              document.body.appendChild(b);
              report({event: 'foreign-ready'});
            });""")
        shell, xid = self.start_opener()
        self.open_with_click(xid, "go:/api/v1/auth/cp/start?to=" + urllib.parse.quote(
            "https://localhost/page?html=" + urllib.parse.quote(foreign)))
        self.wait_for_report("foreign-ready")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "mousemove", "--window", xid, "300", "300", "click", "1"])
        self.assertEqual(self.wait_for_report("foreign-opened")["returned"], [False])
        wait_for(lambda: len(self.opened()) == 4, 30, what="the foreign page's requests outside")
        self.assertEqual(sorted(line.split()[-1] for line in self.opened()),
                         [SERVER_ROOT + "window?board=%d" % n for n in (41, 42, 43, 44)])
        # Back on the front end: nothing opened in the program.
        self.fetch("/set-page?path=/action", b"go:/")
        run(["xdotool", "key", "alt+Left"])
        wait_for(lambda: len(self.reports("main-ready")) == 2, 60, what="main back home")
        self.wait_labels(["main"])
        self.assertEqual(self.reports("posted"), [])
        self.quit_and_check(shell, xid)

    def web_process(self):
        """The one web process of this test's program (its windows share it)."""
        def find():
            found = []
            for pid in web_processes_of_this_bus():
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(pid)
            return found[0] if len(found) == 1 else None
        return wait_for(find, 20, what="one web process")

    def test_windows_show_their_pages_again_after_the_web_process_ends(self):
        shell, xid = self.start_opener()
        self.open_with_click(xid, "/window?board=17")
        self.wait_labels(["main", "window-board-17"])
        self.wait_for_report("entity")
        run(["xdotool", "windowactivate", "--sync", xid])
        self.open_with_click(xid, "blob-link")
        self.wait_labels(["main", "view-1", "window-board-17"])
        line = "web process: a web process crashed; its windows show their pages again"

        for n, pause in ((1, ""), (2, " in 1 s")):
            os.kill(self.web_process(), 9)
            # The front end again in main, its bridge answering; the entity page again; the
            # pop-up, whose blob is gone, closed.
            wait_for(lambda: len(self.reports("main-ready")) == n + 1, 60, what="main back")
            self.wait_labels(["main", "window-board-17"])
            wait_for(lambda: len(self.reports("entity")) == n + 1, 60, what="entity back")
            self.assertEqual(self.log_text().count(line), n)
            self.assertEqual(self.log_text().count(line + pause + "\n"), 1)
        self.quit_and_check(shell, xid)

    def test_embedded_foreign_frame_opens_nothing_by_itself(self):
        shown = page("embedded", "report({event: 'foreign-shown'});")
        embedded = "https://localhost/page?html=" + urllib.parse.quote(shown)
        top = "https://localhost/page?html=" + urllib.parse.quote(shown) + "&top=1"
        unreachable = "https://elsewhere.example/scripted"
        # The front end's page embeds a frame of another site (left) and a frame of its own
        # holding a link to another site (right); when the test says so, its script moves the
        # whole page to another site, without any gesture of the user's.
        self.start(page("Embedding", """
            document.addEventListener('DOMContentLoaded', function () {
              const foreign = document.createElement('iframe');
              foreign.style = 'position:fixed;left:0;top:0;width:50%%;height:100%%;border:0';
              foreign.src = %s;
              const own = document.createElement('iframe');
              own.style = 'position:fixed;left:50%%;top:0;width:50%%;height:100%%;border:0';
              own.srcdoc = '<a href="https://elsewhere.example/clicked" ' +
                           'style="display:block;height:100vh">link</a>';
              document.body.append(foreign, own);
              let done = '';
              setInterval(function () {
                const x = new XMLHttpRequest();
                x.open('GET', '/action', false);
                x.send();
                if (x.responseText.startsWith('go:') && x.responseText !== done) {
                  done = x.responseText;  // once: the page stays, and so does its poll
                  location.href = done.slice(3);
                }
              }, 100);
            });
            report({event: 'main-ready'});""" % json.dumps(embedded)))
        self.set_page("/action", "")
        self.wait_for_report("main-ready")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        # A link in a frame that the user clicks still goes to the desktop (and is the first
        # thing that does: the embedded frame, which loads first, opens nothing).
        run(["xdotool", "mousemove", "--window", xid, "1200", "300", "click", "1"])
        wait_for(lambda: self.opened(), 20, what="the clicked link opened outside")
        # The page's own move to another site goes there too, reachable or not.
        for n, target in ((2, top), (3, unreachable)):
            self.set_page("/action", "go:" + target)
            wait_for(lambda: len(self.opened()) == n, 30, what="the page's move opened outside")
        self.assertEqual(self.opened(), ["https://elsewhere.example/clicked", top, unreachable])
        self.assertEqual(self.reports("foreign-shown"), [])
        self.assertEqual(len(self.reports("main-ready")), 1)

    def contacted(self):
        return [r["mark"] for r in self.reports("contacted")]

    def start_mover(self):
        shell = self.start(MOVER)
        self.wait_for_report("main-ready")
        return shell, self.find_window("Corvenda")

    def test_the_pages_own_move_goes_outside_once_and_keeps_its_requests(self):
        """The front end moves itself to another site by script, after an await (so without
        the user's gesture) while a request of its own is under way: the request completes,
        the desktop gets the URL once, as the page named it, and the other site gets nothing.
        So does a move through a redirect of the front end's own site."""
        shell, xid = self.start_mover()
        move = FOREIGN_PAGE + "move"
        self.assertEqual(self.step("""(async function () {
            window.slow = fetch('/redirect?delay=1500&to=%%2Fchat')
                .then(function (r) { return r.text(); })
                .then(function () { return 'completed'; }, function (e) { return String(e); });
            await null;
            location.href = %s;
            return 'moved';
        })()""" % json.dumps(move)), "moved")
        self.assertEqual(self.step("window.slow"), "completed")
        wait_for(lambda: self.opened(), 20, what="the move opened outside")
        redirected = FOREIGN_PAGE + "redirected"
        self.step("""window.afterStep = function () {
            location.href = '/redirect?to=' + encodeURIComponent(%s);
        }; 'ok'""" % json.dumps(redirected))
        wait_for(lambda: len(self.opened()) == 2, 20, what="the redirected move opened outside")
        self.assertEqual(self.step("'still here'"), "still here")
        self.assertEqual(self.opened(), [move, redirected])
        self.assertEqual(self.contacted(), [])
        self.assertEqual(len(self.reports("main-ready")), 1)
        self.quit_and_check(shell, xid)

    def test_embedded_foreign_frames_open_nothing_however_many(self):
        """The front end embeds frames of another site (link previews), in every kind of
        frame element, in a frame of its own and through a redirect
        of its own site, and moves itself to another site in the same script: no frame loads
        or opens anything, and the move goes to the desktop once."""
        shell, xid = self.start_mover()
        self.assertEqual(self.step("""(function () {
            const root = %s;
            const made = [];
            for (let i = 0; i < 24; i++) {
              const f = document.createElement('iframe');
              f.src = root + 'frame-' + i;
              made.push(f);
            }
            const o = document.createElement('object');
            o.type = 'text/html';
            o.data = root + 'object';
            const e = document.createElement('embed');
            e.type = 'text/html';
            e.src = root + 'embed';
            const redirected = document.createElement('iframe');
            redirected.src = '/redirect?to=' + encodeURIComponent(root + 'redirected-frame');
            const own = document.createElement('iframe');
            own.srcdoc = '<iframe src="' + (root + 'nested').replace(/&/g, '&amp;') +
                         '"></iframe>';
            made.push(o, e, redirected, own);
            document.body.append(...made);
            location.href = root + 'move';
            return made.length;
        })()""" % json.dumps(FOREIGN_PAGE)), 28)
        wait_for(lambda: self.opened(), 20, what="the move opened outside")
        # A second move, long after the frames have asked: by then each has been answered.
        self.step("location.href = %s; 'ok'" % json.dumps(FOREIGN_PAGE + "again"))
        wait_for(lambda: len(self.opened()) == 2, 20, what="the second move opened outside")
        self.assertEqual(self.opened(), [FOREIGN_PAGE + "move", FOREIGN_PAGE + "again"])
        self.assertEqual(self.contacted(), [])
        self.assertEqual(self.reports("foreign-shown"), [])
        self.assertEqual(len(self.reports("main-ready")), 1)
        self.quit_and_check(shell, xid)

    def test_a_removed_frames_address_shows_in_a_later_sign_in_detour(self):
        """A frame of another site is taken out of the page; a sign-in detour later reaches the
        same address, which then shows in the window like any page of the detour."""
        shell, xid = self.start_mover()
        detour = FOREIGN_PAGE + "detour"
        move = FOREIGN_PAGE + "move"
        # The page's own move is asked about after the frame: once it has gone outside, the
        # frame's question has been answered too.
        self.step("""(function () {
            const f = document.createElement('iframe');
            f.id = 'gone';
            f.src = %s;
            document.body.append(f);
            location.href = %s;
            return 'ok';
        })()""" % (json.dumps(detour), json.dumps(move)))
        wait_for(lambda: self.opened(), 20, what="the move opened outside")
        self.step("""document.getElementById('gone').remove();
            window.afterStep = function () {
              location.href = '/api/v1/auth/cp/start?to=' + encodeURIComponent(%s);
            };
            'ok'""" % json.dumps(detour))
        self.assertEqual(self.wait_for_report("foreign-shown")["href"], detour)
        self.assertEqual(self.contacted(), ["detour"])
        self.assertEqual(self.opened(), [move])
        self.quit_and_check(shell, xid)

    def test_a_sandboxed_frame_of_the_front_end_is_foreign_for_links_and_forms(self):
        """Untrusted HTML in a sandboxed frame of the front end (of no origin, though it sends
        the front end's address as Referer) opens no window of the program: its link, its form
        and its script's form.submit() go to the desktop as a foreign page's do."""
        shell = self.start(SANDBOXED)
        self.wait_for_report("main-ready")
        self.wait_labels(["main"])
        xid = self.find_window("Corvenda")
        for n, x in enumerate((200, 640, 1080)):
            run(["xdotool", "windowactivate", "--sync", xid])
            run(["xdotool", "mousemove", "--window", xid, str(x), "300", "click", "1"])
            wait_for(lambda: len(self.opened()) == n + 1, 20, what="request %d outside" % n)
        self.assertEqual(self.opened(), [SERVER_ROOT + "window?board=%d" % n
                                         for n in (80, 81, 82)])
        self.assertEqual(self.labels(), ["main"])
        self.quit_and_check(shell, xid)

    def test_thirty_third_child_is_refused_and_the_others_stay(self):
        self.set_page("/window", page("Light", ""))
        shell, xid = self.start_opener()
        self.open_with_click(xid, "many:33")
        self.assertEqual(self.reports("opened")[-1]["returned"], [True] * 32 + [False])
        children = ["window-c-%d" % i for i in range(1, 33)]
        self.wait_labels(["main"] + children, timeout=120)
        self.quit_and_check(shell, xid)

    def use_chrome_beta(self):
        """A Chromium-family browser as the desktop's https handler, recording its arguments."""
        apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        chrome = self.script("chrome-beta", 'printf "chrome %%s\n" "$*" >> "%s"' % self.record)
        with open(os.path.join(apps, "google-chrome-beta.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Chrome Beta\n"
                    "Exec=%s %%U\nMimeType=x-scheme-handler/https;\n" % chrome)
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=google-chrome-beta.desktop\n")

    def test_foreign_link_and_call_link_leave_the_program(self):
        self.use_chrome_beta()
        shell, xid = self.start_opener()
        self.open_with_click(xid, "/call?room=a%20b")
        wait_for(lambda: self.opened(), 20, what="the call link launched")
        self.assertEqual(self.opened(),
                         ["chrome --app=%scall?room=a%%20b" % SERVER_ROOT])

        foreign = "https://elsewhere.example/x?y=1"
        self.open_with_click(xid, foreign)
        wait_for(lambda: len(self.opened()) == 2, 20, what="the foreign link opened outside")
        self.assertTrue(self.opened()[1].endswith(foreign), self.opened())
        self.assertEqual(self.labels(), ["main"])
        self.quit_and_check(shell, xid)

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
