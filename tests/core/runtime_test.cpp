#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/guarded.h"
#include "core/runtime.h"

using namespace vek;

TEST(RunBlocking, PassesValuesAndBodyErrorsThrough) {
    auto v = run_blocking([] { return 42; });
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 42);
    auto e = run_blocking([]() -> Result<int> { return not_found("x"); });
    EXPECT_EQ(e.error(), "NOT_FOUND: x");
}

TEST(RunBlocking, AThrowingBodyBecomesBackgroundTaskFailed) {
    auto r = run_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(r.error(), "background task failed: boom");
}

TEST(TaskPool, LongJobsDoNotStarveOthers) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    for (int i = 0; i < 8; ++i) blocking_pool().post([gate] { gate.wait(); });
    auto r = run_blocking([] { return 1; });  // must not wait behind the eight
    EXPECT_TRUE(r);
    release.set_value();
}

namespace {

using namespace std::chrono_literals;

// Bounds that only a stalled pool misses: the waits below take milliseconds when all is well.
constexpr auto kPrompt = 10s;
// Matches the caps in runtime.cpp: the tests fill the pools to them.
constexpr int kAsyncCap = 256;
constexpr int kBlockingCap = 512;

// A gate that opens once; the destructor opens it, so a failing test never leaves jobs waiting.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Waits up to `bound` for `count` to reach `target`.
bool reaches(const std::atomic<int>& count, int target, std::chrono::seconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (count.load() < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(RunBlocking, OnABlockingWorkerRunsInlineSoAFullPoolCannotDeadlock) {
    // Every blocking worker is taken by a job that itself calls run_blocking: a nested job
    // that needed a second worker would wait for ever.
    struct State {
        std::latch all_running{kBlockingCap};
        std::atomic<int> inline_runs{0};
        std::atomic<int> finished{0};
    };
    auto s = std::make_shared<State>();
    for (int i = 0; i < kBlockingCap; ++i) {
        blocking_pool().post([s] {
            s->all_running.count_down();
            s->all_running.wait();
            auto outer = std::this_thread::get_id();
            auto r = run_blocking([outer] { return std::this_thread::get_id() == outer; });
            if (r && *r) ++s->inline_runs;
            ++s->finished;
        });
    }
    ASSERT_TRUE(reaches(s->finished, kBlockingCap, kPrompt)) << s->finished.load() << " of " << kBlockingCap;
    EXPECT_EQ(s->inline_runs.load(), kBlockingCap);
}

TEST(RunBlocking, FromAnAsyncWorkerItLeavesTheAsyncPoolFreeForOthers) {
    struct State {
        Gate gate;
        std::atomic<int> waiting{0};
        std::atomic<int> done{0};
        std::atomic<int> after{0};
        std::promise<void> quick;
    };
    auto s = std::make_shared<State>();
    struct Opener {
        std::shared_ptr<State> s;
        ~Opener() { s->gate.open(); }
    } opener{s};
    for (int i = 0; i < kAsyncCap; ++i) {
        rt_spawn([s] {
            auto r = run_blocking([s] {
                ++s->waiting;
                s->gate.wait();
            });
            if (r) ++s->done;
        });
    }
    ASSERT_TRUE(reaches(s->waiting, kAsyncCap, kPrompt));
    // Every async worker now waits on blocking work; a quick task still runs at once.
    auto ran = s->quick.get_future();
    rt_spawn([s] { s->quick.set_value(); });
    EXPECT_EQ(ran.wait_for(kPrompt), std::future_status::ready);
    s->gate.open();
    EXPECT_TRUE(reaches(s->done, kAsyncCap, kPrompt));
    // The pool is whole again afterwards: more tasks than the cap all run.
    for (int i = 0; i < 2 * kAsyncCap; ++i) rt_spawn([s] { ++s->after; });
    EXPECT_TRUE(reaches(s->after, 2 * kAsyncCap, kPrompt));
}

TEST(Guarded, PoisonedLockAnswersItsText) {
    Guarded<int> g("task registry is unavailable", 1);
    EXPECT_THROW(g.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    auto r = g.with([](int& v) { return v; });
    EXPECT_EQ(r.error(), "task registry is unavailable");
}
