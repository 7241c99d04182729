#!/bin/sh
# Builds the libFuzzer targets of the workspace search with clang (not part of CMake or CI).
# Usage: bench/fuzz/build.sh [out-dir]; then e.g. out/fuzz_glob -max_total_time=60 -timeout=30 corpus/
# (RE2 compiles large Unicode classes slowly under the sanitizers; a short -timeout reports that as a hang.)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../src" && pwd)
out=${1:-$here/out}
mkdir -p "$out"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I$src"
lib="$src/workspace/search/glob.cpp $src/workspace/search/ignore_rules.cpp $src/workspace/search/pattern.cpp
     $src/workspace/search/line_searcher.cpp $src/core/text.cpp $src/core/files.cpp $src/core/paths.cpp
     $src/core/native_error.cpp"
re2=$(pkg-config --cflags --libs re2)
for target in fuzz_glob fuzz_ignore fuzz_pattern; do
    clang++ $flags "$here/$target.cpp" $lib $re2 -lpthread -o "$out/$target"
    echo "built $out/$target"
done
