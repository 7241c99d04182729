#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base64.h"
#include "shell/env/chunk_channel.h"
#include "shell/pty/pty_threads.h"
#include "pty_test_support.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::RecordedEvent;
using vek::test::RecordingHost;

namespace {

std::vector<Json> data_events(RecordingHost& host) {
    std::vector<Json> out;
    for (const auto& e : host.events()) {
        if (e.name == "pty-data") out.push_back(e.payload);
    }
    return out;
}

}  // namespace

TEST(PtyEmitter, BatchesKeepTheByteNumberingAndReportWhatWasSkipped) {
    auto host = std::make_shared<RecordingHost>();
    PtyDataBatch batch;
    EXPECT_FALSE(batch.due_at());
    auto before = std::chrono::steady_clock::now();
    batch.take(std::string(9000, 'a'));
    // A batch's worth goes out at once.
    ASSERT_TRUE(batch.due_at());
    EXPECT_LE(*batch.due_at(), std::chrono::steady_clock::now());
    batch.flush(host.get(), "e1");
    EXPECT_FALSE(batch.due_at());
    batch.take(std::string(100, 'b'));
    // A few bytes wait for more, a short while.
    ASSERT_TRUE(batch.due_at());
    EXPECT_GE(*batch.due_at(), before + kEmitWait);
    batch.flush(host.get(), "e1");
    // More than the batch holds at once: the oldest bytes are skipped but still counted.
    batch.take(std::string(1048576, 'c') + std::string(1048576, 'd'));
    batch.flush(host.get(), "e1");
    batch.take("tail");
    batch.flush(host.get(), "e1");
    batch.flush(host.get(), "e1");

    auto ev = data_events(*host);
    ASSERT_EQ(ev.size(), 4u);
    struct Expect {
        std::uint64_t seq, skipped;
        std::string data;
    } expected[] = {
        {9000, 0, std::string(9000, 'a')},
        {9100, 0, std::string(100, 'b')},
        {9100 + 2097152, 1048576, std::string(1048576, 'd')},
        {9100 + 2097152 + 4, 0, "tail"},
    };
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["runId"], "e1");
        EXPECT_EQ(ev[i]["seq"], expected[i].seq) << i;
        EXPECT_EQ(ev[i]["skipped"], expected[i].skipped) << i;
        EXPECT_EQ(base64_decode(ev[i]["data"].get<std::string>()), expected[i].data) << i;
    }
}

// A receiver asleep on the channel is woken by wake() for chunks held below the batch size,
// and by send_held once a batch's worth waits; it gets every chunk once, in order. A missing
// wake-up leaves it asleep for its hour: the test hangs instead of passing.
TEST(PtyEmitter, HeldChunksReachASleepingReceiver) {
    auto [tx, rx] = make_chunk_channel();
    std::vector<std::string> got;
    std::mutex mu;
    std::condition_variable cv;
    std::thread receiver([&, rx = std::move(rx)]() mutable {
        for (;;) {
            std::string chunk;
            auto outcome = rx.recv_for(std::chrono::hours(1), chunk);
            if (outcome != RecvOutcome::Chunk) break;
            std::lock_guard lock(mu);
            got.push_back(std::move(chunk));
            cv.notify_all();
        }
    });
    auto wait_for_count = [&](std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::minutes(5), [&] { return got.size() >= n; });
    };
    // Each step starts with the receiver asleep on an empty channel (most of the time; when
    // it is not yet, it finds the chunks without being woken, which passes as well).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(tx.send_held("a", 1000));
    ASSERT_TRUE(tx.send_held("bc", 1000));
    tx.wake();
    ASSERT_TRUE(wait_for_count(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(tx.send_held(std::string(600, 'd'), 1000));
    ASSERT_TRUE(tx.send_held(std::string(400, 'e'), 1000));
    ASSERT_TRUE(wait_for_count(4));
    // A plain send after a held chunk wakes the receiver for both.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(tx.send_held("g", 1000));
    ASSERT_TRUE(tx.send("h"));
    ASSERT_TRUE(wait_for_count(6));
    ASSERT_TRUE(tx.send("f"));
    tx.close();
    receiver.join();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "bc", std::string(600, 'd'), std::string(400, 'e'), "g", "h", "f"}));
}
