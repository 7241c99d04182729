// The hooks files and the hook runner as commands.
#include "core/runtime.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "core/paths.h"
#include "shell/hooks/hook_runner.h"
#include "shell/hooks/hooks_files.h"

namespace vek {

// vek:registrar register_shell_hooks_commands
void register_shell_hooks_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace shell;
    // A missing file is a successful answer: the empty optional becomes JSON null, which the
    // caller can tell apart from a read error.
    table.add("hooks_read", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto source = a.str("source");
        auto root = a.opt_str("workspaceRoot");
        auto file = hooks_file_read(source, root);
        if (!file) return std::move(file).take_error();
        return ipc::Answer::ordered(hooks_file_to_json(*file));
    });
    // The answer is the display form of the path written. workspaceRoot matters only when the
    // source is "project".
    table.add("hooks_write", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto source = a.str("source");
        auto root = a.opt_str("workspaceRoot");
        auto content = a.str("content");
        auto path = hooks_file_write(source, root, content);
        if (!path) return std::move(path).take_error();
        return ipc::Answer::json(Json(*path));
    });
    // Unlike the two commands above, this one takes the target path itself, and hooks_append_line
    // accepts only an absolute one.
    table.add("hooks_append_line", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto path = a.str("path");
        auto line = a.str("line");
        auto done = hooks_append_line(path, line);
        if (!done) return std::move(done).take_error();
        return ipc::Answer::null();
    });
    // Registered as blocking because a run may last up to the hour that clamp_hook_timeout allows.
    table.add_blocking("hook_exec", [](const ipc::Args& a) -> ipc::Answer {
        HookExecRequest req;
        req.run_id = a.str("runId");
        req.command = a.str("command");
        (void)a.opt_str("commandWindows");  // another platform's command line
        req.payload = a.str("payload");
        req.cwd = a.opt_str("cwd");
        req.timeout_ms = a.get<std::uint64_t>("timeoutMs");
        req.env = a.get<std::map<std::string, std::string>>("env");
        // The calling host's home folder goes before the general one. It is resolved even when cwd
        // is given, so a failure here ends the command either way.
        const auto& host = a.call().host;
        auto home = host ? host->app_home_dir() : app_home_dir();
        if (!home) return std::move(home).take_error();
        req.app_home = std::move(*home);
        // The closure owns the request by move, so it holds no reference into this handler's
        // locals.
        auto result = run_blocking([req = std::move(req)] { return run_hook_blocking(req); });
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(serialize_hook_exec_result(*result));
    });
}

}  // namespace vek
