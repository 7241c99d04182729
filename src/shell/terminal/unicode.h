// Small Unicode helpers of the terminal code: UTF-8 decoding and encoding, the Unicode
// White_Space property and terminal character widths (from utf8proc's width tables).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace vek::shell {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar at `pos` (invalid sequences give U+FFFD and advance by one byte).
char32_t utf8_next(std::string_view text, std::size_t& pos);
std::u32string utf8_to_u32(std::string_view text);

bool is_unicode_space(char32_t c);
// The text without trailing Unicode white space.
std::string trim_end_unicode(std::string_view text);
std::string trim_unicode(std::string_view text);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

// 0 for combining and other zero-width characters, 2 for wide and fullwidth ones, else 1.
int char_width(char32_t c);

}  // namespace vek::shell
