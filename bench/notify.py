"""The measuring half of bench/notify (run inside its throw-away desktop).

A small notification service on the private bus stamps each Notify as it arrives; the page
stamps each `new Notification` just before it is made. Both stamps are wall-clock
milliseconds of this machine (the page's performance.timeOrigin + performance.now())."""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

from gi.repository import Gio, GLib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from notify_service import NOTIFICATIONS_XML  # noqa: E402

PORT = int(os.environ["CORVENDA_BENCH_PORT"])
BASE = "http://127.0.0.1:%d/" % PORT
COUNT = int(sys.argv[1])
PACE_MS = 550  # 20 in 11 s: within the limit of 20 in 10 s
PINGS = 100  # batches of PING_BATCH: the page's clock is too coarse for one round trip
PING_BATCH = 10

PAGE = """<!doctype html><html><head><title>bench</title></head><body><script>
(async function () {
  function stamp() { return performance.timeOrigin + performance.now(); }
  function report(data) {
    return fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  while (Notification.permission !== 'granted') await sleep(20);
  var bridge = window.__HALVANE__, pings = [];
  for (var i = 0; i < 50; i++) await bridge.invoke('ping', { nonce: 'w' });
  for (var i = 0; i < %(pings)d; i++) {
    var t = performance.now();
    for (var k = 0; k < %(batch)d; k++) await bridge.invoke('ping', { nonce: 'x' });
    pings.push((performance.now() - t) / %(batch)d);
  }
  var sent = [];
  for (var i = 0; i < %(count)d; i++) {
    sent.push(stamp());
    new Notification('bench ' + i, { body: 'body ' + i });
    await sleep(%(pace)d);
  }
  report({ event: 'bench', sent: sent, pings: pings });
})();
</script></body></html>"""


class Service:
    """org.freedesktop.Notifications that records when each Notify arrives."""

    def __init__(self):
        self.received = {}
        self.loop = GLib.MainLoop()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml("<node>%s</node>" % NOTIFICATIONS_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", info, self.call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.Notifications",
                                       Gio.BusNameOwnerFlags.NONE, None, None)

    def call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            arrived = time.time() * 1000
            summary = params.unpack()[3]
            self.received[summary] = arrived
            invocation.return_value(GLib.Variant("(u)", (len(self.received),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        else:
            invocation.return_value(None)


def fetch(path, data=None):
    with urllib.request.urlopen(urllib.request.Request(BASE + path, data=data), timeout=5) as r:
        body = r.read()
    return json.loads(body) if body else None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    service = Service()
    threading.Thread(target=service.loop.run, daemon=True).start()
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/fixture/server.py"),
                               "--port", str(PORT)])
    shell = None
    try:
        for _ in range(200):
            try:
                fetch("reports")
                break
            except OSError:
                time.sleep(0.05)
        fetch("set-root", (PAGE % {"count": COUNT, "pace": PACE_MS, "pings": PINGS,
                                       "batch": PING_BATCH}).encode())
        shell = subprocess.Popen([os.path.join(ROOT, "build-bench/corvenda")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60 + COUNT * PACE_MS / 1000
        result = None
        while result is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not finish")
            result = next((r for r in fetch("reports") if r.get("event") == "bench"), None)
            time.sleep(0.1)
        latencies = [service.received["bench %d" % i] - sent
                     for i, sent in enumerate(result["sent"]) if "bench %d" % i in service.received]
        pings = result["pings"]
        print("notifications: %d sent, %d received, one every %d ms"
              % (len(result["sent"]), len(latencies), PACE_MS))
        # The first one also asks for the service's capabilities and starts the threads.
        first, rest = latencies[0], latencies[1:]
        print("new Notification -> Notify   median %6.2f ms   p99 %6.2f ms   (%d after the "
              "first; the first: %.2f ms)"
              % (statistics.median(rest), percentile(rest, 99), len(rest), first))
        print("bridge ping round trip       median %6.2f ms   p99 %6.2f ms   "
              "(%d batches of %d awaited one after the other)"
              % (statistics.median(pings), percentile(pings, 99), len(pings), PING_BATCH))
    finally:
        if shell:
            shell.terminate()
            shell.wait(timeout=10)
        server.terminate()
        server.wait()


main()
