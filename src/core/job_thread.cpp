#include "core/job_thread.h"

#include <pthread.h>

namespace vek {

namespace {
constexpr std::size_t kThreadNameMax = 15;  // Linux thread names hold 15 bytes
}  // namespace

void name_current_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kThreadNameMax).c_str());
}

void run_unlocked(std::unique_lock<std::mutex>& lock, std::function<void()> job) {
    lock.unlock();
    try {
        job();
    } catch (...) {
        // Swallowed: the thread must outlive any one job.
    }
    job = nullptr;
    lock.lock();
}

}  // namespace vek
