// The clipboard-manager plugin's text write: the interface's copy buttons put text on the
// desktop clipboard through the desktop the window host installed.
// vek:registrar register_clipboard_plugin
#include "app/command_registry.h"
#include "host/plugins/desktop/desktop.h"

namespace vek {

void register_clipboard_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("clipboard-manager", "write_text", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        std::string text = a.str("text");
        auto desktop = plugins::installed_desktop();
        if (!desktop) return ipc::Answer::error(desktop.error());
        return ipc::Answer(desktop.value()->write_clipboard_text(text));
    });
}

}  // namespace vek
