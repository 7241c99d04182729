#!/usr/bin/env bash
# The terminal panel throughput benchmark, on demand (not part of CI or ctest): builds the
# development application and runs panel_bench.py on a display, session bus and loopback network of its own (tests/e2e/own_session): the
# fake backend listens on port 7001 there.
#   bench/terminal_panel/run.sh [--megabytes N] [--rounds N] [--json FILE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j3 --target vek-agent-dev
for tool in Xvfb WebKitWebDriver dbus-daemon gnome-keyring-daemon unshare; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
log=build/bench/terminal-panel-bench.log
mkdir -p build/bench
status=0
VEK_E2E_OWN_NETWORK=1 tests/e2e/own_session /usr/bin/python3 bench/terminal_panel/panel_bench.py \
  --app build/vek-agent-dev "$@" 2>"$log" || status=$?
if [ "$status" -gt 1 ]; then
  tail -n 30 "$log" >&2
fi
exit "$status"
