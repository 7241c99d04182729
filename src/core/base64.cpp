#include "core/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace vek {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_reverse() {
    std::array<int, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = i;
    return r;
}
constexpr auto kReverse = make_reverse();

}  // namespace

// Two output characters for each 12 bits of input, from one table.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
    std::array<std::array<char, 2>, 4096> t{};
    for (int i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return t;
}
constexpr auto kPairs = make_pairs();

#if defined(__x86_64__)
namespace {

// Twelve bytes into sixteen characters per step where the processor has SSSE3 (byte shuffles):
// the bytes are spread to one 6-bit value per byte, and each value is moved to its character
// by an offset picked by its range. Reads sixteen bytes per step, so it stops 16 bytes before
// the end; answers the bytes it encoded.
__attribute__((target("ssse3"))) std::size_t encode_blocks_ssse3(const std::uint8_t* in, std::size_t n, char* out) {
    // Bytes a, b, c of each group to b, a, c, b: every 32-bit lane holds its group's 24 bits.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 12, out += 16) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
        __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        __m128i values = _mm_or_si128(hi, lo);
        // 0..25 pick 13 ('A'), 26..51 pick 0, 52..63 pick 1..12.
        __m128i pick = _mm_subs_epu8(values, _mm_set1_epi8(51));
        pick = _mm_or_si128(pick, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_shuffle_epi8(offsets, pick), values));
    }
    return i;
}

bool has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

}  // namespace
#endif

// Written through a pointer into a string sized once, sixteen characters per step or two per
// table look-up: every byte a terminal shows is encoded, and character by character the
// encoding cost as much as the terminal model.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* p = out.data();
    const std::uint8_t* in = bytes.data();
    std::size_t i = 0;
#if defined(__x86_64__)
    if (has_ssse3()) {
        i = encode_blocks_ssse3(in, bytes.size(), p);
        p += i / 3 * 4;
    }
#endif
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        std::memcpy(p, kPairs[n >> 12].data(), 2);
        std::memcpy(p + 2, kPairs[n & 0xFFF].data(), 2);
        p += 4;
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = in[i] << 16;
        p[0] = kAlphabet[(n >> 18) & 63];
        p[1] = kAlphabet[(n >> 12) & 63];
        p[2] = '=';
        p[3] = '=';
    } else if (rest == 2) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
        p[0] = kAlphabet[(n >> 18) & 63];
        p[1] = kAlphabet[(n >> 12) & 63];
        p[2] = kAlphabet[(n >> 6) & 63];
        p[3] = '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = kReverse[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
        // Canonical form: the bits dropped by padding must be zero.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) return std::nullopt;
    }
    return out;
}

}  // namespace vek
