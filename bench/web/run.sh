#!/bin/sh
# Builds and runs the web benchmarks. Usage: bench/web/run.sh [repo-runs]
# The repository archive (about 300 MB, incompressible file contents) is made once in $TMPDIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VEK_BUILD_DIR:-$here/../../build}
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }
ninja -C "$build" -j3 bench_web >/dev/null
bin="$build/bench/web/bench_web"
"$bin" bytes
archive=${TMPDIR:-/tmp}/vek-web-bench-300mb.tar.gz
if [ ! -f "$archive" ]; then
    src=$(mktemp -d)
    mkdir -p "$src/big-main/data"
    for i in $(seq 1 300); do head -c 1000000 /dev/urandom > "$src/big-main/data/f$i.bin"; done
    echo "# big" > "$src/big-main/README.md"
    tar -czf "$archive" -C "$src" big-main
    rm -rf "$src"
fi
"$bin" repo "$archive" "${1:-3}"
