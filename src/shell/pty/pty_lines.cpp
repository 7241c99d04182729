#include "shell/pty/pty_lines.h"

#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
}  // namespace

void cut_line_text(std::string& text) {
    if (char_count(text) <= kPtyLineChars) return;
    text = truncate_chars(text, kPtyLineChars);
    text += kEllipsis;
}

void ScrolledRows::add_row(std::span<const term::Cell> row) {
    if (!cells.empty() || !row_ends.empty()) row_ends.push_back(static_cast<std::uint32_t>(cells.size()));
    cells.insert(cells.end(), row.begin(), row.end());
}

const PtyLine& PtyLines::operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    if (!e.rendered) render(e);
    return e.line;
}

void PtyLines::render(const Entry& e) const {
    std::span<const term::Cell> cells(e.rows.cells);
    std::size_t from = 0;
    for (std::size_t r = 0; r <= e.rows.row_ends.size(); ++r) {
        std::size_t to = r < e.rows.row_ends.size() ? e.rows.row_ends[r] : cells.size();
        cells_text_and_ansi(cells.subspan(from, to - from), &e.line.text, &e.line.ansi);
        from = to;
    }
    cut_line_text(e.line.text);
    unrendered_cells_ -= e.rows.cells.size();
    e.rows = ScrolledRows{};
    e.rendered = true;
}

void PtyLines::push_back(PtyLine line) {
    cut_line_text(line.text);
    entries_.push_back(Entry{std::move(line), {}, true});
}

void PtyLines::push_back(ScrolledRows rows) {
    unrendered_cells_ += rows.cells.size();
    entries_.push_back(Entry{{}, std::move(rows), false});
    while (unrendered_cells_ > kPtyUnrenderedCells && render_from_ < entries_.size()) {
        const Entry& e = entries_[render_from_++];
        if (!e.rendered) render(e);
    }
}

void PtyLines::pop_front() {
    const Entry& e = entries_.front();
    if (!e.rendered) unrendered_cells_ -= e.rows.cells.size();
    entries_.pop_front();
    if (render_from_ > 0) --render_from_;
}

}  // namespace vek::shell
