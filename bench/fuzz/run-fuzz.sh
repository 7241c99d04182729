#!/bin/sh
# Builds one libFuzzer target (build.sh) and runs it from its seeds for a while. Crashes land in
# $VEK_FUZZ_DIR/<target>/ (default build-fuzz/), the growing corpus beside them.
#   bench/fuzz/run-fuzz.sh <fuzz_search|fuzz_terminal|fuzz_glob|fuzz_ignore|fuzz_pattern> [seconds] [libFuzzer options...]
# A crash replays with: build-fuzz/<target> <crash file>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
target=$1
seconds=${2:-120}
shift
[ $# -gt 0 ] && shift
out=${VEK_FUZZ_DIR:-$root/build-fuzz}
sh "$here/build.sh" "$out" "$target"
work="$out/$target.work"
mkdir -p "$work/corpus"
seeds=""
[ -d "$here/corpus/${target#fuzz_}" ] && seeds="$here/corpus/${target#fuzz_}"
cd "$work"
# Multi-line searches read whole files (up to 1 MiB and more); 30 s covers RE2's slow compiles of
# large Unicode classes under the sanitizers.
exec "$out/$target" corpus $seeds -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
  -print_final_stats=1 "$@"
