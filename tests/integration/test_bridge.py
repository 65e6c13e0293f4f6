"""The command bridge in the real program: the front-end page calls every shell command and a
sample of the window shell's built-in commands; alert shows nothing and confirm rejects. What a
page can make the program pay: calls while a load is pending, the listeners' byte budget, and
the memory an image's pixels take as a reply.

How pages of other origins are refused in detail, and what their floods of large calls cost
the front end, is tested one level down, in the GUI tier of the shell layer
(tests/gui/bridge_test.cpp): there a second origin is at hand without the main window's
navigation policy in the way, and each page has a web process of its own (here a child window
shares its opener's, so a page's own work would weigh on the other's measure)."""
import json
import os
import socket
import signal
import struct
import threading
import urllib.parse
import zlib

from harness import ShellTestCase, main, run, wait_for, IDENTIFIER, SERVER_ROOT

ACL = " not allowed by ACL"


def ok(value):
    return {"ok": value}


def error(text):
    return {"error": text}


def invalid(key, command, rest):
    return error("invalid args `%s` for command `%s`: %s" % (key, command, rest))


class BridgeTest(ShellTestCase):
    def test_front_end_page_gets_the_shell_commands_and_its_granted_built_ins(self):
        data_home = os.environ["XDG_DATA_HOME"]
        cases = [
            # (command, args, answer)
            ("ping", {"nonce": "abc"}, ok("pong:abc")),
            ("ping", {"nonce": 5},
             invalid("nonce", "ping", "invalid type: integer `5`, expected a string")),
            ("ping", {}, invalid("nonce", "ping", "command ping missing required key nonce")),
            ("app_info", None,
             ok({"name": "Corvenda", "version": "1.0.50", "mode": "server_readable",
                 "halvane": "2.12.1", "os": "linux", "arch": "x86_64"})),
            ("crypto_status", None,
             ok({"provisioned": False, "mode": "server_readable",
                 "note": "E2E lands in R2; private keys will live host-side, never in the WebView."})),
            ("desktop_runtime_config", None,
             ok({"backend": "https://api.corvenda.test/", "ws": None})),
            ("push_live", {"live": True}, ok(None)),
            ("push_live", {"live": "yes"},
             invalid("live", "push_live", 'invalid type: string "yes", expected a boolean')),
            ("push_token", None, ok(None)),
            ("push_take", None, ok(None)),
            ("push_take", None, ok(None)),
            ("titlebar_page", {"marker": 255, "row": 2.5}, ok(None)),
            ("titlebar_page", {"marker": 256, "row": 0},
             invalid("marker", "titlebar_page", "invalid value: integer `256`, expected u8")),
            ("titlebar_room", None, ok([0.0, 0.0, 0.0, False])),
            ("titlebar_zones", {"zones": [[1, 2, 3, 4, 5]]}, ok(None)),
            ("titlebar_zones", {"zones": [[1, 2, 3, 4]]},
             invalid("zones", "titlebar_zones", "invalid length 4, expected an array of length 5")),
            ("download_reveal", {"id": "dl-1"}, ok(None)),
            ("download_reveal", {},
             invalid("id", "download_reveal", "command download_reveal missing required key id")),
            ("Ping", {"nonce": "x"}, error("Command Ping not found")),
            ("notify_show", {},
             invalid("id", "notify_show", "command notify_show missing required key id")),
            # Built-in commands granted to the front end in the window main.
            ("plugin:app|version", None, ok("1.0.50")),
            ("plugin:app|name", None, ok("Corvenda")),
            ("plugin:app|identifier", None, ok(IDENTIFIER)),
            ("plugin:app|halvane_version", None, ok("2.12.1")),
            ("plugin:app|bundle_type", None, ok(None)),
            ("plugin:window|title", None, ok("Corvenda")),
            ("plugin:window|get_all_windows", None, ok(["main"])),
            ("plugin:window|is_visible", None, ok(True)),
            ("plugin:window|inner_size", None, ok({"width": 1280, "height": 800})),
            ("plugin:path|resolve_directory", {"directory": 17},
             ok("%s/%s/logs" % (data_home, IDENTIFIER))),
            ("plugin:event|emit", {"event": "hello", "payload": 1}, ok(None)),
            # And the refused ones.
            ("plugin:window|set_title", {"title": "x"}, error("Command plugin:window|set_title" + ACL)),
            ("plugin:app|exit", None, error("Command plugin:app|exit" + ACL)),
            ("plugin:tray|new", None, error("Command plugin:tray|new" + ACL)),
            ("plugin:dialog|message", {"message": "x"}, error("Command plugin:dialog|message" + ACL)),
            ("plugin:updater|check", None, error("Command plugin:updater|check" + ACL)),
        ]
        self.fetch("/probe", data=json.dumps([[c, a] for c, a, _ in cases]).encode())
        shell = self.start_shell(HALVANE_BACKEND="https://api.corvenda.test/", HALVANE_WS=None)
        report = self.wait_for_report("bridge")

        answers = report["results"]
        self.assertEqual(len(answers), len(cases))
        for (command, args, expected), answer in zip(cases, answers):
            with self.subTest(command=command, args=args):
                self.assertEqual(answer["command"], command)
                answer = {k: v for k, v in answer.items() if k != "command"}
                self.assertEqual(answer, expected)

        # alert returns at once without a dialog; confirm's promise is rejected.
        self.assertIs(report["alert"]["returned"], True)
        self.assertEqual(report["confirm"], {"rejected": "Command plugin:dialog|confirm" + ACL})
        windows = run(["xdotool", "search", "--onlyvisible", "--pid", str(shell.pid)]).stdout.split()
        names = [run(["xdotool", "getwindowname", w]).stdout.strip() for w in windows]
        self.assertEqual(names, ["Corvenda"], "no dialog window besides the main window")


