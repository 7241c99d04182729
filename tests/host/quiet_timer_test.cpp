// The quiet timer on a real main loop: one run after the last of a burst of pokes, none after
// destruction; and the heap release it runs once the bundle is loaded.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "app/startup.h"
#include "host/quiet_timer.h"

namespace vek::host {
namespace {

constexpr guint kQuietMs = 100;

// Runs the default main context until `done` holds; gives up after a bound only a hang reaches.
template <class Pred>
bool run_until(Pred done) {
    gint64 give_up = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > give_up) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Runs the default main context for at least `ms`.
void run_for(guint ms) {
    bool elapsed = false;
    g_timeout_add(ms, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
                  &elapsed);
    run_until([&] { return elapsed; });
}

TEST(QuietTimer, RunsOnceAQuietPeriodAfterTheLastPokeOfEachBurst) {
    int runs = 0;
    gint64 ran_at = 0;
    QuietTimer timer(kQuietMs, [&] {
        ++runs;
        ran_at = g_get_monotonic_time();
    });
    EXPECT_FALSE(timer.pending());
    run_for(kQuietMs * 2);
    EXPECT_EQ(runs, 0) << "never poked";

    gint64 last_poke = 0;
    for (int i = 0; i < 5; ++i) {
        timer.poke();
        last_poke = g_get_monotonic_time();
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(timer.pending());
    ASSERT_TRUE(run_until([&] { return runs > 0; }));
    EXPECT_GE(ran_at - last_poke, static_cast<gint64>(kQuietMs) * 1000) << "ran before the burst went quiet";
    EXPECT_FALSE(timer.pending());
    run_for(kQuietMs * 3);
    EXPECT_EQ(runs, 1) << "a burst runs the action once";

    timer.poke();
    ASSERT_TRUE(run_until([&] { return runs > 1; }));
    EXPECT_EQ(runs, 2) << "a later poke arms it again";
}

TEST(QuietTimer, DestructionCancelsAPendingRun) {
    int runs = 0;
    auto timer = std::make_unique<QuietTimer>(kQuietMs, [&] { ++runs; });
    timer->poke();
    timer.reset();
    run_for(kQuietMs * 3);
    EXPECT_EQ(runs, 0);
}

std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(ReleaseFreeHeap, HandsBackWhatTheAllocatorKeptForReuse) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks in its quarantine, not glibc's heap";
#endif
    // The application's allocator settings: freed blocks of a few megabytes stay in the heap.
    app::keep_freed_memory_for_reuse();
    constexpr std::size_t kBlock = 1 << 20;
    constexpr int kBlocks = 24;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlock]);
        std::memset(blocks.back().get(), i + 1, kBlock);
    }
    // A live block above them keeps the heap's top in use.
    auto live = std::make_unique<char[]>(4096);
    std::memset(live.get(), 7, 4096);
    blocks.clear();
    std::size_t kept = resident_bytes();
    release_free_heap();
    std::size_t released = resident_bytes();
    ASSERT_GT(kept, 0u);
    EXPECT_GE(kept - std::min(kept, released), kBlock * kBlocks / 2) << "kept " << kept << ", after " << released;
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(live[i], 7);
}

}  // namespace
}  // namespace vek::host
