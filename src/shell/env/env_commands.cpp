// The process snapshot command.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/env/process_probe.h"

namespace vek {

// vek:registrar register_shell_env_commands
void register_shell_env_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("process_snapshot", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        return shell::process_snapshot(a.opt<std::uint64_t>("limit"));
    });
}

}  // namespace vek
