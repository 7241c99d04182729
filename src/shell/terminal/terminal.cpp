/*
 * Keeps the model of a terminal screen: fed bytes go through the parser, and print, execute and
 * the dispatch functions change the cursor, the modes and the rows. Each screen is a ring of rows
 * with a base index, so scrolling the whole screen moves an index. Rows leaving the top of the
 * primary screen go to a bounded history and later to a spare list for reuse. Rows track how far
 * they were written (ink) and where wide characters may be, so code that writes cells has to
 * report it, or a later reset leaves old text behind. Replies and title changes go to the
 * listener.
 */
#include "shell/terminal/terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "shell/terminal/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek::shell::term {
namespace {

constexpr int kTabWidth = 8;
constexpr std::size_t kMaxSpareRows = 512;

// DEC special graphics for 0x5F..0x7E (line drawing).
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

static_assert(std::is_trivially_copyable_v<Cell>, "rows are copied as blocks");

int clampi(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The sets of combining marks cells refer to, by number: interned, so that a set is stored
// once however many cells hold it, and never freed, since packed history rows keep their
// numbers. Numbers are 16 bits; once all are taken a mark of a new set is dropped, as a mark
// past kMaxZeroWidth is (it takes 65535 different sets of marks to get there).
class MarkSets {
public:
    static constexpr std::size_t kChunk = 256;
    static constexpr std::size_t kChunks = 65536 / kChunk;

    // Never destroyed: a session's threads may still write cells while the process exits.
    static MarkSets& shared() {
        static MarkSets* sets = new MarkSets();
        return *sets;
    }

    // Reads without the lock. The acquire loads pair with the release stores in intern, so a
    // visible chunk pointer means an initialised chunk. A number not yet stored reads as 0, that
    // is, as no marks. The low half of the value is the first mark, the high half the second.
    std::array<char32_t, Cell::kMaxZeroWidth> get(std::uint16_t id) const {
        const Chunk* chunk = chunks_[id / kChunk].load(std::memory_order_acquire);
        std::uint64_t v = chunk ? (*chunk)[id % kChunk].load(std::memory_order_acquire) : 0;
        return {static_cast<char32_t>(v & 0xFFFFFFFF), static_cast<char32_t>(v >> 32)};
    }

    // The number of the set; `fallback` when no number is left.
    std::uint16_t intern(char32_t a, char32_t b, std::uint16_t fallback) {
        std::uint64_t key = static_cast<std::uint64_t>(a) | (static_cast<std::uint64_t>(b) << 32);
        std::lock_guard lock(mu_);
        if (auto it = ids_.find(key); it != ids_.end()) return it->second;
        // Numbers must fit 16 bits, so 65535 is the last one handed out; the caller's fallback
        // keeps the cell's earlier marks.
        if (next_ >= 65536) return fallback;
        auto id = static_cast<std::uint16_t>(next_++);
        Chunk* chunk = chunks_[id / kChunk].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new Chunk();  // lives as long as the process, as the numbers do
            chunks_[id / kChunk].store(chunk, std::memory_order_release);
        }
        (*chunk)[id % kChunk].store(key, std::memory_order_release);
        ids_.emplace(key, id);
        return id;
    }

private:
    using Chunk = std::array<std::atomic<std::uint64_t>, kChunk>;
    std::mutex mu_;
    std::unordered_map<std::uint64_t, std::uint16_t> ids_;  // guarded by mu_
    std::uint32_t next_ = 1;                                // guarded by mu_; 0 is no marks
    std::array<std::atomic<Chunk*>, kChunks> chunks_{};
};

}  // namespace

std::array<char32_t, Cell::kMaxZeroWidth> Cell::zero_widths() const {
    if (marks == 0) return {};
    return MarkSets::shared().get(marks);
}

// Sets are shared between cells, so a mark is not added in place: the set is copied, extended in
// its first free slot and interned under its own number. With both slots taken the mark is
// dropped.
void Cell::push_zero_width(char32_t c) {
    std::array<char32_t, kMaxZeroWidth> set{};
    if (marks != 0) set = MarkSets::shared().get(marks);
    for (auto& z : set) {
        if (z == 0) {
            z = c;
            marks = MarkSets::shared().intern(set[0], set[1], marks);
            return;
        }
    }
}

bool row_wraps(std::span<const Cell> row) { return !row.empty() && (row.back().flags & flag::kWrapline) != 0; }

namespace {

// A blank is a space without combining marks: its first six bytes (the character and the
// number of its marks) read as 0x20. Scans back from `end`.
std::size_t last_non_blank(const Cell* cells, std::size_t end) {
    static_assert(offsetof(Cell, ch) == 0 && offsetof(Cell, marks) == 4, "a cell starts with its characters");
    constexpr std::uint64_t kBlank = 0x20;
    // Keeps the low six bytes of the word, the character and the marks, and masks off the flags,
    // so a styled space still counts as blank.
    constexpr std::uint64_t kChars = 0xFFFF'FFFF'FFFF;
    while (end > 0) {
        std::uint64_t head;
        std::memcpy(&head, &cells[end - 1], sizeof head);
        if ((head & kChars) != kBlank) return end;
        --end;
    }
    return 0;
}

}  // namespace

std::size_t occupied_length(std::span<const Cell> row) {
    // A wrapped row counts in full, since trailing spaces in it belong to text that goes on in the
    // next row.
    if (row_wraps(row)) return row.size();
    return last_non_blank(row.data(), row.size());
}

