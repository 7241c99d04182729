#!/bin/sh
# Builds and runs the MCP call bench: our client (the whole mcp_call path) against the SDK's own
# Node client, each doing 1,000 sequential calls of a trivial tool on the same stdio server, in
# alternating rounds so the machine's load weighs on both alike. Not run in CI.
# Usage: bench/mcp/run.sh [calls] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VEK_BUILD_DIR:-$here/../../build}
server="$here/../../tests/fixtures/mcp/test-server.mjs"
calls=${1:-1000}
rounds=${2:-3}
ninja -C "$build" -j3 bench_mcp_calls >/dev/null
i=0
while [ "$i" -lt "$rounds" ]; do
    "$build/bench/mcp/bench_mcp_calls" "$server" "$calls"
    node "$here/sdk_client.mjs" "$server" "$calls"
    i=$((i + 1))
done
