"""Start-up and idle memory of the application against a bare WebKitGTK window showing a static page,
and (with --bare-interface) against the same bare window showing the interface's own bundle, which
tells what the host adds to the interface from what the interface's page costs.

Both programs run with the frame probe preloaded (libvek-frame-probe.so), which stamps the wall
clock when the first frame of the page is drawn: for bare WebKitGTK, its static page loaded; for
the application, the interface booted with its root rendered ("ready") and its first page in place
("settled", past the splash); the bare window showing the interface is judged as the application is.
Outside the host the interface keeps its storage in the page and has no native bridge. The sides alternate run by run, in one display and one session bus on
which a StatusNotifierWatcher and the python-dbusmock notification service run, so the application
starts with its tray registered and a notification service present. For every run:

- start to frame: from just before the program is started to the probe's stamp (wall time);
- CPU to frame: user + system time of the whole process tree when the stamp is seen;
- idle memory: after the frame and an idle pause, PSS and RSS of every process of the tree (the UI
  process, the web and network processes, anything else it started), summed;
- idle CPU: what the tree used during that pause (deferred start-up work included).

Each side runs once before the measured runs (discarded), so every measured run finds its HOME as a
second start leaves it. Prints JSON and a table; exit 1 when a goal (≤ 1.3× on the medians of the
start to the ready frame and of the idle PSS, against each bare side) is missed. Run through
bench/startup/run.sh."""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from desktop_bus import NotificationService, Watcher  # noqa: E402

RATIO_GOAL = 1.3
# The interface's first frame: booted and its root rendered; settled: a page other than the splash.
APP_READY = "window.__VEK_AGENT_BOOTED__ === true && document.getElementById('root').childElementCount > 0"
APP_SETTLED = "!!document.querySelector('[data-page]:not([data-page=splash])')"
BARE_READY = "document.readyState === 'complete' && document.body.childElementCount > 0"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def children_of():
    """Parent pid → child pids, from /proc."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        out.setdefault(ppid, []).append(int(entry))
    return out


def tree(pid):
    kids = children_of()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(kids.get(p, []))
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_seconds(pid):
    """User + system time of a process and of its reaped children."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / CLK_TCK


def memory_kib(pid):
    """PSS, RSS and anonymous memory of one process, KiB. The anonymous memory (heap, JavaScript,
    relocated data) is the process's own: unlike PSS it does not move with the other processes
    of the machine that map the same libraries."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Rss", "Anonymous"):
                    values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Rss", 0), values.get("Anonymous", 0)


class Side:
    def __init__(self, name, argv, ready, settled, probe, keep):
        self.name, self.argv, self.ready, self.settled, self.probe = name, argv, ready, settled, probe
        self.home = tempfile.mkdtemp(prefix=f"vek-startup-{name}-")
        self.keep = keep

    def env(self, stamps):
        return dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                    XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                    XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                    LD_PRELOAD=self.probe, VEK_BENCH_FRAME_OUT=stamps, VEK_BENCH_READY=self.ready,
                    VEK_BENCH_SETTLED=self.settled)

    def run(self, idle_s, timeout_s=60):
        stamps = os.path.join(self.home, "frames")
        if os.path.exists(stamps):
            os.remove(stamps)
        env = self.env(stamps)
        log = open(os.path.join(self.home, "log"), "ab")
        t0 = time.time_ns()
        proc = subprocess.Popen(self.argv, env=env, stdout=log, stderr=log, start_new_session=True)
        try:
            marks, cpu_at = {}, {}
            deadline = time.time() + timeout_s
            while len(marks) < 2:
                if time.time() > deadline or proc.poll() is not None:
                    raise RuntimeError(f"{self.name}: no frame within {timeout_s} s (exit {proc.poll()}, "
                                       f"marks {sorted(marks)}); see {self.home}/log")
                try:
                    with open(stamps) as f:
                        for line in f.read().splitlines():
                            mark, ns = line.split()
                            if mark in ("ready", "settled") and mark not in marks:
                                marks[mark] = int(ns)
                                cpu_at[mark] = {p: cpu_seconds(p) for p in tree(proc.pid)}
                except FileNotFoundError:
                    pass
                time.sleep(0.002)
            idle_from = sum(cpu_seconds(p) for p in tree(proc.pid))
            time.sleep(idle_s)
            pids = tree(proc.pid)
            idle_to = sum(cpu_seconds(p) for p in pids)
            per_process = []
            for p in pids:
                pss, rss, anon = memory_kib(p)
                if rss:
                    per_process.append({"pid": p, "name": comm(p), "pss_kib": pss, "rss_kib": rss, "anon_kib": anon})
            return {
                "ready_ms": (marks["ready"] - t0) / 1e6,
                "settled_ms": (marks["settled"] - t0) / 1e6,
                "cpu_to_ready_s": sum(cpu_at["ready"].values()),
                "cpu_to_settled_s": sum(cpu_at["settled"].values()),
                "cpu_to_settled_by_process_s": {comm(p): c for p, c in cpu_at["settled"].items() if c},
                "idle_cpu_percent": 100 * (idle_to - idle_from) / idle_s,
                "pss_mib": sum(p["pss_kib"] for p in per_process) / 1024,
                "rss_mib": sum(p["rss_kib"] for p in per_process) / 1024,
                "anon_mib": sum(p["anon_kib"] for p in per_process) / 1024,
                "processes": per_process,
            }
        finally:
            stop(proc)
            log.close()

    def close(self):
        if not self.keep:
            shutil.rmtree(self.home, ignore_errors=True)


def stop(proc):
    """Ends the program's whole session (the UI process and whatever it started)."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    # Web processes outlive their parent for a moment; the next run must not count or meet them.
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def by_name(processes):
    out = {}
    for p in processes:
        key = p["name"]
        out.setdefault(key, [0, 0, 0])
        out[key][0] += p["pss_kib"] / 1024
        out[key][1] += p["rss_kib"] / 1024
        out[key][2] += p["anon_kib"] / 1024
    return out


