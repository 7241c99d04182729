#include "shell/runner/board_exec.h"

#include <algorithm>
#include <thread>

#include "core/native_error.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_policy.h"
#include "shell/runner/child_wait.h"
#include "shell/runner/command_runner.h"
#include "shell/runner/foreground_wait.h"
#include "shell/runner/output_readers.h"
#include "shell/sandbox/run_sandbox.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReadOnlyMode = "readOnly";
constexpr std::string_view kCriticalRefusal = "refused: a board data source cannot run a command classified as critical (";

std::uint64_t ms_between(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The names every board command is given by the interface itself: the board's folders and its
// parameters' values. No program reads them to decide what to run, so they never raise a level.
bool is_board_variable(const std::string& name) {
    return name.starts_with("VA_BOARD_") || name.starts_with("VA_PARAM_");
}

std::optional<EnvMap> env_to_assess(const std::optional<std::map<std::string, std::string>>& env) {
    if (!env) return std::nullopt;
    EnvMap rest;
    for (const auto& [name, value] : *env) {
        if (!is_board_variable(name)) rest.emplace(name, value);
    }
    return rest;
}

struct CheckedBoardRun {
    std::string cwd;
    ShellChoice shell;
    std::string wrapped;
    std::uint64_t window_ms = 0;
    SandboxRulesetPtr sandbox;  // null: the run is not confined
};

// The same gate as an agent's command, judged as if the workspace were read-only: a critical
// command is refused, one that needs approval runs only with the user's approval of its level,
// and the rest runs confined read-only where the kernel can confine it.
Result<CheckedBoardRun> check_board_run(const BoardExecRequest& req) {
    if (trim_unicode(req.command).empty()) return invalid_argument("command is empty");
    auto workspace = resolve_workspace(req.workspace, req.roots);
    if (!workspace) return std::move(workspace).take_error();
    SandboxOptions read_only;
    read_only.mode = std::string(kReadOnlyMode);
    auto assessment = assess_shell_command(req.command, *workspace, req.cwd, read_only, env_to_assess(req.env));
    if (assessment.risk == RiskLevel::Critical) {
        return invalid_argument(std::string(kCriticalRefusal) + assessment.reason + ")");
    }
    if (auto gate = check_approval(assessment, req.approved_risk); !gate) return std::move(gate).take_error();
    auto sandbox = sandbox_for_run(*workspace, read_only, assessment.risk);
    if (!sandbox) return std::move(sandbox).take_error();
    // A data source never starts outside the authorised roots, whatever its level.
    auto cwd = resolve_command_cwd(*workspace, req.cwd, false);
    if (!cwd) return std::move(cwd).take_error();
    CheckedBoardRun run;
    run.cwd = std::move(*cwd);
    run.shell = select_shell();
    run.window_ms = board_window_ms(req.timeout_ms);
    run.wrapped = wrap_shell_command(run.shell.program, req.command);
    run.sandbox = std::move(*sandbox);
    return run;
}

}  // namespace

std::uint64_t board_window_ms(const std::optional<std::uint64_t>& timeout_ms) {
    if (!timeout_ms) return kBoardWindowDefaultMs;
    return std::clamp(*timeout_ms, kBoardWindowMinMs, kBoardWindowMaxMs);
}

std::string_view utf8_tail(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t at = text.size() - limit;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return text.substr(at);
}

Result<BoardExecResult> run_board_command(const BoardExecRequest& req) {
    auto checked = check_board_run(req);
    if (!checked) return std::move(checked).take_error();
    const auto& run = *checked;
    ChildSpec spec;
    spec.program = executable_path(run.shell.program);
    spec.args = run.shell.args;
    spec.args.push_back(run.wrapped);
    spec.env = env_entries(child_environment(req.env.value_or(std::map<std::string, std::string>{}), false));
    spec.cwd = run.cwd;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;
    spec.sandbox = run.sandbox;
    auto start = Clock::now();
    auto child = spawn_child(spec);
    if (!child) return internal_error("failed to start " + run.shell.program + ": " + child.error());
    pid_t pid = child->pid;
    RunningChild running(req.run_id, pid);
    OutputReader out("stdout", nullptr, std::move(child->stdout_fd));
    OutputReader err("stderr", nullptr, std::move(child->stderr_fd));

    BoardExecResult r;
    r.sandboxed = run.sandbox != nullptr;
    for (;;) {
        auto polled = peek_child_exit(pid, false);
        if (!polled) return std::move(polled).take_error();
        if (*polled) {
            r.exit_code = exit_code_of(**polled);
            break;
        }
        if (ms_between(start) >= run.window_ms) {
            r.timed_out = true;
            break;  // killed with its group below
        }
        std::this_thread::sleep_for(kExitPollStep);
    }
    // The group ends with the run: on a time-out the command itself, otherwise whatever it
    // left running in the background.
    running.end();
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    auto out_text = join_output_reader(out);
    if (!out_text) return std::move(out_text).take_error();
    auto err_text = join_output_reader(err);
    if (!err_text) return std::move(err_text).take_error();
    r.stdout_truncated = out_text->truncated || out_text->text.size() > kBoardStdoutLimit;
    if (!r.stdout_truncated) r.stdout_text = std::move(out_text->text);
    r.stderr_text = std::string(utf8_tail(err_text->text, kBoardStderrTail));
    r.duration_ms = ms_between(start);
    return r;
}

OrderedJson serialize_board_exec_result(const BoardExecResult& r) {
    OrderedJson j;
    j["stdout"] = r.stdout_text;
    j["stderr"] = r.stderr_text;
    j["exitCode"] = r.exit_code;
    j["timedOut"] = r.timed_out;
    j["durationMs"] = r.duration_ms;
    j["stdoutTruncated"] = r.stdout_truncated;
    j["sandboxed"] = r.sandboxed;
    return j;
}

}  // namespace vek::shell
