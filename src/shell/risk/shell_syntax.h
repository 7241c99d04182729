// The few pieces of real shell syntax the risk classifier must respect so that it cannot be
// fooled: quote-aware words, constructs that run hidden commands ($( ), back quotes, <( ),
// a lone '&', zsh qualifiers …) and the commands nested in them or handed to eval, sh -c,
// xargs and find -exec. Everything is text analysis; nothing runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

// One byte per byte of a text, non-zero where that byte is shell code.
using CodeMask = std::vector<std::uint8_t>;

// A word after quote removal; `dynamic` when part of it comes from an expansion ($…, `…`,
// $'…'), so its final text is not known from the command line.
struct ShellWord {
    std::string text;
    bool dynamic = false;
};

// Whether two texts are the same; the size and the first byte tell most different texts
// apart without a call.
inline bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

// Splits at unquoted blanks, removing quotes and backslashes. Absent when a quote is left
// open or the text ends in a backslash.
std::optional<std::vector<ShellWord>> shell_words(std::string_view text);

// The words of a piece, each without its quotes and backslashes when it is complete on its
// own ('sudo' and s\udo become sudo); the shell runs the unquoted name.
std::string dequote_words(std::string_view piece);
// dequote_words of the text these words make parted by single spaces, when that differs
// from the text (some word changes: quote removal only ever drops bytes); else absent.
std::optional<std::string> dequoted_if_changed(std::span<const std::string_view> words);

// True when the command line holds something a shell turns into a further command or a
// background job: '&' used alone, $( ), back quotes, <( ) >( ) =( ), a '(' glued to a word
// (zsh glob qualifiers, function definitions, ${( flags), ${…@P}, or quoting the scanner
// cannot follow (an open quote or an unterminated here-document).
bool has_hidden_execution(std::string_view command);

// Which bytes of the text are shell code (outside quotes, comments and here-document
// bodies); empty when the text holds hidden commands or quoting the scan cannot follow.
CodeMask code_positions(std::string_view text);

// The files every unquoted '>' of the command line writes, quotes removed, in order
// ("x>f", "&>f" and ">&f" included; ">&2" and ">&-" are descriptors).
std::vector<std::string> redirect_targets_in(std::string_view command);
// The same with the line's code_positions already known.
std::vector<std::string> redirect_targets_in(std::string_view command, const CodeMask& code);

// Segments cut at every place a command can start: the plain separators, a lone '&',
// parentheses, group braces and back quotes (quoted ones stay text when the quoting can be
// followed), with leading shell keywords (if, then, do, !, …), assignments and wrappers with
// their value options removed and brace expansion applied ({sudo,ls} runs sudo); the text
// handed to eval, busybox, xargs, sh -c and find -exec is cut the same way and appended.
// Nesting is followed to a fixed depth.
std::vector<std::string> command_start_segments(std::string_view command);

// The same, each distinct start text kept once and the starts given by number, with whether
// the views were made within their work budget (linear in the line): expansion and nesting
// stop when it runs out, and an incomplete view never proves a read.
// The words of a start text as the view split them (split_word_views of the text gives
// the same), by size: they stand apart by single spaces. Not `known` when brace expansion
// built some of them that are not plain ASCII; those texts are split again where read.
struct StartWords {
    bool known = false;
    std::vector<std::uint32_t> sizes;

    // The words as views into `text`, the start they belong to.
    std::vector<std::string_view> in(std::string_view text) const;
};

struct CommandStarts {
    std::vector<std::string> texts;     // distinct start texts, numbered in order of first appearance
    std::vector<StartWords> words;      // the words of each text, by number
    std::vector<std::uint32_t> order;   // the number of every start, in order
    bool complete = true;
    CodeMask code;  // code_positions of the whole command, read on the way

    std::vector<std::string> segments() const;
};
CommandStarts command_starts(std::string_view command);

// One reading of a command line that its other readings share: which bytes are shell code,
// whether it hides commands, the pieces a command can start in (cut as the start view cuts:
// at newlines, ';' and '|' wherever they stand, and at '&', parentheses, group braces and
// back quotes that are code) and the plain segments (cut as split_command_segment_views
// cuts, not yet trimmed). Pieces and segments are numbered together, each distinct text
// once, so that a repeated one is read once for all of them.
struct LinePiece {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // the byte that cuts it, or the end of the text
    std::uint32_t number = 0;
};
struct LineScan {
    std::string_view text;
    bool hidden = false;  // hidden commands, or quoting the scan cannot follow
    bool simple = false;  // every byte is code: plain, or one that only ends a word
    CodeMask code;        // code_positions of the text: empty when hidden
    std::vector<LinePiece> pieces;
    std::vector<LinePiece> segments;
    std::uint32_t numbers = 0;  // how many distinct texts
    // Some newline, ';' or '|' that cuts lies in quotes, a comment or a here-document: the
    // pieces then part text the shell reads whole.
    bool cut_in_text = false;

    std::string_view piece(const LinePiece& p) const { return text.substr(p.begin, p.end - p.begin); }
    // Whether byte `i` is read as code where pieces are cut (every byte when hidden).
    bool cuts_as_code(std::size_t i) const { return hidden || code[i]; }
};
// `text` is shorter than 4 GiB (the classifier reads at most the first 64 KiB of a line).
LineScan scan_line(std::string_view text);
// command_starts of the scanned text.
CommandStarts command_starts(const LineScan& line);

}  // namespace vek::shell
