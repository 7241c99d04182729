// Timing seen from the native side. The page issues its calls one after another, so the time
// between two consecutive arrivals of a call at the scheme handler is one full round trip (answer
// out, page resumes, next request in) measured with the monotonic clock; the page's own
// performance.now() is coarsened to 1 ms by WebKit and cannot resolve a 0.3 ms call.
// Beside it, CPU times, which the load of a busy machine blurs less than wall-clock times: the
// whole (UI) process's since the previous take, and the scheme handler's own (HandlerClock).
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class Arrivals {
public:
    using Clock = std::chrono::steady_clock;

    Arrivals() : cpu_start_us_(cpu_us()) {}

    void record() { times_.push_back(Clock::now()); }
    void add_handler_ns(long long ns) { handler_ns_ += ns; }

    static long long thread_cpu_ns() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    // {"samples":n,"intervals_us":[…],"cpu_us":c} for the arrivals since the previous take
    // (n = arrivals - 1), then starts over.
    std::string take_json() {
        std::string out = "{\"samples\":";
        out += std::to_string(times_.empty() ? 0 : times_.size() - 1);
        out += ",\"intervals_us\":[";
        for (std::size_t i = 1; i < times_.size(); ++i) {
            if (i > 1) out += ',';
            out += std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(times_[i] - times_[i - 1]).count());
        }
        long long now = cpu_us();
        out += "],\"cpu_us\":" + std::to_string(now - cpu_start_us_);
        out += ",\"handler_cpu_us\":" + std::to_string(handler_ns_ / 1000) + "}";
        cpu_start_us_ = now;
        handler_ns_ = 0;
        times_.clear();
        return out;
    }

private:
    static long long cpu_us() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto us = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
        return us(u.ru_utime) + us(u.ru_stime);
    }

    std::vector<Clock::time_point> times_;
    long long cpu_start_us_;
    long long handler_ns_ = 0;
};

// Adds the CPU time of the calling thread between construction and destruction to `arrivals`.
class HandlerClock {
public:
    explicit HandlerClock(Arrivals& arrivals) : arrivals_(arrivals), start_(Arrivals::thread_cpu_ns()) {}
    ~HandlerClock() { arrivals_.add_handler_ns(Arrivals::thread_cpu_ns() - start_); }
    HandlerClock(const HandlerClock&) = delete;
    HandlerClock& operator=(const HandlerClock&) = delete;

private:
    Arrivals& arrivals_;
    long long start_;
};

}  // namespace bench
