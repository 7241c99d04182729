/*
 * Checks, repairs, cuts, trims and lowercases UTF-8 text held in byte strings. One decoder,
 * valid_sequence, decides what counts as well formed, and both the lossy conversion and the
 * validity check step through their input with it. The cutting functions look only at lead or
 * continuation bits, so they rely on text that is already valid. Trimming and lowercasing each
 * come in an ASCII form and a Unicode form.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace vek {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 with `consumed` set to the length of the
// maximal invalid subpart (at least 1), following the Unicode substitution rule.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    consumed = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only. The narrowed ones reject overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4); later bytes take the
    // full 80 to BF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        std::uint8_t x = b(i + k);
        std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        // Counts the bytes accepted so far, so a broken sequence is skipped as one unit: for E2 82
        // 41 the result is 0 with consumed at 2, and 41 is then read afresh as "A".
        consumed = k + 1;
    }
    return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        std::size_t n = valid_sequence(bytes, i, consumed);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += consumed;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        std::size_t n = valid_sequence(bytes, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        auto c = static_cast<std::uint8_t>(text[i]);
        // The lead byte alone gives the length, so n counts code points, not bytes or visible
        // characters: "aéb" cut to 2 keeps three bytes. A sequence cut off at the end can push i
        // past the size, hence the clamp below.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        i += len;
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) {
    // Returning here also keeps text[i] below in range. Otherwise the cut moves back off
    // continuation bytes: for "é" (C3 A9) and a limit of 1, it lands on 0.
    if (max_bytes >= text.size()) return text.size();
    std::size_t i = max_bytes;
    while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Four bits, then six, then six: U+20AC becomes E2 82 AC. The size of cp alone picks the
        // branch, so the caller must pass a valid code point.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string trim(std::string_view text) {
    // ASCII whitespace only; a no-break space survives here but not in trim_unicode.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vek

namespace vek {
namespace {
// Length of the White_Space character at the start of s, 0 when there is none.
std::size_t leading_space_len(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
        starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
        return 3;
    // U+2000 to U+200A, which differ only in the third byte, 80 to 8A.
    if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3;
    return 0;
}

// Length of the White_Space character at the end of s, 0 when there is none.
std::size_t trailing_space_len(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        // The match must fill the whole tail. For a text ending in E3 80 80, the one-byte and
        // two-byte tails match nothing and the three-byte tail gives 3.
        if (leading_space_len(tail) == n) return n;
    }
    return 0;
}
}  // namespace

std::string trim_unicode(std::string_view text) {
    while (auto n = leading_space_len(text)) text.remove_prefix(n);
    while (auto n = trailing_space_len(text)) text.remove_suffix(n);
    return std::string(text);
}
}  // namespace vek

namespace vek {
std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A negative n reports malformed input, and the loop ends there, so the result holds only
        // the text before it.
        if (n <= 0) break;
        // Each code point maps to exactly one other, but the byte length may change, so the
        // reserved size is only an estimate.
        utf8_append(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        p += n;
        left -= n;
    }
    return out;
}
}  // namespace vek
