/*
 * Turns terminal cells into strings by walking a row once and writing bytes straight into scratch
 * memory sized beforehand from the row's occupied length. The plain form ends at the last visible
 * character, while the coloured form ends at the last cell that is not a default blank, so
 * coloured padding survives there. A style sequence is written only where the style changes. The
 * row, grid and range functions all end in cells_text_and_ansi; cells_text_chars follows the same
 * skipping and trimming rules and has to change along with it.
 */
#include "shell/terminal/grid_render.h"

#include <charconv>
#include <cstring>

#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

using term::Cell;
using term::Color;
using term::ColorKind;
namespace flag = term::flag;

// Both flags mark cells that only fill space beside a wide character, so rendering skips them:
// such a character is two cells in the grid but one in the text.
constexpr std::uint16_t kSpacerFlags = flag::kWideCharSpacer | flag::kLeadingWideCharSpacer;
constexpr std::size_t kTabStop = 8;

// Rows are rendered into a scratch buffer sized for the worst case, written through a
// pointer: appending to a std::string byte by byte (a capacity test per byte) cost more than
// everything else a row takes.
constexpr std::size_t kMaxCellBytes = 4 * (1 + Cell::kMaxZeroWidth);
// "\x1b[0;1;2;3;4;7;8;9;38;2;255;255;255;48;2;255;255;255m" is 52 bytes.
constexpr std::size_t kMaxSgrBytes = 64;

char* scratch(std::vector<char>& buf, std::size_t bytes) {
    if (buf.size() < bytes) buf.resize(bytes);
    return buf.data();
}

// Encodes one code point without a bounds check, so the caller must have room for four bytes.
// U+2500 takes the third branch and becomes E2 94 80.
inline char* put_utf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

inline char* put_cell_chars(char* p, const Cell& c) {
    // Most cells hold one ASCII character: one byte, no encoding.
    if (c.ch < 0x80 && c.marks == 0) {
        *p++ = static_cast<char>(c.ch);
        return p;
    }
    p = put_utf8(p, c.ch);
    if (!c.has_zero_width()) return p;
    for (char32_t z : c.zero_widths()) {
        if (z == 0) break;
        p = put_utf8(p, z);
    }
    return p;
}

inline char* put_text(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

inline char* put_number(char* p, unsigned n) { return std::to_chars(p, p + 12, n).ptr; }

// Writes the colour's SGR parameter, preceded by ';'; nothing when it has none.
char* put_color(char* p, const Color& c, bool fg) {
    switch (c.kind) {
    case ColorKind::Indexed:
        p = put_text(p, fg ? ";38;5;" : ";48;5;");
        return put_number(p, c.index());
    case ColorKind::Rgb:
        p = put_text(p, fg ? ";38;2;" : ";48;2;");
        p = put_number(p, c.r());
        *p++ = ';';
        p = put_number(p, c.g());
        *p++ = ';';
        return put_number(p, c.b());
    case ColorKind::Named: break;
    }
    // Named colours 0 to 7 are the basic ones (30+n or 40+n), 8 to 15 the bright ones: index 12 as
    // a foreground gives 90 + 12 - 8 = 94.
    int n = c.index();
    if (n <= 7) {
        *p++ = ';';
        return put_number(p, (fg ? 30 : 40) + n);
    }
    if (n <= 15) {
        *p++ = ';';
        return put_number(p, (fg ? 90 : 100) + n - 8);
    }
    if (n >= term::kNamedDimBlack && n <= term::kNamedDimBlack + 7) {
        p = put_text(p, ";2;");
        return put_number(p, (fg ? 30 : 40) + n - term::kNamedDimBlack);
    }
    // The sequence begins with a reset, so a default colour in its own role needs nothing. Used in
    // the other role it is written as that role's default, 39 or 49.
    if (n == term::kNamedForeground) return fg ? p : put_text(p, ";49");
    if (n == term::kNamedBackground) return fg ? put_text(p, ";39") : p;
    return put_text(p, fg ? ";39" : ";49");
}

// Starts with 0 so that the result does not depend on the sequence before it. Bold with named
// foreground 1 and the default background gives ESC[0;1;31m.
char* put_sgr(char* p, const Cell& c) {
    std::uint16_t f = c.flags;
    p = put_text(p, "\x1b[0");
    if (f & flag::kBold) p = put_text(p, ";1");
    if (f & flag::kDim) p = put_text(p, ";2");
    if (f & flag::kItalic) p = put_text(p, ";3");
    if (f & flag::kUnderline) p = put_text(p, ";4");
    if (f & flag::kInverse) p = put_text(p, ";7");
    if (f & flag::kHidden) p = put_text(p, ";8");
    if (f & flag::kStrikeout) p = put_text(p, ";9");
    p = put_color(p, c.fg, true);
    p = put_color(p, c.bg, false);
    *p++ = 'm';
    return p;
}

// Compares just the style bits of the flags: layout bits, such as a wide character's, differ
// between cells that look alike and would cause needless sequences.
inline bool same_style(const Cell& a, const Cell& b) {
    return ((a.flags ^ b.flags) & flag::kStyleMask) == 0 && a.fg == b.fg && a.bg == b.bg;
}

// The length of `text` without its trailing Unicode white space. The rendered text is valid
// UTF-8 (cells hold code points), so it can be read backwards.
std::size_t trimmed_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        auto last = static_cast<unsigned char>(text[end - 1]);
        // Most rows end in a visible ASCII character: nothing to trim.
        if (last > 0x20 && last < 0x80) break;
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        char32_t c = utf8_next(text, pos);
        if (pos != end || !is_unicode_space(c)) break;
        end = start;
    }
    return end;
}

}  // namespace

