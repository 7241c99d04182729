#!/usr/bin/env python3
"""Edit-to-diagnostics: how long `lsp_diagnostics` takes after a file changed, against how long
the language server itself takes, seen on the wire, from receiving the new version to publishing
its diagnostics. Runs clangd (C) and pyright (Python) behind wire_tap.py, through the real
command table in one `vekctl run` process.
  bench/lsp/edit_to_diagnostics.py [rounds]     (needs build/vekctl and tests/fixtures/lsp)"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
VEKCTL = os.environ.get("VEKCTL", os.path.join(REPO, "build", "vekctl"))
PYRIGHT = os.path.join(REPO, "tests/fixtures/lsp/node_modules/.bin/pyright-langserver")
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 20

LANGUAGES = [
    ("clangd", "main.c", ["clangd", "--log=error"], {".c": "c"},
     "int f(void) { return %d; }\nint g(void) { return f() + missing_%d; }\n",
     "int f(void) { return %d; }\nint g(void) { return f() + %d; }\n"),
    ("pyright", "main.py", [PYRIGHT, "--stdio"], {".py": "python"},
     "def f() -> int:\n    return %d\n\ny: str = f() + %d\n",
     "def f() -> int:\n    return %d\n\ny: int = f() + %d\n"),
]


def main():
    home = tempfile.mkdtemp(prefix="vek-lsp-bench-home-")
    ws = tempfile.mkdtemp(prefix="vek-lsp-bench-ws-")
    wire = os.path.join(home, "wire.jsonl")
    servers = {}
    for name, _, command, exts, _, _ in LANGUAGES:
        servers[name] = {"command": sys.executable, "args": [os.path.join(HERE, "wire_tap.py"), wire] + command, "extensions": exts}
    os.makedirs(os.path.join(home, ".vek-agent"))
    with open(os.path.join(home, ".vek-agent", "lsp.json"), "w") as f:
        json.dump(servers, f)
    open(os.path.join(ws, "pyproject.toml"), "w").close()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME="", XDG_CONFIG_HOME="")
    ctl = subprocess.Popen([VEKCTL, "run", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def diagnostics(file):
        line = json.dumps({"call": "lsp_diagnostics", "args": {"workspace": ws, "filePath": file}})
        start = time.monotonic()
        ctl.stdin.write(line + "\n")
        ctl.stdin.flush()
        answer = json.loads(ctl.stdout.readline())
        return start, time.monotonic(), answer

    def wire_events():
        with open(wire) as f:
            return [json.loads(l) for l in f]

    results = {}
    for name, file, _, _, broken, fixed in LANGUAGES:
        path = os.path.join(ws, file)
        with open(path, "w") as f:
            f.write(fixed % (0, 0))
        diagnostics(file)  # start and warm the server
        totals, server_times = [], []
        for i in range(1, ROUNDS + 1):
            with open(path, "w") as f:
                f.write((broken if i % 2 else fixed) % (i, i))
            start, end, answer = diagnostics(file)
            ok = answer.get("ok", {})
            want = 1 if i % 2 else 0
            if ok.get("count") != want or ok.get("stale") or ok.get("timedOut"):
                print("%s round %d: unexpected answer %s" % (name, i, json.dumps(answer)), file=sys.stderr)
            events = [e for e in wire_events() if e["t"] >= start and e["uri"].endswith("/" + file)]
            sent = next((e for e in events if e["dir"] == "sent"), None)
            published = [e for e in events if e["dir"] == "published" and sent and e["t"] >= sent["t"] and e["count"] == want]
            totals.append((end - start) * 1000)
            if sent and published:
                server_times.append((published[-1]["t"] - sent["t"]) * 1000)
        results[name] = (totals, server_times)
    ctl.stdin.close()
    ctl.wait(timeout=30)

    print("| server | lsp_diagnostics p50 (ms) | p90 | server publish p50 (ms) | p90 | overhead p50 (ms) |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, (totals, server) in results.items():
        q = lambda xs, p: sorted(xs)[min(len(xs) - 1, int(p * len(xs)))] if xs else float("nan")
        print("| %s | %.0f | %.0f | %.0f | %.0f | %.0f |" % (name, statistics.median(totals), q(totals, 0.9),
                                                          statistics.median(server) if server else float("nan"),
                                                          q(server, 0.9), statistics.median(totals) - (statistics.median(server) if server else 0)))
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(ws, ignore_errors=True)


main()
