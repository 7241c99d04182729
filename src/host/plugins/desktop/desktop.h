// What the window, webview and clipboard plugin commands ask of the desktop. The window host
// implements it over GTK and installs it while its main loop runs; a process without windows
// (vekctl, unit tests) has none, and those commands answer that no desktop is available.
#pragma once

#include <memory>
#include <string>

#include "core/native_error.h"
#include "core/result.h"

namespace vek::plugins {

enum class WindowAction {
    Minimize,
    ToggleMaximize,
    // The same toggle, done only when the window may be resized at all (the title bar's
    // double click), so a fixed-size window is left alone.
    ToggleMaximizeIfResizable,
    // Asks the window to close, as the window manager's close button would.
    Close,
    // Hands the pointer to the window manager to move the window; needs a held button.
    StartDragging,
};

// Windows and web views are named by their labels ("main"). Implementations may be called
// from any thread; they run the toolkit work on the toolkit's own thread.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual Result<void> window_action(const std::string& label, WindowAction action) = 0;
    virtual Result<bool> window_is_maximized(const std::string& label) = 0;
    virtual Result<void> set_webview_zoom(const std::string& label, double zoom) = 0;
    // Owns the CLIPBOARD selection with the text.
    virtual Result<void> write_clipboard_text(const std::string& text) = 0;
};

// Installs the desktop the commands use; nullptr removes it (the host, before it goes away).
void install_desktop(std::shared_ptr<Desktop> desktop);
// The installed desktop, or the error the commands answer without one.
Result<std::shared_ptr<Desktop>> installed_desktop();

}  // namespace vek::plugins
