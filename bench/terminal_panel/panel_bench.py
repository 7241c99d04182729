"""Terminal panel throughput in the real window, against a bare PTY reader on the same output.

A file of mixed text, SGR colours (16, 256 and RGB) and UTF-8 is sent with `cat` through a user
terminal opened from the Terminal tab, and through a bare reader (Python's pty.fork and a loop of
64 KiB reads that only drains the master), taking turns in each round so that the machine's load
weighs on both alike. The panel's time runs in the page from the `pty_write` of the command to the
animation frame after the widget has taken the title the shell sets once `cat` has ended (the
widget takes output in order, so every byte before the title is in); it covers the native
terminal, the batched "pty-data" events, their decoding and the widget's parsing and drawing. The page also counts the bytes the events carried and the bytes the native side skipped
under pressure (those never reach the widget; they are let go by design, as a terminal that cannot
keep up shows the latest output).

Run through bench/terminal_panel/run.sh (a display, session bus and loopback network of its own)."""
import argparse
import json
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
from conversation_case import ConversationCase  # noqa: E402
from test_sign_in_backend import IN_FRAME  # noqa: E402

MEASURE = """
const [runId, command, mark, limitMs, done] = arguments;
const rows = () => [...document.querySelectorAll('[data-terminal-view]')].filter(v => v.offsetParent)
  .map(v => v.querySelector('.xterm-rows')?.innerText || '').join('\\n');
const deliver = window.__VEK_EVENTS__;
let bytes = 0, skipped = 0, events = 0, lastEvent = 0, t0 = 0;
window.__VEK_EVENTS__ = (batch) => {
  for (const e of batch) if (e.event === 'pty-data' && e.payload.runId === runId) {
    events++; skipped += e.payload.skipped || 0; bytes += Math.floor((e.payload.data || '').length * 3 / 4);
    lastEvent = performance.now() - t0;
  }
  return deliver(batch);
};
const b64 = btoa(unescape(encodeURIComponent(command)));
t0 = performance.now();
let wrote = null;
fetch('ipc://localhost/pty_write', {method: 'POST', body: JSON.stringify({runId, data: b64}),
  headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
  .then(async (r) => { wrote = r.status + ' ' + await r.text(); }, (e) => { wrote = String(e); });
const view = document.querySelector(`[data-terminal-view="${runId}"]`);
const tick = () => {
  if (view.getAttribute('data-terminal-title') === mark) {
    window.__VEK_EVENTS__ = deliver;
    done({ms: performance.now() - t0, bytes, skipped, events, lastEventMs: lastEvent});
  } else if (performance.now() - t0 > limitMs) {
    window.__VEK_EVENTS__ = deliver;
    done({error: 'timed out', bytes, skipped, events, wrote, rows: rows().slice(-400)});
  } else requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def make_output(path, megabytes):
    """Mixed text, colours and UTF-8, in lines of up to 100 columns."""
    rnd = random.Random(7)
    words = ["alpha", "beta", "γάμμα", "дельта", "εψιλον", "日本語", "emoji😀", "naïve", "zeta", "tab\tbed"]
    with open(path, "w", encoding="utf-8") as f:
        size = 0
        while size < megabytes * 1_000_000:
            parts = []
            for _ in range(rnd.randint(4, 12)):
                w = rnd.choice(words)
                r = rnd.random()
                if r < 0.2:
                    w = f"\x1b[{rnd.randint(31, 37)}m{w}\x1b[0m"
                elif r < 0.3:
                    w = f"\x1b[38;5;{rnd.randint(0, 255)}m{w}\x1b[0m"
                elif r < 0.35:
                    w = f"\x1b[38;2;{rnd.randint(0, 255)};{rnd.randint(0, 255)};{rnd.randint(0, 255)}m{w}\x1b[0m"
                parts.append(w)
            line = " ".join(parts) + "\n"
            f.write(line)
            size += len(line.encode())
    return os.path.getsize(path)


def bare_reader(path):
    """Seconds for `cat` through a bare pseudo-terminal drained by a read loop."""
    import pty
    t0 = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("cat", ["cat", path])
    while True:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)
    os.close(fd)
    return time.perf_counter() - t0


class Bench(ConversationCase):
    def runTest(self):
        pass


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--app", required=True, help="the development build (vek-agent-dev)")
    p.add_argument("--megabytes", type=float, default=50)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--json", help="also write the results here")
    p.add_argument("--limit-s", type=int, default=600, help="seconds one round may take")
    args = p.parse_args()
    ConversationCase.app = args.app
    Bench.app = args.app
    Bench.setUpClass()
    b = Bench()
    try:
        data = os.path.join(b.home, "bench-output.txt")
        size = make_output(data, args.megabytes)
        b.sign_in_and_pick_model()
        b.session.cmd("POST", "/timeouts", {"script": 900_000})
        b.session.execute("location.hash = '#/chat/new?panel=terminal'")
        assert b.session.wait_until("return !!document.querySelector('[data-pane-view=terminal]')", 30), "no terminal panel"
        b.session.execute("document.querySelector('[data-action=new-terminal]').click()")
        assert b.session.wait_until("return !!document.querySelector('[data-terminal-view] .xterm-screen')", 30), "no terminal"
        run_id = b.session.execute("return document.querySelector('[data-terminal-tab]').dataset.terminalTab")
        time.sleep(2)  # the shell's start-up settles
        rounds = []
        for n in range(args.rounds):
            bare = bare_reader(data)
            mark = f"BENCH-{n}-DONE"
            # The shell sets the terminal's title to the mark once `cat` has ended.
            command = f"cat {data}; printf '\\033]0;%s\\007' {mark}\r"
            r = b.session.execute_async(MEASURE, run_id, command, mark, args.limit_s * 1000, timeout=args.limit_s + 60)
            if "error" in r:
                raise RuntimeError(f"round {n}: {r}")
            panel_s = r["ms"] / 1000
            row = {"bare_mb_s": round(size / 1e6 / bare, 1), "panel_mb_s": round(size / 1e6 / panel_s, 1),
                   "ratio": round(bare / panel_s, 2), "event_mb": round(r["bytes"] / 1e6, 1),
                   "skipped_mb": round(r["skipped"] / 1e6, 1), "events": r["events"], "last_event_s": round(r["lastEventMs"] / 1000, 2), "load": round(os.getloadavg()[0], 1)}
            rounds.append(row)
            print(f"round {n}: {row}", flush=True)
            b.session.execute("document.querySelector('[data-action=clear-terminal]')?.click()")
            time.sleep(1)
        result = {"megabytes": round(size / 1e6, 1), "rounds": rounds,
                  "median_ratio": statistics.median(r["ratio"] for r in rounds),
                  "median_panel_mb_s": statistics.median(r["panel_mb_s"] for r in rounds),
                  "median_bare_mb_s": statistics.median(r["bare_mb_s"] for r in rounds)}
        print(json.dumps(result, indent=2))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(result, f, indent=2)
    finally:
        Bench.tearDownClass()


if __name__ == "__main__":
    main()
