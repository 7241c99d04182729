"""A long conversation and a fast stream in the real window (the development application against
the fake backend and fake model server, under WebKitWebDriver).

- Open: one real turn with ten tool calls and a Markdown answer is made through the interface; the
  rows it wrote (messages, run, tool records, transcript) are copied 1,000 times into new
  conversations of 2,000 messages and 10,000 tool records each, in the database the application
  reads. After a restart each is opened from its route once: the time from the navigation to the
  frame showing its last message is the open time (goal < 1 s).
- Scroll: in the last one opened, the list is scrolled up a view's height per frame until its first
  message's row starts at the top of the view (the list reveals and loads earlier messages as its
  edge comes into view), then down a view's height per frame to the end. Long tasks are the gaps between animation frames above 50 ms (WebKit
  offers no "longtask" entries; checked and said at run time). Goal: none while scrolling down.
- Stream: a turn whose answer is 10,000 numbered deltas (words, a paragraph of 50 each) sent 2,000 a second. The page stamps each
  delta when the bridge hands its bytes over (model_fetch_read answers) and, on every animation
  frame, reads the newest delta the turn shows; lag = frames between a delta's arrival and the first
  frame showing it. The chat store applies streaming updates at most every 60 ms, so a delta may
  wait up to 60 ms before any frame can show it; the render lag counts the frames from the first
  update applied after its arrival (development builds mark each one) to the frame showing it
  (goal: at most one frame).

Run through bench/conversation/run.sh (display, session bus and the fake backend's port lock)."""
import argparse
import bisect
import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from conversation_case import ConversationCase  # noqa: E402
from long_history import app_db, copy_conversation, make_template  # noqa: E402
from test_sign_in_backend import IN_FRAME  # noqa: E402

OPEN_GOAL_MS = 1000
LONG_TASK_MS = 50
# Reveals the page's frame timing: every animation frame's time, kept while `on`.
FRAME_LOG = """
window.__vekFrames = window.__vekFrames || (() => {
  const log = {on: false, times: [], longtask: [], supportsLongtask: false, blocked: []};
  try {
    log.supportsLongtask = PerformanceObserver.supportedEntryTypes.includes('longtask');
    if (log.supportsLongtask) new PerformanceObserver((l) => { for (const e of l.getEntries()) if (log.on) log.longtask.push(e.duration); })
      .observe({type: 'longtask'});
  } catch (e) {}
  const tick = (t) => { if (log.on) log.times.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  // WebKit has no long-task entries: a chain of zero-delay timers (run every 4 ms or so while
  // the page's thread is free) stands in. A stretch above 50 ms between two of them is a
  // stretch in which the thread ran something else (script, style, layout, painting the
  // page's layers) without a break; painting done off that thread does not count.
  let lastTimer = null;
  const timer = () => {
    const now = performance.now();
    if (log.on && lastTimer !== null && now - lastTimer > LONG) log.blocked.push(now - lastTimer);
    lastTimer = log.on ? now : null;
    setTimeout(timer, 0);
  };
  const LONG = 50;
  setTimeout(timer, 0);
  log.start = () => { log.times = []; log.longtask = []; log.blocked = []; lastTimer = null; log.on = true; };
  log.stop = () => {
    log.on = false;
    const gaps = [];
    for (let i = 1; i < log.times.length; i++) gaps.push(log.times[i] - log.times[i - 1]);
    return {frames: log.times.length, gaps, longtask: log.longtask, supportsLongtask: log.supportsLongtask, blocked: log.blocked};
  };
  return log;
})();
"""

