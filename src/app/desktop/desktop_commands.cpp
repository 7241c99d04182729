// The commands of the main window, the tray, launch at login and notifications.
// vek:registrar register_desktop_commands
#include "app/command_registry.h"
#include "app/desktop/autostart.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/launch_background.h"
#include "app/desktop/notifications.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_model.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

constexpr std::string_view kGranted = "granted";

// The colour is stored before it is shown, so a rejected colour or a failed write leaves the
// window as it was. Without a window the colour is still kept for read_launch_background.
Answer launch_background_set(const Args& a) {
    auto color = a.str("color");
    auto stored = app::store_launch_background(color);
    if (!stored) return Answer(std::move(stored).take_error());
    if (auto window = app::desktop_shell().window) window->apply_background(*stored);
    return Answer::null();
}

Answer titlebar_set_codex_traffic_lights(const Args& a) {
    // The flag is read but its value is dropped; the answer depends only on whether the call
    // carries a web view label.
    a.get<bool>("codex");
    // The buttons it positions exist only on another desktop platform.
    if (a.call().label.empty()) return Answer(bare_error("current webview is not a WebviewWindow"));
    return Answer::null();
}

// The model is decoded before the tray is looked up. A process without a tray answers null rather
// than an error, so the interface can send its menu regardless.
Answer tray_sync(const Args& a) {
    auto model = a.get<app::TrayMenuModel>("model");
    auto tray = app::installed_tray();
    if (!tray) return Answer::null();
    return Answer(tray->apply_model(model));
}

// Handles a missing tray as tray_sync does, but passes on the labels alone and leaves the menu
// model out of it.
Answer tray_set_labels(const Args& a) {
    auto labels = a.get<app::TrayLabels>("labels");
    auto tray = app::installed_tray();
    if (!tray) return Answer::null();
    return Answer(tray->apply_labels(labels));
}

Answer badge_sync(const Args& a) {
    // The count is read for its type and then dropped.
    a.get<std::uint64_t>("count");
    // No launcher count is drawn on this platform; the command only checks its window.
    if (!app::desktop_shell().window) return Answer(bare_error("main window does not exist; cannot set the badge"));
    return Answer::null();
}

Answer request_attention(const Args&) {
    // The local shared pointer keeps the window object alive through the call, even if the host
    // installs another shell meanwhile.
    auto window = app::desktop_shell().window;
    if (!window) return Answer(bare_error("main window does not exist; cannot request attention"));
    auto asked = window->request_attention();
    if (!asked) return Answer(bare_error("failed to request attention: " + asked.error()));
    return Answer::null();
}

Answer notify_show(const Args& a) {
    auto payload = a.get<app::NotifyPayload>("payload");
    return Answer(app::show_notification(payload));
}

}  // namespace

// The names are what the interface calls, so renaming one here breaks its callers. The handlers
// share no state of their own: they work through the installed shell, the tray and the files of
// the app functions.
void register_desktop_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("launch_background_set", Mode::Sync, launch_background_set);
    table.add("titlebar_set_codex_traffic_lights", Mode::Sync, titlebar_set_codex_traffic_lights);
    table.add("tray_sync", Mode::Sync, tray_sync);
    table.add("tray_set_labels", Mode::Sync, tray_set_labels);
    table.add("tray_show_window", Mode::Sync, [](const Args&) {
        app::show_main_window();
        return Answer::null();
    });
    table.add("autostart_status", Mode::Sync, [](const Args&) { return Answer::json(app::autostart_is_enabled()); });
    // Answers the state read back from disk, which can differ from the one asked for, so the
    // caller should display the answer and not its own request.
    table.add("autostart_set", Mode::Sync, [](const Args& a) {
        auto state = app::set_autostart_and_notify(a.get<bool>("enabled"));
        if (!state) return Answer(std::move(state).take_error());
        return Answer::json(*state);
    });
    table.add("badge_sync", Mode::Sync, badge_sync);
    table.add("request_attention", Mode::Sync, request_attention);
    table.add("notify_show", Mode::Async, notify_show);
    // Permission is a constant here: neither this command nor notify_request prompts the user or
    // asks the system.
    table.add("notify_permission", Mode::Async, [](const Args&) { return Answer::json(std::string(kGranted)); });
    table.add("notify_request", Mode::Async, [](const Args&) { return Answer::json(std::string(kGranted)); });
    table.add("notify_native_available", Mode::Sync, [](const Args&) { return Answer::json(true); });
}

}  // namespace vek
