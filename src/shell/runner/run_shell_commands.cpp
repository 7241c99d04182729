// The run_shell, board_exec and shell_cancel commands: argument decoding, the "shell://output"
// event channel and the full-output folder around the foreground runner.
#include "core/paths.h"
#include "core/runtime.h"
#include "ipc/args.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/risk/risk_args.h"
#include "shell/runner/board_exec.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/command_runner.h"

namespace vek::shell {
namespace {

// The callback holds its own run id and host pointer, so it does not depend on the decoded request
// staying alive. With a null host it drops each chunk. Otherwise a chunk becomes one event tagged
// with the run id, which lets a listener tell overlapping runs apart.
OutputCallback shell_output_sink(std::string run_id, AppHostPtr host) {
    return std::make_shared<const std::function<void(std::string_view, std::string_view)>>(
        [run_id = std::move(run_id), host = std::move(host)](std::string_view stream, std::string_view chunk) {
            if (!host) return;
            host->emit("shell://output",
                       Json{{"runId", run_id}, {"stream", std::string(stream)}, {"chunk", std::string(chunk)}});
        });
}

ShellRunRequest decode_run_request(const ipc::Args& a) {
    ShellRunRequest req;
    req.run_id = a.str("runId");
    req.command = a.str("command");
    req.workspace = a.str("workspace");
    req.roots = a.opt<std::vector<std::string>>("roots");
    req.cwd = a.opt_str("cwd");
    req.timeout_ms = a.opt<std::uint64_t>("timeoutMs");
    req.env = a.opt<std::map<std::string, std::string>>("env");
    req.approved_risk = a.opt<RiskLevel>("approvedRisk");
    req.sandbox = a.opt<SandboxOptions>("sandbox");
    req.session_id = a.opt_str("sessionId");
    req.app = a.call().host;
    // The sink copies run_id and app as they are now, so both must be assigned before this line.
    req.on_output = shell_output_sink(req.run_id, req.app);
    // A host's own home folder takes precedence over the free function's. A failed lookup does not
    // fail the decoding: output_dir just keeps its default.
    Result<std::string> home = req.app ? req.app->app_home_dir() : app_home_dir();
    if (home) req.output_dir = join_path(*home, kShellOutputDir);
    return req;
}

// Unlike a run_shell request, this one carries no sandbox options, session id, host, output
// callback or output folder.
BoardExecRequest decode_board_request(const ipc::Args& a) {
    BoardExecRequest req;
    req.run_id = a.str("runId");
    req.command = a.str("command");
    req.workspace = a.str("workspace");
    req.roots = a.opt<std::vector<std::string>>("roots");
    req.cwd = a.opt_str("cwd");
    req.env = a.opt<std::map<std::string, std::string>>("env");
    req.timeout_ms = a.opt<std::uint64_t>("timeoutMs");
    req.approved_risk = a.opt<RiskLevel>("approvedRisk");
    return req;
}

}  // namespace
}  // namespace vek::shell

namespace vek {

// vek:registrar register_run_shell_commands
void register_run_shell_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace shell;
    table.add_blocking("run_shell", [](const ipc::Args& a) -> ipc::Answer {
        auto req = decode_run_request(a);
        // The closure takes ownership of the request, so req must not be read here afterwards.
        auto result = run_blocking([req = std::move(req)]() { return run_command_blocking(req); });
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(serialize_shell_run_result(*result));
    });
    table.add_blocking("board_exec", [](const ipc::Args& a) -> ipc::Answer {
        auto req = decode_board_request(a);
        auto result = run_blocking([req = std::move(req)]() { return run_board_command(req); });
        if (!result) return std::move(result).take_error();
        return ipc::Answer::ordered(serialize_board_exec_result(*result));
    });
    // Works from the run id alone and answers with whatever kill_child_process_group returns. It
    // is registered as Sync, while the two commands that run something go through add_blocking.
    table.add("shell_cancel", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        return ipc::Answer::json(Json(kill_child_process_group(run_id)));
    });
}

}  // namespace vek
