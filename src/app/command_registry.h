// The whole command surface: the command table and the plugin router, with every area's
// commands registered. make_command_surface() is what the window host and vekctl serve.
#pragma once

#include <memory>

#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek {

class CommandSurface {
public:
    CommandSurface();

    // Routes one call: "plugin:…" through the permission check, the rest by exact name.
    // Answers exactly once; an unknown name answers "Command <name> not found".
    void invoke(ipc::Call call, ipc::Responder respond) const;
    // invoke() and wait for the answer (vekctl, tests).
    ipc::Answer invoke_blocking(ipc::Call call) const;

    ipc::CommandTable& table() { return table_; }
    ipc::PluginRouter& plugins() { return plugins_; }
    const ipc::CommandTable& table() const { return table_; }

private:
    ipc::CommandTable table_;
    ipc::PluginRouter plugins_;
};

// Defined in the generated registry: calls each area's registrar.
void register_area_commands(ipc::CommandTable& table, ipc::PluginRouter& plugins);

// A surface with every area's commands registered.
std::unique_ptr<CommandSurface> make_command_surface();

}  // namespace vek
