// The black box's two commands; both touch files, so they run on the blocking pool.
#include "app/command_registry.h"
#include "app/crash/crash_guard.h"
#include "core/clock.h"

namespace vek {
namespace {

std::optional<std::string> logs_dir_of_call(const ipc::Args& args) {
    static const DirectoryHost fallback;
    const auto& host = args.call().host;
    return app::logs_dir_of(host ? static_cast<const AppHost&>(*host) : fallback);
}

}  // namespace

// vek:registrar register_crash_commands
void register_crash_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_blocking("blackbox_put", [](const ipc::Args& a) {
        app::put_blackbox_scene(app::crash_guard(), a.call().label, a.str("scene"), logs_dir_of_call(a), now_ms());
        return ipc::Answer::null();
    });
    table.add_blocking("crash_scene_take", [](const ipc::Args& a) {
        return ipc::Answer::ordered(app::take_crash_scene(a.call().label, logs_dir_of_call(a)));
    });
}

}  // namespace vek
