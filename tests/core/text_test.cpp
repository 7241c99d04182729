#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/text.h"

using namespace vek;

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSequence) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xff\xff", r + r},
        {"a\xE2\x82" "b", "a" + r + "b"},          // truncated 3-byte sequence: one replacement
        {"\xED\xA0\x80", r + r + r},              // surrogate: each byte invalid
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // valid 4-byte
        {"\xC0\xAF", r + r},                      // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(TruncateChars, NeverSplitsACharacter) {
    EXPECT_EQ(truncate_chars("héllo", 2), "hé");
    EXPECT_EQ(truncate_chars("abc", 0), "");
    EXPECT_EQ(truncate_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_floor_boundary("aé", 2), 1u);
}

TEST(Base64, EncodesEveryLengthAndByte) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00\x80", 4), "//4AgA=="}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
    std::string all;
    for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>(i * 7);
    for (std::size_t n = all.size() - 3; n <= all.size(); ++n) {
        EXPECT_EQ(*base64_decode(base64_encode(std::string_view(all).substr(0, n))), all.substr(0, n));
    }
}

// Long inputs take a path of their own (sixteen characters at a step); every length around its
// steps and every byte value in every position of a group must give what the definition gives.
TEST(Base64, LongInputsEncodeAsByTheDefinition) {
    auto by_definition = [](std::string_view bytes) {
        static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t bits = 0, acc = 0;
        for (unsigned char c : bytes) {
            acc = (acc << 8) | c;
            bits += 8;
            while (bits >= 6) out += kAlphabet[(acc >> (bits -= 6)) & 63];
        }
        if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
        while (out.size() % 4 != 0) out += '=';
        return out;
    };
    std::string bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(i < 768 ? (i / 3) : (state >> 24));  // each value in each place first
    }
    for (std::size_t n = 0; n <= 80; ++n) {
        EXPECT_EQ(base64_encode(std::string_view(bytes).substr(0, n)), by_definition(std::string_view(bytes).substr(0, n)))
            << n;
    }
    for (std::size_t from : {0u, 1u, 2u, 700u, 1001u}) {
        auto part = std::string_view(bytes).substr(from);
        EXPECT_EQ(base64_encode(part), by_definition(part)) << from;
    }
}

TEST(Base64, StrictDecoding) {
    EXPECT_EQ(base64_encode(std::string_view("hello")), "aGVsbG8=");
    EXPECT_EQ(*base64_decode("aGVsbG8="), "hello");
    EXPECT_EQ(*base64_decode(""), "");
    EXPECT_FALSE(base64_decode("aGVsbG8"));     // padding required
    EXPECT_FALSE(base64_decode("aGVs bG8="));   // outside the alphabet
    EXPECT_FALSE(base64_decode("aG=sbG8="));    // padding inside
    EXPECT_FALSE(base64_decode("aGVsbG9="));    // non-zero dropped bits
}
