// Registers the commands of the application core that need nothing but the core:
// application information, device facts and the cancel registry.
#include "app/command_registry.h"
#include "app/info.h"
#include "core/cancel.h"

namespace vek {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;


void register_app_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("platform_capabilities", Mode::Sync, [](const Args&) { return Answer::ordered(app::platform_capabilities()); });
    table.add("diag_platform", Mode::Sync, [](const Args&) { return Answer::ordered(app::diag_platform()); });
    table.add("get_app_urls", Mode::Sync, [](const Args&) { return Answer::ordered(app::get_app_urls()); });
    table.add("collect_native_risk", Mode::Sync,
              [](const Args& a) {
                  static const DirectoryHost fallback_host;
                  const AppHost& host = a.call().host ? static_cast<const AppHost&>(*a.call().host) : fallback_host;
                  return Answer::ordered(app::collect_native_risk(host));
              });
    table.add("native_cancel", Mode::Sync, [](const Args& a) {
        native_cancel(a.str("id"));
        return Answer::null();
    });
}

}  // namespace vek
