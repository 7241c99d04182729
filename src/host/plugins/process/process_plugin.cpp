// The process plugin's restart: the application's own orderly quit (the interface saves, the
// children end, the window keeps its place), after which the program starts again.
// vek:registrar register_process_plugin
#include "app/command_registry.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/quit.h"

namespace vek {

void register_process_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("process", "restart", ipc::Mode::Async, [](const ipc::Args&) -> ipc::Answer {
        // Without the application window (vekctl) there is no application to start again.
        if (!app::desktop_shell().window) {
            return ipc::Answer(native_error(NativeErrorKind::Unavailable,
                                            "restart needs the application window; this process has none"));
        }
        app::request_relaunch();
        app::quit_application();
        return ipc::Answer::null();
    });
}

}  // namespace vek
