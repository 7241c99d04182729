#include "net/cancel_signal.h"

#include <condition_variable>
#include <vector>

namespace vek::net {

std::uint64_t CancelState::listen(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    auto id = next_++;
    listeners_.emplace(id, std::move(fn));
    return id;
}

void CancelState::unlisten(std::uint64_t id) {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
}

void CancelState::notify() {
    // Called without our lock held: a listener takes its waiter's lock, and a waiter may be
    // inside listen/unlisten while holding it.
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, fn] : listeners_) copy.push_back(fn);
    }
    for (const auto& fn : copy) fn();
}

void wait_fetch_cancelled(const CancelReceiver& receiver) {
    auto mu = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto listening = receiver.listen([mu, cv] {
        std::lock_guard lock(*mu);
        cv->notify_all();
    });
    std::unique_lock lock(*mu);
    cv->wait(lock, [&] { return receiver.fired(); });
}

}  // namespace vek::net