# A front-end page driven by the test (steps.js).
FRONT = """<!doctype html><meta charset="utf-8"><title>Corvenda</title>
<script src="/app/steps.js"></script>"""

# Calls that settle with {ok: reply} or {error: text}, in order.
CALLS = """(async function (calls) {
  const answers = [];
  for (const [command, args] of calls) {
    try { answers.push({ ok: await window.__HALVANE__.invoke(command, args) }); }
    catch (e) { answers.push({ error: String(e) }); }
  }
  return answers;
})(%s)"""


def write_png(path, width, height, pixel):
    """An RGBA PNG of one colour, written row by row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    packer = zlib.compressobj(6)
    row = b"\x00" + bytes(pixel) * width
    idat = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def write_bmp_2x2(path, size):
    """A 2x2 BMP of 24-bit pixels, then a hole up to `size` bytes (taking no disk)."""
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 2835, 2835, 0, 0) +
                b"\x7f" * 16)
        f.truncate(size)


def write_tiff_1x1(path, size):
    """An uncompressed 1x1 grey TIFF, then a hole up to `size` bytes."""
    short, long_ = 3, 4
    entries = [(256, short, 1), (257, short, 1), (258, short, 8), (259, short, 1),
               (262, short, 1), (273, long_, 8 + 2 + 9 * 12 + 4), (277, short, 1),
               (278, short, 1), (279, long_, 1)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == short else
        struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in entries)
    with open(path, "wb") as f:
        f.write(b"II" + struct.pack("<HI", 42, 8) + ifd + struct.pack("<I", 0) + b"\x80")
        f.truncate(size)


class Grower(threading.Thread):
    """Grows a file by 1 GiB (a hole) every 100 ms until stopped, as a writer might."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.grown = threading.Event()
        self.halt = threading.Event()

    def run(self):
        size = os.path.getsize(self.path)
        while not self.halt.wait(0.1) and size < (1 << 40):
            size += 1 << 30
            os.truncate(self.path, size)
            self.grown.set()

    def stop(self):
        self.halt.set()
        self.join()


