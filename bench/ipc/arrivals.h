// Round-trip timing seen from the native side. The page issues its calls one after another, so
// the time between two consecutive arrivals of a call at the scheme handler is one full round trip
// (answer out, page resumes, next request in) measured with the monotonic clock; the page's own
// performance.now() is coarsened to 1 ms by WebKit and cannot resolve a 0.3 ms call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class Arrivals {
public:
    using Clock = std::chrono::steady_clock;

    void record() { times_.push_back(Clock::now()); }
    void clear() { times_.clear(); }

    // Percentiles of the last `calls` intervals as JSON, then forgets the arrivals.
    std::string take_json(std::size_t calls) {
        std::vector<double> ms;
        for (std::size_t i = 1; i < times_.size(); ++i) {
            ms.push_back(std::chrono::duration<double, std::milli>(times_[i] - times_[i - 1]).count());
        }
        if (ms.size() > calls) ms.erase(ms.begin(), ms.end() - static_cast<std::ptrdiff_t>(calls));
        times_.clear();
        if (ms.empty()) return "{\"samples\":0}";
        double sum = 0;
        for (double v : ms) sum += v;
        std::sort(ms.begin(), ms.end());
        auto pct = [&](double p) {
            std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(ms.size()) + 0.999999);
            return ms[std::min(ms.size(), std::max<std::size_t>(rank, 1)) - 1];
        };
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "{\"samples\":%zu,\"p50_ms\":%.4f,\"p99_ms\":%.4f,\"max_ms\":%.4f,\"mean_ms\":%.4f}", ms.size(),
                      pct(50), pct(99), ms.back(), sum / static_cast<double>(ms.size()));
        return buf;
    }

private:
    std::vector<Clock::time_point> times_;
};

}  // namespace bench
