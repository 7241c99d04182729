#include "shell/terminal/grid_render.h"

#include <charconv>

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
    // Most cells hold one ASCII character: one byte, no encoding.
    if (c.ch < 0x80 && c.zero_width[0] == 0) {
        out.push_back(static_cast<char>(c.ch));
        return;
    }
    utf8_append(out, c.ch);
    for (char32_t z : c.zero_width) {
        if (z == 0) break;
        utf8_append(out, z);
    }
}

void append_number(std::string& out, unsigned n) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// Appends the colour's SGR parameter, preceded by ';'; nothing when it has none.
void append_color(std::string& out, const Color& c, bool fg) {
    switch (c.kind) {
    case ColorKind::Indexed:
        out += fg ? ";38;5;" : ";48;5;";
        append_number(out, c.index);
        return;
    case ColorKind::Rgb:
        out += fg ? ";38;2;" : ";48;2;";
        append_number(out, c.r);
        out += ';';
        append_number(out, c.g);
        out += ';';
        append_number(out, c.b);
        return;
    case ColorKind::Named: break;
    }
    int n = c.index;
    if (n <= 7) {
        out += ';';
        append_number(out, (fg ? 30 : 40) + n);
    } else if (n <= 15) {
        out += ';';
        append_number(out, (fg ? 90 : 100) + n - 8);
    } else if (n >= term::kNamedDimBlack && n <= term::kNamedDimBlack + 7) {
        out += ";2;";
        append_number(out, (fg ? 30 : 40) + n - term::kNamedDimBlack);
    } else if (n == term::kNamedForeground) {
        if (!fg) out += ";49";
    } else if (n == term::kNamedBackground) {
        if (fg) out += ";39";
    } else {
        out += fg ? ";39" : ";49";
    }
}

void append_sgr(std::string& seq, const Style& s) {
    seq += "\x1b[0";
    if (s.flags & flag::kBold) seq += ";1";
    if (s.flags & flag::kDim) seq += ";2";
    if (s.flags & flag::kItalic) seq += ";3";
    if (s.flags & flag::kUnderline) seq += ";4";
    if (s.flags & flag::kInverse) seq += ";7";
    if (s.flags & flag::kHidden) seq += ";8";
    if (s.flags & flag::kStrikeout) seq += ";9";
    append_color(seq, s.fg, true);
    append_color(seq, s.bg, false);
    seq += 'm';
}

std::string trim_text_end(std::string text) {
    // Most rows end in a visible ASCII character: nothing to trim.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x20 && static_cast<unsigned char>(text.back()) < 0x80) {
        return text;
    }
    return trim_end_unicode(text);
}

}  // namespace

void row_text_and_ansi(const term::Row& row, std::string* text, std::string* ansi) {
    std::size_t len = term::occupied_length(row);
    if (text) text->reserve(len);
    if (ansi) ansi->reserve(len + 16);
    Style current{};
    bool styled = false;
    std::size_t end_mark = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const Cell& c = row[i];
        if (c.flags & kSpacerFlags) continue;
        if (text) append_cell_chars(*text, c);
        if (!ansi) continue;
        Style st = style_of(c);
        if (!styled || !(current == st)) {
            append_sgr(*ansi, st);
            current = st;
            styled = true;
        }
        append_cell_chars(*ansi, c);
        bool default_blank = c.ch == ' ' && c.bg.kind == ColorKind::Named && c.bg.index == term::kNamedBackground;
        if (!default_blank) end_mark = ansi->size();
    }
    if (text) *text = trim_text_end(std::move(*text));
    if (ansi) ansi->resize(end_mark);
}

std::string row_text(const term::Row& row) {
    std::string text;
    row_text_and_ansi(row, &text, nullptr);
    return text;
}

std::string row_ansi(const term::Row& row) {
    std::string ansi;
    row_text_and_ansi(row, nullptr, &ansi);
    return ansi;
}

std::string grid_row_text(const term::Terminal& terminal, int line) { return row_text(terminal.row(line)); }
std::string grid_row_ansi(const term::Terminal& terminal, int line) { return row_ansi(terminal.row(line)); }

std::optional<std::string> sgr_color_param(const Color& color, bool fg) {
    std::string out;
    append_color(out, color, fg);
    if (out.empty()) return std::nullopt;
    return out.substr(1);
}

std::vector<std::pair<std::string, std::string>> grid_rows(const term::Terminal& terminal, int from, int to) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int line = from; line < to; ++line) {
        auto& [text, ansi] = out.emplace_back();
        row_text_and_ansi(terminal.row(line), &text, &ansi);
    }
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
