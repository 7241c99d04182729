// The cancel signal of one relayed request: a flag that fires when set, and also when its
// sending side is destroyed (the registry entry went away). Waiters on other threads listen
// for it alongside their own condition, so a cancel wakes a blocked read at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vek::net {

class CancelState {
public:
    bool fired() const { return flag_.load() || !sender_alive_.load(); }
    void set() {
        flag_.store(true);
        notify();
    }
    void sender_gone() {
        sender_alive_.store(false);
        notify();
    }
    std::uint64_t listen(std::function<void()> fn);
    void unlisten(std::uint64_t id);

private:
    void notify();
    std::atomic<bool> flag_{false};
    std::atomic<bool> sender_alive_{true};
    std::mutex mu_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> listeners_;
};

// Held by the registry entry. Destroying it fires the signal.
class CancelSender {
public:
    CancelSender() : state_(std::make_shared<CancelState>()) {}
    ~CancelSender() {
        if (state_) state_->sender_gone();
    }
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept {
        if (this != &other) {
            if (state_) state_->sender_gone();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    void cancel() {
        if (state_) state_->set();
    }
    std::shared_ptr<CancelState> state() const { return state_; }

private:
    std::shared_ptr<CancelState> state_;
};

// Held by a start or a read while it waits.
class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
    bool fired() const { return state_->fired(); }
    const std::shared_ptr<CancelState>& state() const { return state_; }

    // Calls fn on every change of the signal while the returned guard lives.
    class Listening {
    public:
        Listening(std::shared_ptr<CancelState> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
        ~Listening() { state_->unlisten(id_); }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        std::shared_ptr<CancelState> state_;
        std::uint64_t id_;
    };
    [[nodiscard]] Listening listen(std::function<void()> fn) const { return Listening(state_, state_->listen(std::move(fn))); }

private:
    std::shared_ptr<CancelState> state_;
};

// Blocks until the signal has fired (set, or its sender destroyed).
void wait_fetch_cancelled(const CancelReceiver& receiver);

}  // namespace vek::net