std::size_t occupied_length(const Row& row) {
    if (row_wraps(row)) return row.size();
    // Cells from ink on are known to be blanks, so the scan starts there: in a row of 200 cells
    // with 10 written it looks at 10 at most.
    return last_non_blank(row.data(), std::min(row.ink, row.size()));
}

Terminal::Terminal(std::uint16_t rows, std::uint16_t cols, std::size_t history_limit, TerminalListener listener)
    : rows_(std::max<int>(rows, 1)),
      cols_(std::max<int>(cols, 1)),
      history_limit_(history_limit),
      listener_(std::move(listener)) {
    primary_.assign(rows_, blank_row());
    alt_.assign(rows_, blank_row());
    scroll_bottom_ = rows_ - 1;
    reset_tabs();
}

void Terminal::feed(std::string_view bytes) { parser_.feed(bytes, *this); }

const Row& Terminal::row(int line) const {
    if (line >= 0) return line_row(line);
    return history_[history_.size() + line];
}

Row& Terminal::row_mut(int line) {
    Row& r = line >= 0 ? line_row(line) : history_[history_.size() + line];
    r.unknown();  // written from outside
    return r;
}

Row& Terminal::line_row(int line) {
    int i = screen_base() + line;
    if (i >= rows_) i -= rows_;
    return screen()[i];
}

const Row& Terminal::line_row(int line) const {
    int i = (alt_active_ ? alt_base_ : primary_base_) + line;
    if (i >= rows_) i -= rows_;
    return screen()[i];
}

// Puts the top line back at index 0 so that code can use line numbers as vector indexes.
// References taken from line_row before this may show other lines afterwards, so take them after
// the call.
void Terminal::unwind(std::vector<Row>& rows, int& base) {
    if (base == 0) return;
    std::rotate(rows.begin(), rows.begin() + base, rows.end());
    base = 0;
}

void Terminal::unwind_screen() { unwind(screen(), screen_base()); }

// Blanks carry the pen's background but not its other attributes, so erased and scrolled-in cells
// show the current background colour.
Cell Terminal::blank_cell() const {
    Cell c;
    c.bg = cur_.pen.bg;
    return c;
}

Row Terminal::blank_row() const {
    Row r(cols_, blank_cell());
    // With ink at 0 the row counts as untouched blanks of blank_bg, which lets a later reset to
    // the same background copy nothing.
    r.ink = 0;
    r.holds_no_wide();
    r.blank_bg = cur_.pen.bg;
    return r;
}

Row Terminal::take_row() {
    if (spare_.empty()) return blank_row();
    Row r = std::move(spare_.back());
    spare_.pop_back();
    // A spare row may still hold old text or have the width from before a resize; reset_row puts
    // both right.
    reset_row(r);
    return r;
}

void Terminal::recycle(Row&& row) {
    if (spare_.size() < kMaxSpareRows) spare_.push_back(std::move(row));
}

// A row of blanks is copied from a kept one (a block copy) rather than filled cell by cell:
// every scrolled line needs one. Only the cells written since the row was last blanked are
// copied when the rest already are blanks of the same background.
void Terminal::reset_row(Row& row) const {
    Cell blank = blank_cell();
    if (blank_template_.size() != static_cast<std::size_t>(cols_) || !(blank_template_.front().bg == blank.bg)) {
        blank_template_.assign(cols_, blank);
    }
    std::size_t n = blank_template_.size();
    // The short copy needs three things: the right width, a known ink and blanks of the same
    // background. An 80-cell row with ink 12 then gets 12 cells copied, otherwise 80.
    if (row.size() == n && row.ink != Row::kUnknown && row.blank_bg == blank.bg) n = std::min(row.ink, n);
    else row.resize(n);
    std::memcpy(row.data(), blank_template_.data(), n * sizeof(Cell));
    row.ink = 0;
    row.holds_no_wide();
    row.blank_bg = blank.bg;
}

void Terminal::clear_history() {
    while (!history_.empty()) {
        recycle(std::move(history_.back()));
        history_.pop_back();
    }
}

void Terminal::emit(TerminalEvent::Kind kind, std::string text) {
    if (listener_) listener_(TerminalEvent{kind, std::move(text)});
}

void Terminal::reset_tabs() {
    tabs_.assign(cols_, false);
    for (int c = kTabWidth; c < cols_; c += kTabWidth) tabs_[c] = true;
}

// ---- printing -------------------------------------------------------------------------

void Terminal::print(char32_t c) {
    if (c >= 0x80 && c <= 0x9F) return;  // C1 controls are not printed
    bool graphics = cur_.shifted ? cur_.g1_graphics : cur_.g0_graphics;
    // In the graphics set a code from 0x5F to 0x7E is an index into the table: 'q' (0x71) takes
    // entry 18, U+2500, a horizontal line.
    if (graphics && c >= 0x5F && c <= 0x7E) c = kDecGraphics[c - 0x5F];
    int width = char_width(c);
    if (width == 0) {
        attach_zero_width(c);
        return;
    }
    put_char(c, width);
    last_printed_ = c;
}

