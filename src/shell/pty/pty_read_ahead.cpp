/*
 * Passes a PTY's output from a reading thread to a consumer through a queue of whole reads.
 * read_loop hands each read to push, which blocks at the byte bound, and next takes the data out.
 * mu_ guards the queue, its byte count and both flags. Destruction sets stopping_, wakes the
 * thread and joins it.
 */
#include "shell/pty/pty_read_ahead.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vek::shell {
namespace {
constexpr int kStopCheckMs = 50;
}  // namespace

PtyReadAhead::PtyReadAhead(int fd, std::size_t read_size)
    : fd_(fd), read_size_(read_size), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { read_loop(); });
}

PtyReadAhead::~PtyReadAhead() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (wake_.valid()) {
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    thread_.join();
}

bool PtyReadAhead::stop_requested() {
    std::lock_guard lock(mu_);
    return stopping_;
}

bool PtyReadAhead::push(std::string chunk) {
    std::unique_lock lock(mu_);
    // The bound is tested before the chunk is added, so the queue may pass it by one read: with
    // 1048575 bytes queued, 4096 more still go in.
    cv_.wait(lock, [&] { return stopping_ || queued_bytes_ < kPtyReadAheadBytes; });
    if (stopping_) return false;
    queued_bytes_ += chunk.size();
    bool was_empty = queue_.empty();
    queue_.push_back(std::move(chunk));
    if (was_empty) cv_.notify_all();
    return true;
}

void PtyReadAhead::read_loop() {
    std::string buf(read_size_, '\0');
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Without an eventfd the wait is cut into steps so that a stop is still seen.
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            int count = wake_.valid() ? 2 : 1;
            if (poll(p, count, wake_.valid() ? -1 : kStopCheckMs) < 0 && errno != EINTR) break;
            if (stop_requested()) break;
            continue;
        }
        if (n <= 0) break;
        if (!push(std::string(buf.data(), static_cast<std::size_t>(n)))) break;
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
}

bool PtyReadAhead::next(std::string& chunk) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return false;
    chunk = std::move(queue_.front());
    queue_.pop_front();
    // With a read_size_ of 4096, queued reads of 1000, 2000 and 1500 give a chunk of 3000; the
    // 1500 waits for the next call.
    while (!queue_.empty() && chunk.size() + queue_.front().size() <= read_size_) {
        chunk += queue_.front();
        queue_.pop_front();
    }
    bool was_full = queued_bytes_ >= kPtyReadAheadBytes;
    queued_bytes_ -= chunk.size();
    // push waits only at or above the bound, so below it nobody needs waking.
    if (was_full) cv_.notify_all();
    return true;
}

}  // namespace vek::shell
