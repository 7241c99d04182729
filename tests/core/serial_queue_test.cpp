#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/serial_queue.h"

using namespace vek;

// Jobs posted from several threads run one at a time, each thread's in the order it posted.
TEST(SerialQueue, RunsJobsOneAtATimeInPostedOrder) {
    constexpr int kThreads = 4;
    constexpr int kJobsEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue("test-queue");
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < kJobsEach; ++i) {
                    queue.post([&, t, i] {
                        if (running.fetch_add(1) != 0) overlapped = true;
                        seen[t].push_back(i);
                        running.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& p : posters) p.join();
    }  // the destructor runs what is still queued
    EXPECT_FALSE(overlapped);
    for (const auto& jobs : seen) {
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kJobsEach));
        for (int i = 0; i < kJobsEach; ++i) EXPECT_EQ(jobs[i], i);
    }
}

TEST(SerialQueue, RunWaitsForItsTurnRunsInlineOnTheQueueAndPassesFailuresOn) {
    SerialQueue queue("test-queue");
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    EXPECT_EQ(queue.run([&] {
        order.push_back(2);
        // A job that needs the queue again runs at once instead of waiting for itself.
        return queue.run([&] { return queue.on_queue_thread() ? 3 : -1; });
    }),
              3);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.on_queue_thread());
    EXPECT_THROW(queue.run([]() -> int { throw std::runtime_error("job failed"); }), std::runtime_error);
    queue.post([] { throw std::runtime_error("dropped"); });
    EXPECT_EQ(queue.run([] { return 7; }), 7);  // a throwing job does not end the queue
}
