// Every written piece is charged to the shared budget whole or not written at all.
#include "workspace/search/output_writer.h"

#include "core/text.h"

namespace vek::workspace::search {

std::string format_line_text(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Counting stops one past the cap: only whether the line is longer matters.
    std::size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é", two bytes
    // long, counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80 && ++chars > kLineCharCap) break;
    if (chars <= kLineCharCap) return text;
    std::string cut = truncate_chars(text, kLineCharCap);
    // The marker comes on top of the character cap, and its bytes are charged to the budget with
    // the rest of the entry.
    cut += kLineTruncated;
    return cut;
}

std::string grep_entry(std::uint64_t line_number, char separator, std::string_view bytes) {
    std::string entry = std::to_string(line_number);
    entry += separator;
    entry += format_line_text(bytes);
    entry += '\n';
    return entry;
}

// Text exactly as long as the remaining budget still fits. A refusal leaves the budget as it was
// but sets stopped_, so a shorter later line cannot slip in after a gap.
bool GrepOutputSink::charge(std::string_view text) {
    if (text.size() > budget_) {
        stopped_ = true;
        return false;
    }
    budget_ -= text.size();
    output_ += text;
    return true;
}

bool GrepOutputSink::write_formatted(std::string_view entry) {
    if (stopped_) return false;
    if (!header_written_) {
        // The header waits for the first entry, so a file without entries gets none. It is charged
        // separately: with 10 bytes left, "a.txt" takes 6 and a 5-byte entry is then refused.
        if (!charge(display_ + "\n")) return false;
        header_written_ = true;
    }
    return charge(entry);
}

bool GrepOutputSink::write(std::uint64_t line_number, char separator, std::string_view bytes) {
    // Checked before formatting to save that work; write_formatted checks again because
    // write_entry skips this method.
    if (stopped_) return false;
    return write_formatted(grep_entry(line_number, separator, bytes));
}

bool GrepOutputSink::write_entry(std::string_view entry, bool is_match) {
    if (is_match) ++matches_;
    return write_formatted(entry);
}

bool GrepOutputSink::on_match(std::uint64_t line_number, std::string_view bytes) {
    ++matches_;
    return write(line_number, ':', bytes);
}

bool GrepOutputSink::on_context(std::uint64_t line_number, std::string_view bytes) { return write(line_number, '-', bytes); }

}  // namespace vek::workspace::search
