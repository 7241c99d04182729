// Guarded<T>: a value behind a mutex. A holder that throws poisons the lock; later users
// get the registry's documented error text instead of a crash or a half-updated value.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace vek {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(std::string poisoned_text, Args&&... args)
        : poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(args)...) {}

    // Runs fn(T&) under the lock. Answers Result<R>; a poisoned lock answers the error text.
    template <class F>
    auto with(F&& fn) {
        using R = std::invoke_result_t<F, T&>;
        using Out = std::conditional_t<std::is_void_v<R>, Result<void>,
                                       std::conditional_t<is_result_v<R>, R, Result<R>>>;
        std::lock_guard lock(mu_);
        if (poisoned_) return Out(bare_error(poisoned_text_));
        try {
            if constexpr (std::is_void_v<R>) {
                fn(value_);
                return Out{};
            } else {
                return Out(fn(value_));
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // Runs fn(T&) even when poisoned (for paths that must go on with whatever is held).
    template <class F>
    auto with_even_if_poisoned(F&& fn) {
        std::lock_guard lock(mu_);
        return fn(value_);
    }

    bool poisoned() const {
        std::lock_guard lock(mu_);
        return poisoned_;
    }
    void poison_for_test() {
        std::lock_guard lock(mu_);
        poisoned_ = true;
    }
    const std::string& poisoned_text() const { return poisoned_text_; }

private:
    std::string poisoned_text_;
    mutable std::mutex mu_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace vek