KEYS = ("ready_ms", "settled_ms", "cpu_to_ready_s", "cpu_to_settled_s", "pss_mib", "rss_mib", "anon_mib", "idle_cpu_percent")


def summarise(runs):
    out = {k: statistics.median(r[k] for r in runs) for k in KEYS}
    out["ready_ms_min"] = min(r["ready_ms"] for r in runs)
    names = {}
    for r in runs:
        for name, mib in by_name(r["processes"]).items():
            names.setdefault(name, []).append(mib)
    cpu = {}
    for r in runs:
        for name, c in r["cpu_to_settled_by_process_s"].items():
            cpu.setdefault(name, []).append(c)
    out["cpu_to_settled_by_process_s"] = {n: statistics.median(v) for n, v in cpu.items()}
    out["by_process_mib"] = {n: [statistics.median(v[i] for v in vs) for i in range(3)] for n, vs in names.items()}
    return out


TABLE_ROWS = (
    ("start to first frame (ms)", "ready_ms", True),
    ("start to settled page (ms)", "settled_ms", False),
    ("CPU to first frame (s)", "cpu_to_ready_s", False),
    ("CPU to settled page (s)", "cpu_to_settled_s", False),
    ("idle PSS, whole tree (MiB)", "pss_mib", True),
    ("idle RSS, whole tree (MiB)", "rss_mib", False),
    ("idle anonymous, whole tree (MiB)", "anon_mib", False),
    ("CPU in the idle pause (% of a core)", "idle_cpu_percent", False),
)
SIDE_TITLES = {"bare": "bare WebKitGTK", "bare_ui": "bare + interface", "app": "vek-agent"}


def ratios(summary, against):
    """The application's medians over one bare side's, for every measured key."""
    app, bare = summary["app"], summary[against]
    return {k: app[k] / bare[k] if bare[k] else float("nan") for _, k, _ in TABLE_ROWS}


def goals_met(summary):
    """Per bare side: whether the first frame and the idle PSS are within the goal."""
    return {against: all(ratios(summary, against)[k] <= RATIO_GOAL for _, k, goal in TABLE_ROWS if goal)
            for against in summary if against != "app"}


