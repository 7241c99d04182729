// What the desktop commands, the tray and notifications ask of the window host: the main
// window and the events to the interface. The host installs it while its main loop runs; a
// process without a window (vekctl, unit tests) has none.
#pragma once

#include <memory>

#include "app/desktop/launch_background.h"
#include "core/app_host.h"
#include "core/result.h"

namespace vek::app {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Each may be called from any thread; the toolkit work runs on the main thread.
    // Shows, un-minimises and focuses the window, in that order.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void apply_background(Rgb color) = 0;
    // The informational kind of attention, not the critical one.
    virtual Result<void> request_attention() = 0;
    // Ends the application with status 0.
    virtual void quit() = 0;
};

struct DesktopShell {
    std::shared_ptr<MainWindow> window;  // null when "main" does not exist
    AppHostPtr events;                   // emits to every web view
};

void install_desktop_shell(DesktopShell shell);
DesktopShell desktop_shell();

// show() on the installed main window, when there is one.
void show_main_window();
// Emits through the installed host, when there is one; failures are dropped.
void emit_desktop_event(std::string_view event, const Json& payload);

}  // namespace vek::app
