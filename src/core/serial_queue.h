// SerialQueue: jobs run one at a time, in the order they were posted, on one thread of the
// queue's own. For a store whose operations must never overtake each other (a delete posted
// after a write runs after it) and may wait a long time (a keyring's unlock prompt) without
// holding a pool thread or the window's main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace vek {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    // Runs what is still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a job behind every job posted before it. A job that throws is dropped quietly:
    // jobs report through their own answers.
    void post(std::function<void()> job);

    // True on the queue's own thread (a job that calls back into the store runs inline).
    bool on_queue_thread() const;

    // Runs fn on the queue and waits for its result; runs it at once when already on the
    // queue's thread, so a job never waits for itself. An exception of fn is rethrown here.
    template <class F>
    auto run(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_queue_thread()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, fn = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

private:
    void loop();

    std::string name_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vek
