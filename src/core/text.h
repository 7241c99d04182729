// Text helpers shared by several areas: lossy UTF-8, character-boundary cuts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vek {

// Replaces each maximal invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first n Unicode scalar values of valid UTF-8 text (never splits a character).
std::string truncate_chars(std::string_view text, std::size_t n);

// The largest prefix length <= max_bytes that ends on a UTF-8 character boundary.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 encoding of one code point.
void utf8_append(std::string& out, char32_t cp);

std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);

}  // namespace vek

namespace vek {
// Trims characters with the Unicode White_Space property (ASCII blanks, NEL, NBSP, the
// U+2000 spaces, line and paragraph separators, ideographic space ...) from both ends.
std::string trim_unicode(std::string_view text);

// Unicode lower case of each character of valid UTF-8 (an order or a match that ignores case);
// the first invalid byte ends the result, so decode doubtful bytes with utf8_lossy first.
std::string unicode_lower(std::string_view text);
}  // namespace vek
