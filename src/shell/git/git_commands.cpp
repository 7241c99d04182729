// The git command runner as a command.
#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/git/git_runner.h"

namespace vek {

// vek:registrar register_shell_git_commands
void register_shell_git_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace shell;
    table.add_blocking("git_exec", [](const ipc::Args& a) -> ipc::Answer {
        GitExecRequest req;
        req.root = a.str("root");
        req.args = a.get<std::vector<std::string>>("args");
        req.timeout_ms = a.opt<std::uint64_t>("timeoutMs");
        // The closure takes the request over, so the run owns its strings and refers to nothing in
        // this handler; `req` must not be read after this.
        auto result = run_blocking([req = std::move(req)] { return run_git_blocking(req); });
        // Returning here on failure is what makes the dereference below valid.
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(serialize_git_exec_result(*result));
    });
}

}  // namespace vek
