// The app plugin: the application's name, identifier and version for the interface.
// vek:registrar register_app_plugin
#include "app/build_settings.h"
#include "app/command_registry.h"

namespace vek {

void register_app_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    using ipc::Answer;
    using ipc::Args;
    plugins.add("app", "version", ipc::Mode::Sync, [](const Args&) { return Answer::json(std::string(app::kAppVersion)); });
    plugins.add("app", "name", ipc::Mode::Sync, [](const Args&) { return Answer::json(std::string(app::kProductName)); });
    plugins.add("app", "identifier", ipc::Mode::Sync, [](const Args&) { return Answer::json(std::string(app::kIdentifier)); });
}

}  // namespace vek
