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
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/terminal/terminal.h"

namespace vek::shell {

inline constexpr std::size_t kPtyLineChars = 2000;
// Cells of unrendered lines a session keeps at most (packed, a few bytes each for text of one
// style); beyond it the oldest are rendered, whose text is far smaller.
inline constexpr std::size_t kPtyUnrenderedCells = std::size_t{1} << 19;

struct PtyLine {
    std::string text;
    std::string ansi;
};

// A line's text cut to kPtyLineChars characters, an ellipsis marking the cut.
void cut_line_text(std::string& text);

namespace detail {
// How unread lines hold their cells: runs of cells that differ only in their character, each
// run its length, its first cell whole and the characters of the others. `out` has room for
// 36 bytes per cell; answers the bytes written. With `wide_compares` a cell is compared in one
// step where the processor can (AVX2); the bytes written are the same either way.
std::size_t pack_cells(std::byte* out, const term::Cell* cells, std::size_t n, bool wide_compares);
void unpack_cells(const std::byte* packed, std::size_t bytes, std::vector<term::Cell>& out);
}  // namespace detail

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
    // A line kept as cells until it is read: its rows, each cut to its occupied length, are
    // added in order between begin_cells() and end_cells(). The oldest unread lines are
    // rendered once more than kPtyUnrenderedCells cells wait.
    void begin_cells();
    void add_row(std::span<const term::Cell> row);
    void end_cells();
    void pop_front();
    std::size_t unrendered_cells() const { return unrendered_cells_; }

private:
    // Unread lines are packed into large blocks, many lines to a block, instead of an
    // allocation per line: a row as runs of cells that differ only in their character, each
    // run its first cell and the characters of the others. A line is a few hundred bytes
    // instead of 32 per cell, so a flood's store of 5000 lines stays in the caches. A block is
    // given back once none of its lines waits unread.
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t waiting = 0;  // lines in it not yet rendered
    };
    // Small, as thousands of them are pushed and dropped in a flood: the text form is made
    // only when the line is read.
    struct Entry {
        mutable std::unique_ptr<PtyLine> line;  // once rendered
        mutable Block* block = nullptr;          // the packed cells of a line not yet rendered
        std::size_t at = 0;
        std::size_t bytes = 0;
        std::size_t cells = 0;
        mutable std::vector<std::uint32_t> row_ends;  // where each row but the last ends (cells)
    };
    void render(const Entry& e) const;
    void release(Block* block) const;
    Block* block_for(std::size_t bytes);
    void bound_unrendered();

    std::deque<Entry> entries_;
    mutable std::vector<std::unique_ptr<Block>> blocks_;
    mutable std::vector<std::unique_ptr<Block>> spare_blocks_;
    Block* current_ = nullptr;  // where new lines go
    mutable std::size_t unrendered_cells_ = 0;
    mutable std::size_t held_bytes_ = 0;  // bytes of the blocks held
    std::size_t render_from_ = 0;  // entries before it are rendered
    // The line being added.
    std::size_t open_at_ = 0;
    std::size_t open_bytes_ = 0;
    std::size_t open_cells_ = 0;
    std::vector<std::uint32_t> open_row_ends_;
};

}  // namespace vek::shell
