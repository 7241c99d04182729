/*
 * Runs one detached background thread that calls malloc_trim after requests stop. Callers raise
 * requests_ under mu_ and signal; the loop waits for a non-zero count, then for a quiet interval,
 * trims, and counts the trim in done_. The first request starts the thread.
 */
#include "core/heap_release.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/job_thread.h"

namespace vek {
namespace {

class HeapRelease {
public:
    void request() {
        std::call_once(started_, [this] { std::thread([this] { loop(); }).detach(); });
        {
            std::lock_guard lock(mu_);
            ++requests_;
        }
        cv_.notify_one();
    }
    unsigned done() const { return done_.load(); }

private:
    void loop() {
        name_current_thread("vek-heap");
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return requests_ != 0; });
            // Quiet means no request during a whole interval.
            for (;;) {
                unsigned seen = requests_;
                // With requests at 0, 300 and 600 ms, the wait restarts twice and ends at about
                // 1100 ms, giving one trim.
                cv_.wait_for(lock, kHeapReleaseQuiet, [&] { return requests_ != seen; });
                if (requests_ == seen) break;
            }
            requests_ = 0;
            // Trimming unlocked keeps request from blocking; one made meanwhile starts another
            // round.
            lock.unlock();
            ::malloc_trim(0);
            done_.fetch_add(1);
            lock.lock();
        }
    }

    std::once_flag started_;
    std::mutex mu_;
    std::condition_variable cv_;
    unsigned requests_ = 0;
    std::atomic<unsigned> done_{0};
};

HeapRelease& heap_release() {
    static auto* release = new HeapRelease;  // NOLINT: its thread outlives every static destructor
    return *release;
}

}  // namespace

void release_heap_when_quiet() { heap_release().request(); }

unsigned heap_releases_done() { return heap_release().done(); }

}  // namespace vek
