#include "shell/pty/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vek::shell {

ReadAheadRing::ReadAheadRing(std::size_t capacity, std::size_t batch)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      batch_(std::clamp<std::size_t>(batch, 1, capacity_)),
      buf_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

std::span<char> ReadAheadRing::room() {
    std::unique_lock lock(mu_);
    reader_waits_ = true;
    cv_.wait(lock, [&] { return abandoned_ || written_ - taken_ < capacity_; });
    reader_waits_ = false;
    return room_locked();
}

std::span<char> ReadAheadRing::room_now() {
    std::lock_guard lock(mu_);
    return room_locked();
}

std::span<char> ReadAheadRing::room_locked() {
    if (abandoned_) return {};
    std::size_t at = static_cast<std::size_t>(written_ % capacity_);
    std::size_t free = capacity_ - static_cast<std::size_t>(written_ - taken_);
    return {buf_.get() + at, std::min(free, capacity_ - at)};
}

bool ReadAheadRing::drained() {
    std::lock_guard lock(mu_);
    return closed_ && written_ == taken_;
}

void ReadAheadRing::commit(std::size_t n) {
    if (n == 0) return;
    std::lock_guard lock(mu_);
    written_ += n;
    if (taker_waits_ && written_ - taken_ >= batch_) cv_.notify_all();
}

void ReadAheadRing::flush() {
    std::lock_guard lock(mu_);
    if (taker_waits_ && written_ != taken_) cv_.notify_all();
}

void ReadAheadRing::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

std::string_view ReadAheadRing::bytes(std::size_t most) {
    std::unique_lock lock(mu_);
    taker_waits_ = true;
    cv_.wait(lock, [&] { return closed_ || written_ != taken_; });
    taker_waits_ = false;
    return held_locked(most);
}

std::string_view ReadAheadRing::bytes_ready(std::size_t most) {
    std::lock_guard lock(mu_);
    return held_locked(most);
}

std::string_view ReadAheadRing::held_locked(std::size_t most) const {
    std::size_t at = static_cast<std::size_t>(taken_ % capacity_);
    std::size_t held = static_cast<std::size_t>(written_ - taken_);
    return {buf_.get() + at, std::min({held, capacity_ - at, most})};
}

void ReadAheadRing::consume(std::size_t n) {
    if (n == 0) return;
    std::lock_guard lock(mu_);
    taken_ += n;
    if (reader_waits_) cv_.notify_all();
}

void ReadAheadRing::abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    cv_.notify_all();
}

namespace {

// Sleeps until the terminal has output or has hung up (the next read then ends the loop).
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, -1);
        if (rc >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace

// Right after a read has emptied the terminal's buffer the kernel has not refilled it yet, so
// the reader looks for output first instead of meeting an empty buffer with a read; when there
// is none yet, what it read so far is handed on before it sleeps.
void read_ahead_loop(int fd, ReadAheadRing& ring, std::size_t read_size) {
    for (;;) {
        auto room = ring.room();
        if (room.empty()) break;
        if (!readable_now(fd)) {
            ring.flush();
            if (!wait_readable(fd)) break;
        }
        ssize_t n = ::read(fd, room.data(), std::min(room.size(), read_size));
        if (n > 0) {
            ring.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
    }
    ring.close();
}

}  // namespace vek::shell
