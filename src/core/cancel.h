// Cancel registry: the interface cancels a running native call by an id of its choosing.
// Whichever comes first, the call's registration or native_cancel, creates the shared token,
// so a cancel that arrives before its call still wins. Long bodies poll cancel_requested().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vek {

class CancelToken {
public:
    using Clock = std::chrono::steady_clock;

    CancelToken() : created_(Clock::now()) {}
    explicit CancelToken(Clock::time_point created) : created_(created) {}

    bool cancelled() const { return cancelled_.load(std::memory_order_seq_cst); }
    Clock::time_point created() const { return created_; }

    // Sets the flag (once) and wakes every waiter and callback.
    void cancel();
    // Blocks until cancelled or the timeout passes; true when cancelled.
    bool wait_for(std::chrono::milliseconds timeout);
    // Runs the callback once when the token is cancelled (at once when it already is).
    void on_cancel(std::function<void()> callback);

private:
    Clock::time_point created_;
    std::atomic<bool> cancelled_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> callbacks_;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

CancelTokenPtr cancel_token_new();

// Held by a command body while it runs; releasing it removes the id's registry entry.
class CancelRegistration {
public:
    CancelRegistration(std::optional<std::string> id, CancelTokenPtr token);
    ~CancelRegistration();
    CancelRegistration(CancelRegistration&&) noexcept;
    CancelRegistration& operator=(CancelRegistration&&) = delete;
    CancelRegistration(const CancelRegistration&) = delete;

    const CancelTokenPtr& token() const { return token_; }

private:
    std::optional<std::string> id_;
    CancelTokenPtr token_;
};

CancelRegistration cancel_register(std::optional<std::string> id);

// The body of the native_cancel command: never fails.
void native_cancel(const std::string& id);

// Cancelled entries older than this are purged on every registration and cancel.
inline constexpr std::chrono::seconds kCancelPurgeAge{60};

// Test hook: purge as if now were `now`. Returns the number of entries left.
std::size_t cancel_registry_purge_at(CancelToken::Clock::time_point now);
// Test hook: inserts a token directly (to age entries without sleeping).
void cancel_registry_insert_for_test(const std::string& id, CancelTokenPtr token);
bool cancel_registry_contains(const std::string& id);

// The per-thread current token.
bool cancel_requested();
const CancelTokenPtr& current_cancel_token();

// Runs body with token as this thread's current token, then empties the slot.
template <class F>
auto with_cancel_token(CancelTokenPtr token, F&& body) -> decltype(body());

namespace detail {
void set_current_cancel_token(CancelTokenPtr token);
struct CancelSlotGuard {
    explicit CancelSlotGuard(CancelTokenPtr token) { set_current_cancel_token(std::move(token)); }
    ~CancelSlotGuard() { set_current_cancel_token(nullptr); }
};
}  // namespace detail

template <class F>
auto with_cancel_token(CancelTokenPtr token, F&& body) -> decltype(body()) {
    detail::CancelSlotGuard guard(std::move(token));
    return body();
}

}  // namespace vek
