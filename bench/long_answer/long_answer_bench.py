#!/usr/bin/env python3
"""Long answers in the real engine: the conversation screen with one long answer (a 20,000-line
code block, or a 2.9 MB report of prose, lists, tables and code), its body the application's
Markdown body, served from a built bench page on the loopback interface and shown by WebKitGTK's
MiniBrowser through WebKitWebDriver. For each case the page's frame probe gives the gaps between
animation frames (a gap is a task that held the page thread), and for opens the time until the
answer's last sentence is in view. With --engine chromium the same page runs in headless
Chromium (DevTools on a loopback port), which also reports long tasks ("longtask" entries, tasks
over 50 ms); WebKitGTK 2.50 has none, so there the frame gaps stand for them.
Usage: long_answer_bench.py <site-dir> [--runs N] [--json FILE] [--engine webkit|chromium]"""
import argparse
import functools
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/e2e"))
from webdriver import Session  # noqa: E402
from devtools import Chromium  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CASES = [("code", "stream"), ("mixed", "stream"), ("code", "open"), ("mixed", "open")]
LONG_TASK_MS = 100
# After the end shows (opens) or the stream finishes, frames are watched this much longer.
SETTLE_S = 3
LIMIT_S = 180

PROBE = "window.__bench ? {gaps: window.__bench.gaps, longTasks: window.__bench.longTasks, endShownAt: window.__bench.endShownAt, streamDoneAt: window.__bench.streamDoneAt, updates: window.__bench.updates, bodyMs: window.__bench.bodyMs} : null"
READ = "return " + PROBE


def summary(kind, mode, probe):
    # The first gap runs from the probe's start to the first frame: it holds the first render.
    gaps = probe["gaps"]
    ordered = sorted(gaps)
    return {
        "case": f"{kind} {mode}",
        "frames": len(gaps),
        "longest_gap_ms": round(max(gaps), 1) if gaps else None,
        "gaps_over_100ms": sum(1 for g in gaps if g > LONG_TASK_MS),
        "time_in_gaps_over_100ms": round(sum(g for g in gaps if g > LONG_TASK_MS)),
        "p99_gap_ms": round(ordered[int(0.99 * (len(ordered) - 1))], 1) if gaps else None,
        "end_shown_ms": round(probe["endShownAt"]) if probe["endShownAt"] is not None else None,
        "stream_done_ms": round(probe["streamDoneAt"]) if probe["streamDoneAt"] is not None else None,
        "long_tasks": len([t for t in probe["longTasks"] if t > LONG_TASK_MS]) if probe.get("longTasks") is not None else None,
        "longest_task_ms": round(max(probe["longTasks"]), 1) if probe.get("longTasks") else None,
        "updates": probe["updates"],
        "body_ms_p50": round(sorted(probe["bodyMs"])[len(probe["bodyMs"]) // 2], 1) if probe["bodyMs"] else None,
        "body_ms_max": round(max(probe["bodyMs"]), 1) if probe["bodyMs"] else None,
    }


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WebKitPage:
    def __init__(self):
        self.session = Session(MINIBROWSER)
        self.session.cmd("POST", "/window/rect", {"width": 1280, "height": 860})

    def open(self, url):
        self.session.cmd("POST", "/url", {"url": url}, timeout=LIMIT_S)

    def read(self):
        # A frozen page answers late: wait for it rather than fail.
        return self.session.cmd("POST", "/execute/sync", {"script": READ, "args": []}, timeout=LIMIT_S)

    def close(self):
        self.session.close()


class ChromiumPage:
    def __init__(self):
        self.browser = Chromium(1280, 860)

    def open(self, url):
        self.browser.call("Page.navigate", {"url": url}, timeout=LIMIT_S)

    def read(self):
        return self.browser.evaluate(PROBE, timeout=LIMIT_S)

    def close(self):
        self.browser.close()


def run_case(page, origin, kind, mode, dark, query=""):
    page.open(f"{origin}/index.html?kind={kind}&mode={mode}&dark={1 if dark else 0}&{query}")
    deadline = time.time() + LIMIT_S
    while time.time() < deadline:
        probe = page.read()
        finished = probe and (probe["streamDoneAt"] if mode == "stream" else probe["endShownAt"]) is not None
        if finished:
            break
        time.sleep(0.5)
    time.sleep(SETTLE_S)
    probe = page.read()
    if mode == "stream" and probe["endShownAt"] is None:
        probe["endShownAt"] = None
    return summary(kind, mode, probe)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--json")
    parser.add_argument("--only", help="comma-separated cases, e.g. 'code open,mixed stream'")
    parser.add_argument("--query", default="", help="extra page parameters, e.g. 'lang=text'")
    parser.add_argument("--engine", choices=("webkit", "chromium"), default="webkit")
    args = parser.parse_args()
    cases = CASES
    if args.only:
        wanted = {c.strip() for c in args.only.split(",")}
        cases = [c for c in CASES if f"{c[0]} {c[1]}" in wanted]
    handler = functools.partial(QuietHandler, directory=args.site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    page = ChromiumPage() if args.engine == "chromium" else WebKitPage()
    results = []
    try:
        for run in range(args.runs):
            for kind, mode in cases:
                r = run_case(page, origin, kind, mode, dark=False, query=args.query)
                r["run"] = run + 1
                results.append(r)
                print(json.dumps(r), flush=True)
    finally:
        page.close()
        server.shutdown()
    print()
    print("| case | run | end shown (ms) | longest gap (ms) | gaps > 100 ms | time in them (ms) | p99 gap (ms) | frames | long tasks > 100 ms / longest (ms) | body render p50 / max (ms) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in results:
        print(f"| {r['case']} | {r['run']} | {r['end_shown_ms']} | {r['longest_gap_ms']} | {r['gaps_over_100ms']} | {r['time_in_gaps_over_100ms']} | {r['p99_gap_ms']} | {r['frames']} | {r['long_tasks']} / {r['longest_task_ms']} | {r['body_ms_p50']} / {r['body_ms_max']} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
