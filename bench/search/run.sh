#!/bin/sh
# Times the workspace search commands against ripgrep on one tree (default /usr/include),
# single-threaded on both sides since the walk is single-threaded. Not run in CI.
# Usage: bench/search/run.sh [tree] [pattern]   (after building: ninja -C build vekctl)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vekctl=${VEKCTL:-$here/../../build/vekctl}
tree=${1:-/usr/include}
pattern=${2:-'struct \w+_t\b'}
json_pattern=$(printf '%s' "$pattern" | sed 's/\\/\\\\/g; s/"/\\"/g')
runs=${RUNS:-5}

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

best() {  # best wall time in seconds of $runs runs of the command
    b=""
    i=0
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f %e -o "$timing" "$@" >/dev/null 2>&1 || true
        t=$(tail -1 "$timing")
        b=$(awk -v t="$t" -v b="$b" 'BEGIN { print (b == "" || t < b) ? t : b }')
        i=$((i + 1))
    done
    printf '%s' "$b"
}

printf 'tree: %s   pattern: %s   best of %s\n' "$tree" "$pattern" "$runs"
"$vekctl" call workspace_file_index "{\"root\":\"$tree\"}" >/dev/null  # warm the page cache
printf 'file index      vek %ss   rg --files -j1 %ss\n' \
    "$(best "$vekctl" call workspace_file_index "{\"root\":\"$tree\"}")" \
    "$(best rg --no-config --files --hidden -j1 "$tree")"
printf 'grep count      vek %ss   rg -c -j1      %ss\n' \
    "$(best "$vekctl" call workspace_grep "{\"root\":\"$tree\",\"pattern\":\"$json_pattern\",\"outputMode\":\"count\",\"maxOutputBytes\":1000000000}")" \
    "$(best rg --no-config -c --hidden -a -j1 -e "$pattern" "$tree")"
printf 'grep content    vek %ss   rg -n -j1      %ss\n' \
    "$(best "$vekctl" call workspace_grep "{\"root\":\"$tree\",\"pattern\":\"$json_pattern\",\"maxOutputBytes\":1000000000}")" \
    "$(best rg --no-config -n --hidden -a -j1 -e "$pattern" "$tree")"
printf 'glob *.h        vek %ss   rg --files -g   %ss\n' \
    "$(best "$vekctl" call workspace_glob "{\"root\":\"$tree\",\"pattern\":\"*.h\"}")" \
    "$(best rg --no-config --files --hidden -j1 -g '*.h' "$tree")"
