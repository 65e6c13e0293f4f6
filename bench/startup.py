"""The measuring half of bench/startup (run inside its throw-away desktop)."""
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PORT = int(os.environ["CORVENDA_BENCH_PORT"])
BASE = "http://127.0.0.1:%d/" % PORT
RUNS = int(sys.argv[1])


def reports():
    with urllib.request.urlopen(BASE + "reports", timeout=5) as r:
        return json.loads(r.read())


def clear():
    urllib.request.urlopen(urllib.request.Request(BASE + "reports/clear", data=b""), timeout=5)


def tree_rss_kib(pid):
    """VmRSS of the process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(cmd):
    clear()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = start + 60
        while not any(r.get("event") == "load" for r in reports() if isinstance(r, dict)):
            if time.monotonic() > deadline:
                raise RuntimeError("no load event from %s" % cmd[0])
            time.sleep(0.005)
        elapsed = time.monotonic() - start
        # Let the page settle, then take the memory of the whole tree.
        settle = time.monotonic() + 1.0
        while time.monotonic() < settle:
            time.sleep(0.05)
        return elapsed, tree_rss_kib(proc.pid)
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def main():
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/fixture/server.py"),
                               "--port", str(PORT)])
    try:
        for _ in range(200):
            try:
                reports()
                break
            except OSError:
                time.sleep(0.05)
        subjects = {
            "corvenda": [os.path.join(ROOT, "build-bench/corvenda")],
            "bare webview": [os.path.join(ROOT, "build-bench/bench/bare_webview"), BASE],
        }
        results = {name: [] for name in subjects}
        measure(subjects["bare webview"])  # warm the caches once
        for _ in range(RUNS):
            for name, cmd in subjects.items():
                results[name].append(measure(cmd))
        med = {n: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r))
               for n, r in results.items()}
        print("runs: %d (medians)" % RUNS)
        for name, (t, m) in med.items():
            print("%-14s exec->load %7.1f ms   tree RSS %8.1f MiB" % (name, t * 1000, m / 1024))
        (ct, cm), (bt, bm) = med["corvenda"], med["bare webview"]
        print("ratio corvenda/bare: time %.2f  memory %.2f" % (ct / bt, cm / bm))
    finally:
        server.terminate()
        server.wait()


main()
