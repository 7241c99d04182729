#!/usr/bin/env bash
# 64 MB of standard output through run_shell in pipes mode (through vekctl, events dropped)
# against the same command in a bare shell writing to /dev/null: wall time and peak memory.
# Usage: bench/shell/run_shell_pipes.sh [size-in-MB, default 64] [build dir, default build] [rounds, default 3]
set -euo pipefail
size_mb=${1:-64}
build=${2:-build}
rounds=${3:-3}
vekctl=$build/vekctl
work=$(mktemp -d /tmp/vek-bench-shell-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/ws"
command="head -c $((size_mb * 1048576)) /dev/zero | tr '\\0' x"
args=$(python3 -c 'import json, sys; print(json.dumps({"runId": "bench", "command": sys.argv[1], "workspace": sys.argv[2],
    "timeoutMs": 300000, "approvedRisk": "critical"}))' "$command" "$work/ws")

measure() {  # label, command...
    local label=$1
    shift
    for ((i = 1; i <= rounds; i++)); do
        /usr/bin/time -f "$label round $i: %e s wall, %M KiB peak" "$@" >"$work/out" 2>>"$work/times" || true
    done
}
measure "bare shell" bash -c "$command"
measure "run_shell " env HOME="$work/home" VEK_AGENT_NO_PTY=1 SHELL=/bin/bash "$vekctl" call run_shell "$args"
grep -E 'round' "$work/times"
python3 - "$work/out" "$size_mb" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["stdoutBytes"] == int(sys.argv[2]) * 1048576, r["stdoutBytes"]
print("last run_shell result: stdoutBytes", r["stdoutBytes"], "clipped", r["stdoutClipped"], "durationMs", r["durationMs"])
PY
