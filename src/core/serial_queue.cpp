/*
 * Drains a locked queue of jobs on one dedicated thread, which sleeps until a job arrives or the
 * destructor asks it to stop.
 */
#include "core/serial_queue.h"

#include "core/job_thread.h"

namespace vek {

// thread_ is declared last, so the other members exist before loop uses them.
SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // mu_ is free again by now; loop needs it to take the remaining jobs.
    thread_.join();
}

void SerialQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

bool SerialQueue::on_queue_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop() {
    name_current_thread(name_);
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        run_unlocked(lock, std::move(job));
    }
}

}  // namespace vek
