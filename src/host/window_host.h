// The application shell: a GtkApplication with the one "main" window and its web view, one
// instance per user (a second launch hands its command line over), the bundle scheme that
// serves the embedded interface, the ipc: bridge that admits only the top frame of our own
// origin carrying the per-run invoke key, and events to the web views that show our bundle.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/command_registry.h"
#include "core/app_host.h"
#include "host/bridge_rules.h"

namespace vek::host {

struct ShellOptions {
    bool automation = false;  // WebKitWebDriver drives the main view
    bool start_hidden = false;  // started at login: the window waits in the tray
    std::string start_page = "/index.html";
    // Called on the main thread when a web view starts loading a page or its web process crashed
    // (not when the application ended the process itself).
    std::function<void(const std::string& label)> on_page_load_started;
    std::function<void(const std::string& label)> on_web_process_terminated;
    // Called on the main thread when the driver closes the main view (automation only); the
    // application quits right after, and the driver may kill it at any moment.
    std::function<void()> on_driver_closed_main_view;
    // Called once on the main thread before the application runs, with the host that emits events.
    std::function<void(AppHostPtr host)> on_host_ready;
};

// Runs the application until it quits; answers the process exit status.
int run_shell(int argc, char** argv, std::shared_ptr<CommandSurface> surface, ShellOptions options);

}  // namespace vek::host
