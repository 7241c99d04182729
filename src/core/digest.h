// Lower-case hex and SHA-256 digests, for keys and checksums shared by several areas.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vek {

std::string hex_encode(std::span<const std::uint8_t> bytes);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vek
