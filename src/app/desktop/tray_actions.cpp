/*
 * Maps a menu item's id to its effects and carries them out. tray_click is a pure lookup:
 * autostart and quit come first, then the fixed rows, then board ids by prefix. on_tray_menu_event
 * applies the result through the shell, autostart and quit functions. An unknown id gives an empty
 * click, which does nothing.
 */
#include "app/desktop/tray_actions.h"

#include <cstdlib>

#include "app/desktop/autostart.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/quit.h"
#include "app/desktop/tray.h"

namespace vek::app {
namespace {

constexpr std::string_view kBoardOpenPrefix = "board:open:";

struct Row {
    std::string_view id;
    bool show;
    std::string_view action;  // empty: no event
};

constexpr Row kRows[] = {
    {"show", true, ""},           {"new-chat", true, "new-chat"},       {"runs", false, "stop-runs"},
    {"tasks", true, "tasks"},     {"remote", false, "toggle-remote"},   {"notices", true, "notices"},
    {"update", false, "update"},  {"settings", true, "settings"},
};

}  // namespace

TrayClick tray_click(std::string_view id) {
    TrayClick click;
    if (id == "autostart") {
        click.toggle_autostart = true;
        return click;
    }
    if (id == "quit") {
        click.quit = true;
        return click;
    }
    for (const auto& row : kRows) {
        if (row.id != id) continue;
        click.show_window = row.show;
        if (!row.action.empty()) click.action = std::string(row.action);
        return click;
    }
    if (id.starts_with(kBoardIdPrefix)) {
        // "board:open:7" shows the window and "board:7" does not; both send the whole id as the
        // action.
        click.show_window = id.starts_with(kBoardOpenPrefix);
        click.action = std::string(id);
    }
    return click;
}

void on_tray_menu_event(std::string_view id) {
    TrayClick click = tray_click(id);
    if (click.show_window) show_main_window();
    if (click.action) emit_desktop_event("tray-action", *click.action);
    // Inverts the current autostart state, not the menu's tick.
    if (click.toggle_autostart) (void)set_autostart_and_notify(!autostart_is_enabled());
    if (click.quit) quit_application();
}

}  // namespace vek::app
