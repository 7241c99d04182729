#!/bin/sh
# Builds and runs the relay bench: the model relay against curl -N on the same loopback server.
# Usage: bench/net/run.sh [--events N] [--blocks N] [--gap-us N] [--bulk-mb N] [--bulk-runs N] [--json FILE] [--dump PREFIX]
# Not run in CI. VEK_BENCH_NICE=-10 runs it (and its curl children) at a higher priority, in a
# session of its own whose scheduling group gets that priority too, so other sessions' builds
# weigh less on both sides.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VEK_BUILD_DIR:-$here/../../build}
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }
ninja -C "$build" -j4 bench_net_relay >/dev/null
bin="$build/bench/net/bench_net_relay"
if [ -n "${VEK_BENCH_NICE:-}" ]; then
    exec setsid sh -c 'echo "$1" > /proc/self/autogroup 2>/dev/null || true; shift; exec nice -n "$0" "$@"' \
        "$VEK_BENCH_NICE" "$VEK_BENCH_NICE" "$bin" "$@"
fi
exec "$bin" "$@"
