#!/usr/bin/env bash
# Line windows of a large file: workspace_read_lines (through vekctl) against `sed -n`,
# a 10-line window at line 1,000 and at the end of the file, with wall time and peak memory.
# Usage: bench/workspace/read_lines.sh [size-in-MB, default 1024] [build dir, default build]
set -euo pipefail
size_mb=${1:-1024}
build=${2:-build}
vekctl=$build/vekctl
work=$(mktemp -d /tmp/vek-bench-lines-XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/big.txt

# Lines of varying length (about 100 bytes on average) up to the requested size.
python3 - "$file" "$size_mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
target = mb * 1048576
line = 0
with open(path, "w") as f:
    block = []
    size = 0
    while size < target:
        line += 1
        text = f"line {line} " + "x" * (line * 7 % 180) + "\n"
        block.append(text)
        size += len(text)
        if len(block) == 100000:
            f.write("".join(block))
            block = []
    f.write("".join(block))
PY
total=$(wc -l < "$file")
echo "file: $(du -h "$file" | cut -f1), $total lines"
cat "$file" > /dev/null  # warm the page cache for both contenders

measure() {
    local label=$1
    shift
    /usr/bin/time -f "%e s  %M KB" -o "$work/time" "$@" > /dev/null
    printf '%-34s %s\n' "$label" "$(cat "$work/time")"
}

for run in 1 2; do
    echo "-- run $run"
    measure "vek window at line 1000" "$vekctl" call workspace_read_lines "{\"path\":\"$file\",\"offset\":1000,\"limit\":10}"
    measure "sed -n 1000,1009p" sed -n '1000,1009p' "$file"
    measure "vek window at the end (-10)" "$vekctl" call workspace_read_lines "{\"path\":\"$file\",\"offset\":-10,\"limit\":10}"
    measure "sed -n last 10 lines" sed -n "$((total - 9)),${total}p" "$file"
done
