#!/bin/sh
# Builds the libFuzzer targets with clang (the normal build makes them programs that only replay
# bench/fuzz/corpus/<name>/, which CTest runs): the workspace search's glob,
# ignore rules and pattern translator, the content search over real files (both modes, through
# search_file and workspace_grep's search), and the terminal core. The shell risk classifier has
# its own script, run-risk-fuzz.sh.
# Usage: bench/fuzz/build.sh [out-dir] [target...]; then e.g.
#   out/fuzz_search -max_total_time=120 -timeout=30 -rss_limit_mb=4096 corpus-search/ bench/fuzz/corpus/search
# (RE2 compiles large Unicode classes slowly under the sanitizers; a short -timeout reports that as a hang.)
# run-fuzz.sh builds, seeds and runs one target.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../src" && pwd)
out=${1:-$here/out}
[ $# -gt 0 ] && shift
targets=${*:-fuzz_glob fuzz_ignore fuzz_pattern fuzz_search fuzz_terminal}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}
# The areas' sources rely on the headers CMake precompiles for them.
pch="-include string -include vector -include map -include memory -include optional -include functional"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined $pch -I$src"
search="$src/workspace/search/glob.cpp $src/workspace/search/ignore_rules.cpp $src/workspace/search/pattern.cpp
        $src/workspace/search/line_searcher.cpp $src/workspace/search/regex_prefilter.cpp
        $src/workspace/search/literal_scan.cpp $src/core/text.cpp $src/core/files.cpp $src/core/paths.cpp
        $src/core/native_error.cpp"
content="$src/workspace/search/content_search.cpp $src/workspace/search/walker.cpp
         $src/workspace/search/output_writer.cpp $src/workspace/search/file_types.cpp
         $src/workspace/search_path.cpp $src/core/cancel.cpp"
terminal="$src/shell/terminal/terminal.cpp $src/shell/terminal/vt_parser.cpp $src/shell/terminal/unicode.cpp
          $src/shell/terminal/grid_render.cpp $src/core/text.cpp"
# The pattern's engines: RE2, with PCRE2 for what RE2 lacks and Hyperscan's prefilter in front.
engines=$(pkg-config --cflags --libs re2 libpcre2-8 libhs libutf8proc)
utf8proc=$(pkg-config --cflags --libs libutf8proc)
# Each source is compiled once per run into $out/obj (the targets share most of them), on all cores
# at once; the folder starts empty, so no object outlives a change to a header.
rm -rf "$out/obj"
objects() {  # <cflags> <source...>: compiles what this run has not; prints the objects
    cflags=$1
    shift
    mkdir -p "$out/obj"
    for source in "$@"; do
        object="$out/obj/$(printf '%s' "${source#"$src"/}" | tr '/' '_').o"
        echo "$object"
        [ -e "$object" ] || printf '%s\0%s\0' "$source" "$object" >>"$out/obj/todo"
    done
    if [ -s "$out/obj/todo" ]; then
        xargs -0 -n 2 -P "$(nproc)" sh -c "$cxx $flags $cflags -c \"\$0\" -o \"\$1\"" <"$out/obj/todo" >&2
    fi
    rm -f "$out/obj/todo"
}
for target in $targets; do
    case $target in
        fuzz_search) sources="$search $content" libs="$engines" ;;
        fuzz_terminal) sources="$terminal" libs="$utf8proc" ;;
        *) sources="$search" libs="$engines" ;;
    esac
    # shellcheck disable=SC2086
    objs=$(objects "$libs" "$here/$target.cpp" $sources)
    # shellcheck disable=SC2086
    $cxx $flags $objs $libs -lpthread -o "$out/$target"
    echo "built $out/$target"
done
