// The application's runtime: an async pool for command tasks and a growing blocking pool
// for file and process work. run_blocking turns a body that throws into
// "background task failed: <cause>" so no failure escapes as a crash, and never lets a
// waiting call hold a place of the async pool.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/result.h"

namespace vek {

// A pool that starts a thread whenever no idle one is free (up to a cap),
// so long blocking jobs never starve short ones. Idle threads retire.
class TaskPool {
public:
    TaskPool(std::string name, unsigned max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> job);

    // True when the calling thread is one of this pool's workers.
    bool owns_current_thread() const;
    // Takes one place under the cap for work the calling thread runs itself; false at the cap.
    bool try_claim_place();
    // Gives a claimed place back, starting a worker when jobs wait for one.
    void release_place();
    // Called on one of this pool's workers about to wait a long time: the worker stops counting
    // toward the cap until its current job ends, so queued jobs get a thread of their own.
    void release_current_worker();

    struct State;

private:
    std::shared_ptr<State> state_;
};

TaskPool& async_pool();
TaskPool& blocking_pool();

// Spawns a detached task on the async pool.
void rt_spawn(std::function<void()> job);

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed: ";
// The cause named when a body throws something that is not a std::exception.
inline constexpr std::string_view kUnknownFailure = "unknown failure";

namespace detail {
// Runs job (which never throws) where blocking work belongs and returns once it has run:
// inline on a blocking worker; inline on an async worker that gives up its place in the async
// pool meanwhile; otherwise on a blocking worker, waited for.
void run_blocking_job(const std::function<void()>& job);
}  // namespace detail

// Runs body as blocking work and waits for it. Body returns Result<T> (or T). No call ever
// holds a place of the async pool while it waits, so blocking work cannot starve async tasks.
template <class F>
auto run_blocking(F&& body) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, Result<void>,
                                   std::conditional_t<is_result_v<R>, R, Result<R>>>;
    std::optional<Out> out;
    detail::run_blocking_job([&] {
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                out.emplace();
            } else {
                out.emplace(body());
            }
        } catch (const std::exception& e) {
            out.emplace(bare_error(std::string(kBackgroundTaskFailed) + e.what()));
        } catch (...) {
            out.emplace(bare_error(std::string(kBackgroundTaskFailed) + std::string(kUnknownFailure)));
        }
    });
    return std::move(*out);
}

}  // namespace vek
