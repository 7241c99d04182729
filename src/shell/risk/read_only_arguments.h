// Argument rules for programs the catalogue lists as read-only but whose options write files
// or run other programs: sed -i / w / e, sort -o, rg --pre, awk system(), find -fprint0,
// git branch -D, go env -w, date -s, less +!cmd and the like.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

// `words` are the segment's words from the program on (as written); `program` is its
// lower-cased file name. True when the arguments keep the program to reading.
bool read_only_arguments_hold(const std::string& program, std::span<const std::string_view> words);
// The same rule on arguments the shell has already split and unquoted.
bool parsed_arguments_only_read(std::string_view program, const std::vector<std::string>& args);

// True when a sed script only reads (no e, w, W commands or s///e, s///w flags). Scripts
// the scanner cannot follow count as writing.
bool sed_script_only_reads(std::string_view script);

// The files the w and W commands and s///w flags of a sed script write, in order.
std::vector<std::string> sed_script_write_targets(std::string_view script);
// The same for all scripts of a sed command line (the arguments after `sed`).
std::vector<std::string> sed_files_written(const std::vector<std::string>& args);

}  // namespace vek::shell
