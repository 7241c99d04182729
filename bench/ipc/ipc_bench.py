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
# The page counts as stalled when its 1 ms timer stops for longer than this during delivery.
PAGE_GAP_MAX_MS = 100.0

ROUND_TRIP = """const [opts, done] = arguments;
window.__VEK_BENCH__.roundTrip({...opts, headers: {'Content-Type': 'application/json',
    'x-vek-invoke-key': window.__VEK_IPC__ ? window.__VEK_IPC__.key : 'bench'}})
  .then(done, e => done({error: String(e)}));"""

EVENTS = """const [opts, done] = arguments;
const headers = {'Content-Type': 'application/json',
    'x-vek-invoke-key': window.__VEK_IPC__ ? window.__VEK_IPC__.key : 'bench'};
window.__VEK_BENCH__.events({count: opts.count,
    trigger: () => fetch(opts.trigger, {method: 'POST', body: '{}', headers})})
  .then(done, e => done({error: String(e)}));"""


def targets(args):
    emit_query = f"count={args.events}&bytes={args.bytes}"
    return {
        "bare": {
            "binary": args.bare, "ready": "return !!window.__BARE_READY__",
            "round_trip": {"url": "rt://localhost/ping", "body": "{}", "statsUrl": "rt://localhost/stats"},
            "trigger": f"rt://localhost/emit?{emit_query}&batch={args.batch}",
        },
        "app": {
            "binary": args.app, "ready": "return !!window.__VEK_AGENT_BOOTED__",
            "round_trip": {"url": f"ipc://localhost/{args.command}", "body": "{}",
                           "statsUrl": "ipc://localhost/__bench_stats"},
            "trigger": f"ipc://localhost/__bench_emit?{emit_query}",
        },
    }


def measure(target, args, measure_js):
    home = tempfile.mkdtemp(prefix="vek-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"))
    session = Session(target["binary"], (), env=env)
    try:
        if not session.wait_until(target["ready"], timeout=60):
            raise RuntimeError(f"{target['binary']}: page did not become ready")
        opts = dict(target["round_trip"], calls=args.calls, warmup=args.warmup)
        round_trip = session.execute_async(measure_js + ROUND_TRIP, opts, timeout=600)
        events = [session.execute_async(measure_js + EVENTS, {"count": args.events, "trigger": target["trigger"]},
                                        timeout=120) for _ in range(args.event_runs)]
        return {"round_trip": round_trip, "events": events}
    finally:
        session.close()
        shutil.rmtree(home, ignore_errors=True)


def check(result):
    for part in [result["round_trip"], *result["events"]]:
        if "error" in part:
            raise RuntimeError(part["error"])
        if part.get("malformed_batches"):
            raise RuntimeError(f"{part['malformed_batches']} event batches did not carry the expected events")


def summarise(runs):
    rts = [r["round_trip"]["native"] for r in runs]
    evs = [e for r in runs for e in r["events"]]
    return {
        "round_trip_p50_ms": statistics.median(r["p50_ms"] for r in rts),
        "round_trip_p99_ms": statistics.median(r["p99_ms"] for r in rts),
        "round_trip_mean_ms": statistics.median(r["mean_ms"] for r in rts),
        "events_per_s": statistics.median(e["events_per_s"] for e in evs),
        "event_batches": statistics.median(e["batches"] for e in evs),
        "max_page_gap_ms": max(e["max_page_gap_ms"] for e in evs),
    }


def table(bare, app):
    rt_ratio = app["round_trip_p50_ms"] / bare["round_trip_p50_ms"]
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
        ("events/s", f"{bare['events_per_s']:.0f}", f"{app['events_per_s']:.0f}", f"{ev_ratio:.2f}x",
         f">= {EVENTS_RATIO_MIN}x: {ok(ev_ratio >= EVENTS_RATIO_MIN)}"),
        ("evaluate_javascript calls", f"{bare['event_batches']:.0f}", f"{app['event_batches']:.0f}", "", ""),
        ("max page stall (ms)", f"{bare['max_page_gap_ms']:.0f}", f"{app['max_page_gap_ms']:.0f}", "",
         f"<= {PAGE_GAP_MAX_MS:.0f} ms: {ok(app['max_page_gap_ms'] <= PAGE_GAP_MAX_MS)}"),
    ]
    head = ("", "bare WebKitGTK", "vek-agent", "ratio", "goal")
    widths = [max(len(r[i]) for r in [head, *rows]) for i in range(5)]
    lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [head, *rows]]
    met = (rt_ratio <= ROUND_TRIP_RATIO_MAX and app["round_trip_p99_ms"] < ROUND_TRIP_P99_MAX_MS
           and ev_ratio >= EVENTS_RATIO_MIN and app["max_page_gap_ms"] <= PAGE_GAP_MAX_MS)
    return "\n".join(lines), met


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bare", required=True)
    p.add_argument("--app", required=True)
    p.add_argument("--command", default="platform_capabilities")
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--warmup", type=int, default=500)
    p.add_argument("--events", type=int, default=20000)
    p.add_argument("--bytes", type=int, default=200)
    p.add_argument("--batch", type=int, default=100)
    p.add_argument("--rounds", type=int, default=3, help="alternating bare/app sessions; medians are kept")
    p.add_argument("--event-runs", type=int, default=3, help="event runs per session")
    p.add_argument("--json", help="also write the raw results here")
    args = p.parse_args()
    with open(os.path.join(HERE, "measure.js")) as f:
        measure_js = f.read() + "\n"
    runs = {"bare": [], "app": []}
    for n in range(args.rounds):
        for name, target in targets(args).items():
            result = measure(target, args, measure_js)
            check(result)
            runs[name].append(result)
            rt = result["round_trip"]["native"]
            eps = [round(e["events_per_s"]) for e in result["events"]]
            print(f"[round {n + 1}/{args.rounds}] {name}: round trip p50 {rt['p50_ms']:.3f} ms "
                  f"p99 {rt['p99_ms']:.3f} ms; events/s {eps}", flush=True)
    summary = {name: summarise(r) for name, r in runs.items()}
    text, met = table(summary["bare"], summary["app"])
    doc = {"settings": vars(args), "summary": summary, "runs": runs, "all_goals_met": met}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(doc, f, indent=1)
    print(json.dumps({"summary": summary, "all_goals_met": met}, indent=1))
    print()
    print(text)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
