/*
 * Reads UTF-8 text one scalar at a time and answers what white space and column width each
 * character has. Conversion and both trims walk the text through utf8_next, so malformed bytes
 * split the same way in each of them. Counting looks only at lead bytes, and widths come from
 * utf8proc through a table for the basic plane.
 */
#include "shell/terminal/unicode.h"

#include <array>
#include <cstdint>

#include <utf8proc.h>

namespace vek::shell {

// Needs pos < t.size(), as the first byte is read unchecked.
char32_t utf8_next(std::string_view t, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++pos;
        return kReplacementChar;
    }
    if (pos + len > t.size()) {
        ++pos;
        return kReplacementChar;
    }
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0, below
    // the minimum 0x80, so it gives U+FFFD, and the 80 left behind gives another.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacementChar;
    }
    pos += len;
    return cp;
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(utf8_next(text, pos));
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_end_unicode(std::string_view text) {
    std::size_t pos = 0, keep = 0;
    while (pos < text.size()) {
        char32_t c = utf8_next(text, pos);
        // keep ends just after the last non-space character, so "a b  " keeps 3 bytes. Malformed
        // bytes decode to U+FFFD, which is no space, and stay.
        if (!is_unicode_space(c)) keep = pos;
    }
    return std::string(text.substr(0, keep));
}

std::string trim_unicode(std::string_view text) {
    // Text of nothing but spaces leaves start at the end, giving an empty result.
    std::size_t pos = 0, start = text.size();
    while (pos < text.size()) {
        std::size_t at = pos;
        if (!is_unicode_space(utf8_next(text, pos))) {
            start = at;
            break;
        }
    }
    return trim_end_unicode(text.substr(start));
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

namespace {

int width_of(char32_t c) {
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    if (w < 0) return 1;
    return w > 2 ? 2 : w;
}

// Widths of the basic plane, where nearly all text lies, looked up once: every character of
// a terminal's output beyond ASCII asks.
struct PlaneWidths {
    std::array<std::uint8_t, 0x10000> w{};
    PlaneWidths() {
        for (char32_t c = 0; c < 0x10000; ++c) w[c] = static_cast<std::uint8_t>(width_of(c));
    }
};

}  // namespace

int char_width(char32_t c) {
    if (c < 0x7F) return c >= 0x20 ? 1 : 0;
    if (c < 0x10000) {
        // Built on the first call that gets here; C++ makes that initialisation happen once even
        // with several threads.
        static const PlaneWidths plane;
        return plane.w[c];
    }
    return width_of(c);
}

}  // namespace vek::shell
