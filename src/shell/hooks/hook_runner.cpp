/*
 * Runs one hook command line through the selected shell and hands back its exit code, its captured
 * output and the time it took. The request is checked first, then the child starts with three
 * pipes, a feeder and two readers are attached, and the wait for its exit is bounded by the
 * clamped limit. Leftover processes are ended before the pipe helpers are joined. Running out of
 * time gives a normal result with a flag, while a blank command, a missing folder or a failed
 * start gives an error.
 */
#include "shell/hooks/hook_runner.h"

#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/runner/child_wait.h"
#include "shell/runner/command_runner.h"
#include "shell/runner/foreground_wait.h"
#include "shell/runner/output_readers.h"
#include "shell/runner/stdin_feeder.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The application's environment, PATH set to the effective PATH, then the caller's variables.
std::vector<std::string> hook_environment(const std::map<std::string, std::string>& extra) {
    EnvList overrides;
    // Without an effective path no PATH override is made here, though the caller's variables may
    // still bring one.
    if (auto path = effective_path()) env_list_set(overrides, "PATH", *path);
    for (const auto& [name, value] : extra) env_list_set(overrides, name, value);
    return current_environment_with(overrides);
}

}  // namespace

std::uint64_t clamp_hook_timeout(std::uint64_t timeout_ms) {
    // A request left at its default of 0 gets 100 ms, and 7200000 is cut to 3600000, so no hook
    // runs without a limit.
    return std::clamp(timeout_ms, kHookTimeoutMinMs, kHookTimeoutMaxMs);
}

Result<HookExecResult> run_hook_blocking(const HookExecRequest& req) {
    if (trim_unicode(req.command).empty()) return invalid_argument("hook command is empty");
    // Trimming only decides whether cwd is blank; the path itself is used with its spaces intact.
    std::string cwd = req.cwd && !trim_unicode(*req.cwd).empty() ? *req.cwd : req.app_home;
    if (!is_directory(cwd)) return not_found("hook working directory does not exist: " + display_path(cwd));
    auto limit = std::chrono::milliseconds(clamp_hook_timeout(req.timeout_ms));

    auto shell = select_shell();
    ChildSpec spec;
    spec.program = executable_path(shell.program);
    spec.args = shell.args;
    spec.args.push_back(wrap_shell_command(shell.program, req.command));
    spec.env = hook_environment(req.env);
    spec.cwd = cwd;
    spec.stdin_target = StdioTarget::Pipe;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;

    // Taken before the spawn, so both the limit and duration_ms include the time needed to start
    // the shell.
    auto start = Clock::now();
    auto child = spawn_child(spec);
    if (!child) return bare_error("failed to start the hook (" + shell.program + "): " + child.error());
    pid_t pid = child->pid;
    RunningChild running(req.run_id, pid);
    // Input and both outputs are attached before the wait, since a child stuck on a full pipe that
    // nobody drains could not exit before the limit.
    StdinFeeder feeder(req.payload, std::move(child->stdin_fd));
    OutputReader out("stdout", nullptr, std::move(child->stdout_fd), kHookStreamCap);
    OutputReader err("stderr", nullptr, std::move(child->stderr_fd), kHookStreamCap);

    HookExecResult result;
    auto exit_code = exit_code_by(pid, start + limit, kHookExitPollStep);
    // Two layers: the outer error means the wait itself failed, while an empty inner value means
    // the limit passed.
    if (!exit_code) return std::move(exit_code).take_error();
    result.timed_out = !exit_code->has_value();
    if (!result.timed_out) result.exit_code = **exit_code;
    // The whole tree goes with the run (a `sleep 100 &` left behind, a `setsid` daemon, or
    // everything at the limit); pipes still held by a process that escaped it are given up after a grace period.
    running.end();
    if (result.timed_out) result.exit_code = -1;
    // The grace period is set on all three before the first join, so the waits overlap instead of
    // adding up.
    feeder.give_up_after(kReaderGrace);
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    feeder.join();
    auto out_text = out.join();
    auto err_text = err.join();
    // A reader that failed leaves its text empty; the hook still counts as run.
    if (out_text) result.stdout_text = std::move(out_text->text);
    if (err_text) result.stderr_text = std::move(err_text->text);
    result.duration_ms = ms_since(start);
    return result;
}

OrderedJson serialize_hook_exec_result(const HookExecResult& r) {
    return OrderedJson{{"exitCode", r.exit_code},
                       {"stdout", r.stdout_text},
                       {"stderr", r.stderr_text},
                       {"timedOut", r.timed_out},
                       {"durationMs", r.duration_ms}};
}

}  // namespace vek::shell
