#include "shell/pty/pty_lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vek::shell {
namespace {

using term::Cell;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Bytes per block; a longer line gets a block of its own size.
constexpr std::size_t kBlockBytes = 262144;
// Emptied blocks kept for the next lines, so that a steady flood allocates nothing.
constexpr std::size_t kSpareBlocks = 2;
// A run: its length, then its first cell whole, then the characters of the others.
constexpr std::size_t kRunHead = sizeof(std::uint32_t) + sizeof(Cell);
constexpr std::size_t kCharBytes = sizeof(char32_t);

static_assert(std::is_trivially_copyable_v<Cell>, "cells are copied as bytes");
static_assert(offsetof(Cell, ch) == 0 && sizeof(Cell) == 16, "a cell is its character, then 12 bytes of marks and style");

#if defined(__SSE2__)
// Appends the characters of the cells from `j` on that join the run of `first` (a cell joins
// when every byte but its character's is the first cell's); answers where the run ends.
inline std::size_t extend_run(std::byte*& p, const Cell* cells, std::size_t j, std::size_t n, __m128i first) {
    // The character's four bytes count as the same; one mask answers for the whole cell.
    const __m128i char_bytes = _mm_set_epi32(0, 0, 0, -1);
    for (; j < n; ++j) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cells[j]));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, first), char_bytes)) != 0xFFFF) break;
        auto ch = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c));
        std::memcpy(p, &ch, kCharBytes);
        p += kCharBytes;
    }
    return j;
}
#endif

#if defined(__x86_64__)
// As pack_cells_sse2 below, two cells per compare: an AVX2 word holds two cells, compared
// with the run's first cell held in both halves.
__attribute__((target("avx2"))) std::size_t pack_cells_avx2(std::byte* out, const Cell* cells, std::size_t n) {
    std::byte* p = out;
    std::size_t i = 0;
    // The characters' four bytes count as the same; one mask answers for both cells.
    const __m256i char_bytes = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    while (i < n) {
        // The first cell is held in a register: stores through `p` could alias it.
        const __m128i first1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cells[i]));
        const __m256i first = _mm256_broadcastsi128_si256(first1);
        std::byte* head = p;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + sizeof(std::uint32_t)), first1);
        p += kRunHead;
        std::size_t j = i + 1;
        // Two cells a step while both belong to the run; the step that finds the run's end
        // leaves the cells from j on to the single steps.
        for (; j + 2 <= n; j += 2) {
            __m256i ab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cells[j]));
            __m256i same = _mm256_cmpeq_epi8(ab, first);
            if (_mm256_movemask_epi8(_mm256_or_si256(same, char_bytes)) != -1) break;
            auto ca = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(ab));
            auto cb = static_cast<std::uint32_t>(_mm256_extract_epi32(ab, 4));
            std::memcpy(p, &ca, kCharBytes);
            std::memcpy(p + kCharBytes, &cb, kCharBytes);
            p += 2 * kCharBytes;
        }
        j = extend_run(p, cells, j, n, first1);
        auto count = static_cast<std::uint32_t>(j - i);
        std::memcpy(head, &count, sizeof count);
        i = j;
    }
    return static_cast<std::size_t>(p - out);
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// A cell joins the run when every byte but its character's is the run's first cell's.
std::size_t pack_cells_sse2(std::byte* out, const Cell* cells, std::size_t n) {
    std::byte* p = out;
    std::size_t i = 0;
    while (i < n) {
        const Cell& first = cells[i];
        std::byte* head = p;
        std::memcpy(p + sizeof(std::uint32_t), &first, sizeof(Cell));
        p += kRunHead;
        std::size_t j = i + 1;
#if defined(__SSE2__)
        // The first cell is held in a register: stores through `p` could alias it.
        j = extend_run(p, cells, j, n, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&first)));
#else
        for (; j < n; ++j) {
            const auto* a = reinterpret_cast<const char*>(&first) + kCharBytes;
            const auto* b = reinterpret_cast<const char*>(&cells[j]) + kCharBytes;
            if (std::memcmp(a, b, sizeof(Cell) - kCharBytes) != 0) break;
            std::memcpy(p, &cells[j].ch, kCharBytes);
            p += kCharBytes;
        }
#endif
        auto count = static_cast<std::uint32_t>(j - i);
        std::memcpy(head, &count, sizeof count);
        i = j;
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

namespace detail {

std::size_t pack_cells(std::byte* out, const Cell* cells, std::size_t n, bool wide_compares) {
#if defined(__x86_64__)
    if (wide_compares && has_avx2()) return pack_cells_avx2(out, cells, n);
#endif
    (void)wide_compares;
    return pack_cells_sse2(out, cells, n);
}

void unpack_cells(const std::byte* p, std::size_t bytes, std::vector<Cell>& out) {
    const std::byte* end = p + bytes;
    while (p < end) {
        std::uint32_t count;
        std::memcpy(&count, p, sizeof count);
        Cell cell;
        std::memcpy(&cell, p + sizeof count, sizeof cell);
        p += kRunHead;
        out.push_back(cell);
        for (std::uint32_t k = 1; k < count; ++k) {
            std::memcpy(&cell.ch, p, kCharBytes);
            p += kCharBytes;
            out.push_back(cell);
        }
    }
}

}  // namespace detail

