#include "core/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace vek {

struct TaskPool::State {
    std::string name;
    unsigned max_threads;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    unsigned threads = 0;
    unsigned idle = 0;
};

namespace {

constexpr auto kIdleRetire = std::chrono::seconds(10);

void worker_loop(std::shared_ptr<TaskPool::State> s) {
    pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
    std::unique_lock lock(s->mu);
    for (;;) {
        ++s->idle;
        bool woke = s->cv.wait_for(lock, kIdleRetire, [&] { return !s->queue.empty(); });
        --s->idle;
        if (!woke) {
            --s->threads;
            return;
        }
        auto job = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job's own failure must not take the worker down; jobs report through their answer.
        }
        job = nullptr;
        lock.lock();
    }
}

}  // namespace

TaskPool::TaskPool(std::string name, unsigned max_threads) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->max_threads = max_threads;
}

TaskPool::~TaskPool() = default;

void TaskPool::post(std::function<void()> job) {
    std::unique_lock lock(state_->mu);
    state_->queue.push_back(std::move(job));
    if (state_->idle >= state_->queue.size() || state_->threads >= state_->max_threads) {
        state_->cv.notify_one();
        return;
    }
    ++state_->threads;
    lock.unlock();
    std::thread(worker_loop, state_).detach();
}

TaskPool& async_pool() {
    // Never destroyed: detached workers may still be finishing at exit.
    static auto* pool = new TaskPool("vek-async", 256);  // NOLINT: process-lifetime singleton
    return *pool;
}

TaskPool& blocking_pool() {
    static auto* pool = new TaskPool("vek-blocking", 512);  // NOLINT: process-lifetime singleton
    return *pool;
}

void rt_spawn(std::function<void()> job) { async_pool().post(std::move(job)); }

}  // namespace vek