namespace {

// The pen of a run of text as cells are written from it: its character left out, its flags
// those of a style. Held in registers, it is not read again through the row per cell.
struct RunPen {
#if defined(__SSE2__)
    __m128i cell;
    explicit RunPen(const Cell& pen) {
        static_assert(sizeof(Cell) == 16 && offsetof(Cell, marks) == 4 && offsetof(Cell, flags) == 6,
                      "a cell is one SSE word: character, marks, flags, colours");
        // Character and marks cleared, flags those of a style.
        cell = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&pen)),
                             _mm_set_epi16(-1, -1, -1, -1, static_cast<short>(flag::kStyleMask), 0, 0, 0));
    }
#else
    Cell proto;
    explicit RunPen(const Cell& pen) : proto(pen) {
        proto.ch = 0;
        proto.marks = 0;
        proto.flags = pen.flags & flag::kStyleMask;
    }
#endif
};

// Cells of one pen, each with its character from the run.
void write_run(Cell* out, const RunPen& pen, const char* chars, std::size_t n) {
#if defined(__SSE2__)
    const __m128i proto = pen.cell;
    auto* dst = reinterpret_cast<__m128i*>(out);
    for (std::size_t k = 0; k < n; ++k) {
        _mm_storeu_si128(dst + k, _mm_or_si128(proto, _mm_cvtsi32_si128(static_cast<unsigned char>(chars[k]))));
    }
#else
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = pen.proto;
        out[k].ch = static_cast<unsigned char>(chars[k]);
    }
#endif
}

}  // namespace

// Writes a run a row's remainder at a time, with the same result as print per character. With 80
// columns, the cursor at column 70 and 25 characters, 10 fill the row and leave a wrap pending,
// put_char wraps and writes the 11th, and the last 14 follow in one go.
void Terminal::print_ascii(std::string_view run) {
    bool graphics = cur_.shifted ? cur_.g1_graphics : cur_.g0_graphics;
    if (graphics || insert_mode_ || !autowrap_) {
        for (char c : run) print(static_cast<unsigned char>(c));
        return;
    }
    const RunPen pen(cur_.pen);
    std::size_t i = 0;
    while (i < run.size()) {
        // put_char does the wrap itself: it flags the old row, scrolls if needed and clears
        // wrap_pending, so the next turn can write in bulk.
        if (cur_.wrap_pending) {
            put_char(static_cast<unsigned char>(run[i++]), 1);
            continue;
        }
        Row& r = line_row(cur_.line);
        std::size_t take = std::min(run.size() - i, static_cast<std::size_t>(cols_ - cur_.col));
        const int col0 = cur_.col;
        // Overwriting one half of a wide character would leave the other half alone, so pairs
        // under the run are broken up first, including one that sticks out at either end.
        if (r.may_hold_wide_within(static_cast<std::size_t>(col0), static_cast<std::size_t>(col0) + take)) {
            for (std::size_t k = 0; k < take; ++k) {
                int col = col0 + static_cast<int>(k);
                if (r[col].flags & (flag::kWideChar | flag::kWideCharSpacer)) clear_wide_pair(r, col);
            }
        }
        write_run(r.data() + col0, pen, run.data() + i, take);
        r.inked(static_cast<std::size_t>(col0) + take);
        i += take;
        int next = cur_.col + static_cast<int>(take);
        if (next < cols_) {
            cur_.col = next;
        } else {
            cur_.col = cols_ - 1;
            cur_.wrap_pending = true;
        }
    }
    if (!run.empty()) last_printed_ = static_cast<unsigned char>(run.back());
}

int Terminal::cells_left() const {
    int in_row = cols_ - cur_.col;
    if (!autowrap_) return in_row;
    return (rows_ - 1 - cur_.line) * cols_ + in_row;
}

// A repeat stops at the end of the screen: eight bytes asking for 65535 cells must not
// cost 65535 cells of work (nor scroll them through the history).
void Terminal::repeat_last(int times) {
    if (last_printed_ == 0) return;
    int width = char_width(last_printed_);
    int n = std::min(times, std::max(cells_left(), 1));
    for (int i = 0; i < n; ++i) put_char(last_printed_, width);
}

void Terminal::attach_zero_width(char32_t c) {
    // With a wrap pending the cursor still stands on the character just written; otherwise that
    // character is one column to the left. At column 0 there is none, and the mark is dropped.
    int col = cur_.wrap_pending ? cur_.col : cur_.col - 1;
    if (col < 0) return;
    Row& r = line_row(cur_.line);
    if ((r[col].flags & flag::kWideCharSpacer) && col > 0) --col;
    r[col].push_zero_width(c);
    // A mark makes even a blank cell count as text, so the cell must lie within ink for
    // occupied_length to find it and for a reset to remove it.
    r.inked(static_cast<std::size_t>(col) + 1);
}

// Turns both halves of a wide character into plain spaces, given the column of either; for other
// cells and for columns outside the row it does nothing. Colours stay. It is called before half of
// a pair is overwritten or moved, so that the other half does not stay behind.
void Terminal::clear_wide_pair(Row& r, int col) {
    if (col < 0 || col >= cols_) return;
    Cell& cell = r[col];
    if ((cell.flags & flag::kWideChar) && col + 1 < cols_) {
        r[col + 1].ch = ' ';
        r[col + 1].flags &= ~flag::kWideCharSpacer;
        cell.flags &= ~flag::kWideChar;
        cell.ch = ' ';
    } else if ((cell.flags & flag::kWideCharSpacer) && col > 0) {
        r[col - 1].ch = ' ';
        r[col - 1].flags &= ~flag::kWideChar;
        cell.flags &= ~flag::kWideCharSpacer;
    }
}

