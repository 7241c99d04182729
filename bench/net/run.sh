#!/bin/sh
# Builds and runs the relay bench: the model relay against curl -N on the same loopback server.
# Usage: bench/net/run.sh [--events N] [--blocks N] [--gap-us N] [--bulk-mb N] [--bulk-runs N] [--json FILE] [--dump PREFIX]
# Not run in CI. VEK_BENCH_NICE=-10 runs it at a higher priority.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VEK_BUILD_DIR:-$here/../../build}
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }
ninja -C "$build" -j4 bench_net_relay >/dev/null
exec nice -n "${VEK_BENCH_NICE:-0}" "$build/bench/net/bench_net_relay" "$@"
