/*
 * Hashes a byte string to 64 bits under a 128-bit key. The key seeds four words, each full 8-byte
 * block is mixed in with one round, and the tail and length follow before three closing rounds.
 */
#include "app/siphash.h"

#include <cstring>

namespace vek::app {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const std::size_t len = data.size();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t m = 0;
        // Built byte by byte, low byte first, so the hash is the same on every host byte order.
        for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<std::uint8_t>(data[i + k]);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The top byte holds the length modulo 256; at most seven tail bytes fill those below.
    std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t k = 0; i + k < len; ++k) b |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[i + k])) << (8 * k);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vek::app
