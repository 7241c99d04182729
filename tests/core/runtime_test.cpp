#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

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

TEST(Guarded, PoisonedLockAnswersItsText) {
    Guarded<int> g("task registry is unavailable", 1);
    EXPECT_THROW(g.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    auto r = g.with([](int& v) { return v; });
    EXPECT_EQ(r.error(), "task registry is unavailable");
}
