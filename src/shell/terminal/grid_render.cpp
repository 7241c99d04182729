#include "shell/terminal/grid_render.h"

#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

using term::Cell;
using term::Color;
using term::ColorKind;
namespace flag = term::flag;

constexpr std::uint16_t kSpacerFlags = flag::kWideCharSpacer | flag::kLeadingWideCharSpacer;
constexpr std::size_t kTabStop = 8;

struct Style {
    Color fg;
    Color bg;
    std::uint16_t flags;
    bool operator==(const Style&) const = default;
};

Style style_of(const Cell& c) { return {c.fg, c.bg, static_cast<std::uint16_t>(c.flags & flag::kStyleMask)}; }

void append_cell_chars(std::string& out, const Cell& c) {
    utf8_append(out, c.ch);
    for (char32_t z : c.zero_width) {
        if (z == 0) break;
        utf8_append(out, z);
    }
}

std::string sgr_sequence(const Style& s) {
    std::string seq = "\x1b[0";
    auto add = [&](std::string_view p) {
        seq += ';';
        seq += p;
    };
    if (s.flags & flag::kBold) add("1");
    if (s.flags & flag::kDim) add("2");
    if (s.flags & flag::kItalic) add("3");
    if (s.flags & flag::kUnderline) add("4");
    if (s.flags & flag::kInverse) add("7");
    if (s.flags & flag::kHidden) add("8");
    if (s.flags & flag::kStrikeout) add("9");
    if (auto fg = sgr_color_param(s.fg, true)) add(*fg);
    if (auto bg = sgr_color_param(s.bg, false)) add(*bg);
    seq += 'm';
    return seq;
}

}  // namespace

std::string row_text(const term::Row& row) {
    std::string out;
    std::size_t len = term::occupied_length(row);
    for (std::size_t i = 0; i < len; ++i) {
        if (row[i].flags & kSpacerFlags) continue;
        append_cell_chars(out, row[i]);
    }
    return trim_end_unicode(out);
}

std::string row_ansi(const term::Row& row) {
    std::string out;
    std::optional<Style> current;
    std::size_t end_mark = 0;
    std::size_t len = term::occupied_length(row);
    for (std::size_t i = 0; i < len; ++i) {
        const Cell& c = row[i];
        if (c.flags & kSpacerFlags) continue;
        Style s = style_of(c);
        if (!current || !(*current == s)) {
            out += sgr_sequence(s);
            current = s;
        }
        append_cell_chars(out, c);
        bool default_blank = c.ch == ' ' && c.bg.kind == ColorKind::Named && c.bg.index == term::kNamedBackground;
        if (!default_blank) end_mark = out.size();
    }
    out.resize(end_mark);
    return out;
}

std::string grid_row_text(const term::Terminal& terminal, int line) { return row_text(terminal.row(line)); }
std::string grid_row_ansi(const term::Terminal& terminal, int line) { return row_ansi(terminal.row(line)); }

std::optional<std::string> sgr_color_param(const Color& color, bool fg) {
    switch (color.kind) {
    case ColorKind::Indexed: return std::string(fg ? "38;5;" : "48;5;") + std::to_string(color.index);
    case ColorKind::Rgb:
        return std::string(fg ? "38;2;" : "48;2;") + std::to_string(color.r) + ";" + std::to_string(color.g) + ";" +
               std::to_string(color.b);
    case ColorKind::Named: break;
    }
    int n = color.index;
    if (n <= 7) return std::to_string((fg ? 30 : 40) + n);
    if (n <= 15) return std::to_string((fg ? 90 : 100) + n - 8);
    if (n >= term::kNamedDimBlack && n <= term::kNamedDimBlack + 7) {
        return "2;" + std::to_string((fg ? 30 : 40) + n - term::kNamedDimBlack);
    }
    if (n == term::kNamedForeground) return fg ? std::nullopt : std::optional<std::string>("49");
    if (n == term::kNamedBackground) return fg ? std::optional<std::string>("39") : std::nullopt;
    return std::string(fg ? "39" : "49");
}

std::vector<std::pair<std::string, std::string>> grid_rows(const term::Terminal& terminal, int from, int to) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int line = from; line < to; ++line) out.emplace_back(grid_row_text(terminal, line), grid_row_ansi(terminal, line));
    return out;
}

std::size_t display_rows(std::string_view text, std::size_t columns) {
    std::size_t count = 1;
    std::size_t pos = 0;
    std::size_t width = std::max<std::size_t>(columns, 1);
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = utf8_next(text, at);
        if (c == '\t') {
            std::size_t next = (pos / kTabStop + 1) * kTabStop;
            pos = std::min(next, columns == 0 ? 0 : columns - 1);
            continue;
        }
        if (c == 0x1B) {
            if (at >= text.size()) continue;
            char32_t n = utf8_next(text, at);
            if (n == '[') {
                while (at < text.size()) {
                    char32_t k = utf8_next(text, at);
                    if (k >= 0x40 && k <= 0x7E) break;
                }
            }
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        std::size_t w = static_cast<std::size_t>(char_width(c));
        if (w == 0) continue;
        if (width < pos + w) {
            ++count;
            pos = w;
        } else {
            pos += w;
        }
    }
    return count;
}

}  // namespace vek::shell
