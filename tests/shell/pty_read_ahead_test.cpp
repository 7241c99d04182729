#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "shell/pty/pty_read_ahead.h"

using namespace vek;
using namespace vek::shell;

namespace {

struct NonBlockingPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

NonBlockingPipe make_pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// More output than the queue holds, written faster than it is taken out: every byte arrives,
// in order, in chunks no larger than one read.
TEST(PtyReadAhead, DeliversAllBytesInOrderInChunksOfAtMostOneRead) {
    constexpr std::size_t kReadSize = 4096;
    std::string data;
    for (std::size_t i = 0; data.size() < 3 * kPtyReadAheadBytes; ++i) data += std::to_string(i) + ' ';
    auto p = make_pipe();
    std::thread writer([&, fd = std::move(p.write_end)]() mutable {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd.get(), data.data() + done, std::min<std::size_t>(1000, data.size() - done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    std::string got;
    {
        PtyReadAhead ahead(p.read_end.get(), kReadSize);
        std::string chunk;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the queue fill up
        while (ahead.next(chunk)) {
            ASSERT_FALSE(chunk.empty());
            ASSERT_LE(chunk.size(), kReadSize);
            got += chunk;
        }
    }
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// Dropping the read-ahead while the program is silent stops its thread instead of waiting forever.
TEST(PtyReadAhead, StopsWhileTheOutputIsSilent) {
    auto p = make_pipe();
    auto start = std::chrono::steady_clock::now();
    {
        PtyReadAhead ahead(p.read_end.get(), 4096);
        ASSERT_EQ(::write(p.write_end.get(), "hi", 2), 2);
        std::string chunk;
        ASSERT_TRUE(ahead.next(chunk));
        EXPECT_EQ(chunk, "hi");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