def table(summary, load):
    fmt = lambda v: f"{v:.2f}" if v < 10 else f"{v:.0f}"  # noqa: E731
    bares = [s for s in summary if s != "app"]
    header = ["", *(SIDE_TITLES[s] for s in bares), "vek-agent", *(f"ratio to {SIDE_TITLES[s]}" for s in bares)]
    lines = [tuple(header)]
    all_ratios = {s: ratios(summary, s) for s in bares}
    for label, key, goal in TABLE_ROWS:
        cells = [label, *(fmt(summary[s][key]) for s in bares), fmt(summary["app"][key])]
        for s in bares:
            r = all_ratios[s][key]
            cells.append(f"{r:.2f}x" + (f" (<= {RATIO_GOAL}x: {'met' if r <= RATIO_GOAL else 'MISSED'})" if goal else ""))
        lines.append(tuple(cells))
    widths = [max(len(r[i]) for r in lines) for i in range(len(header))]
    text = "\n".join("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in lines)
    text += "\n\nPSS / RSS / anonymous by process (MiB, medians):\n"
    for side, s in summary.items():
        text += f"  {side}: " + ", ".join(f"{n} {v[0]:.0f} / {v[1]:.0f} / {v[2]:.1f}" for n, v in sorted(s["by_process_mib"].items())) + "\n"
    text += "CPU to the settled page by process (s, medians):\n"
    for side, s in summary.items():
        text += f"  {side}: " + ", ".join(f"{n} {v:.2f}" for n, v in sorted(s["cpu_to_settled_by_process_s"].items())) + "\n"
    text += f"load average during the runs: {load}"
    return text


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bare", required=True)
    p.add_argument("--app", required=True)
    p.add_argument("--bare-interface", metavar="DIR",
                   help="also run the bare program showing the interface's built bundle from DIR")
    p.add_argument("--probe", required=True)
    p.add_argument("--runs", type=int, default=9, help="measured runs per side, alternating")
    p.add_argument("--idle", type=float, default=10.0, help="seconds between the settled frame and the memory reading")
    p.add_argument("--keep", action="store_true", help="keep the HOMEs (and the programs' logs)")
    p.add_argument("--json", help="also write the raw results here")
    args = p.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("DISPLAY"):
        print("needs a display and a session bus (run through bench/startup/run.sh)", file=sys.stderr)
        return 2
    services = tempfile.mkdtemp(prefix="vek-startup-bus-")
    watcher = Watcher(services)
    notifications = NotificationService()
    sides = {
        "bare": Side("bare", [args.bare, "--static"], BARE_READY, BARE_READY, args.probe, args.keep),
        "app": Side("app", [args.app], APP_READY, APP_SETTLED, args.probe, args.keep),
    }
    if args.bare_interface:
        sides["bare_ui"] = Side("bare_ui", [args.bare, "--static-dir", args.bare_interface], APP_READY, APP_SETTLED,
                                args.probe, args.keep)
    results = {name: [] for name in sides}
    loads = []
    try:
        for name, side in sides.items():
            before = len(watcher.items())
            side.run(args.idle / 2)
            if name == "app" and len(watcher.items()) <= before:
                raise RuntimeError("the application registered no tray item")
        for i in range(args.runs):
            # Each side takes each place in the order in turn.
            names = list(sides)
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                results[name].append(sides[name].run(args.idle))
            loads.append(os.getloadavg()[0])
            print(f"[run {i + 1}/{args.runs}] " + "  ".join(
                f"{n}: {results[n][-1]['ready_ms']:.0f} ms, {results[n][-1]['pss_mib']:.0f} MiB PSS" for n in sides),
                flush=True)
    finally:
        for side in sides.values():
            side.close()
        notifications.close()
        watcher.close()
        shutil.rmtree(services, ignore_errors=True)
    summary = {name: summarise(runs) for name, runs in results.items()}
    load = f"{min(loads):.1f}–{max(loads):.1f} (median {statistics.median(loads):.1f})"
    text = table(summary, load)
    by_side = goals_met(summary)
    met = all(by_side.values())
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"settings": vars(args), "summary": summary, "runs": results, "load": loads,
                       "goals_met": by_side, "all_goals_met": met}, f)
    print(json.dumps({"summary": summary, "goals_met": by_side, "all_goals_met": met}, indent=1))
    print()
    print(text)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
