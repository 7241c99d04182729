// The application's runtime: an async pool for command tasks and a growing blocking pool
// for file and process work. run_blocking turns a body that throws into
// "background task failed: <cause>" so no failure escapes as a crash.
#pragma once

#include <exception>
#include <functional>
#include <future>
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

    struct State;

private:
    std::shared_ptr<State> state_;
};

TaskPool& async_pool();
TaskPool& blocking_pool();

// Spawns a detached task on the async pool.
void rt_spawn(std::function<void()> job);

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed: ";

// Runs body on the blocking pool and waits for it. Body returns Result<T> (or T).
template <class F>
auto run_blocking(F&& body) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, Result<void>,
                                   std::conditional_t<is_result_v<R>, R, Result<R>>>;
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    blocking_pool().post([promise, body = std::forward<F>(body)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                promise->set_value(Out{});
            } else {
                promise->set_value(Out(body()));
            }
        } catch (const std::exception& e) {
            promise->set_value(Out(bare_error(std::string(kBackgroundTaskFailed) + e.what())));
        } catch (...) {
            promise->set_value(Out(bare_error(std::string(kBackgroundTaskFailed) + "unknown failure")));
        }
    });
    return future.get();
}

}  // namespace vek
