// Wall-clock milliseconds since the Unix epoch (0 for a clock set before 1970).
#pragma once

#include <cstdint>

namespace vek {

std::uint64_t now_ms();
// Whole seconds since the epoch, 0 before it.
std::int64_t now_secs();

}  // namespace vek
