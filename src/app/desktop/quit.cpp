/*
 * Lets the interface finish its work before the process ends. quit_application starts the one
 * process-wide coordinator, which emits the quit event and leaves a detached thread waiting. The
 * interface's answer comes back through interface_event_emitted and wakes that thread, which then
 * runs the exit function.
 */
#include "app/desktop/quit.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "app/desktop/desktop_shell.h"

namespace vek::app {

struct QuitCoordinator::Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool acknowledged = false;
};

void QuitCoordinator::begin(const std::function<void(std::string_view)>& emit, std::function<void()> exit,
                            std::chrono::milliseconds cap) {
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mu_);
        if (wait_) return;
        wait_ = wait;
    }
    // Emitted after wait_ is set and with mu_ released, so an answer arriving during this call
    // finds the wait and does not deadlock.
    emit(kWillQuitEvent);
    std::thread([wait, exit = std::move(exit), cap] {
        {
            std::unique_lock lock(wait->mu);
            // The flag is tested before waiting, so an answer given before this thread got here
            // still counts.
            wait->cv.wait_for(lock, cap, [&] { return wait->acknowledged; });
        }
        exit();
    }).detach();
}

void QuitCoordinator::event_emitted(std::string_view event) {
    if (event != kQuitReadyEvent) return;
    std::shared_ptr<Wait> wait;
    {
        std::lock_guard lock(mu_);
        wait = wait_;
    }
    if (!wait) return;
    {
        std::lock_guard lock(wait->mu);
        wait->acknowledged = true;
    }
    wait->cv.notify_all();
}

namespace {

QuitCoordinator& process_quit() {
    static QuitCoordinator coordinator;
    return coordinator;
}

}  // namespace

void begin_quit(std::function<void()> exit) {
    process_quit().begin([](std::string_view event) { emit_desktop_event(event, nullptr); }, std::move(exit));
}

void interface_event_emitted(std::string_view event) { process_quit().event_emitted(event); }

namespace {
std::atomic<bool> relaunch{false};
}  // namespace

void request_relaunch() { relaunch = true; }
bool relaunch_requested() { return relaunch; }

void quit_application() {
    begin_quit([] {
        // Looked up when the wait is over, not when the quit was asked for.
        if (auto window = desktop_shell().window) {
            window->quit();
        } else {
            std::exit(0);
        }
    });
}

}  // namespace vek::app
