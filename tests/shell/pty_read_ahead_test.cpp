// The read-ahead ring between the thread that reads a terminal and the one that runs the
// terminal model: every byte arrives once and in order whatever the sizes on either side,
// the reader waits while the ring is full, and either side leaving ends the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "shell/pty/read_ahead.h"

using namespace vek;
using namespace vek::shell;

namespace {

std::string pattern(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Takes bytes in pieces of the given sizes (in turn) until the ring ends.
std::string take_all(ReadAheadRing& ring, const std::vector<std::size_t>& sizes, bool dawdle) {
    std::string got;
    for (std::size_t k = 0;; ++k) {
        auto bytes = ring.bytes(sizes[k % sizes.size()]);
        if (bytes.empty()) return got;
        got.append(bytes);
        // A slow taker lets the ring fill, so that the reader has to wait for room.
        if (dawdle && k % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ring.consume(bytes.size());
    }
}

}  // namespace

// A real pipe written in uneven pieces with pauses (so the reader meets an empty, non-blocking
// descriptor and sleeps in poll), through rings smaller and larger than what is written.
TEST(PtyReadAhead, EveryByteOnceAndInOrder) {
    struct Case {
        std::size_t ring;
        std::size_t batch;  // bytes that wake the taker before the reader runs dry
        std::size_t read_size;
        std::vector<std::size_t> take;
        bool dawdle;
    } cases[] = {
        {7, 1, 5, {3, 1, 7}, false},
        {4096, 4096, 16384, {16384}, true},
        {65536, 16384, 4096, {1, 4096, 100000}, true},
        {1 << 20, 16384, 16384, {16384}, false},
    };
    const std::string data = pattern(3'000'000, 7);
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        UniqueFd rd(fds[0]);
        UniqueFd wr(fds[1]);
        ASSERT_EQ(fcntl(wr.get(), F_SETFL, 0), 0);  // the writing side blocks, as a program does
        std::size_t total = c.ring < 4096 ? 200'000 : data.size();
        std::thread writer([&] {
            std::mt19937 rng(11);
            std::size_t at = 0;
            while (at < total) {
                std::size_t n = std::min<std::size_t>(total - at, 1 + rng() % 70000);
                if (::write(wr.get(), data.data() + at, n) != static_cast<ssize_t>(n)) {
                    ADD_FAILURE() << "write";
                    break;
                }
                at += n;
                if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            wr.reset();
        });
        ReadAheadRing ring(c.ring, c.batch);
        std::thread reader([&] { read_ahead_loop(rd.get(), ring, c.read_size); });
        std::string got = take_all(ring, c.take, c.dawdle);
        writer.join();
        reader.join();
        ASSERT_EQ(got.size(), total) << "ring " << c.ring;
        EXPECT_TRUE(got == data.substr(0, total)) << "ring " << c.ring;
    }
}

// The taker leaving wakes a reader that waits for room in a full ring; the reader then stops
// without reading further.
TEST(PtyReadAhead, TakerLeavingEndsTheReader) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd rd(fds[0]);
    UniqueFd wr(fds[1]);
    std::string block(8192, 'x');
    ASSERT_EQ(::write(wr.get(), block.data(), block.size()), 8192);
    ReadAheadRing ring(4096, 4096);
    std::thread reader([&] { read_ahead_loop(rd.get(), ring, 4096); });
    auto first = ring.bytes(100);
    EXPECT_EQ(first.size(), 100u);
    ring.abandon();
    reader.join();
    // What the reader had no room for is still in the pipe.
    char buf[8192];
    EXPECT_EQ(::read(rd.get(), buf, sizeof buf), 4096);
}

// Bytes committed before the reading side closes are all taken; then the ring reads as ended.
TEST(PtyReadAhead, ClosedRingGivesWhatItHeldThenEnds) {
    ReadAheadRing ring(10, 10);
    auto room = ring.room();
    ASSERT_EQ(room.size(), 10u);
    std::memcpy(room.data(), "abcdefghij", 10);
    ring.commit(10);
    ring.close();
    auto a = ring.bytes(4);
    EXPECT_EQ(a, "abcd");
    ring.consume(4);
    auto b = ring.bytes(100);
    EXPECT_EQ(b, "efghij");
    ring.consume(b.size());
    EXPECT_TRUE(ring.bytes(100).empty());
}

// A few bytes and then silence (a prompt, an echoed key) reach the taker at once, though they
// are far fewer than a batch: the reader hands them on before it sleeps.
TEST(PtyReadAhead, FewBytesAreHandedOnBeforeTheReaderSleeps) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd rd(fds[0]);
    UniqueFd wr(fds[1]);
    ReadAheadRing ring(65536, 16384);
    std::thread reader([&] { read_ahead_loop(rd.get(), ring, 16384); });
    ASSERT_EQ(::write(wr.get(), "$ ", 2), 2);
    // Should the bytes wait for a batch, the writer's end closes the ring after a while and
    // the check below fails instead of the test hanging.
    std::atomic<bool> closed{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closed = true;
        wr.reset();
    });
    auto got = ring.bytes(100);
    bool in_time = !closed;
    closed = true;
    EXPECT_TRUE(in_time);
    EXPECT_EQ(got, "$ ");
    ring.consume(got.size());
    watchdog.join();
    reader.join();
}