void row_text_and_ansi(const term::Row& row, std::string* text, std::string* ansi) {
    cells_text_and_ansi(std::span<const Cell>(row.data(), row.size()), text, ansi);
}

void cells_text_and_ansi(std::span<const Cell> row, std::string* text, std::string* ansi) {
    thread_local std::vector<char> text_buf, ansi_buf;
    std::size_t len = term::occupied_length(row);
    // These two bounds let the loop write without checks: at worst each cell has its own style
    // sequence besides its characters. Anything more written per cell has to be added to them.
    char* t0 = text ? scratch(text_buf, len * kMaxCellBytes) : nullptr;
    char* a0 = ansi ? scratch(ansi_buf, len * (kMaxCellBytes + kMaxSgrBytes)) : nullptr;
    char* t = t0;
    char* a = a0;
    char* end_mark = a0;
    const Cell* current = nullptr;  // a cell of the current style; none before the first
    const Cell* cells = row.data();
    for (std::size_t i = 0; i < len; ++i) {
        const Cell& c = cells[i];
        if (c.flags & kSpacerFlags) continue;
        if (t) t = put_cell_chars(t, c);
        if (!a) continue;
        if (!current || !same_style(*current, c)) a = put_sgr(a, c);
        current = &c;
        a = put_cell_chars(a, c);
        // Only a space on the default background can be cut from the end; one on a coloured
        // background is visible and moves end_mark. Style sequences written after end_mark are cut
        // along with the blanks.
        bool default_blank = c.ch == ' ' && c.bg.kind == ColorKind::Named && c.bg.index() == term::kNamedBackground;
        if (!default_blank) end_mark = a;
    }
    if (text) text->append(t0, trimmed_end(std::string_view(t0, static_cast<std::size_t>(t - t0))));
    if (ansi) ansi->append(a0, end_mark);
}

std::size_t cells_text_chars(std::span<const Cell> row) {
    std::size_t len = term::occupied_length(row);
    std::size_t count = 0, count_mark = 0;
    // Characters up to the last one that is not white space, as the trimmed text has them.
    for (std::size_t i = 0; i < len; ++i) {
        const Cell& c = row[i];
        if (c.flags & kSpacerFlags) continue;
        char32_t chars[1 + Cell::kMaxZeroWidth] = {c.ch, 0, 0};
        if (c.has_zero_width()) {
            auto marks = c.zero_widths();
            std::copy(marks.begin(), marks.end(), chars + 1);
        }
        std::size_t n = 1;
        while (n < std::size(chars) && chars[n] != 0) ++n;
        for (std::size_t k = 0; k < n; ++k) {
            ++count;
            // count_mark catches up with count only at characters that are not white space: for
            // the cells a, space, b, space it ends at 3.
            bool space = chars[k] > 0x20 && chars[k] < 0x80 ? false : is_unicode_space(chars[k]);
            if (!space) count_mark = count;
        }
    }
    return count_mark;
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

// An unwritten buffer means the colour is its role's default. Otherwise the leading ';' is left
// off: foreground 1 comes out as 31.
std::optional<std::string> sgr_color_param(const Color& color, bool fg) {
    char buf[kMaxSgrBytes];
    char* end = put_color(buf, color, fg);
    if (end == buf) return std::nullopt;
    return std::string(buf + 1, end);
}

std::vector<std::pair<std::string, std::string>> grid_rows(const term::Terminal& terminal, int from, int to) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int line = from; line < to; ++line) {
        auto& [text, ansi] = out.emplace_back();
        row_text_and_ansi(terminal.row(line), &text, &ansi);
    }
    return out;
}

// Follows a cursor position through one logical line; newlines and other control characters take
// no room here. At 80 columns 80 letters need 1 row and 81 need 2; empty text needs 1.
std::size_t display_rows(std::string_view text, std::size_t columns) {
    std::size_t count = 1;
    std::size_t pos = 0;
    std::size_t width = std::max<std::size_t>(columns, 1);
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = utf8_next(text, at);
        if (c == '\t') {
            std::size_t next = (pos / kTabStop + 1) * kTabStop;
            // A tab goes to the next multiple of 8 but stays within the row, so it does not add
            // one: from 78 at 80 columns the stop would be 80 and the position becomes 79.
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
        // A character that does not fit moves whole to the next row: a wide one at position 79 of
        // 80 starts a row and leaves the position at 2.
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