void Terminal::put_char(char32_t c, int width) {
    // A full row wraps only when another character comes, so 80 characters in 80 columns followed
    // by a line feed move down one line, not two. The wrap flag goes on the old row before
    // linefeed, which may push that row into the history.
    if (cur_.wrap_pending && autowrap_) {
        // The row may have been blanked since its last cell was written.
        Row& wrapped = line_row(cur_.line);
        wrapped[cols_ - 1].flags |= flag::kWrapline;
        wrapped.inked(static_cast<std::size_t>(cols_));
        linefeed();
        cur_.col = 0;
    }
    cur_.wrap_pending = false;
    // A wide character is not split across rows. At column 79 of 80 a spacer that also carries the
    // wrap flag takes the last cell and the character starts the next row; without autowrap, or in
    // a one-column terminal, it is dropped.
    if (width == 2 && cur_.col + 1 >= cols_) {
        if (!autowrap_ || cols_ < 2) return;
        Row& r = line_row(cur_.line);
        clear_wide_pair(r, cols_ - 1);
        Cell spacer = blank_cell();
        spacer.flags = flag::kLeadingWideCharSpacer | flag::kWrapline;
        r[cols_ - 1] = spacer;
        r.may_hold_wide(static_cast<std::size_t>(cols_ - 1), static_cast<std::size_t>(cols_));
        r.inked(static_cast<std::size_t>(cols_));
        linefeed();
        cur_.col = 0;
    }
    Row& r = line_row(cur_.line);
    if (insert_mode_) {
        // Insert mode shifts the rest of the row right by the character's width: for a narrow one
        // at column 10 of 80, cells 10 to 78 move to 11 to 79 and the last one falls off. The copy
        // runs backwards because the ranges overlap.
        int keep = std::max(cur_.col, cols_ - width);
        std::move_backward(r.begin() + cur_.col, r.begin() + keep, r.begin() + keep + width);
        r.inked(std::min(r.ink + width, static_cast<std::size_t>(cols_)));
        r.cells_moved();
    }
    const auto col = static_cast<std::size_t>(cur_.col);
    // Halves of wide characters under the new one are cleared; where the row holds none (a
    // character after text, or after a wide character beside it) the look is spared.
    const bool halves_under = r.may_hold_wide_within(col, col + static_cast<std::size_t>(width));
    r.inked(col + static_cast<std::size_t>(width));
    if (width == 2) r.may_hold_wide(col, col + 2);
    if (halves_under) {
        clear_wide_pair(r, cur_.col);
        if (width == 2) clear_wide_pair(r, cur_.col + 1);
    }
    Cell& cell = r[cur_.col];
    // Copying the pen also replaces the cell's old marks and layout flags, among them a wrap flag
    // on the last column; the mask keeps layout bits out of the new cell.
    cell = cur_.pen;
    cell.ch = c;
    cell.flags = cur_.pen.flags & flag::kStyleMask;
    if (width == 2) {
        cell.flags |= flag::kWideChar;
        Cell& spacer = r[cur_.col + 1];
        spacer = cur_.pen;
        spacer.ch = ' ';
        spacer.flags = (cur_.pen.flags & flag::kStyleMask) | flag::kWideCharSpacer;
    }
    int next = cur_.col + width;
    // At the right edge the cursor stays on the last column. With autowrap the wrap waits for the
    // next character; without it, later characters overwrite that column.
    if (next < cols_) {
        cur_.col = next;
    } else {
        cur_.col = cols_ - 1;
        cur_.wrap_pending = autowrap_;
    }
}

// ---- movement and scrolling -----------------------------------------------------------

void Terminal::linefeed() {
    cur_.wrap_pending = false;
    // Scrolls only on the bottom margin. A cursor below the margin moves down to the last row and
    // then stays there, leaving the region alone.
    if (cur_.line == scroll_bottom_) {
        scroll_up(scroll_top_, scroll_bottom_, 1);
    } else if (cur_.line < rows_ - 1) {
        ++cur_.line;
    }
}

void Terminal::reverse_index() {
    cur_.wrap_pending = false;
    if (cur_.line == scroll_top_) {
        scroll_down(scroll_top_, scroll_bottom_, 1);
    } else if (cur_.line > 0) {
        --cur_.line;
    }
}

void Terminal::scroll_up(int top, int bottom, int n) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    // Rows are kept only when they leave the top of the primary screen; the alternate screen and
    // regions that start lower discard them.
    bool to_history = !alt_active_ && top == 0 && history_limit_ > 0;
    if (top == 0 && bottom == rows_ - 1) {
        // The whole screen scrolls: its top row becomes the new bottom row by moving where the
        // screen starts, not by moving every row.
        int& base = screen_base();
        for (int i = 0; i < n; ++i) {
            Row& gone = line_row(0);
            if (to_history) {
                history_.push_back(std::move(gone));
                // Trimming comes before take_row so that, once the history is full, the row it
                // drops can be reused at once for the new line.
                trim_history();
                gone = take_row();
            } else {
                reset_row(gone);
            }
            // The row has to be replaced or blanked before base moves on, as this step turns the
            // top line into the bottom one. In 24 rows base goes from 23 back to 0.
            if (++base == rows_) base = 0;
        }
        return;
    }
    unwind_screen();
    auto& scr = screen();
    for (int i = 0; i < n; ++i) {
        if (to_history) history_.push_back(std::move(scr[top + i]));
    }
    trim_history();
    std::rotate(scr.begin() + top, scr.begin() + top + n, scr.begin() + bottom + 1);
    for (int i = bottom - n + 1; i <= bottom; ++i) {
        if (to_history) scr[i] = take_row();
        else reset_row(scr[i]);
    }
}

