#!/usr/bin/env bash
# The start-up and idle-memory benchmark, on demand (not part of CI or ctest): builds the bare
# WebKitGTK program, the frame probe and the application, then runs them side by side under a
# virtual display and a private session bus: the bare program with its static page and with the
# interface's built bundle, and the application (startup_bench.py --help for the options).
#   bench/startup/run.sh [--runs N] [--idle SECONDS] [--json FILE] [--keep]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j3 --target startup_bench
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
/usr/bin/python3 -c 'import dbusmock, gi' 2>/dev/null || { echo "missing: python3-dbusmock" >&2; exit 2; }
log=build/bench/startup-bench.log
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 bench/startup/startup_bench.py \
  --bare build/bench/bare-webkit-bench --bare-interface build/ui-dist --app build/vek-agent \
  --probe build/bench/libvek-frame-probe.so "$@" \
  2>"$log" || status=$?
if [ "$status" -gt 1 ]; then
  tail -n 30 "$log" >&2
fi
exit "$status"
