// The terminal model the PTY sessions keep: a screen grid and a bounded history of rows,
// cells with colours and attribute flags (wrap, wide-character spacers, dim, hidden …),
// the cursor, the alternate screen and the modes the terminal commands report. Output is
// applied through the VT parser; queries of the program produce PTY-write events.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/terminal/vt_parser.h"

namespace vek::shell::term {

enum class ColorKind : std::uint8_t { Named, Indexed, Rgb };

// Named colour numbers beyond the 16 ANSI colours.
inline constexpr std::uint16_t kNamedForeground = 256;
inline constexpr std::uint16_t kNamedBackground = 257;
inline constexpr std::uint16_t kNamedCursor = 258;
inline constexpr std::uint16_t kNamedDimBlack = 259;  // 259..266: dim forms of 0..7
inline constexpr std::uint16_t kNamedBrightForeground = 267;
inline constexpr std::uint16_t kNamedDimForeground = 268;

// Four bytes: the kind, then red, green and blue, or the named number or palette index in
// the first two (low byte first). Only the constructors below make colours, so equal colours
// have equal bytes.
struct Color {
    ColorKind kind = ColorKind::Named;
    std::uint8_t v0 = kNamedForeground & 0xFF, v1 = kNamedForeground >> 8, v2 = 0;

    static Color named(std::uint16_t n) {
        return {ColorKind::Named, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), 0};
    }
    static Color indexed(std::uint8_t i) { return {ColorKind::Indexed, i, 0, 0}; }
    static Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {ColorKind::Rgb, r, g, b}; }
    // Named number or palette index; 0 for an RGB colour.
    std::uint16_t index() const {
        return kind == ColorKind::Rgb ? 0 : static_cast<std::uint16_t>(v0 | (v1 << 8));
    }
    std::uint8_t r() const { return kind == ColorKind::Rgb ? v0 : 0; }
    std::uint8_t g() const { return kind == ColorKind::Rgb ? v1 : 0; }
    std::uint8_t b() const { return kind == ColorKind::Rgb ? v2 : 0; }
    bool operator==(const Color&) const = default;
};

namespace flag {
inline constexpr std::uint16_t kInverse = 1u << 0;
inline constexpr std::uint16_t kBold = 1u << 1;
inline constexpr std::uint16_t kItalic = 1u << 2;
inline constexpr std::uint16_t kUnderline = 1u << 3;
inline constexpr std::uint16_t kWrapline = 1u << 4;
inline constexpr std::uint16_t kWideChar = 1u << 5;
inline constexpr std::uint16_t kWideCharSpacer = 1u << 6;
inline constexpr std::uint16_t kDim = 1u << 7;
inline constexpr std::uint16_t kHidden = 1u << 8;
inline constexpr std::uint16_t kStrikeout = 1u << 9;
inline constexpr std::uint16_t kLeadingWideCharSpacer = 1u << 10;
inline constexpr std::uint16_t kDoubleUnderline = 1u << 11;
inline constexpr std::uint16_t kUndercurl = 1u << 12;
inline constexpr std::uint16_t kDottedUnderline = 1u << 13;
inline constexpr std::uint16_t kDashedUnderline = 1u << 14;
// The flags that make up a cell's style.
inline constexpr std::uint16_t kStyleMask = kInverse | kBold | kItalic | kUnderline | kDim | kHidden | kStrikeout |
                                            kDoubleUnderline | kUndercurl | kDottedUnderline | kDashedUnderline;
inline constexpr std::uint16_t kAnyUnderline =
    kUnderline | kDoubleUnderline | kUndercurl | kDottedUnderline | kDashedUnderline;
}  // namespace flag

// Sixteen bytes. Combining marks are rare, so a cell holds only the number of its set of
// marks (0: none) in a table all terminals share: copying, comparing and packing cells moves
// the marks with them, and the cells of a row fit a quarter of a cache line each.
struct Cell {
    static constexpr int kMaxZeroWidth = 2;
    char32_t ch = ' ';
    std::uint16_t marks = 0;  // set of combining marks, see zero_width()
    std::uint16_t flags = 0;
    Color fg = Color::named(kNamedForeground);
    Color bg = Color::named(kNamedBackground);

    bool has_zero_width() const { return marks != 0; }
    // The combining marks, 0 past the last (all 0 without marks): one look-up in the table.
    std::array<char32_t, kMaxZeroWidth> zero_widths() const;
    // The i-th combining mark (i < kMaxZeroWidth); 0 past the last.
    char32_t zero_width(int i) const { return marks == 0 ? 0 : zero_widths()[static_cast<std::size_t>(i)]; }
    // Adds a mark; one past kMaxZeroWidth is dropped.
    void push_zero_width(char32_t c);
};

// A row of cells, and what the terminal knows of it since it was last blanked: where its
// last written cell may be, and which columns may hold halves of double-width characters.
// Both only ever err on the safe side (a row built elsewhere knows nothing), and spare the
// scan of a row's blank end, the check of every cell a run of text is written over, and
// blanking again the cells that were never written.
struct Row : std::vector<Cell> {
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    using std::vector<Cell>::vector;

    std::size_t ink = kUnknown;  // cells from here on are untouched blanks of blank_bg
    std::size_t wide_from = 0;   // halves of wide characters lie in [wide_from, wide_to) only
    std::size_t wide_to = kUnknown;
    Color blank_bg;

