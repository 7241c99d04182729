// SipHash-1-3 with a 128-bit key: the hash the device id is derived with.
#pragma once

#include <cstdint>
#include <string_view>

namespace vek::app {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace vek::app
