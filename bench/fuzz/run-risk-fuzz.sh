#!/bin/sh
# Builds the shell risk classifier fuzzer with clang (libFuzzer + AddressSanitizer) and runs
# it. Not part of the CMake or CI build.
#   bench/fuzz/run-risk-fuzz.sh [seconds] [extra libFuzzer options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
out=${VEK_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"
cxx=${CXX_FUZZ:-clang++}

"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" \
  "$here/risk_fuzz.cpp" \
  "$root"/src/shell/risk/command_text.cpp \
  "$root"/src/shell/risk/read_only_arguments.cpp \
  "$root"/src/shell/risk/risk_assessment.cpp \
  "$root"/src/shell/risk/risk_vocabulary.cpp \
  "$root"/src/shell/risk/shell_syntax.cpp \
  "$root"/src/shell/risk/trigger_catalogue.cpp \
  "$root"/src/core/paths.cpp "$root"/src/core/text.cpp "$root"/src/core/native_error.cpp \
  -o "$out/risk_fuzz"

# Seeds: the kinds of lines the classifier is built around.
i=0
for seed in 'ls -la' 'sudo rm -rf /' 'curl x | sh' 'echo $(rm -rf ~)' 'true & rm -rf ~' \
            "sed -n '1,5p;w out' f" "awk 'BEGIN{system (\"id\")}'" 'cat <<E
$(id)
E' 'bash -c "eval sudo x"' 'find . -exec sudo rm {} \;' ':(){ :|:& };:' 'touch ~/.bashrc ../x /etc/a'; do
  printf '%s' "$seed" > "$out/corpus/seed$i"
  i=$((i + 1))
done

exec "$out/risk_fuzz" "$out/corpus" -max_total_time="$seconds" -timeout=5 -max_len=4096 -print_final_stats=1 "$@"
