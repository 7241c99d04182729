// What a task pool's workers and a serial queue's thread do alike: carry a name the system's
// tools show, and run each job they take outside their lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vek {

// Names the calling thread; a name longer than Linux keeps is cut to fit.
void name_current_thread(const std::string& name);

// Runs job with lock released, then takes lock again. A job's failure is swallowed, so the
// thread goes on (jobs report through their own answers), and the job is destroyed before the
// lock is taken, so what it holds is released outside the lock.
void run_unlocked(std::unique_lock<std::mutex>& lock, std::function<void()> job);

}  // namespace vek
