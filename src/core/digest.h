// Lower-case hex and SHA-256 digests, for keys and checksums shared by several areas.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vek {

std::string hex_encode(std::span<const std::uint8_t> bytes);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes given in pieces (OpenSSL's, which uses the CPU's SHA instructions where there
// are any): the digest of the pieces in order is that of their concatenation.
class Sha256Stream {
public:
    Sha256Stream();
    void update(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the stream starts over afterwards.
    std::string finish_hex();

private:
    struct ContextFree {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, ContextFree> context_;
};

}  // namespace vek
