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


SETTLE = 6.0  # seconds after the load event before the memory is taken
IDLE = 10.0  # seconds of idle time whose CPU is counted, right after that
# The engine's helper processes by their names (cut to 15 characters by the kernel); every
# other process of the tree counts as the program's own.
ENGINE = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}
KINDS = ("program", "web", "network")


def process_tree(pid):
    """The process and all its descendants."""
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
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def kind_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return ENGINE.get(f.read().strip(), "program")
    except OSError:
        return None


def memory_kib(pid):
    """(RSS, anonymous) of one process, in KiB. The anonymous part (heaps, stacks) is the
    process's own; the rest of RSS is pages of files, mostly the libraries, which every process
    that maps them counts again and which depend on what else the machine runs."""
    rss = anon = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    anon = int(line.split()[1])
    except OSError:
        pass
    return rss, anon


def task_cpu_ms(pid):
    """Time on a CPU of each thread of a process, in ms to the nanosecond, from the scheduler's
    statistics (the process's clock ticks are 10 ms coarse)."""
    times, tasks = {}, "/proc/%d/task" % pid
    try:
        for task in os.listdir(tasks):
            with open("%s/%s/schedstat" % (tasks, task)) as f:
                times[task] = int(f.read().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        pass
    return times


def by_kind(pids, measure_one):
    totals = {k: 0 for k in KINDS}
    for p in pids:
        kind = kind_of(p)
        if kind:
            totals[kind] += measure_one(p)
    return totals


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
        loaded = time.monotonic()
        time.sleep(max(0.0, loaded + SETTLE - time.monotonic()))
        pids = process_tree(proc.pid)
        memory = {p: memory_kib(p) for p in pids if kind_of(p)}  # each smaps read once
        rss = by_kind(memory, lambda p: memory[p][0])
        anon = by_kind(memory, lambda p: memory[p][1])
        before = {p: task_cpu_ms(p) for p in pids}
        time.sleep(IDLE)
        # A process or thread that started meanwhile counts from zero; one that ended is lost.
        idle = by_kind(process_tree(proc.pid), lambda p: sum(
            t - before.get(p, {}).get(task, 0) for task, t in task_cpu_ms(p).items()))
        return {"load": (loaded - start) * 1000, "rss": rss, "anon": anon,
                "idle": idle}
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def median_of(runs):
    med = {"load": statistics.median(r["load"] for r in runs)}
    for key in ("rss", "anon", "idle"):
        med[key] = {k: statistics.median(r[key][k] for r in runs) for k in KINDS}
        med[key]["tree"] = statistics.median(sum(r[key].values()) for r in runs)
    return med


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
        bare = os.path.join(ROOT, "build-bench/bench/bare_webview")
        subjects = {
            "bare": [bare, BASE],
            "bare+engine": [bare, "--engine-settings", BASE],
            "corvenda": [os.path.join(ROOT, "build-bench/corvenda")],
        }
        results = {name: [] for name in subjects}
        measure(subjects["bare"])  # warm the caches once
        for _ in range(RUNS):
            for name, cmd in subjects.items():
                results[name].append(measure(cmd))
        med = {n: median_of(r) for n, r in results.items()}
        with open("/proc/loadavg") as f:
            load_avg = " ".join(f.read().split()[:3])
        print("runs: %d each, taking turns (medians); load average at the end: %s"
              % (RUNS, load_avg))
        print("memory %.0f s after the load event; idle CPU over the %.0f s after that"
              % (SETTLE, IDLE))
        print("%-12s %9s  %-36s  %-36s  %s" % (
            "", "exec->load", "RSS MiB: tree (program web network)",
            "anon MiB: tree (program web network)", "idle CPU ms: program, engine"))
        for name, m in med.items():
            rss, anon, idle = m["rss"], m["anon"], m["idle"]
            print("%-12s %7.1f ms  %6.1f (%6.1f %6.1f %6.1f)%10s  %6.1f (%6.1f %6.1f %6.1f)%10s"
                  "  %5.1f, %5.1f" % (
                      name, m["load"], rss["tree"] / 1024, rss["program"] / 1024,
                      rss["web"] / 1024, rss["network"] / 1024, "", anon["tree"] / 1024,
                      anon["program"] / 1024, anon["web"] / 1024, anon["network"] / 1024, "",
                      idle["program"], idle["web"] + idle["network"]))
        shell = med["corvenda"]
        for base in ("bare", "bare+engine"):
            b = med[base]
            print("corvenda against %-11s load %.2fx  RSS %+.1f MiB  anon %+.1f MiB" % (
                base + ":", shell["load"] / b["load"], (shell["rss"]["tree"] - b["rss"]["tree"]) / 1024,
                (shell["anon"]["tree"] - b["anon"]["tree"]) / 1024))
    finally:
        server.terminate()
        server.wait()


main()