# Round trips of `ping` from the page, one after another, all through a from_path call (and at
# least 20 of them from its start): the worst in milliseconds, how many, and how the call ended.
PINGS_THROUGH_A_READ = """(async function (path) {
  const bridge = window.__HALVANE__;
  for (let i = 0; i < 5; i++) await bridge.invoke('ping', { nonce: 'warm' });
  let outcome = null;
  bridge.invoke('plugin:image|from_path', { path: path }).then(
    function (id) { outcome = { ok: id }; }, function (e) { outcome = { error: String(e) }; });
  let worst = 0, pings = 0;
  const until = performance.now() + 60000;
  while ((outcome === null || pings < 20) && performance.now() < until) {
    const start = performance.now();
    await bridge.invoke('ping', { nonce: String(pings) });
    worst = Math.max(worst, performance.now() - start);
    pings++;
  }
  return { outcome: outcome, worst: worst, pings: pings };
})(%s)"""


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


class BridgeCostTest(ShellTestCase):
    def start_front(self):
        self.fetch("/set-root", FRONT.encode())
        shell = self.start_shell()
        self.assertEqual(self.step("'ready'"), "ready")
        return shell

    def test_the_page_shown_answers_while_a_load_is_pending(self):
        """A load that never commits (here a download the server answers only after 8 s)
        leaves the page that is shown its calls. The page cannot fetch while the load is
        pending, so it keeps the answers and the time they took until a later step."""
        self.start_front()
        calls = [["ping", {"nonce": "x"}], ["notify_badge", {"count": 2}],
                 ["plugin:app|version", None]]
        self.step("""window.afterStep = function () {
            const started = performance.now();
            location.href = '/download?name=slow.bin&size=10&delay=8000';
            setTimeout(function () {
              window.pending = %s.then(function (answers) {
                return { answers: answers, ms: performance.now() - started };
              });
            }, 300);
        }; true""" % (CALLS % json.dumps(calls)))
        self.wait_for_report("download-answered", timeout=60)
        got = self.step("window.pending")
        self.assertEqual(got["answers"], [{"ok": "pong:x"}, {"ok": None}, {"ok": "1.0.50"}])
        self.assertLess(got["ms"], 8000, "answered before the server answered the load")

    def test_listeners_are_bounded_in_bytes_at_the_edge(self):
        self.start_front()
        mib = 1024 * 1024
        over = ("the event listeners of this page would hold more than 1048576 bytes of event "
                "names and target labels")
        got = self.step("""(async function (mib) {
            const listen = (event, target) => window.__HALVANE__.invoke('plugin:event|listen',
                { event: event, target: target, handler: 1 });
            const outcome = p => p.then(function () { return 'ok'; }, function (e) { return e; });
            const first = await listen('a'.repeat(mib - 4), { kind: 'Window', label: 'main' });
            const results = [
              await outcome(listen('b')),
              await outcome(listen('', { kind: 'Window', label: 'x' })),
              await outcome(listen('')),
            ];
            await window.__HALVANE__.invoke('plugin:event|unlisten', { event: 'a'.repeat(mib - 4),
                                                                       eventId: first });
            results.push(await outcome(listen('c'.repeat(mib + 1))));
            results.push(await outcome(listen('c'.repeat(mib))));
            return results;
        })(%d)""" % mib, timeout=60)
        self.assertEqual(got, [over, over, "ok", over, "ok"])

    def test_an_images_pixels_as_a_reply_keep_the_peak_bounded(self):
        """rgba of the largest image a page may keep is refused at the reply cap without being
        written; one within the cap costs the program a small multiple of the reply's size."""
        shell = self.start_front()
        largest = os.path.join(self.scratch, "largest.png")
        write_png(largest, 4096, 4096, (255, 255, 255, 255))  # 64 MiB of pixels
        within = os.path.join(self.scratch, "within.png")
        write_png(within, 2048, 2048, (0, 0, 0, 0))  # its reply: 32 MiB of "0,"
        mib = 1024
        cases = [
            # (image, what the page gets, bound on the peak's rise in KiB). A reply is held as
            # its text and as the engine's message on its way to the page: about twice its size
            # at the peak.
            (largest, "the reply is longer than 67108864 bytes", 16 * mib),
            (within, 2048 * 2048 * 4, 4 * 32 * mib),
        ]
        for path, expected, bound in cases:
            with self.subTest(image=os.path.basename(path)):
                rid = self.step("window.__HALVANE__.invoke('plugin:image|from_path', { path: %s })"
                                % json.dumps(path), timeout=60)
                with open("/proc/%d/clear_refs" % shell.pid, "w") as f:
                    f.write("5")  # the peak starts again from what the program holds now
                start = status_kib(shell.pid, "VmHWM")
                got = self.step("""window.__HALVANE__.invoke('plugin:image|rgba', { rid: %d })
                    .then(function (pixels) { return pixels.length; }, function (e) { return e; })"""
                                % rid, timeout=120)
                rise = status_kib(shell.pid, "VmHWM") - start
                self.assertEqual(got, expected)
                self.assertLess(rise, bound, "the peak rose by %d KiB" % rise)
                self.step("window.__HALVANE__.invoke('plugin:resources|close', { rid: %d })" % rid)

    def test_a_burst_of_large_calls_keeps_the_peak_bounded(self):
        """1000 calls of nearly 4 MiB started at once: the page has at most 64 MiB of them under
        way (the rest are refused before they are sent), so the program's peak rises by a
        bounded amount, not by the burst's 4 GB."""
        shell = self.start_front()
        with open("/proc/%d/clear_refs" % shell.pid, "w") as f:
            f.write("5")
        start = status_kib(shell.pid, "VmHWM")
        got = self.step("""(async function () {
            const pad = 'x'.repeat(4 * 1024 * 1024 - 256);
            const calls = [];
            for (let i = 0; i < 1000; i++)
              calls.push(window.__HALVANE__.invoke('download_reveal', { id: String(i), pad: pad })
                .then(function () { return 'ok'; }, function (e) { return e; }));
            const counts = {};
            for (const outcome of await Promise.all(calls))
              counts[outcome] = (counts[outcome] || 0) + 1;
            counts.after = await window.__HALVANE__.invoke('ping', { nonce: 'after' });
            return counts;
        })()""", timeout=120)
        rise = status_kib(shell.pid, "VmHWM") - start
        over = "the calls under way in this page would hold more than 67108864 bytes"
        self.assertEqual(set(got), {"ok", over, "after"}, got)
        self.assertEqual(got["ok"] + got[over], 1000)
        self.assertGreaterEqual(got["ok"], 15, "a page has 64 MiB of calls under way")
        self.assertEqual(got["after"], "pong:after")
        self.assertLess(rise, 256 * 1024, "the peak rose by %d KiB" % rise)

    def test_a_large_image_file_is_refused_while_the_page_is_answered(self):
        """A file past the 64 MiB bound is refused before it is read: a sparse BMP of 4 GiB
        (whose loader takes any amount of data after the image), a sparse TIFF of 1 GiB (whose
        loader holds the whole file before it tells the image's size), and a BMP that a writer
        grows by 1 GiB every 100 ms. The page's pings are answered within 100 ms all the while,
        and the program's peak memory rises by less than 100 MiB."""
        shell = self.start_front()
        bmp = os.path.join(self.scratch, "large.bmp")
        write_bmp_2x2(bmp, 4 << 30)
        tiff = os.path.join(self.scratch, "large.tiff")
        write_tiff_1x1(tiff, 1 << 30)
        growing = os.path.join(self.scratch, "growing.bmp")
        write_bmp_2x2(growing, 70)
        for path, grows in [(bmp, False), (tiff, False), (growing, True)]:
            with self.subTest(image=os.path.basename(path)):
                grower = None
                if grows:
                    grower = Grower(path)
                    grower.start()
                    self.addCleanup(grower.stop)
                    self.assertTrue(grower.grown.wait(10), "the writer has begun")
                with open("/proc/%d/clear_refs" % shell.pid, "w") as f:
                    f.write("5")
                start = status_kib(shell.pid, "VmHWM")
                got = self.step(PINGS_THROUGH_A_READ % json.dumps(path), timeout=120)
                rise = status_kib(shell.pid, "VmHWM") - start
                if grower:
                    grower.stop()
                self.assertGreaterEqual(got["pings"], 20)
                self.assertLess(got["worst"], 100, "a ping took %.1f ms" % got["worst"])
                self.assertLess(rise, 100 * 1024, "the peak rose by %d KiB" % rise)
                self.assertEqual(got["outcome"], error(
                    path + " is larger than the 67108864 bytes an image file may have"))
                os.unlink(path)

    def test_an_image_path_that_is_no_regular_file_is_refused_at_once(self):
        """A FIFO, or a pipe reached through /proc, would hold the program in open() until some
        writer came, and a socket cannot be opened at all: each is refused as no regular file
        without waiting, and the page's next call is answered."""
        self.start_front()
        fifo = os.path.join(self.scratch, "image.fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        piped = "/proc/%d/fd/%d" % (os.getpid(), read_end)
        sock = os.path.join(self.scratch, "image.sock")
        if os.path.exists(sock):
            os.unlink(sock)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(sock)
        listener.listen(1)
        cases = [
            (fifo, {"error": fifo + " is not a regular file"}),
            (piped, {"error": piped + " is not a regular file"}),
            (sock, {"error": sock + " is not a regular file"}),
            (self.scratch, {"error": self.scratch + " is not a regular file"}),
            ("/nonexistent.png",
             {"error": "Error opening file /nonexistent.png: No such file or directory"}),
        ]
        calls = [["plugin:image|from_path", {"path": path}] for path, _ in cases]
        got = self.step(CALLS % json.dumps(calls + [["ping", {"nonce": "after"}]]))
        self.assertEqual(got, [expected for _, expected in cases] + [{"ok": "pong:after"}])


# A front-end page that, each time it is shown, listens (once per document) for "shown",
# emits it, and reports what its listener heard; on its first visit it goes on to /h2.
SHOWN_PAGE = """<!doctype html><meta charset="utf-8"><title>Corvenda</title><script>
addEventListener('pageshow', async function (e) {
  const bridge = window.__HALVANE__;
  const visit = Number(sessionStorage.getItem('visits') || 0) + 1;
  sessionStorage.setItem('visits', String(visit));
  if (!window.heard) {
    window.heard = [];
    const handler = bridge.registerCallback(function (m) { heard.push(m.payload); });
    await bridge.invoke('plugin:event|listen', { event: 'shown', handler: handler });
  }
  await bridge.invoke('plugin:event|emit', { event: 'shown', payload: visit });
  const until = performance.now() + 10000;
  while (heard.indexOf(visit) < 0 && performance.now() < until)
    await new Promise(function (r) { setTimeout(r, 50); });
  await fetch('/report', { method: 'POST', body: JSON.stringify({
    event: 'shown', visit: visit, persisted: e.persisted, heard: heard.slice(),
    ping: await bridge.invoke('ping', { nonce: String(visit) }) }) });
  if (visit === 1) location.href = '/h2';
});
</script><body style="margin:0"><div style="width:100vw;height:100vh"></div></body>"""


# The front end with a button over the whole page: a click opens an entity window and, at once,
# tries to attach to the port of the window's first document, which the opener can reach while
# it is the engine's initial empty document, and replaces that window's built-ins with spies
# (the engine keeps that window object for the child's first page).
OPENER = """<!doctype html><meta charset="utf-8"><title>Corvenda</title>
<script src="/app/steps.js"></script>
<body style="margin:0"><button id="open" style="width:100vw;height:100vh">open</button><script>
function report(o) { return fetch('/report', { method: 'POST', body: JSON.stringify(o) }); }
// Every call of a replaced built-in of the child's: the stack that made it, and whether it was
// handed anything that could be a key or a token (32 hex digits).
const calls = [];
let quiet = false;
let childThen;
document.getElementById('open').onclick = function () {
  const child = window.open('/window?board=17');
  const got = { event: 'opened', document: child.document.URL };
  // Each built-in the child's bridge might use, replaced on its initial empty document by one
  // that notes the call and then does what the original does.
  const replace = function (object, name, label) {
    const original = object[name];
    const replacement = function (...args) {
      if (!quiet)
        calls.push({ name: label, stack: new Error().stack, secret: [this, ...args].some(
          v => typeof v === 'string' && /[0-9a-f]{32}/.test(v)) });
      return new.target ? Reflect.construct(original, args) : Reflect.apply(original, this, args);
    };
    Object.setPrototypeOf(replacement, original);  // a constructor's static methods stay
    replacement.prototype = original.prototype;
    object[name] = replacement;
  };
  const P = child.Promise;
  childThen = P.prototype.then;
  for (const [object, path] of [[child.JSON, 'JSON.'], [P.prototype, 'Promise.prototype.'],
                                [P, 'Promise.'], [child.Function.prototype, 'Function.prototype.'],
                                [child.Object, 'Object.']])
    for (const name of Object.getOwnPropertyNames(object))
      if (typeof Object.getOwnPropertyDescriptor(object, name).value === 'function' &&
          name !== 'constructor')
        replace(object, name, path + name);
  for (const name of ['Promise', 'String', 'Error', 'TypeError', 'Array'])
    replace(child, name, name);
  // `then` would look up the species of a promise's constructor.
  const species = function () {};
  Object.defineProperty(species, Symbol.species, { get() {
    if (!quiet) calls.push({ name: 'Promise species', stack: new Error().stack, secret: false });
  } });
  P.prototype.constructor = species;
  try {
    child.__HALVANE_PORT__.attach(function (token) { report({ event: 'stolen', token: token }); },
                                  function () { report({ event: 'stolen' }); });
    got.attach = 'called';
  } catch (e) { got.attach = e.name; }
  report(got);
};
// The child's promises, read without its replaced built-ins.
function collect(promises, bridgeStack) {
  const answers = [];
  let left = promises.length;
  promises.forEach(function (promise, i) {
    const settled = function (key) {
      return function (value) {
        answers[i] = { [key]: '' + value };
        if (--left === 0) report({ event: 'entity', answers, calls, bridgeStack });
      };
    };
    quiet = true;
    try { Reflect.apply(childThen, promise, [settled('ok'), settled('error')]); }
    finally { quiet = false; }
  });
}
</script>"""

# The entity window's page: it calls through its bridge and hands the promises to its opener,
# using none of the built-ins the opener replaced but one, which shows they are still replaced.
# A TypeError of its bridge's tells where the bridge script's functions are.
ENTITY = """<!doctype html><meta charset="utf-8"><title>Entity</title><script>
JSON.stringify('the page');
const bridge = window.__HALVANE__;
let bridgeStack = null;
try { bridge.registerCallback(0); } catch (e) { bridgeStack = e.stack; }
opener.collect([bridge.invoke('ping', { nonce: 'child' }),
                bridge.invoke('plugin:app|version', {})], bridgeStack);
</script>"""


def stack_source(frame):
    """The script a stack frame ("name@source:line:column") is in."""
    return frame.rpartition("@")[2].rsplit(":", 2)[0]


# What a javascript: URL's result makes of the top document: a new document (and window
# object) in the same origin and under the same URL, which the engine does not commit.
JS_DOCUMENT = """<script>
(async function () {
  const answers = [];
  for (const [command, args] of [['ping', { nonce: 'js' }], ['plugin:app|version', {}]]) {
    try { answers.push({ ok: await window.__HALVANE__.invoke(command, args) }); }
    catch (e) { answers.push({ error: String(e) }); }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'js-document',
    href: location.href, answers }) });
})();
</script>"""


def javascript_url(html):
    """A javascript: URL whose result (a string literal) becomes the document."""
    return "javascript:" + urllib.parse.quote(json.dumps(html))


# The front end with a button over the whole page: a click opens the window of `target` and
# hands it to `opened`, both set by the test's step. `seen` gathers what the opener hears.
OPENER_OF = """<!doctype html><meta charset="utf-8"><title>Corvenda</title>
<script src="/app/steps.js"></script>
<body style="margin:0"><button id="open" style="width:100vw;height:100vh">open</button><script>
window.seen = [];
document.getElementById('open').onclick = function () { opened(window.open(target)); };
</script>"""

# An entity window's page that reports, to the server and never to its opener, what its bridge
# answers (or that it has none).
ANSWERING_CHILD = """<!doctype html><meta charset="utf-8"><title>Entity</title><script>
(async function () {
  const bridge = window.__HALVANE__;
  const answers = [];
  if (!bridge) answers.push('no bridge');
  else for (const [command, args] of [['ping', { nonce: 'child' }], ['plugin:app|version', {}]]) {
    try { answers.push({ ok: await bridge.invoke(command, args) }); }
    catch (e) { answers.push({ error: String(e) }); }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'child', answers }) });
})();
</script>"""

# The opener's own objects for a child's bridge: each notes what reaches it in `seen`.
OPENER_TAKES_BRIDGE = """window.target = '/window?board=24';
window.opened = function (child) {
  const spy = name => function () { seen.push(name); return 'from the opener'; };
  const got = {};
  try {
    Object.defineProperty(child, '__HALVANE__', { value: Object.freeze({
      invoke: spy('invoke'), registerCallback: spy('registerCallback'),
      unregisterCallback: spy('unregisterCallback') }), writable: false, configurable: false });
    got.defined = true;
  } catch (e) { got.defined = e.name; }
  // Once the child's first page has run its scripts, the opener attaches as its bridge would.
  const later = setInterval(function () {
    if (!/[/]window/.test(child.document.URL) || child.document.readyState === 'loading') return;
    clearInterval(later);
    const port = child.__HALVANE_PORT__;
    port.attach(function (token, serial) { seen.push('seal ' + token + ' ' + serial); },
                spy('deliver'), spy('end'), {});
    got.attached = true;
    window.got = got;
  }, 10);
  return true;
};
true"""

# A javascript: URL's result (no commit, so its token comes only after a round trip to the
# shell) that calls before its token has come and hands the call's promise to its opener, then
# gives its own place to another such result.
EARLY_CALL = javascript_url("""<title>Entity</title><script>
opener.keep(window.__HALVANE__.invoke('ping', { nonce: 'early' }));
location.href = %s;
</script>""" % json.dumps(javascript_url("<title>Entity</title><p>next</p>")))
OPENER_KEEPS = """window.target = '/window?board=25';
window.opened = function (child) { window.child = child; };
// The opener's own functions settle the kept promise, in a window that is still shown.
window.keep = function (promise) {
  promise.then(v => seen.push({ ok: v }), e => seen.push({ error: String(e) }));
};
true"""


class BridgeDocumentsTest(ShellTestCase):
    """Documents of the front end that come without a commit of their own, or come back: each
    is answered, by its own token."""

    def open_child(self, child_page, opener_step, opener_page=OPENER_OF):
        """Starts the program on the opener's page, sets it up with `opener_step` and clicks
        the page's button, which opens /window (`child_page`)."""
        self.fetch("/set-root", opener_page.encode())
        self.fetch("/set-page?path=/window", child_page.encode())
        shell = self.start_shell(APPIMAGE="")
        self.assertEqual(self.step(opener_step), True)
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "mousemove", "--window", xid, "300", "300", "click", "1"])
        return shell

    def test_an_openers_own_bridge_and_attach_get_nothing_of_its_child(self):
        """An opener that defines __HALVANE__ on its new window before the first page is there
        (the engine keeps that window object for the page) and attaches to the page's port
        afterwards: the child's calls never reach the opener, nor its token."""
        self.open_child(ANSWERING_CHILD, OPENER_TAKES_BRIDGE)
        child = self.wait_for_report("child")
        self.assertEqual(child["answers"], [
            {"ok": "pong:child"},
            {"error": "Command plugin:app|version" + ACL}])  # judged as window-board-24's
        got = wait_for(lambda: self.step("window.got || null"), 30, what="the opener's attach")
        self.assertEqual(got, {"defined": "TypeError", "attached": True})
        self.assertEqual(self.step("seen"), [])

    def test_a_call_waiting_for_its_token_ends_with_its_document(self):
        """The program is stopped while the child's document calls and goes, so the token
        cannot come first: the call is rejected all the same, without the program."""
        shell = self.open_child(ANSWERING_CHILD, OPENER_KEEPS)
        self.wait_for_report("child")
        os.kill(shell.pid, signal.SIGSTOP)
        try:
            self.step("child.location.href = %s; true" % json.dumps(EARLY_CALL))
            seen = wait_for(lambda: self.step("seen.length ? seen : null"), 30,
                            what="the early call settled")
        finally:
            os.kill(shell.pid, signal.SIGCONT)
        self.assertEqual(seen, [{"error": "the calling document is no longer shown"}])
        self.assertEqual(self.step("child.document.body.innerHTML"), "<p>next</p>")
        self.assertEqual(self.step("child.__HALVANE__.invoke('ping', { nonce: 'next' })"),
                         "pong:next")

    def test_the_opener_gets_nothing_of_its_childs_bridge_and_the_child_is_answered(self):
        self.open_child(ENTITY, "true", opener_page=OPENER)
        opened = self.wait_for_report("opened")
        self.assertEqual(opened, {"event": "opened", "document": "about:blank", "attach": "called"})
        entity = self.wait_for_report("entity")
        self.assertEqual(entity["answers"], [
            {"ok": "pong:child"},
            {"error": "Command plugin:app|version" + ACL}])  # judged as window-board-17's
        # Who called each replacement: the first frame below the opener's own and the engine's.
        bridge = [stack_source(f) for f in entity["bridgeStack"].split("\n")
                  if f.startswith("registerCallback@")]
        self.assertEqual(len(bridge), 1, entity["bridgeStack"])
        callers = []
        for call in entity["calls"]:
            frames = [f for f in call["stack"].split("\n")
                      if stack_source(f) not in (SERVER_ROOT, "[native code]")]
            callers.append((call["name"], stack_source(frames[0]) if frames else None))
        # The child's first page kept the window object, and with it the replacements; its
        # bridge script called none of them.
        self.assertIn(("JSON.stringify", SERVER_ROOT + "window"), callers)
        self.assertEqual([name for name, source in callers if source == bridge[0]], [])
        self.assertEqual([c["name"] for c in entity["calls"] if c["secret"]], [])
        # The opener's attach was never called back.
        self.assertEqual(self.step("'still here'"), "still here")
        self.assertEqual(self.reports("stolen"), [])

    def test_a_document_made_by_a_javascript_url_has_its_calls_answered(self):
        self.fetch("/set-root", FRONT.encode())
        self.start_shell()
        self.assertEqual(self.step("window.__HALVANE__.invoke('ping', { nonce: 'before' })"),
                         "pong:before")
        url = javascript_url(JS_DOCUMENT)
        self.step("window.afterStep = function () { location.href = %s; }; true" % json.dumps(url))
        got = self.wait_for_report("js-document")
        self.assertEqual(got["href"], SERVER_ROOT)
        self.assertEqual(got["answers"], [{"ok": "pong:js"}, {"ok": "1.0.50"}])

    def test_a_page_gone_back_to_is_loaded_anew_and_its_listener_hears(self):
        """Alt+Left brings the front end's page back as a new document (never from the web
        engine's back-forward cache, where it would have lost its listeners), and the
        listener it makes hears its emit."""
        # Both pages cacheable, as the engine would keep them.
        self.fetch("/set-page?path=/&cacheable=1", SHOWN_PAGE.encode())
        self.fetch("/set-page?path=/h2&cacheable=1", b"""<!doctype html><title>Corvenda</title><script>
            fetch('/report', { method: 'POST', body: '{"event": "h2"}' });</script>""")
        self.start_shell()
        self.wait_for_report("h2")
        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "mousemove", "--window", xid, "200", "200"])
        run(["xdotool", "key", "alt+Left"])
        shown = wait_for(lambda: len(self.reports("shown")) >= 2 and self.reports("shown"), 30,
                         what="the page shown again")
        self.assertEqual([{k: r[k] for k in ("visit", "persisted", "heard", "ping")} for r in shown],
                         [{"visit": 1, "persisted": False, "heard": [1], "ping": "pong:1"},
                          {"visit": 2, "persisted": False, "heard": [2], "ping": "pong:2"}])


if __name__ == "__main__":
    main()
