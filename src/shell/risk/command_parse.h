// One strict parse of a command line for the read-only proof. It understands only simple
// commands of plain words joined by ';', '&&', '||', '|' and newlines, with the output
// redirections ">/dev/null", "2>/dev/null", "&>/dev/null" and "2>&1"; for anything else
// (expansions, substitutions, input redirections, here-documents, groups, background jobs,
// comments, line continuations, control characters) it answers nothing. Linear in the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/risk/shell_syntax.h"

namespace vek::shell {

struct PlainWord {
    std::string text;      // quotes and backslashes removed
    bool quoted = false;   // some part was quoted or escaped
    bool glob = false;     // an unquoted * ? or [ : the shell may replace it with file names
    bool glob_first = false;  // the word starts with such a character
};

struct PlainCommand {
    std::vector<PlainWord> words;  // never empty
};

// The simple commands of the line in order; absent when the line holds anything else. A
// blank line gives no commands.
std::optional<std::vector<PlainCommand>> parse_plain_commands(std::string_view line);

// The simple commands and where the accepted /dev/null redirections stand (byte ranges).
// `commands` holds each distinct command once, in order of first appearance: a repeated
// command reads or writes the same way each time.
struct PlainLine {
    std::vector<PlainCommand> commands;
    std::vector<std::pair<std::size_t, std::size_t>> null_redirections;
};
std::optional<PlainLine> parse_plain_line(std::string_view line);
// The same from the line's scan: each distinct piece is parsed once, and the pieces are
// joined as the separators that cut them join commands.
std::optional<PlainLine> parse_plain_line(const LineScan& line);

// Appends a key of the command's words and their marks to `key`; two commands have the same
// key only when they are the same.
void append_command_key(const PlainCommand& command, std::string& key);

// The line with the /dev/null redirections the parse accepts blanked out; unchanged when the
// line does not parse.
std::string without_null_redirections(std::string_view line);
// The same for a line already parsed.
std::string without_null_redirections(std::string_view line, const PlainLine& parsed);

}  // namespace vek::shell
