// Keeps a PTY drained while its reader is busy with the terminal model: a thread reads the
// master into a bounded queue, and the reader takes the queued bytes out as chunks no larger
// than one read. The bound keeps the program's back-pressure when the model falls behind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/files.h"

namespace vek::shell {

inline constexpr std::size_t kPtyReadAheadBytes = 1048576;

class PtyReadAhead {
public:
    // Starts reading `fd` (non-blocking) in reads of `read_size` bytes.
    PtyReadAhead(int fd, std::size_t read_size);
    ~PtyReadAhead();
    PtyReadAhead(const PtyReadAhead&) = delete;
    PtyReadAhead& operator=(const PtyReadAhead&) = delete;

    // Waits for output and moves the oldest queued reads into `chunk`, whole reads only and
    // at most one read's size in all. False once the output has ended and nothing is queued.
    bool next(std::string& chunk);

private:
    void read_loop();
    bool push(std::string chunk);
    bool stop_requested();

    const int fd_;
    const std::size_t read_size_;
    UniqueFd wake_;  // eventfd that interrupts the reading thread's wait for output
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool ended_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vek::shell
