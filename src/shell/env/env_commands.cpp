// The machine probes as commands: the process snapshot and the machine facts.
#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/env/machine_info.h"
#include "shell/env/process_probe.h"

namespace vek {

// vek:registrar register_shell_env_commands
void register_shell_env_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("process_snapshot", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        return shell::process_snapshot(a.opt<std::uint64_t>("limit"));
    });
    table.add_blocking("machine_info", [](const ipc::Args& a) -> ipc::Answer {
        auto workspace = a.opt_str("workspace");
        auto info = run_blocking([&workspace] { return shell::machine_info(workspace); });
        if (!info) return std::move(info).take_error();
        return ipc::Answer::ordered(std::move(*info));
    });
}

}  // namespace vek
