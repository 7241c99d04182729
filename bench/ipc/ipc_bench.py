"""Drives the IPC benchmark: the bare WebKitGTK program and the real application, each under
WebKitWebDriver, run the same page-side loops (measure.js); prints one JSON document and a
side-by-side table with the ratios against the goals. Run through bench/run-ipc-bench.sh."""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from webdriver import Session  # noqa: E402

# Goals, as ratios to bare WebKitGTK measured in the same run.
ROUND_TRIP_RATIO_MAX = 1.2
ROUND_TRIP_P99_MAX_MS = 2.0
EVENTS_RATIO_MIN = 0.8
# The page counts as stalled when its 1 ms timer stops during delivery for longer than this or than
# it does with bare WebKitGTK in the same run, whichever is longer.
PAGE_GAP_MAX_MS = 100.0

ROUND_TRIP = """const [opts, done] = arguments;
window.__VEK_BENCH__.roundTrip({...opts, headers: {'Content-Type': 'application/json',
    'x-vek-invoke-key': window.__VEK_IPC__ ? window.__VEK_IPC__.key : 'bench'}})
  .then(done, e => done({error: String(e)}));"""

EVENTS = """const [opts, done] = arguments;
const headers = {'Content-Type': 'application/json',
    'x-vek-invoke-key': window.__VEK_IPC__ ? window.__VEK_IPC__.key : 'bench'};
window.__VEK_BENCH__.events({count: opts.count, statsUrl: opts.statsUrl, headers,
    trigger: () => fetch(opts.trigger, {method: 'POST', body: '{}', headers})})
  .then(done, e => done({error: String(e)}));"""


def targets(args):
    emit_query = f"count={args.events}&bytes={args.bytes}"
    app = {
        "binary": args.app, "ready": "return !!window.__VEK_AGENT_BOOTED__",
        "round_trip": {"url": f"ipc://localhost/{args.command}", "body": "{}",
                       "statsUrl": "ipc://localhost/__bench_stats"},
        "trigger": f"ipc://localhost/__bench_emit?{emit_query}",
    }
    if not args.keep_page:
        # The start page's long unbroken line of capabilities keeps WebKit repainting while idle
        # (a sixth of a core in each of the UI and web processes), which is not the bridge's cost.
        app["quiet"] = "document.getElementById('root').replaceChildren(); return 1"
    extra = {"app-before": dict(app, binary=args.compare)} if args.compare else {}
    return {
        "bare": {
            "binary": args.bare, "ready": "return !!window.__BARE_READY__",
            "args": ("--answer-bytes", str(args.bare_answer_bytes)) if args.bare_answer_bytes else (),
            "round_trip": {"url": "rt://localhost/ping", "body": "{}", "statsUrl": "rt://localhost/stats"},
            "trigger": f"rt://localhost/emit?{emit_query}&batch={args.batch}",
        },
        "app": app,
        **extra,
    }


class Target:
    """One program under WebKitWebDriver with its page ready and the measurements injected."""

    def __init__(self, name, spec, measure_js):
        self.name, self.spec, self.js = name, spec, measure_js
        self.home = tempfile.mkdtemp(prefix="vek-bench-")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"))
        self.session = Session(spec["binary"], spec.get("args", ()), env=env)
        if not self.session.wait_until(spec["ready"], timeout=60):
            raise RuntimeError(f"{spec['binary']}: page did not become ready")
        if spec.get("quiet"):
            self.session.execute(spec["quiet"])

    def round_trip(self, calls, warmup):
        opts = dict(self.spec["round_trip"], calls=calls, warmup=warmup, raw=True)
        return checked(self.session.execute_async(self.js + ROUND_TRIP, opts, timeout=600))

    def events(self, count):
        opts = {"count": count, "trigger": self.spec["trigger"], "statsUrl": self.spec["round_trip"]["statsUrl"]}
        return checked(self.session.execute_async(self.js + EVENTS, opts, timeout=120))

    def close(self):
        self.session.close()
        shutil.rmtree(self.home, ignore_errors=True)