void Terminal::trim_history() {
    while (history_.size() > history_limit_) {
        recycle(std::move(history_.front()));
        history_.pop_front();
    }
}

void Terminal::scroll_down(int top, int bottom, int n) {
    unwind_screen();
    auto& scr = screen();
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    std::rotate(scr.begin() + top, scr.begin() + bottom + 1 - n, scr.begin() + bottom + 1);
    for (int i = top; i < top + n; ++i) reset_row(scr[i]);
}

void Terminal::goto_pos(int line, int col) {
    if (cur_.origin) line += scroll_top_;
    cur_.line = clampi(line, top_limit(), bottom_limit());
    cur_.col = clampi(col, 0, cols_ - 1);
    cur_.wrap_pending = false;
}

void Terminal::move_to_col(int col) {
    cur_.col = clampi(col, 0, cols_ - 1);
    cur_.wrap_pending = false;
}

void Terminal::tab_forward(int n) {
    cur_.wrap_pending = false;
    while (n-- > 0 && cur_.col < cols_ - 1) {
        do {
            ++cur_.col;
        } while (cur_.col < cols_ - 1 && !tabs_[cur_.col]);
    }
}

void Terminal::tab_backward(int n) {
    cur_.wrap_pending = false;
    while (n-- > 0 && cur_.col > 0) {
        do {
            --cur_.col;
        } while (cur_.col > 0 && !tabs_[cur_.col]);
    }
}

// ---- erasing and editing --------------------------------------------------------------

void Terminal::erase_cells(Row& r, int from, int to) {
    from = clampi(from, 0, cols_);
    to = clampi(to, 0, cols_);
    if (from >= to) return;
    // The range is half-open. A wide character cut by either end loses both halves, including the
    // one outside the range.
    clear_wide_pair(r, from);
    clear_wide_pair(r, to - 1);
    Cell blank = blank_cell();
    std::fill(r.begin() + from, r.begin() + to, blank);
    r.inked(static_cast<std::size_t>(to));  // of the pen's background, not the row's blanks'
}

void Terminal::erase_line(int mode) {
    Row& r = line_row(cur_.line);
    if (mode == 0) erase_cells(r, cur_.col, cols_);
    else if (mode == 1) erase_cells(r, 0, cur_.col + 1);
    else if (mode == 2) erase_cells(r, 0, cols_);
}

void Terminal::erase_display(int mode) {
    if (mode == 0) {
        erase_line(0);
        // Whole lines go through reset_row, which leaves them with ink 0 and cheap to reset again;
        // only the cursor's line needs erase_cells.
        for (int l = cur_.line + 1; l < rows_; ++l) reset_row(line_row(l));
    } else if (mode == 1) {
        for (int l = 0; l < cur_.line; ++l) reset_row(line_row(l));
        erase_line(1);
    } else if (mode == 2) {
        for (auto& r : screen()) reset_row(r);
    } else if (mode == 3) {
        clear_history();
    }
}

void Terminal::insert_chars(int n) {
    Row& r = line_row(cur_.line);
    // Clamped to the rest of the row, so the moves below stay inside it: at column 70 of 80 a
    // request for 20 becomes 10 and nothing is shifted.
    n = std::min(n, cols_ - cur_.col);
    clear_wide_pair(r, cur_.col);
    std::move_backward(r.begin() + cur_.col, r.end() - n, r.end());
    r.inked(std::min(r.ink + n, static_cast<std::size_t>(cols_)));
    r.cells_moved();
    erase_cells(r, cur_.col, cur_.col + n);
}

void Terminal::delete_chars(int n) {
    Row& r = line_row(cur_.line);
    n = std::min(n, cols_ - cur_.col);
    clear_wide_pair(r, cur_.col);
    // The pair at the end of the deleted range is broken up too, or its second half would be moved
    // to the cursor alone. With n = 3 at column 10 of 80, cells 13 to 79 move to 10 and on, and
    // the last 3 are blanked.
    clear_wide_pair(r, cur_.col + n - 1);
    std::move(r.begin() + cur_.col + n, r.end(), r.begin() + cur_.col);
    r.cells_moved();
    erase_cells(r, cols_ - n, cols_);
}

void Terminal::insert_lines(int n) {
    if (cur_.line < scroll_top_ || cur_.line > scroll_bottom_) return;
    scroll_down(cur_.line, scroll_bottom_, n);
    cur_.col = 0;
    cur_.wrap_pending = false;
}

void Terminal::delete_lines(int n) {
    if (cur_.line < scroll_top_ || cur_.line > scroll_bottom_) return;
    // Deleted lines are gone, not history: only scrolling moves rows into the history.
    unwind_screen();
    auto& scr = screen();
    n = std::min(n, scroll_bottom_ - cur_.line + 1);
    std::rotate(scr.begin() + cur_.line, scr.begin() + cur_.line + n, scr.begin() + scroll_bottom_ + 1);
    for (int i = scroll_bottom_ - n + 1; i <= scroll_bottom_; ++i) reset_row(scr[i]);
    cur_.col = 0;
    cur_.wrap_pending = false;
}

