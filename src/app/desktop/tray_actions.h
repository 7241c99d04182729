// What a click in the tray menu does: show the window, tell the interface through
// "tray-action", toggle launch at login, or quit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::app {

struct TrayClick {
    bool show_window = false;
    std::optional<std::string> action;  // the "tray-action" payload
    bool toggle_autostart = false;
    bool quit = false;
};

// The reaction to a click on the item with this id.
TrayClick tray_click(std::string_view id);

// Carries the click out through the installed desktop shell and tray.
void on_tray_menu_event(std::string_view id);

}  // namespace vek::app
