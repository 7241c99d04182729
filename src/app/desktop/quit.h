// Quitting from the tray: the interface hears "app-will-quit", saves, and answers with the
// event "app-quit-ready"; the application then ends with status 0. An interface that does not
// answer within the cap does not keep the process alive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace vek::app {

inline constexpr std::string_view kWillQuitEvent = "app-will-quit";
inline constexpr std::string_view kQuitReadyEvent = "app-quit-ready";
inline constexpr std::chrono::milliseconds kQuitAcknowledgeCap{3000};

// One quit per process: the first begin() wins, later ones do nothing.
class QuitCoordinator {
public:
    // Emits "app-will-quit" through `emit` and calls `exit` once, on a thread of its own: on the
    // acknowledgement or after `cap`, whichever comes first.
    void begin(const std::function<void(std::string_view)>& emit, std::function<void()> exit,
               std::chrono::milliseconds cap = kQuitAcknowledgeCap);
    // "app-quit-ready" ends the wait; other events are ignored.
    void event_emitted(std::string_view event);

private:
    struct Wait;
    std::mutex mu_;
    std::shared_ptr<Wait> wait_;
};

// The process's coordinator: begin_quit emits through the desktop shell.
void begin_quit(std::function<void()> exit);
// Called for every event the interface emits through the shell.
void interface_event_emitted(std::string_view event);

// A restart is the orderly quit followed by a fresh start of the program: the quit ends the
// children and saves the window, and the entry point then starts the program again.
void request_relaunch();
bool relaunch_requested();
// The quit the tray and the restart share: through the main window, or at once without one.
void quit_application();

}  // namespace vek::app
