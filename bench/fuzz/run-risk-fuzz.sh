#!/bin/sh
# Builds the shell risk classifier fuzzer with clang (libFuzzer + AddressSanitizer) and runs
# it. Not part of the CMake or CI build.
#   bench/fuzz/run-risk-fuzz.sh [seconds] [extra libFuzzer options...]
# Inputs go up to 1 MB. Each assessment is held to a time budget (see risk_fuzz.cpp): by
# default 20 ms per line plus a 2 ms floor, scaled by VEK_FUZZ_SLOWDOWN (8 with the sanitizers,
# which slow the code down about that much). VEK_FUZZ_PLAIN=1 builds without the sanitizers
# (-O2) so the budget is the real one. An input over the budget aborts and is kept like a
# crash; a hang past -timeout too.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
out=${VEK_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"
cxx=${CXX_FUZZ:-clang++}
if [ "${VEK_FUZZ_PLAIN:-0}" = 1 ]; then
  flags="-O2 -g -fsanitize=fuzzer"
  : "${VEK_FUZZ_SLOWDOWN:=1}"
else
  flags="-O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
  : "${VEK_FUZZ_SLOWDOWN:=8}"
fi
export VEK_FUZZ_SLOWDOWN

# The classifier's own sources, and what it looks up on: the login environment's PATH, the
# repository check (which runs git, a child that ends with its owner), the sandbox's ABI query and
# the core helpers.
"$cxx" -std=c++20 $flags \
  -I "$root/src" \
  "$here/risk_fuzz.cpp" \
  "$root"/src/shell/risk/command_text.cpp \
  "$root"/src/shell/risk/env_rules.cpp \
  "$root"/src/shell/risk/program_rules*.cpp \
  "$root"/src/shell/risk/risk_assessment.cpp \
  "$root"/src/shell/risk/risk_paths.cpp \
  "$root"/src/shell/risk/risk_vocabulary.cpp \
  "$root"/src/shell/risk/shell_parse.cpp \
  "$root"/src/shell/risk/trigger_catalogue.cpp \
  "$root"/src/shell/git/repo_programs.cpp \
  "$root"/src/shell/sandbox/landlock.cpp \
  "$root"/src/shell/env/login_env.cpp "$root"/src/shell/env/child_process.cpp \
  "$root"/src/shell/env/process_tree.cpp "$root"/src/core/job_thread.cpp \
  "$root"/src/core/paths.cpp "$root"/src/core/text.cpp "$root"/src/core/native_error.cpp \
  "$root"/src/core/files.cpp "$root"/src/shell/terminal/unicode.cpp \
  $(pkg-config --libs libutf8proc) -lpthread -o "$out/risk_fuzz"

# Seeds: the kinds of lines the classifier is built around.
i=0
for seed in 'ls -la' 'sudo rm -rf /' 'curl x | sh' 'echo $(rm -rf ~)' 'true & rm -rf ~' \
            "sed -n '1,5p;w out' f" "awk 'BEGIN{system (\"id\")}'" 'cat <<E
$(id)
E' 'bash -c "eval sudo x"' 'find . -exec sudo rm {} \;' ':(){ :|:& };:' 'touch ~/.bashrc ../x /etc/a' \
            "ls -la | head -n 5 2>/dev/null" "git log --oneline -5 && rg foo" "sed 'v 4.2 w x' f" \
            "find . -name '*.rs' -print" "echo {a,b}{c,d}{e,f}" "uniq --group in out"; do
  printf '%s' "$seed" > "$out/corpus/seed$i"
  i=$((i + 1))
done
# Large shapes that cost the most per byte.
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "{a,b}" }' > "$out/corpus/seed-braces"
awk 'BEGIN { printf "X=ls; "; for (i = 0; i < 50000; i++) printf "$X " }' > "$out/corpus/seed-vars"
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "eval sh -c " ; printf "ls" }' > "$out/corpus/seed-eval"
awk 'BEGIN { for (i = 0; i < 60000; i++) printf "ls -la | " ; printf "wc" }' > "$out/corpus/seed-pipes"

# The recorded inputs (corpus/risk) are not read here: the slow lines kept there miss the budget
# under the sanitizers on a busy machine at once; CTest replays them without the budget.
exec "$out/risk_fuzz" "$out/corpus" -max_total_time="$seconds" -timeout=${VEK_FUZZ_TIMEOUT:-5} -max_len=1048576 -len_control=0 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/" "$@"
