/*
 * Reads the realtime clock in milliseconds or whole seconds, answering zero for times before the
 * epoch; readings follow changes to the system clock.
 */
#include "core/clock.h"

#include <ctime>

namespace vek {

std::uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::int64_t now_secs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace vek
