// Runs one job per item on a few worker threads and hands the outputs back in the order the
// items were given, so a walk can be searched on every core and still be answered in walk order.
// At most `window` items are held at once (queued, running, or done and not yet taken): that
// bounds the memory of a walk that finds far more than its caller consumes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/job_thread.h"

namespace vek::workspace::search {

// The default number of search threads: one per core, as many as a search can keep busy.
inline std::size_t default_search_threads() {
    constexpr std::size_t kMostThreads = 16;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
}

template <class Item, class Output>
class OrderedPool {
public:
    // What one worker runs per item. Made on the worker's own thread, so state that must not be
    // shared between threads (match space, read buffers) is the worker's alone; an empty
    // function means the worker could not be set up and leaves the items to the others. The
    // factory of worker 0 must not fail, so every item is run.
    using Job = std::function<Output(const Item&)>;
    using JobFactory = std::function<Job(std::size_t worker)>;

    OrderedPool(std::size_t max_workers, std::size_t window, JobFactory factory)
        : max_workers_(std::max<std::size_t>(max_workers, 1)), window_(std::max<std::size_t>(window, 1)),
          factory_(std::move(factory)) {}

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Workers finish the item in hand, skip the rest and are joined.
    ~OrderedPool() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        work_cv_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    // Whether a further item would exceed the window: take an output first.
    bool full() const {
        std::lock_guard lock(mu_);
        return slots_.size() >= window_;
    }

    bool empty() const {
        std::lock_guard lock(mu_);
        return slots_.empty();
    }

    // Queues an item; the caller keeps within the window (full() is false). A worker is added
    // while every worker is busy and there are fewer than the most allowed.
    // Idle workers are woken together once there is an item for each of them, or when the
    // caller waits: not one wake-up per item.
    void push(Item item) {
        bool add_worker = false;
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            slots_.push_back(Slot{std::move(item), {}, {}, false});
            add_worker = idle_ == 0 && workers_.size() < max_workers_;
            wake = idle_ > 0 && unstarted() >= std::min(idle_, max_workers_);
        }
        if (add_worker) {
            std::size_t index = workers_.size();
            workers_.emplace_back([this, index] { work(index); });
        } else if (wake) {
            work_cv_.notify_all();
        }
    }

    // The output of the oldest item not yet taken, waiting for it when `wait` is set; nothing when
    // the pool is empty or (without waiting) the oldest item is not done. A job's exception is
    // thrown here, on the caller's thread.
    // A waiting caller is woken once a run of outputs is ready (or every item held is done),
    // not for each one: the outputs after the first are then taken without waiting.
    std::optional<Output> take(bool wait) {
        std::unique_lock lock(mu_);
        if (wait && !enough_ready()) {
            if (idle_ > 0 && unstarted() > 0) work_cv_.notify_all();
            done_cv_.wait(lock, [&] { return enough_ready(); });
        }
        if (ready_ == 0) return std::nullopt;
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        ++taken_;
        --ready_;
        lock.unlock();
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(slot.output);
    }

private:
    struct Slot {
        Item item;
        std::optional<Output> output;
        std::exception_ptr failure;
        bool done = false;
    };

    std::size_t unstarted() const { return taken_ + slots_.size() - next_; }

    // What wakes a waiting caller: a quarter of the window ready, or all that is held.
    bool enough_ready() const { return ready_ == slots_.size() || ready_ >= std::max<std::size_t>(window_ / 4, 1); }

    // The slot of sequence number n, which is still held.
    Slot& slot_at(std::size_t n) { return slots_[n - taken_]; }

    void work(std::size_t index) {
        name_current_thread("vek-search");
        Job job;
        try {
            job = factory_(index);
        } catch (...) {
            return;  // the other workers take the items
        }
        if (!job) return;
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            work_cv_.wait(lock, [&] { return closing_ || next_ < taken_ + slots_.size(); });
            --idle_;
            if (closing_) return;
            std::size_t n = next_++;
            const Item& item = slot_at(n).item;  // slots only move when taken, after they are done
            std::optional<Output> output;
            std::exception_ptr failure;
            lock.unlock();
            try {
                output.emplace(job(item));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            Slot& slot = slot_at(n);
            slot.output = std::move(output);
            slot.failure = failure;
            slot.done = true;
            if (n != taken_ + ready_) continue;
            bool was_enough = enough_ready();
            while (ready_ < slots_.size() && slots_[ready_].done) ++ready_;
            if (!was_enough && enough_ready()) done_cv_.notify_one();
        }
    }

    const std::size_t max_workers_;
    const std::size_t window_;
    JobFactory factory_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<Slot> slots_;
    std::size_t taken_ = 0;  // sequence number of slots_.front()
    std::size_t next_ = 0;   // sequence number of the next item to start
    std::size_t ready_ = 0;  // done slots in a row at the front
    std::size_t idle_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vek::workspace::search