OPEN = FRAME_LOG + """
const [id, lastKey, done] = arguments;
const log = window.__vekFrames;
log.start();
const t0 = performance.now();
location.hash = '#/chat/' + id;
const shown = () => {
  const row = document.querySelector(`[data-message-key="${lastKey}"]`);
  return row && row.querySelector('[data-testid=assistant-turn]') && row.getBoundingClientRect().height > 0;
};
const check = () => {
  if (shown()) { requestAnimationFrame(() => done({ms: performance.now() - t0, ...log.stop()})); return; }
  if (performance.now() - t0 > 30000) { done({error: 'the last message never showed', ...log.stop()}); return; }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

SCROLL = FRAME_LOG + """
const [firstKey, split, done] = arguments;
const log = window.__vekFrames;
const scroller = document.querySelector('[data-testid=message-scroller]');
const t0 = performance.now();
const out = {};
// With `split`, each step of the way down also notes where its frame went: script from the
// frame's first scroll event to its animation frame (the list's render and commit of new rows),
// the style and layout still pending then (forced at once; the frame would do it a moment
// later), and the rows that entered the page.
const parts = {script: [], layout: [], rows: []};
let scrolledAt = null, entered = 0;
const onScroll = () => { if (scrolledAt === null) scrolledAt = performance.now(); };
const rowsIn = new MutationObserver((records) => {
  for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && n.matches('[data-message-key]')) entered++;
});
log.start();
// The first message's row starts at the top of the view, nothing earlier left to show.
const atTop = () => {
  const first = document.querySelector(`[data-message-key="${firstKey}"]`);
  return !document.querySelector('[data-testid=earlier-row]') && !!first && first.getBoundingClientRect().top >= scroller.getBoundingClientRect().top - 1;
};
let upFrames = 0;
const up = () => {
  // A view's height up per frame, as a fast wheel does: each time the top is reached the edge
  // row comes into view and reveals or loads earlier messages above the rows in view.
  if (atTop()) {
    out.up = {ms: performance.now() - t0, steps: upFrames, ...log.stop()};
    if (split) { window.addEventListener('scroll', onScroll, true); rowsIn.observe(scroller, {childList: true, subtree: true}); }
    log.start(); out.t1 = performance.now(); requestAnimationFrame(down); return;
  }
  if (performance.now() - t0 > 300000) { done({error: 'the first message never showed', height: scroller.scrollHeight, ...log.stop()}); return; }
  scroller.dispatchEvent(new WheelEvent('wheel', {deltaY: -scroller.clientHeight}));
  scroller.scrollTop = Math.max(0, scroller.scrollTop - scroller.clientHeight);
  upFrames++;
  requestAnimationFrame(up);
};
let downFrames = 0;
const down = () => {
  if (split && downFrames > 0) {
    const now = performance.now();
    document.body.offsetHeight;
    parts.script.push(scrolledAt === null ? 0 : now - scrolledAt);
    parts.layout.push(performance.now() - now);
    parts.rows.push(entered);
    scrolledAt = null; entered = 0;
  }
  const bottom = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 1;
  if (bottom) {
    window.removeEventListener('scroll', onScroll, true); rowsIn.disconnect();
    out.down = {ms: performance.now() - out.t1, steps: downFrames, height: scroller.scrollHeight, ...log.stop()};
    if (split) out.down.parts = parts;
    done(out); return;
  }
  if (performance.now() - out.t1 > 300000) { done({error: 'the bottom was never reached', ...log.stop()}); return; }
  scroller.dispatchEvent(new WheelEvent('wheel', {deltaY: scroller.clientHeight}));
  scroller.scrollTop += scroller.clientHeight;
  downFrames++;
  requestAnimationFrame(down);
};
requestAnimationFrame(up);
"""

# Installed before the streamed turn is sent: arrival stamps from the bridge's answers and, per
# frame, the newest delta the last assistant turn shows.
STREAM_PROBE = FRAME_LOG + """
const probe = window.__vekStream = {arrivals: [], frames: [], carry: '', on: true};
// The chat store marks each update it applies (development builds, while this is set).
performance.clearMarks('vek:chat-update-applied');
window.__vekMarkApplied = true;
const decoder = new TextDecoder();
const realFetch = window.fetch;
window.fetch = async function (input, init) {
  const response = await realFetch.apply(this, arguments);
  const url = typeof input === 'string' ? input : input.url;
  if (probe.on && url.includes('model_fetch_read')) {
    response.clone().arrayBuffer().then((buffer) => {
      const at = performance.now();
      const text = probe.carry + decoder.decode(buffer);
      for (const m of text.matchAll(/w(\\d{6})/g)) {
        const i = Number(m[1]);
        if (probe.arrivals[i] === undefined) probe.arrivals[i] = at;
      }
      probe.carry = text.slice(-8);
    });
  }
  return response;
};
const newestShown = () => {
  const turns = document.querySelectorAll('[data-testid=assistant-turn]');
  const turn = turns[turns.length - 1];
  if (!turn) return -1;
  const walker = document.createTreeWalker(turn, NodeFilter.SHOW_TEXT);
  let node = walker.lastChild();
  for (let n = 0; node && n < 50; n++, node = walker.previousNode()) {
    const all = [...node.data.matchAll(/w(\\d{6})/g)];
    if (all.length) return Number(all[all.length - 1][1]);
  }
  return -1;
};
const frame = (t) => {
  if (!probe.on) return;
  probe.frames.push([t, newestShown()]);
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

STREAM_RESULT = """
const probe = window.__vekStream;
probe.on = false;
window.__vekStream = null;
window.__vekMarkApplied = false;
const applied = performance.getEntriesByName('vek:chat-update-applied').map((e) => e.startTime);
performance.clearMarks('vek:chat-update-applied');
return {arrivals: probe.arrivals, frames: probe.frames, applied};
"""


class Bench(ConversationCase):
    """The end-to-end suites' set-up (fake backend, private bus and keyring, signed-in HOME), used
    outside a test run."""

    def runTest(self):  # a TestCase needs one; the bench drives the steps itself
        pass


def gaps_summary(part):
    gaps = part["gaps"]
    return {"ms": round(part["ms"], 1), "frames": part["frames"], "max_gap_ms": round(max(gaps, default=0), 1),
            "gaps_over_50ms": sum(1 for g in gaps if g > LONG_TASK_MS),
            "p99_gap_ms": round(sorted(gaps)[int(0.99 * (len(gaps) - 1))], 1) if gaps else 0,
            "longtasks": len(part["longtask"]) if part["supportsLongtask"] else None,
            "thread_busy_over_50ms": len(part["blocked"]),
            "longest_busy_ms": round(max(part["blocked"], default=0), 1)}


def frame_split(down):
    """Medians of the parts of the gaps between frames on the way down, over all gaps and by the
    number of rows laid out in the gap, with how many of those gaps were long. A gap holds the
    layout and painting of the step before it (the rows that step brought into the page) and the
    script of its own step's scroll; the rest is painting, compositing and handing the frame over."""
    parts, gaps = down["parts"], down["gaps"]
    frames = [{"gap": gaps[i], "script": parts["script"][i], "layout": parts["layout"][i - 1], "rows": parts["rows"][i - 1]}
              for i in range(1, min(len(gaps), len(parts["script"])))]

    def medians(group):
        return {"frames": len(group), "long": sum(1 for f in group if f["gap"] > LONG_TASK_MS),
                "gap_ms": round(statistics.median(f["gap"] for f in group), 1),
                "script_ms": round(statistics.median(f["script"] for f in group), 1),
                "layout_ms": round(statistics.median(f["layout"] for f in group), 1),
                "rest_ms": round(statistics.median(f["gap"] - f["script"] - f["layout"] for f in group), 1)}
    out = {"all": medians(frames)} if frames else {}
    long = [f for f in frames if f["gap"] > LONG_TASK_MS]
    if long:
        out["long_gaps"] = medians(long)
    for n in sorted({f["rows"] for f in frames}):
        out[f"{n}_rows"] = medians([f for f in frames if f["rows"] == n])
    return out


def stream_lag(arrivals, frames):
    """Per delta: the frames that began after it arrived and before the first frame showing it,
    and the time from arrival to that frame."""
    lags, ms = [], []
    j = 0
    first_frame_after = 0
    for i, at in enumerate(arrivals):
        if at is None:
            continue
        while first_frame_after < len(frames) and frames[first_frame_after][0] <= at:
            first_frame_after += 1
        j = max(j, first_frame_after)
        while j < len(frames) and frames[j][1] < i:
            j += 1
        if j >= len(frames):
            break
        lags.append(j - first_frame_after)
        ms.append(frames[j][0] - at)
    return lags, ms


def render_lag(arrivals, applied, frames):
    """Per delta: the frames that began after the chat store applied the first update following its
    arrival and before the first frame showing it. The store applies streaming updates at most
    every 60 ms, so this is the lag the rendering adds to that wait."""
    lags = []
    a = 0
    j = 0
    times = [f[0] for f in frames]
    for i, at in enumerate(arrivals):
        if at is None:
            continue
        while a < len(applied) and applied[a] < at:
            a += 1
        if a >= len(applied):
            break
        while j < len(frames) and frames[j][1] < i:
            j += 1
        if j >= len(frames):
            break
        # Frames that began after the update was applied, up to the one showing the delta.
        lags.append(max(0, j - bisect.bisect_right(times, applied[a], 0, j + 1)))
    return lags


def run_stream(b, count, per_second):
    b.session.execute(STREAM_PROBE)
    b.script({"deltas": {"count": count, "size": 8, "numbered": True, "perSecond": per_second}})
    b.send("stream a long answer")
    seconds = count / per_second
    b.session.wait_until(f"return (window.__vekStream.arrivals.length >= {count})", seconds * 3 + 30)
    # Until the last delta shows, or a few seconds past it.
    b.session.wait_until(f"const f = window.__vekStream.frames; return f.length && f[f.length - 1][1] >= {count - 1}", 15)
    data = b.session.execute(STREAM_RESULT)
    arrivals, frames, applied = data["arrivals"], data["frames"], data.get("applied") or []
    got = [a for a in arrivals if a is not None]
    lags, ms = stream_lag(arrivals, frames)
    after_apply = render_lag(arrivals, applied, frames)
    frame_gaps = [frames[i][0] - frames[i - 1][0] for i in range(1, len(frames))
                  if got and got[0] <= frames[i][0] <= got[-1] + 100]
    span = (got[-1] - got[0]) / 1000 if len(got) > 1 else 0
    return {
        "deltas_sent": count, "deltas_arrived": len(got), "deltas_measured": len(lags),
        "arrival_rate_per_s": round(len(got) / span) if span else None,
        "frames": len(frames),
        "frame_interval_median_ms": round(statistics.median(frame_gaps), 1) if frame_gaps else None,
        "max_frame_gap_ms": round(max(frame_gaps, default=0), 1),
        "lag_frames": {"0": sum(1 for x in lags if x == 0), "1": sum(1 for x in lags if x == 1),
                       "2+": sum(1 for x in lags if x >= 2), "max": max(lags, default=None)},
        "lag_frames_p50": sorted(lags)[len(lags) // 2] if lags else None,
        "lag_frames_p99": sorted(lags)[int(0.99 * (len(lags) - 1))] if lags else None,
        "lag_ms_p50": round(statistics.median(ms), 1) if ms else None,
        "lag_ms_p99": round(sorted(ms)[int(0.99 * (len(ms) - 1))], 1) if ms else None,
        "lag_ms_max": round(max(ms), 1) if ms else None,
        "updates_applied": len(applied),
        "render_lag_frames": {"0": sum(1 for x in after_apply if x == 0), "1": sum(1 for x in after_apply if x == 1),
                              "2+": sum(1 for x in after_apply if x >= 2), "max": max(after_apply, default=None)},
        "render_lag_frames_p99": sorted(after_apply)[int(0.99 * (len(after_apply) - 1))] if after_apply else None,
    }


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--app", required=True, help="the development build (vek-agent-dev)")
    p.add_argument("--pairs", type=int, default=1000, help="turns per long conversation (two messages each)")
    p.add_argument("--opens", type=int, default=5, help="long conversations, each opened once")
    p.add_argument("--deltas", type=int, default=10000)
    p.add_argument("--rate", type=float, default=2000, help="deltas per second")
    p.add_argument("--streams", type=int, default=3)
    p.add_argument("--skip", default="", help="comma-separated parts to leave out: open, scroll, stream")
    p.add_argument("--frame-split", action="store_true",
                   help="break the scroll down's frames into script, layout and the rest, by rows entering")
    p.add_argument("--json", help="also write the results here")
    p.add_argument("--keep-db", help="copy the seeded database here (to look into it afterwards)")
    args = p.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    ConversationCase.app = args.app
    Bench.app = args.app
    Bench.setUpClass()
    b = Bench()
    result = {"load": []}
    try:
        if not {"open", "scroll"} <= skip:
            template = make_template(b)
            b.quit_app()
            t = time.time()
            made, counts = copy_conversation(b.home, template, args.opens, args.pairs)
            result["seeded"] = {"conversations": len(made), "messages": counts[0], "tool_records": counts[1],
                                "seconds": round(time.time() - t, 1),
                                "db_mib": round(os.path.getsize(app_db(b.home)) / 2**20, 1)}
            print(f"seeded {result['seeded']}", flush=True)
            if args.keep_db:
                shutil.copyfile(app_db(b.home), args.keep_db)
            b.start_app()
            b.session.cmd("POST", "/timeouts", {"script": 600_000})
            assert b.session.wait_until(IN_FRAME, timeout=30), "no frame after the restart"
            b.session.execute("location.hash = '#/chat'")
            time.sleep(2)  # start-up work settles
            opens = []
            for cid, _first, last in made:
                r = b.session.execute_async(OPEN, cid, last, timeout=60)
                if "error" in r:
                    raise RuntimeError(f"{cid}: {r['error']}")
                opens.append(gaps_summary(r))
                result["load"].append(os.getloadavg()[0])
                print(f"open {cid}: {opens[-1]}", flush=True)
                time.sleep(1)
            result["open"] = opens
            result["open_median_ms"] = statistics.median(o["ms"] for o in opens)
            if "scroll" not in skip:
                time.sleep(2)
                r = b.session.execute_async(SCROLL, made[-1][1], args.frame_split, timeout=600)
                if "error" in r:
                    raise RuntimeError(f"scroll: {r['error']}")
                result["scroll_up"] = dict(gaps_summary(r["up"]), steps=r["up"]["steps"])
                result["scroll_down"] = dict(gaps_summary(r["down"]), steps=r["down"]["steps"], height_px=r["down"]["height"])
                if args.frame_split:
                    result["scroll_down"]["split"] = frame_split(r["down"])
                result["load"].append(os.getloadavg()[0])
                print(f"scroll up: {result['scroll_up']}\nscroll down: {result['scroll_down']}", flush=True)
        if "stream" not in skip:
            streams = []
            for _ in range(args.streams):
                b.sign_in_and_pick_model()
                streams.append(run_stream(b, args.deltas, args.rate))
                result["load"].append(os.getloadavg()[0])
                print(f"stream: {streams[-1]}", flush=True)
            result["stream"] = streams
    finally:
        Bench.tearDownClass()
    met = []
    if "open" in result:
        met.append(result["open_median_ms"] < OPEN_GOAL_MS)
    if "scroll_down" in result:
        met.append(result["scroll_down"]["gaps_over_50ms"] == 0)
    if "stream" in result:
        # The store applies streaming updates at most every 60 ms; the goal is the lag the
        # rendering adds to that wait.
        met.append(statistics.median(s["render_lag_frames_p99"] for s in result["stream"]) <= 1)
    result["all_goals_met"] = all(met)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))
    return 0 if all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