// ---- controls and sequences -----------------------------------------------------------

void Terminal::execute(std::uint8_t c0) {
    switch (c0) {
    case 0x07: emit(TerminalEvent::Kind::Bell); break;
    case 0x08:
        if (cur_.col > 0 && !cur_.wrap_pending) --cur_.col;
        cur_.wrap_pending = false;
        break;
    case 0x09: tab_forward(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        linefeed();
        if (linefeed_newline_) cur_.col = 0;
        break;
    case 0x0D: move_to_col(0); break;
    case 0x0E: cur_.shifted = true; break;
    case 0x0F: cur_.shifted = false; break;
    default: break;
    }
}

void Terminal::esc_dispatch(std::string_view im, char f) {
    if (im.empty()) {
        switch (f) {
        case '7': save_cursor(); break;
        case '8': restore_cursor(); break;
        case 'D': linefeed(); break;
        case 'E':
            linefeed();
            cur_.col = 0;
            break;
        case 'M': reverse_index(); break;
        case 'H': tabs_[cur_.col] = true; break;
        case 'c': full_reset(); break;
        default: break;
        }
        return;
    }
    if (im == "(" || im == ")") {
        bool graphics = f == '0';
        (im == "(" ? cur_.g0_graphics : cur_.g1_graphics) = graphics;
    } else if (im == "#" && f == '8') {
        for (auto& r : screen()) {
            for (auto& c : r) c = Cell{}, c.ch = 'E';
            r.unknown();
        }
    }
}

void Terminal::osc_dispatch(std::string_view data) {
    auto semi = data.find(';');
    // Only the first ';' separates, so a title may hold more of them: in 0;a;b the title is a;b.
    // Codes other than 0 and 2 are ignored.
    if (semi == std::string_view::npos) return;
    std::string_view ps = data.substr(0, semi);
    if (ps == "0" || ps == "2") emit(TerminalEvent::Kind::TitleSet, std::string(data.substr(semi + 1)));
}

void Terminal::csi_dispatch(const CsiParams& p, std::string_view im, char f) {
    if (!im.empty()) {
        if (im == "?" && (f == 'h' || f == 'l')) set_mode(p, true, f == 'h');
        else if (im == "?" && f == 'J') erase_display(p.raw(0));
        else if (im == "?" && f == 'K') erase_line(p.raw(0));
        else if (f == 'c' || f == 'n') report(p, im, f);
        return;
    }
    // A missing count means 1 for the movement and editing commands. The erase, tab-clear and mode
    // commands read the raw value instead, because 0 is a choice of its own there.
    int n = p.get(0, 1);
    switch (f) {
    case '@': insert_chars(n); break;
    case 'A': cur_.line = std::max(cur_.line - n, cur_.line >= scroll_top_ ? scroll_top_ : 0), cur_.wrap_pending = false; break;
    case 'B':
    case 'e': cur_.line = std::min(cur_.line + n, cur_.line <= scroll_bottom_ ? scroll_bottom_ : rows_ - 1), cur_.wrap_pending = false; break;
    case 'C':
    case 'a': move_to_col(cur_.col + n); break;
    case 'D': move_to_col(cur_.col - n); break;
    case 'E': cur_.line = std::min(cur_.line + n, rows_ - 1), move_to_col(0); break;
    case 'F': cur_.line = std::max(cur_.line - n, 0), move_to_col(0); break;
    case 'G':
    case '`': move_to_col(n - 1); break;
    case 'H':
    case 'f': goto_pos(p.get(0, 1) - 1, p.get(1, 1) - 1); break;
    case 'I': tab_forward(n); break;
    case 'J': erase_display(p.raw(0)); break;
    case 'K': erase_line(p.raw(0)); break;
    case 'L': insert_lines(n); break;
    case 'M': delete_lines(n); break;
    case 'P': delete_chars(n); break;
    case 'S': scroll_up(scroll_top_, scroll_bottom_, n); break;
    case 'T': scroll_down(scroll_top_, scroll_bottom_, n); break;
    case 'X': erase_cells(line_row(cur_.line), cur_.col, cur_.col + n), cur_.wrap_pending = false; break;
    case 'Z': tab_backward(n); break;
    case 'b': repeat_last(n); break;
    case 'c':
    case 'n': report(p, im, f); break;
    case 'd': goto_pos(n - 1, cur_.col); break;
    case 'g':
        if (p.raw(0) == 0) tabs_[cur_.col] = false;
        else if (p.raw(0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
        break;
    case 'h':
    case 'l': set_mode(p, false, f == 'h'); break;
    case 'm': apply_sgr(p); break;
    case 'r': {
        int top = p.get(0, 1) - 1;
        // The parameters count from 1 and include the bottom line, with the last row as default. A
        // region of fewer than two lines is ignored; a valid one also sends the cursor home.
        int bottom = p.get(1, rows_) - 1;
        bottom = std::min(bottom, rows_ - 1);
        if (top < bottom) {
            scroll_top_ = top;
            scroll_bottom_ = bottom;
            goto_pos(0, 0);
        }
        break;
    }
    case 's': save_cursor(); break;
    case 'u': restore_cursor(); break;
    default: break;
    }
}

void Terminal::report(const CsiParams& p, std::string_view im, char f) {
    if (f == 'c' && im.empty() && p.raw(0) == 0) emit(TerminalEvent::Kind::PtyWrite, "\x1b[?6c");
    else if (f == 'c' && im == ">") emit(TerminalEvent::Kind::PtyWrite, "\x1b[>0;10;1c");
    else if (f == 'n' && im.empty() && p.raw(0) == 5) emit(TerminalEvent::Kind::PtyWrite, "\x1b[0n");
    else if (f == 'n' && im.empty() && p.raw(0) == 6) {
        int line = cur_.line + 1 - (cur_.origin ? scroll_top_ : 0);
        emit(TerminalEvent::Kind::PtyWrite, "\x1b[" + std::to_string(line) + ";" + std::to_string(cur_.col + 1) + "R");
    }
}

void Terminal::set_mode(const CsiParams& p, bool is_private, bool on) {
    for (int i = 0; i < std::max(p.count, 1); ++i) {
        int mode = p.raw(i);
        if (!is_private) {
            if (mode == 4) insert_mode_ = on;
            else if (mode == 20) linefeed_newline_ = on;
            continue;
        }
        switch (mode) {
        case 1: app_cursor_ = on; break;
        case 6:
            // The flag is set before homing so that the cursor goes to the home position of the
            // new mode.
            cur_.origin = on;
            goto_pos(0, 0);
            break;
        case 7: autowrap_ = on; break;
        case 25: cursor_visible_ = on; break;
        case 47:
        case 1047: swap_to_alt(false, on); break;
        case 1048:
            if (on) save_cursor();
            else restore_cursor();
            break;
        case 1049: swap_to_alt(true, on); break;
        case 2004: bracketed_paste_ = on; break;
        default: break;
        }
    }
}

void Terminal::swap_to_alt(bool save, bool on) {
    // Asking for the screen already in use changes nothing, so a second switch to the alternate
    // screen does not overwrite the saved cursor.
    if (on == alt_active_) return;
    if (on) {
        if (save) saved_[0] = cur_;
        alt_active_ = true;
        for (auto& r : alt_) reset_row(r);
    } else {
        // restore_cursor picks its slot by alt_active_, so the flag must change first to get the
        // primary screen's cursor, saved on entry in slot 0.
        alt_active_ = false;
        if (save) restore_cursor();
    }
}

void Terminal::restore_cursor() {
    cur_ = saved_[alt_active_ ? 1 : 0];
    cur_.line = clampi(cur_.line, 0, rows_ - 1);
    cur_.col = clampi(cur_.col, 0, cols_ - 1);
}

void Terminal::full_reset() {
    // The pen is reset first because reset_row takes the background from it; in the other order
    // the screen would keep the old colour.
    cur_ = Cursor{};
    saved_[0] = saved_[1] = Cursor{};
    alt_active_ = false;
    for (auto& r : primary_) reset_row(r);
    for (auto& r : alt_) reset_row(r);
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    autowrap_ = true;
    insert_mode_ = linefeed_newline_ = app_cursor_ = bracketed_paste_ = false;
    cursor_visible_ = true;
    reset_tabs();
    emit(TerminalEvent::Kind::TitleReset);
}

// ---- SGR ------------------------------------------------------------------------------

namespace {

// Reads an extended colour (38/48/58) starting at parameter i; advances i past it.
std::optional<Color> extended_color(const CsiParams& p, int& i) {
    const auto& v = p.values[i];
    int subs = p.sub_count[i];
    // Colon form: the whole colour sits in one parameter. With six or more values the third is
    // skipped, so 38:2::10:20:30 and 38:2:10:20:30 give the same colour.
    if (subs > 1) {
        if (v[1] == 5 && subs >= 3) return Color::indexed(static_cast<std::uint8_t>(std::min<int>(v[2], 255)));
        if (v[1] == 2 && subs >= 6) return Color::rgb(static_cast<std::uint8_t>(v[3]), static_cast<std::uint8_t>(v[4]), static_cast<std::uint8_t>(v[5]));
        if (v[1] == 2 && subs == 5) return Color::rgb(static_cast<std::uint8_t>(v[2]), static_cast<std::uint8_t>(v[3]), static_cast<std::uint8_t>(v[4]));
        return std::nullopt;
    }
    if (i + 1 >= p.count) return std::nullopt;
    int kind = p.values[i + 1][0];
    if (kind == 5 && i + 2 < p.count) {
        int idx = p.values[i + 2][0];
        // i ends on the last parameter used and the caller's loop steps past it: in 38;5;196;1 it
        // goes from 0 to 2, and the 1 is read next as bold.
        i += 2;
        return Color::indexed(static_cast<std::uint8_t>(std::min(idx, 255)));
    }
    if (kind == 2 && i + 4 < p.count) {
        auto c = Color::rgb(static_cast<std::uint8_t>(p.values[i + 2][0]), static_cast<std::uint8_t>(p.values[i + 3][0]),
                            static_cast<std::uint8_t>(p.values[i + 4][0]));
        i += 4;
        return c;
    }
    // An incomplete or unknown colour ends the sequence, as the values after it could otherwise be
    // taken for styles.
    i = p.count;
    return std::nullopt;
}

}  // namespace

void Terminal::apply_sgr(const CsiParams& p) {
    Cell& pen = cur_.pen;
    auto set = [&](std::uint16_t f, bool on) { pen.flags = on ? (pen.flags | f) : (pen.flags & ~f); };
    if (p.count == 0) {
        pen = Cell{};
        return;
    }
    for (int i = 0; i < p.count; ++i) {
        int v = p.values[i][0];
        switch (v) {
        case 0: pen = Cell{}; break;
        case 1: set(flag::kBold, true); break;
        case 2: set(flag::kDim, true); break;
        case 3: set(flag::kItalic, true); break;
        case 4: {
            set(flag::kAnyUnderline, false);
            // The style can follow as a sub-value: 4:3 is a curly underline and 4:0 none. Earlier
            // underline bits were cleared above, so the pen has one underline style at a time.
            int style = p.sub_count[i] > 1 ? p.values[i][1] : 1;
            static constexpr std::uint16_t kStyles[] = {0, flag::kUnderline, flag::kDoubleUnderline, flag::kUndercurl,
                                                        flag::kDottedUnderline, flag::kDashedUnderline};
            if (style >= 1 && style <= 5) set(kStyles[style], true);
            break;
        }
        case 7: set(flag::kInverse, true); break;
        case 8: set(flag::kHidden, true); break;
        case 9: set(flag::kStrikeout, true); break;
        case 21:
            set(flag::kAnyUnderline, false);
            set(flag::kDoubleUnderline, true);
            break;
        case 22: set(flag::kBold | flag::kDim, false); break;
        case 23: set(flag::kItalic, false); break;
        case 24: set(flag::kAnyUnderline, false); break;
        case 27: set(flag::kInverse, false); break;
        case 28: set(flag::kHidden, false); break;
        case 29: set(flag::kStrikeout, false); break;
        case 38:
            if (auto c = extended_color(p, i)) pen.fg = *c;
            break;
        case 39: pen.fg = Color::named(kNamedForeground); break;
        case 48:
            if (auto c = extended_color(p, i)) pen.bg = *c;
            break;
        case 49: pen.bg = Color::named(kNamedBackground); break;
        // The underline colour is not stored, but its values must be read so that they are not
        // taken for styles.
        case 58: (void)extended_color(p, i); break;
        default:
            if (v >= 30 && v <= 37) pen.fg = Color::named(static_cast<std::uint16_t>(v - 30));
            else if (v >= 40 && v <= 47) pen.bg = Color::named(static_cast<std::uint16_t>(v - 40));
            else if (v >= 90 && v <= 97) pen.fg = Color::named(static_cast<std::uint16_t>(v - 90 + 8));
            else if (v >= 100 && v <= 107) pen.bg = Color::named(static_cast<std::uint16_t>(v - 100 + 8));
            break;
        }
    }
}

// ---- resize ---------------------------------------------------------------------------

void Terminal::resize(std::uint16_t rows_arg, std::uint16_t cols_arg) {
    int rows = std::max<int>(rows_arg, 1);
    int cols = std::max<int>(cols_arg, 1);
    // Rows are added and removed by index below, and base is only valid for the old number of
    // rows, so both rings are straightened first.
    unwind(primary_, primary_base_);
    unwind(alt_, alt_base_);
    if (cols != cols_) {
        auto fit = [&](Row& r) {
            // Lines are cut or padded, not rewrapped. A wide character whose second half falls
            // beyond the new edge becomes a space.
            if (static_cast<int>(r.size()) > cols && cols > 0 && (r[cols - 1].flags & flag::kWideChar)) {
                r[cols - 1].ch = ' ';
                r[cols - 1].flags &= ~flag::kWideChar;
            }
            r.resize(cols, Cell{});
            r.unknown();
        };
        for (auto& r : primary_) fit(r);
        for (auto& r : alt_) fit(r);
        for (auto& r : history_) fit(r);
        cols_ = cols;
        reset_tabs();
    }
    if (rows < rows_) {
        // Rows above the cursor that no longer fit go to the history; the rest is cut below.
        for (int s = 0; s < 2; ++s) {
            auto& scr = s == 0 ? primary_ : alt_;
            bool active = (s == 1) == alt_active_;
            int line = active ? cur_.line : saved_[s].line;
            int shift = std::max(0, line + 1 - rows);
            for (int i = 0; i < shift; ++i) {
                if (s == 0 && history_limit_ > 0) history_.push_back(std::move(scr[i]));
            }
            scr.erase(scr.begin(), scr.begin() + shift);
            scr.resize(rows);
            if (active) cur_.line -= shift;
            else saved_[s].line = std::max(0, saved_[s].line - shift);
        }
        while (history_.size() > history_limit_) history_.pop_front();
    } else if (rows > rows_) {
        // New rows come in at the bottom in default colours; the history is not pulled back.
        primary_.resize(rows, Row(cols_, Cell{}));
        alt_.resize(rows, Row(cols_, Cell{}));
    }
    rows_ = rows;
    scroll_top_ = 0;
    scroll_bottom_ = rows_ - 1;
    cur_.line = clampi(cur_.line, 0, rows_ - 1);
    cur_.col = clampi(cur_.col, 0, cols_ - 1);
    cur_.wrap_pending = false;
    // Saved cursors are clamped too, since a later restore on either screen puts them to use as
    // positions.
    for (auto& s : saved_) {
        s.line = clampi(s.line, 0, rows_ - 1);
        s.col = clampi(s.col, 0, cols_ - 1);
    }
}

}  // namespace vek::shell::term
