#!/usr/bin/env bash
# The long-answer benchmark, on demand (not part of CI or ctest): builds the bench page from the
# interface's own components and runs long_answer_bench.py under a virtual display.
#   bench/long_answer/run.sh [--runs N] [--only 'code open,mixed stream'] [--json FILE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
site="$root/build/bench/long-answer-site"
mkdir -p "$root/build/bench"
for tool in xvfb-run WebKitWebDriver dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
(cd "$root/ui" && npx vite build bench/long_answer --config vite.config.ts --outDir "$site" --emptyOutDir >/dev/null)
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$root/bench/long_answer/long_answer_bench.py" "$site" "$@"
