// The window and webview plugins: the title bar's window commands (minimize, maximise toggles,
// close, start_dragging, is_maximized) and the web view's zoom. Each acts on the window or web
// view named by `label`, by default the caller's own; the desktop does the toolkit work.
// vek:registrar register_window_plugin
#include <cmath>
#include <sstream>

#include "app/command_registry.h"
#include "host/plugins/desktop/desktop.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using plugins::WindowAction;

// The window or web view a call names: `label` when given, else the calling web view's.
std::string target_label(const Args& a) { return a.opt_str("label").value_or(a.call().label); }

Answer run_window_action(const Args& a, WindowAction action) {
    std::string label = target_label(a);
    auto desktop = plugins::installed_desktop();
    if (!desktop) return Answer::error(desktop.error());
    return Answer(desktop.value()->window_action(label, action));
}

std::string number_text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// The zoom factor, a JSON number; the decoding error has the shape of every other argument's.
double zoom_value(const Args& a) {
    Json v = a.get<Json>("value");
    if (!v.is_number()) a.fail("value", ipc::invalid_type(v, "f64"));
    return v.get<double>();
}

Answer set_webview_zoom(const Args& a) {
    double value = zoom_value(a);
    std::string label = target_label(a);
    if (!std::isfinite(value) || value <= 0) {
        return invalid_argument("zoom must be a finite number above 0, got " + number_text(value));
    }
    auto desktop = plugins::installed_desktop();
    if (!desktop) return Answer::error(desktop.error());
    return Answer(desktop.value()->set_webview_zoom(label, value));
}

Answer is_maximized(const Args& a) {
    std::string label = target_label(a);
    auto desktop = plugins::installed_desktop();
    if (!desktop) return Answer::error(desktop.error());
    auto maximized = desktop.value()->window_is_maximized(label);
    if (!maximized) return Answer::error(maximized.error());
    return Answer::json(maximized.value());
}

}  // namespace

void register_window_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    // Synchronous: in the window host these run on the toolkit's main thread.
    const std::pair<const char*, WindowAction> actions[] = {
        {"minimize", WindowAction::Minimize},
        {"toggle_maximize", WindowAction::ToggleMaximize},
        {"internal_toggle_maximize", WindowAction::ToggleMaximizeIfResizable},
        {"close", WindowAction::Close},
        {"start_dragging", WindowAction::StartDragging},
    };
    for (const auto& [name, action] : actions) {
        plugins.add("window", name, ipc::Mode::Sync, [action](const Args& a) { return run_window_action(a, action); });
    }
    plugins.add("window", "is_maximized", ipc::Mode::Sync, is_maximized);
    plugins.add("webview", "set_webview_zoom", ipc::Mode::Sync, set_webview_zoom);
}

}  // namespace vek
