// Registers `shell_policy`: the risk preview of a command line, answered without running it.
// The arguments are decoded at once; the assessment runs on the blocking pool, so a large
// line or the first lookup of the login PATH never holds the window's thread.
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/risk/risk_args.h"
#include "shell/risk/shell_policy.h"

namespace vek {

// vek:registrar register_shell_risk_commands
void register_shell_risk_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add_deferred("shell_policy", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto command = a.str("command");
        auto workspace = a.opt_str("workspace");
        auto roots = a.opt<std::vector<std::string>>("roots");
        auto cwd = a.opt_str("cwd");
        auto env = a.opt<std::map<std::string, std::string>>("env");
        auto sandbox = a.opt<shell::SandboxOptions>("sandbox");
        ipc::answer_on_pool(std::move(respond), [command = std::move(command), workspace = std::move(workspace),
                                                 roots = std::move(roots), cwd = std::move(cwd), env = std::move(env),
                                                 sandbox = std::move(sandbox)] {
            auto assessment = shell::evaluate_shell_policy(command, workspace, roots, cwd, env, sandbox);
            return ipc::Answer::ordered(shell::serialize_shell_policy(assessment));
        });
    });
}

}  // namespace vek
