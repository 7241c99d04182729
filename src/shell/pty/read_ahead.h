// Bytes read from a terminal ahead of the thread that runs the terminal model. One thread
// reads the PTY into a ring as a bare reader would, so the kernel's small terminal buffer is
// emptied as soon as it fills and the program goes on writing while the model works; the
// other thread takes the bytes where they lie. Neither copies nor wakes the other per read: a
// side sleeps only on an empty ring (the model) or a full one (the reader), and only then is
// it woken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace vek::shell {

class ReadAheadRing {
public:
    // The taking side is woken once `batch` bytes wait, or when the reader is about to wait
    // for the terminal: a flood is taken in batches, a lone keystroke's echo at once.
    ReadAheadRing(std::size_t capacity, std::size_t batch);

    // Reading side. Waits while the ring is full; the free space that follows the newest
    // byte without wrapping, empty once the taking side has left.
    std::span<char> room();
    // The same without waiting: empty while the ring is full (or the taking side has left).
    std::span<char> room_now();
    // `n` bytes were written at the start of the last room().
    void commit(std::size_t n);
    // Wakes the taking side for whatever waits (the reader has nothing more for now).
    void flush();
    // No more bytes will come.
    void close();

    // Taking side. Waits while the ring is empty; the oldest bytes that lie together, at most
    // `most` of them, empty once the reading side has closed and every byte was taken.
    std::string_view bytes(std::size_t most);
    // The same without waiting: empty when nothing waits in the ring (yet).
    std::string_view bytes_ready(std::size_t most);
    // The first `n` bytes of the last bytes() are done with; their room can be read into.
    void consume(std::size_t n);
    // True once the reading side has closed and every byte was taken.
    bool drained();
    // The taking side stops; the reading side sees an empty room().
    void abandon();

    std::size_t capacity() const { return capacity_; }

private:
    std::string_view held_locked(std::size_t most) const;
    std::span<char> room_locked();

    const std::size_t capacity_;
    const std::size_t batch_;
    std::unique_ptr<char[]> buf_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t written_ = 0;  // bytes ever committed
    std::uint64_t taken_ = 0;    // bytes ever consumed
    bool closed_ = false;
    bool abandoned_ = false;
    bool reader_waits_ = false;
    bool taker_waits_ = false;
};

// Reads the terminal into the ring until its end (EIO once its last holder has gone), an
// error, or the taking side leaving; then closes the ring. The descriptor is non-blocking.
void read_ahead_loop(int fd, ReadAheadRing& ring, std::size_t read_size);

}  // namespace vek::shell
