// The finished lines of a PTY session. A line that scrolled off the terminal keeps its cells
// and becomes text only when something reads it: in a flood most lines are dropped unread,
// and rendering every one of them was half of a session's work. Reads go through the state
// lock like every other use of the session's stores, so rendering on read needs no lock of
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "shell/terminal/terminal.h"

namespace vek::shell {

inline constexpr std::size_t kPtyLineChars = 2000;
// Cells of unrendered lines a session keeps at most (32 bytes each); beyond it the oldest are
// rendered, whose text is far smaller.
inline constexpr std::size_t kPtyUnrenderedCells = std::size_t{1} << 19;

struct PtyLine {
    std::string text;
    std::string ansi;
};

// A line's text cut to kPtyLineChars characters, an ellipsis marking the cut.
void cut_line_text(std::string& text);

// Rows of one line as they scrolled off, each cut to its occupied length.
struct ScrolledRows {
    std::vector<term::Cell> cells;
    std::vector<std::uint32_t> row_ends;  // where each row but the last ends in `cells`

    void add_row(std::span<const term::Cell> row);
    bool empty() const { return cells.empty() && row_ends.empty(); }
};

class PtyLines {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PtyLine;
        using difference_type = std::ptrdiff_t;
        using pointer = const PtyLine*;
        using reference = const PtyLine&;

        const_iterator() = default;
        const_iterator(const PtyLines* lines, std::size_t at) : lines_(lines), at_(at) {}
        reference operator*() const { return (*lines_)[at_]; }
        pointer operator->() const { return &(*lines_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++at_;
            return old;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        const PtyLines* lines_ = nullptr;
        std::size_t at_ = 0;
    };

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The line rendered (once) if it was not yet.
    const PtyLine& operator[](std::size_t i) const;
    const PtyLine& front() const { return (*this)[0]; }
    const PtyLine& back() const { return (*this)[entries_.size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

    // A line already in text form (its text cut as every line's is).
    void push_back(PtyLine line);
    // A line kept as cells until it is read; the oldest unread ones are rendered once more
    // than kPtyUnrenderedCells cells wait.
    void push_back(ScrolledRows rows);
    void pop_front();
    std::size_t unrendered_cells() const { return unrendered_cells_; }

private:
    struct Entry {
        mutable PtyLine line;
        mutable ScrolledRows rows;
        mutable bool rendered = true;
    };
    void render(const Entry& e) const;

    std::deque<Entry> entries_;
    mutable std::size_t unrendered_cells_ = 0;
    std::size_t render_from_ = 0;  // entries before it are rendered
};

}  // namespace vek::shell
