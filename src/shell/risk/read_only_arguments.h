// Argument rules for programs the catalogue lists as read-only but whose options write files
// or run other programs: sed -i / w / e, sort -o, rg --pre, awk system(), find -fprint0,
// git branch -D, go env -w, date -s, less +!cmd and the like.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

// `words` are the segment's words from the program on (as written); `program` is its
// lower-cased file name. True when the arguments keep the program to reading.
bool read_only_arguments_hold(const std::string& program, const std::vector<std::string>& words);

// True when a sed script only reads (no e, w, W commands or s///e, s///w flags). Scripts
// the scanner cannot follow count as writing.
bool sed_script_only_reads(std::string_view script);

}  // namespace vek::shell
