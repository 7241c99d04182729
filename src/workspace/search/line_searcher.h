// Searches one file's bytes for a Matcher and reports matching lines (or, in multi-line mode,
// blocks of whole lines) and context lines to a LineSink, with 1-based line numbers.
// Byte-order marks are sniffed: UTF-8's is dropped, UTF-16 (either order) is transcoded first.
#pragma once

#include <cstdint>
#include <memory>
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
    // False when the numbers passed are never read: without context, lines are then not counted.
    virtual bool wants_line_numbers() const { return true; }
};

struct ContextLines {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

enum class SearchOutcome { Finished, Stopped, ReadFailed, TooLarge };

inline constexpr std::uint64_t kAnySize = UINT64_MAX;

// The read space of one search: a growable byte buffer read into without zero-filling and
// consumed from the front. One search call owns it and lends it to each file in turn, so the
// files of a walk share one allocation; independent calls never share one. A view of it is
// valid only until the next fill.
class SearchBuffer {
public:
    // Reads once; false on a read error. Sets eof at the end of the file.
    bool fill(int fd);
    bool fill_to_end(int fd);
    // Room for at least cap bytes in all, filled before the buffer grows again (until reset).
    void reserve(std::size_t cap);
    void consume(std::size_t n);
    std::string_view view() const { return {data_.get(), len_}; }
    bool eof() const { return eof_; }
    // Empties the buffer for the next file; a buffer grown for one huge file is given back.
    void reset();

private:
    static constexpr std::size_t kKeptCapacity = 1 << 20;

    void grow(std::size_t cap);
    std::unique_ptr<char[]> data_;
    std::size_t cap_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool reserved_ = false;
};

// Reads the file and searches it; a file larger than max_bytes when opened is not searched.
SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink,
                          std::uint64_t max_bytes = kAnySize);
// The same, reading through the caller's buffer (one per search call, reused across its files).
SearchOutcome search_file(const std::string& path, const Matcher& matcher, ContextLines context, LineSink& sink,
                          SearchBuffer& buffer, std::uint64_t max_bytes = kAnySize);

// Searches bytes already in memory (after BOM handling); used by search_file and by tests.
SearchOutcome search_bytes(std::string_view text, const Matcher& matcher, ContextLines context, LineSink& sink);

// The text to search: a UTF-8 mark dropped, UTF-16 with a mark transcoded to UTF-8.
std::string decode_byte_order(std::string bytes);

}  // namespace vek::workspace::search