    void inked(std::size_t end) { ink = ink == kUnknown ? ink : std::max(ink, end); }
    void unknown() {
        ink = kUnknown;
        wide_from = 0;
        wide_to = kUnknown;
    }
    void holds_no_wide() {
        wide_from = kUnknown;
        wide_to = 0;
    }
    void may_hold_wide(std::size_t from, std::size_t to) {
        wide_from = std::min(wide_from, from);
        wide_to = std::max(wide_to, to);
    }
    bool may_hold_wide_within(std::size_t from, std::size_t to) const { return from < wide_to && wide_from < to; }
    // Cells moved along the row take their wide halves with them.
    void cells_moved() {
        if (wide_from < wide_to) wide_from = 0, wide_to = kUnknown;
    }
};

// Cells within the row's occupied length (all when it wraps, else up to the last non-blank).
std::size_t occupied_length(std::span<const Cell> row);
std::size_t occupied_length(const Row& row);
bool row_wraps(std::span<const Cell> row);

struct TerminalEvent {
    enum class Kind { TitleSet, TitleReset, PtyWrite, Bell };
    Kind kind;
    std::string text;
};
using TerminalListener = std::function<void(TerminalEvent)>;

struct CursorPos {
    int line = 0;
    int col = 0;
};

class Terminal : private VtHandler {
public:
    Terminal(std::uint16_t rows, std::uint16_t cols, std::size_t history_limit, TerminalListener listener);

    void feed(std::string_view bytes);

    int screen_lines() const { return rows_; }
    int columns() const { return cols_; }
    // Rows scrolled off the primary screen (the alternate screen never adds any); they stay
    // readable while the alternate screen is shown.
    int history_size() const { return static_cast<int>(history_.size()); }
    // 0..rows-1: screen rows from the top; -1, -2, …: history rows from the newest back.
    const Row& row(int line) const;
    Row& row_mut(int line);
    CursorPos cursor() const { return {cur_.line, cur_.col}; }

    bool alt_screen() const { return alt_active_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool app_cursor_keys() const { return app_cursor_; }
    bool bracketed_paste() const { return bracketed_paste_; }

    void clear_history();
    void resize(std::uint16_t rows, std::uint16_t cols);

private:
    struct Cursor {
        int line = 0;
        int col = 0;
        Cell pen;  // colours and style flags of new characters
        bool wrap_pending = false;
        bool origin = false;
        bool g0_graphics = false;
        bool g1_graphics = false;
        bool shifted = false;  // SO active: G1 in use
    };

    // VtHandler
    void print(char32_t c) override;
    void print_ascii(std::string_view run) override;
    void execute(std::uint8_t c0) override;
    void csi_dispatch(const CsiParams& params, std::string_view intermediates, char final_byte) override;
    void esc_dispatch(std::string_view intermediates, char final_byte) override;
    void osc_dispatch(std::string_view data) override;

    // A screen's rows form a ring: row `line` is at (base + line) mod rows, so that scrolling
    // the whole screen moves where it starts instead of every row.
    std::vector<Row>& screen() { return alt_active_ ? alt_ : primary_; }
    const std::vector<Row>& screen() const { return alt_active_ ? alt_ : primary_; }
    int& screen_base() { return alt_active_ ? alt_base_ : primary_base_; }
    Row& line_row(int line);
    const Row& line_row(int line) const;
    // Puts a ring's rows back in order from its first one (before moving rows in a region).
    static void unwind(std::vector<Row>& rows, int& base);
    void unwind_screen();
    void trim_history();
    Row blank_row() const;
    // Rows are recycled: scrolling a busy terminal would otherwise allocate a row per line.
    Row take_row();
    void recycle(Row&& row);
    void reset_row(Row& row) const;
    Cell blank_cell() const;
    void emit(TerminalEvent::Kind kind, std::string text = {});

    void put_char(char32_t c, int width);
    void repeat_last(int times);
    // Cells from the cursor to the end of the screen (of the row without autowrap).
    int cells_left() const;
    void attach_zero_width(char32_t c);
    void clear_wide_pair(Row& row, int col);
    void linefeed();
    void reverse_index();
    void scroll_up(int top, int bottom, int n);
    void scroll_down(int top, int bottom, int n);
    void goto_pos(int line, int col);
    void move_to_col(int col);
    void erase_cells(Row& row, int from, int to);
    void erase_display(int mode);
    void erase_line(int mode);
    void insert_chars(int n);
    void delete_chars(int n);
    void insert_lines(int n);
    void delete_lines(int n);
    void tab_forward(int n);
    void tab_backward(int n);
    void apply_sgr(const CsiParams& params);
    void set_mode(const CsiParams& params, bool is_private, bool on);
    void swap_to_alt(bool save_cursor, bool on);
    void report(const CsiParams& params, std::string_view intermediates, char final_byte);
    void save_cursor() { saved_[alt_active_ ? 1 : 0] = cur_; }
    void restore_cursor();
    void full_reset();
    void reset_tabs();
    int top_limit() const { return cur_.origin ? scroll_top_ : 0; }
    int bottom_limit() const { return cur_.origin ? scroll_bottom_ : rows_ - 1; }

    int rows_;
    int cols_;
    std::size_t history_limit_;
    TerminalListener listener_;
    VtParser parser_;
    std::vector<Row> primary_;
    std::vector<Row> alt_;
    int primary_base_ = 0;
    int alt_base_ = 0;
    std::deque<Row> history_;  // oldest first
    std::vector<Row> spare_;
    mutable Row blank_template_;  // blank cells of the current background, one row's worth
    bool alt_active_ = false;
    Cursor cur_;
    Cursor saved_[2];
    int scroll_top_ = 0;
    int scroll_bottom_ = 0;
    std::vector<bool> tabs_;
    bool autowrap_ = true;
    bool insert_mode_ = false;
    bool linefeed_newline_ = false;
    bool cursor_visible_ = true;
    bool app_cursor_ = false;
    bool bracketed_paste_ = false;
    char32_t last_printed_ = 0;
};

}  // namespace vek::shell::term
