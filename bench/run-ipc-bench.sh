#!/usr/bin/env bash
# The IPC benchmark, on demand (not part of CI or ctest): builds the bare WebKitGTK program and the
# benchmark build of the application, runs both under a virtual display and a private session bus,
# and prints the side-by-side table with the ratios against the goals (exit 1 when one is missed).
#   bench/run-ipc-bench.sh [--calls N] [--events N] [--compare OTHER_BUILD] [--json FILE] …  (ipc/ipc_bench.py --help)
# VEK_BENCH_NICE=-10 runs the measurement at that niceness (as root) on a machine busy with other work.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --target ipc_bench
for tool in xvfb-run dbus-run-session WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
prefix=()
if [ -n "${VEK_BENCH_NICE:-}" ]; then prefix=(nice -n "$VEK_BENCH_NICE"); fi
# The display server's and the session's chatter goes to a log, shown when the run fails.
log=build/bench/ipc-bench.log
status=0
"${prefix[@]}" xvfb-run -a dbus-run-session -- python3 bench/ipc/ipc_bench.py \
  --bare build/bench/bare-webkit-bench --app build/bench/vek-agent-bench "$@" 2>"$log" || status=$?
if [ "$status" -gt 1 ]; then
  tail -n 30 "$log" >&2
fi
exit "$status"