def checked(part):
    if "error" in part:
        raise RuntimeError(part["error"])
    if part.get("malformed_batches"):
        raise RuntimeError(f"{part['malformed_batches']} event batches did not carry the expected events")
    return part


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, max(0, -(-len(sorted_values) * p // 100) - 1))]


def measure(args, measure_js):
    """Both programs run side by side and take turns, block by block, so that whatever else the
    machine is doing weighs on both alike."""
    specs = targets(args)
    running = {}
    try:
        for name, spec in specs.items():
            running[name] = Target(name, spec, measure_js)
        names = list(running)
        # One entry per run: {name: intervals}, {name: [(cpu, handler cpu) per block]}.
        runs = []
        events = {name: [] for name in running}
        per_block = max(1, args.calls // args.blocks)
        for run in range(args.runs):
            intervals = {name: [] for name in running}
            cpu = {name: [] for name in running}
            for block in range(args.blocks):
                for name in names if block % 2 == 0 else reversed(names):
                    rt = running[name].round_trip(per_block, args.warmup)
                    intervals[name] += rt["native"]["intervals_us"]
                    cpu[name].append((rt["native"]["cpu_us_per_call"], rt["native"]["handler_cpu_us_per_call"]))
                print(f"[run {run + 1}/{args.runs}, round trip {block + 1}/{args.blocks}] " + "  ".join(
                    f"{n}: p50 {percentile(sorted(intervals[n][-per_block:]), 50) / 1000:.3f} ms" for n in running),
                    flush=True)
            runs.append((intervals, cpu))
        for run in range(args.event_runs):
            for name in names if run % 2 == 0 else reversed(names):
                events[name].append(running[name].events(args.events))
            print(f"[events {run + 1}/{args.event_runs}] " + "  ".join(
                f"{n}: {events[n][-1]['events_per_s']:.0f}/s" for n in running), flush=True)
        return runs, events
    finally:
        for target in running.values():
            target.close()


def summarise(intervals_us, cpu_per_call, events):
    ms = sorted(v / 1000 for v in intervals_us)
    return {
        "native_cpu_us_per_call": statistics.median(c[0] for c in cpu_per_call),
        "handler_cpu_us_per_call": statistics.median(c[1] for c in cpu_per_call),
        "native_cpu_us_per_event": statistics.median(e["native_cpu_us_per_event"] for e in events),
        "round_trip_calls": len(ms),
        "round_trip_p50_ms": percentile(ms, 50),
        "round_trip_p99_ms": percentile(ms, 99),
        "round_trip_mean_ms": sum(ms) / len(ms),
        "events_per_s": statistics.median(e["events_per_s"] for e in events),
        "event_batches": statistics.median(e["batches"] for e in events),
        "first_event_ms": statistics.median(e["first_event_ms"] for e in events),
        "max_page_gap_ms": statistics.median(e["max_page_gap_ms"] for e in events),
        "worst_page_gap_ms": max(e["max_page_gap_ms"] for e in events),
    }


def table(bare, app):
    rt_ratio = app["round_trip_p50_ms"] / bare["round_trip_p50_ms"]
    stall_limit = max(PAGE_GAP_MAX_MS, bare["worst_page_gap_ms"])
    ev_ratio = app["events_per_s"] / bare["events_per_s"]
    ok = lambda b: "met" if b else "MISSED"  # noqa: E731
    rows = [
        ("round trip p50 (ms)", f"{bare['round_trip_p50_ms']:.3f}", f"{app['round_trip_p50_ms']:.3f}",
         f"{rt_ratio:.2f}x", f"<= {ROUND_TRIP_RATIO_MAX}x: {ok(rt_ratio <= ROUND_TRIP_RATIO_MAX)}"),
        ("round trip p99 (ms)", f"{bare['round_trip_p99_ms']:.3f}", f"{app['round_trip_p99_ms']:.3f}",
         f"{app['round_trip_p99_ms'] / bare['round_trip_p99_ms']:.2f}x",
         f"< {ROUND_TRIP_P99_MAX_MS} ms: {ok(app['round_trip_p99_ms'] < ROUND_TRIP_P99_MAX_MS)}"),
        ("round trip mean (ms)", f"{bare['round_trip_mean_ms']:.3f}", f"{app['round_trip_mean_ms']:.3f}",
         f"{app['round_trip_mean_ms'] / bare['round_trip_mean_ms']:.2f}x", ""),
        ("UI process CPU per call (us)", f"{bare['native_cpu_us_per_call']:.1f}", f"{app['native_cpu_us_per_call']:.1f}",
         f"{app['native_cpu_us_per_call'] / bare['native_cpu_us_per_call']:.2f}x", ""),
        ("  of which in the handler (us)", f"{bare['handler_cpu_us_per_call']:.1f}",
         f"{app['handler_cpu_us_per_call']:.1f}", "", ""),
        ("events/s", f"{bare['events_per_s']:.0f}", f"{app['events_per_s']:.0f}", f"{ev_ratio:.2f}x",
         f">= {EVENTS_RATIO_MIN}x: {ok(ev_ratio >= EVENTS_RATIO_MIN)}"),
        ("UI process CPU per event (us)", f"{bare['native_cpu_us_per_event']:.2f}", f"{app['native_cpu_us_per_event']:.2f}",
         f"{app['native_cpu_us_per_event'] / bare['native_cpu_us_per_event']:.2f}x", ""),
        ("scripts per 20k events", f"{bare['event_batches']:.0f}", f"{app['event_batches']:.0f}", "", ""),
        ("first event after (ms)", f"{bare['first_event_ms']:.0f}", f"{app['first_event_ms']:.0f}", "", ""),
        ("page stall, median / worst (ms)", f"{bare['max_page_gap_ms']:.0f} / {bare['worst_page_gap_ms']:.0f}",
         f"{app['max_page_gap_ms']:.0f} / {app['worst_page_gap_ms']:.0f}", "",
         f"worst <= {stall_limit:.0f} ms: {ok(app['worst_page_gap_ms'] <= stall_limit)}"),
    ]
    head = ("", "bare WebKitGTK", "vek-agent", "ratio", "goal")
    widths = [max(len(r[i]) for r in [head, *rows]) for i in range(5)]
    lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [head, *rows]]
    met = (rt_ratio <= ROUND_TRIP_RATIO_MAX and app["round_trip_p99_ms"] < ROUND_TRIP_P99_MAX_MS
           and ev_ratio >= EVENTS_RATIO_MIN and app["worst_page_gap_ms"] <= stall_limit)
    return "\n".join(lines), met


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bare", required=True)
    p.add_argument("--app", required=True)
    p.add_argument("--command", default="platform_capabilities")
    p.add_argument("--bare-answer-bytes", type=int, default=0,
                   help="the bare handler answers a JSON string of this many bytes instead of nothing "
                        "(platform_capabilities answers 270)")
    p.add_argument("--keep-page", action="store_true",
                   help="measure with the application's start page as it is (it repaints continuously)")
    p.add_argument("--compare", help="another build of vek-agent-bench, measured alongside (e.g. before a change)")
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--blocks", type=int, default=40, help="the calls are made in this many alternating blocks")
    p.add_argument("--runs", type=int, default=1,
                   help="round-trip runs of --calls each; the table shows the quietest (lowest bare p50)")
    p.add_argument("--warmup", type=int, default=20, help="calls before each block")
    p.add_argument("--events", type=int, default=20000)
    p.add_argument("--bytes", type=int, default=200)
    p.add_argument("--batch", type=int, default=100, help="events per script in the bare program")
    p.add_argument("--event-runs", type=int, default=9, help="alternating event runs; the median is kept")
    p.add_argument("--json", help="also write the raw results here")
    args = p.parse_args()
    with open(os.path.join(HERE, "measure.js")) as f:
        measure_js = f.read() + "\n"
    runs, events = measure(args, measure_js)
    per_run = [{name: summarise(intervals[name], cpu[name], events[name]) for name in intervals}
               for intervals, cpu in runs]
    # The machine's load weighs on both programs; the run in which the bare program was fastest is
    # the one the load disturbed least.
    quietest = min(range(len(per_run)), key=lambda i: per_run[i]["bare"]["round_trip_p50_ms"])
    summary = per_run[quietest]
    text, met = table(summary["bare"], summary["app"])
    if len(per_run) > 1:
        text += f"\n\nround trip p50 per run (ms), bare / app / ratio; the table shows run {quietest + 1}:\n"
        text += "\n".join(
            f"  run {i + 1}: {r['bare']['round_trip_p50_ms']:.3f} / {r['app']['round_trip_p50_ms']:.3f} / "
            f"{r['app']['round_trip_p50_ms'] / r['bare']['round_trip_p50_ms']:.2f}x" for i, r in enumerate(per_run))
    if "app-before" in summary:
        before, _ = table(summary["bare"], summary["app-before"])
        text += "\n\nthe --compare build:\n" + before
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"settings": vars(args), "summary": summary, "runs": per_run, "quietest_run": quietest + 1,
                       "events": events, "round_trip_us": [intervals for intervals, _ in runs],
                       "all_goals_met": met}, f)
    print(json.dumps({"summary": summary, "quietest_run": quietest + 1, "all_goals_met": met}, indent=1))
    print()
    print(text)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