void cut_line_text(std::string& text) {
    if (char_count(text) <= kPtyLineChars) return;
    text = truncate_chars(text, kPtyLineChars);
    text += kEllipsis;
}

const PtyLine& PtyLines::operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    if (!e.line) render(e);
    return *e.line;
}

void PtyLines::render(const Entry& e) const {
    std::vector<Cell> unpacked;
    unpacked.reserve(e.cells);
    if (e.block) detail::unpack_cells(e.block->bytes.get() + e.at, e.bytes, unpacked);
    std::span<const Cell> cells(unpacked);
    auto line = std::make_unique<PtyLine>();
    std::size_t from = 0;
    for (std::size_t r = 0; r <= e.row_ends.size(); ++r) {
        std::size_t to = r < e.row_ends.size() ? e.row_ends[r] : cells.size();
        cells_text_and_ansi(cells.subspan(from, to - from), &line->text, &line->ansi);
        from = to;
    }
    cut_line_text(line->text);
    unrendered_cells_ -= e.cells;
    if (e.block) release(e.block);
    e.block = nullptr;
    e.row_ends = {};
    e.line = std::move(line);
}

// A block none of whose lines waits any more is kept as a spare or freed; the block that new
// lines go to stays.
void PtyLines::release(Block* block) const {
    if (--block->waiting > 0 || block == current_) return;
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.get() == block; });
    held_bytes_ -= block->size;
    if (block->size == kBlockBytes && spare_blocks_.size() < kSpareBlocks) {
        block->used = 0;
        spare_blocks_.push_back(std::move(*it));
    }
    blocks_.erase(it);
}

// A block with room for `bytes` more bytes after the open line's, the open line moved into it
// when it had to change blocks.
PtyLines::Block* PtyLines::block_for(std::size_t bytes) {
    if (current_ && current_->size - current_->used >= bytes) return current_;
    std::size_t need = open_bytes_ + bytes;
    std::unique_ptr<Block> fresh;
    if (need <= kBlockBytes && !spare_blocks_.empty()) {
        fresh = std::move(spare_blocks_.back());
        spare_blocks_.pop_back();
    } else {
        fresh = std::make_unique<Block>();
        fresh->size = std::max(need, kBlockBytes);
        fresh->bytes = std::make_unique_for_overwrite<std::byte[]>(fresh->size);
    }
    held_bytes_ += fresh->size;
    Block* old = current_;
    current_ = fresh.get();
    blocks_.push_back(std::move(fresh));
    if (open_bytes_ > 0) std::memcpy(current_->bytes.get(), old->bytes.get() + open_at_, open_bytes_);
    open_at_ = 0;
    current_->used = open_bytes_;
    if (old && old->waiting == 0) {
        ++old->waiting;  // released as an emptied block, no longer the current one
        release(old);
    }
    return current_;
}

void PtyLines::push_back(PtyLine line) {
    cut_line_text(line.text);
    entries_.emplace_back().line = std::make_unique<PtyLine>(std::move(line));
}

void PtyLines::begin_cells() {
    open_at_ = current_ ? current_->used : 0;
    open_bytes_ = 0;
    open_cells_ = 0;
    open_row_ends_.clear();
}

void PtyLines::add_row(std::span<const Cell> row) {
    if (open_cells_ > 0 || !open_row_ends_.empty()) open_row_ends_.push_back(static_cast<std::uint32_t>(open_cells_));
    if (row.empty()) return;
    Block* b = block_for(row.size() * kRunHead);
    std::size_t n = detail::pack_cells(b->bytes.get() + b->used, row.data(), row.size(), true);
    b->used += n;
    open_bytes_ += n;
    open_cells_ += row.size();
}

void PtyLines::end_cells() {
    Entry& e = entries_.emplace_back();
    e.row_ends = std::move(open_row_ends_);
    open_row_ends_ = {};
    e.cells = open_cells_;
    e.bytes = open_bytes_;
    // A line of blank rows holds no cells and no block.
    if (open_bytes_ > 0) {
        e.block = current_;
        e.at = open_at_;
        ++e.block->waiting;
    }
    unrendered_cells_ += e.cells;
    bound_unrendered();
}

// Unread cells wait up to the bound; past it the oldest lines are rendered, whose text is far
// smaller. The blocks held are bounded too (by the bytes the unread cells would take whole),
// whatever order lines are read in.
void PtyLines::bound_unrendered() {
    auto over = [&] {
        return unrendered_cells_ > kPtyUnrenderedCells ||
               held_bytes_ > kPtyUnrenderedCells * sizeof(Cell) + 2 * kBlockBytes;
    };
    while (over() && render_from_ < entries_.size()) {
        const Entry& e = entries_[render_from_++];
        if (!e.line) render(e);
    }
}

void PtyLines::pop_front() {
    const Entry& e = entries_.front();
    if (!e.line) {
        unrendered_cells_ -= e.cells;
        if (e.block) release(e.block);
    }
    entries_.pop_front();
    if (render_from_ > 0) --render_from_;
}

}  // namespace vek::shell
