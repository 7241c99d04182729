// Turns rows of the terminal model into text: a plain form (task lines, listings, the
// waiting-for-input test) and a form with SGR sequences (history and screen replay in
// colour), and measures how many terminal rows a line of text needs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/terminal/terminal.h"

namespace vek::shell {

// Both forms of a row in one pass (either pointer may be null).
void row_text_and_ansi(const term::Row& row, std::string* text, std::string* ansi);
// The same for a row's cells, appended to what the strings hold (the text's trailing white
// space is trimmed from the appended part only).
void cells_text_and_ansi(std::span<const term::Cell> cells, std::string* text, std::string* ansi);
// The number of characters of the row's text form, counted without rendering it.
std::size_t cells_text_chars(std::span<const term::Cell> cells);
std::string row_text(const term::Row& row);
std::string row_ansi(const term::Row& row);

std::string grid_row_text(const term::Terminal& terminal, int line);
std::string grid_row_ansi(const term::Terminal& terminal, int line);
// The SGR parameter of a colour for the foreground or background, or nothing.
std::optional<std::string> sgr_color_param(const term::Color& color, bool foreground);
// (text, ansi) of rows from, from+1, …, to-1.
std::vector<std::pair<std::string, std::string>> grid_rows(const term::Terminal& terminal, int from, int to);
std::size_t display_rows(std::string_view text, std::size_t columns);

}  // namespace vek::shell
