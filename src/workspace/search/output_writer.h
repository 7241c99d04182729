// The content search's writers: grep_output_sink writes one file's lines as "<n>:<text>" and
// "<n>-<text>" under a byte budget with a 1000-character line cap; MatchCounter counts a file's
// matches for the count and files_with_matches modes. A line's entry can be formatted apart
// (grep_entry, on a search thread) and written later in order (write_entry).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/search/line_searcher.h"

namespace vek::workspace::search {

inline constexpr std::size_t kLineCharCap = 1000;
inline constexpr std::string_view kLineTruncated = "\xE2\x80\xA6 [line truncated]";

class GrepOutputSink : public LineSink {
public:
    GrepOutputSink(std::string display, std::string& output, std::uint64_t& budget)
        : display_(std::move(display)), output_(output), budget_(budget) {}

    // Counts the match first, so a match whose line no longer fits is still counted.
    bool on_match(std::uint64_t line_number, std::string_view bytes) override;
    bool on_context(std::uint64_t line_number, std::string_view bytes) override;

    bool write(std::uint64_t line_number, char separator, std::string_view bytes);
    // Writes an entry made by grep_entry, counting it first when it is a match, as on_match does.
    bool write_entry(std::string_view entry, bool is_match);
    std::uint64_t matches() const { return matches_; }
    bool stopped() const { return stopped_; }

private:
    bool charge(std::string_view text);
    bool write_formatted(std::string_view entry);

    std::string display_;
    std::string& output_;
    std::uint64_t& budget_;
    std::uint64_t matches_ = 0;
    bool header_written_ = false;
    bool stopped_ = false;
};

class MatchCounter : public LineSink {
public:
    explicit MatchCounter(bool stop_at_first) : stop_at_first_(stop_at_first) {}
    bool on_match(std::uint64_t, std::string_view) override {
        ++count_;
        return !stop_at_first_;
    }
    bool on_context(std::uint64_t, std::string_view) override { return true; }
    bool wants_line_numbers() const override { return false; }
    std::uint64_t count() const { return count_; }

private:
    bool stop_at_first_;
    std::uint64_t count_ = 0;
};

// Line bytes as written: lossy UTF-8, trailing CR/LF removed, capped at 1000 characters.
std::string format_line_text(std::string_view bytes);

// One written line: the line number, the separator, the formatted text and a line feed.
std::string grep_entry(std::uint64_t line_number, char separator, std::string_view bytes);

}  // namespace vek::workspace::search
