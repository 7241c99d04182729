// Searches one file's bytes for a Matcher and reports matching lines (or, in multi-line mode,
// blocks of whole lines) and context lines to a LineSink, with 1-based line numbers.
// Byte-order marks are sniffed: UTF-8's is dropped, UTF-16 (either order) is transcoded first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/search/pattern.h"

namespace vek::workspace::search {

class LineSink {
public:
    virtual ~LineSink() = default;
    // Both answer false to stop the search of this file.
    virtual bool on_match(std::uint64_t line_number, std::string_view bytes) = 0;
    virtual bool on_context(std::uint64_t line_number, std::string_view bytes) = 0;
};

struct ContextLines {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

enum class SearchOutcome { Finished, Stopped, ReadFailed, TooLarge };

inline constexpr std::uint64_t kAnySize = UINT64_MAX;

// Reads the file and searches it; a file larger than max_bytes when opened is not searched.
SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink,
                          std::uint64_t max_bytes = kAnySize);

// Searches bytes already in memory (after BOM handling); used by search_file and by tests.
SearchOutcome search_bytes(std::string_view text, const Matcher& matcher, ContextLines context, LineSink& sink);

// The text to search: a UTF-8 mark dropped, UTF-16 with a mark transcoded to UTF-8.
std::string decode_byte_order(std::string bytes);

}  // namespace vek::workspace::search
