/*
 * Lets one thread ask another to stop: a token carries a one-way cancelled flag, wakes its waiters
 * and runs callbacks, while a mutex-guarded registry finds tokens by id. Registering and
 * cancelling both take the id's entry or create it, so they may arrive in either order. Destroying
 * a registration removes its entry.
 */
#include "core/cancel.h"

#include <unordered_map>

namespace vek {
namespace {

struct Registry {
    std::mutex mu;
    std::unordered_map<std::string, CancelTokenPtr> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Called with the registry lock held.
void purge_locked(Registry& r, CancelToken::Clock::time_point now) {
    std::erase_if(r.entries, [&](const auto& entry) {
        const auto& token = entry.second;
        // An uncancelled token is kept whatever its age; a cancelled one stays for a while so that
        // a late registration still finds it.
        return token->cancelled() && now - token->created() > kCancelPurgeAge;
    });
}

CancelTokenPtr take_or_enter_locked(Registry& r, const std::string& id) {
    auto& slot = r.entries[id];
    if (!slot) slot = cancel_token_new();
    return slot;
}

thread_local CancelTokenPtr t_current;

}  // namespace

void CancelToken::cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mu_);
        // Set under the lock so that a waiter cannot miss it between its check and its sleep.
        // Later calls return here, so callbacks run once.
        if (cancelled_.exchange(true, std::memory_order_seq_cst)) return;
        callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    // Run after mu_ is released, so a callback may use this token again.
    for (auto& cb : callbacks) cb();
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return cancelled(); });
}

void CancelToken::on_cancel(std::function<void()> callback) {
    {
        std::lock_guard lock(mu_);
        if (!cancelled()) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    // Already cancelled: the callback runs at once on the caller's thread, outside the lock.
    callback();
}

CancelTokenPtr cancel_token_new() { return std::make_shared<CancelToken>(); }

CancelRegistration::CancelRegistration(std::optional<std::string> id, CancelTokenPtr token)
    : id_(std::move(id)), token_(std::move(token)) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : id_(std::move(other.id_)), token_(std::move(other.token_)) {
    // A moved-from optional still holds a value, so without the reset the old object's destructor
    // would also erase an entry.
    other.id_.reset();
}

CancelRegistration::~CancelRegistration() {
    if (!id_) return;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.entries.erase(*id_);
}

CancelRegistration cancel_register(std::optional<std::string> id) {
    // Without an id the token never enters the registry, so native_cancel cannot reach it.
    if (!id) return CancelRegistration(std::nullopt, cancel_token_new());
    auto& r = registry();
    std::lock_guard lock(r.mu);
    purge_locked(r, CancelToken::Clock::now());
    auto token = take_or_enter_locked(r, *id);
    return CancelRegistration(std::move(id), std::move(token));
}

void native_cancel(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    purge_locked(r, CancelToken::Clock::now());
    // Callbacks run here under the registry lock, so they must not enter the registry themselves.
    take_or_enter_locked(r, id)->cancel();
}

std::size_t cancel_registry_purge_at(CancelToken::Clock::time_point now) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    purge_locked(r, now);
    return r.entries.size();
}

void cancel_registry_insert_for_test(const std::string& id, CancelTokenPtr token) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.entries[id] = std::move(token);
}

bool cancel_registry_contains(const std::string& id) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    return r.entries.contains(id);
}

// False on a thread that has no token set.
bool cancel_requested() { return t_current && t_current->cancelled(); }

const CancelTokenPtr& current_cancel_token() { return t_current; }

namespace detail {
void set_current_cancel_token(CancelTokenPtr token) { t_current = std::move(token); }
}  // namespace detail

}  // namespace vek
