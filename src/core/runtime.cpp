#include "core/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/job_thread.h"

namespace vek {

struct TaskPool::State {
    std::string name;
    unsigned max_threads;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    // Workers plus places claimed by threads that run pool work themselves.
    unsigned threads = 0;
    unsigned idle = 0;
    // Idle workers asked to leave, handing their places to threads that claimed one.
    unsigned retiring = 0;
};

namespace {

constexpr auto kIdleRetire = std::chrono::seconds(10);
constexpr unsigned kAsyncThreads = 256;
constexpr unsigned kBlockingThreads = 512;

// The pool whose worker this thread is, and whether it gave up its place for the current job.
thread_local const TaskPool::State* tl_pool = nullptr;
thread_local bool tl_released = false;

void worker_loop(std::shared_ptr<TaskPool::State> s);

// s->mu held. Starts a worker when a queued job has no idle worker to take it.
void start_worker_if_needed(const std::shared_ptr<TaskPool::State>& s) {
    if (s->queue.empty() || s->idle >= s->queue.size() || s->threads >= s->max_threads) return;
    ++s->threads;
    try {
        std::thread(worker_loop, s).detach();
    } catch (const std::system_error&) {
        // No thread to be had now: the job stays queued for a worker that frees up.
        --s->threads;
    }
}

void worker_loop(std::shared_ptr<TaskPool::State> s) {
    name_current_thread(s->name);
    tl_pool = s.get();
    std::unique_lock lock(s->mu);
    for (;;) {
        ++s->idle;
        bool woke = s->cv.wait_for(lock, kIdleRetire, [&] { return !s->queue.empty() || s->retiring > 0; });
        --s->idle;
        if (!woke) {
            --s->threads;
            return;
        }
        if (s->queue.empty()) {
            // Our place now belongs to the thread that claimed it.
            --s->retiring;
            return;
        }
        auto job = std::move(s->queue.front());
        s->queue.pop_front();
        run_unlocked(lock, std::move(job));
        if (tl_released) {
            // Back from a long wait outside the cap: rejoin only where a place is free.
            tl_released = false;
            if (s->threads >= s->max_threads) return;
            ++s->threads;
        }
    }
}

}  // namespace

TaskPool::TaskPool(std::string name, unsigned max_threads) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->max_threads = max_threads;
}

TaskPool::~TaskPool() = default;

void TaskPool::post(std::function<void()> job) {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(job));
    state_->cv.notify_one();
    start_worker_if_needed(state_);
}

bool TaskPool::owns_current_thread() const { return tl_pool == state_.get(); }

bool TaskPool::try_claim_place() {
    std::lock_guard lock(state_->mu);
    if (state_->threads < state_->max_threads) {
        ++state_->threads;
        return true;
    }
    // At the cap with workers idle: one of them leaves and its place is ours.
    if (state_->idle > state_->retiring) {
        ++state_->retiring;
        state_->cv.notify_one();
        return true;
    }
    return false;
}

void TaskPool::release_place() {
    std::lock_guard lock(state_->mu);
    --state_->threads;
    start_worker_if_needed(state_);
}

void TaskPool::release_current_worker() {
    if (!owns_current_thread() || tl_released) return;
    std::lock_guard lock(state_->mu);
    tl_released = true;
    --state_->threads;
    start_worker_if_needed(state_);
}

TaskPool& async_pool() {
    // Never destroyed: detached workers may still be finishing at exit.
    static auto* pool = new TaskPool("vek-async", kAsyncThreads);  // NOLINT: process-lifetime singleton
    return *pool;
}

TaskPool& blocking_pool() {
    static auto* pool = new TaskPool("vek-blocking", kBlockingThreads);  // NOLINT: process-lifetime singleton
    return *pool;
}

void rt_spawn(std::function<void()> job) { async_pool().post(std::move(job)); }

namespace detail {

void run_blocking_job(const std::function<void()>& job) {
    TaskPool& blocking = blocking_pool();
    // Already off the async pool: a second thread would only wait for this one, and at the
    // cap it would never start.
    if (blocking.owns_current_thread()) {
        job();
        return;
    }
    TaskPool& async = async_pool();
    if (async.owns_current_thread() && blocking.try_claim_place()) {
        // The wait counts against the blocking pool, and the async pool starts another worker
        // for whatever queues behind this one.
        struct PlaceGuard {
            TaskPool& pool;
            ~PlaceGuard() { pool.release_place(); }
        } place{blocking};
        async.release_current_worker();
        job();
        return;
    }
    // Shared: the worker may still be inside set_value when the wait returns.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    blocking.post([&job, done] {
        job();
        done->set_value();
    });
    finished.wait();
}

}  // namespace detail

}  // namespace vek
