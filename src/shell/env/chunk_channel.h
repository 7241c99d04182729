// An unbounded channel of byte chunks between one sending and one receiving thread.
// Dropping either end is seen by the other: the receiver learns the channel closed once it
// is empty, the sender learns that nobody listens any more and stops producing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vek::shell {

namespace detail {
struct ChunkChannelState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> chunks;
    std::size_t held_bytes = 0;  // queued by send_held since the receiver was last woken
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

class ChunkSender {
public:
    explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> s) : s_(std::move(s)) {}
    ChunkSender(ChunkSender&&) noexcept = default;
    ChunkSender& operator=(ChunkSender&&) = delete;
    ~ChunkSender() { close(); }

    // False when the receiver has gone; the chunk is then dropped.
    bool send(std::string chunk) {
        std::lock_guard lock(s_->mu);
        if (s_->receiver_gone) return false;
        // The receiver only sleeps on an empty channel, or on chunks send_held did not wake it
        // for: wake it for the first chunk, or for those.
        bool asleep_maybe = s_->chunks.empty() || s_->held_bytes != 0;
        s_->chunks.push_back(std::move(chunk));
        if (asleep_maybe) s_->cv.notify_one();
        s_->held_bytes = 0;
        return true;
    }
    // Like send, but the receiver is woken only once `hold` bytes wait for it: a sender that
    // produces chunk after chunk wakes it for a batch instead of for every chunk. The sender
    // calls wake() before it waits for anything, so nothing stays held while it is idle.
    bool send_held(std::string chunk, std::size_t hold) {
        std::lock_guard lock(s_->mu);
        if (s_->receiver_gone) return false;
        s_->held_bytes += chunk.size();
        s_->chunks.push_back(std::move(chunk));
        if (s_->held_bytes >= hold) {
            s_->held_bytes = 0;
            s_->cv.notify_one();
        }
        return true;
    }
    // Wakes the receiver for whatever send_held left waiting.
    void wake() {
        std::lock_guard lock(s_->mu);
        if (s_->held_bytes == 0) return;
        s_->held_bytes = 0;
        s_->cv.notify_one();
    }
    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        s_->sender_gone = true;
        s_->cv.notify_one();
    }

private:
    std::shared_ptr<detail::ChunkChannelState> s_;
};

enum class RecvOutcome { Chunk, Timeout, Closed };

class ChunkReceiver {
public:
    explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> s) : s_(std::move(s)) {}
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&&) = delete;
    ~ChunkReceiver() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        s_->receiver_gone = true;
        s_->chunks.clear();
    }

    // Waits up to `timeout` for the next chunk.
    template <class Rep, class Period>
    RecvOutcome recv_for(std::chrono::duration<Rep, Period> timeout, std::string& out) {
        std::unique_lock lock(s_->mu);
        s_->cv.wait_for(lock, timeout, [&] { return !s_->chunks.empty() || s_->sender_gone; });
        if (!s_->chunks.empty()) {
            out = std::move(s_->chunks.front());
            s_->chunks.pop_front();
            return RecvOutcome::Chunk;
        }
        return s_->sender_gone ? RecvOutcome::Closed : RecvOutcome::Timeout;
    }

private:
    std::shared_ptr<detail::ChunkChannelState> s_;
};

inline std::pair<ChunkSender, ChunkReceiver> make_chunk_channel() {
    auto s = std::make_shared<detail::ChunkChannelState>();
    return {ChunkSender(s), ChunkReceiver(s)};
}

}  // namespace vek::shell
