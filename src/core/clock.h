// Wall-clock milliseconds since the Unix epoch (0 for a clock set before 1970).
#pragma once

#include <chrono>
#include <cstdint>

namespace vek {

std::uint64_t now_ms();
// Whole seconds since the epoch, 0 before it.
std::int64_t now_secs();

// Whole milliseconds elapsed on the monotonic clock since `start`.
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace vek
