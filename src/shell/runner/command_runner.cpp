/*
 * Runs one shell command and waits for it at most a bounded window. The request is checked first,
 * which settles risk, approval, sandbox, working directory and shell before anything starts. The
 * command then goes to a terminal session when those are enabled, or through pipes when they are
 * not or the session cannot start. On the pipes path a command that outlasts its window is handed
 * to a background watcher thread, and killed only if that hand-off is refused.
 */
#include "shell/runner/command_runner.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "core/clock.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/pty/pty_session.h"
#include "shell/risk/command_text.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_policy.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/child_wait.h"
#include "shell/runner/foreground_wait.h"
#include "shell/sandbox/run_sandbox.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

// What the checks settle before anything starts.
struct CheckedRun {
    RiskAssessment assessment;
    std::string cwd;
    ShellChoice shell;
    std::string wrapped;
    std::uint64_t window_ms = 0;
    SandboxRulesetPtr sandbox;  // null: the run is not confined
};

// The order matters: the workspace must be resolved before the command can be judged against it,
// and the risk level found there feeds the approval gate, the sandbox and the working directory
// rule. The first failing step ends the check with its error, before any process exists.
Result<CheckedRun> check_run(const ShellRunRequest& req) {
    if (trim_unicode(req.command).empty()) return invalid_argument("command is empty");
    auto workspace = resolve_workspace(req.workspace, req.roots);
    if (!workspace) return std::move(workspace).take_error();
    CheckedRun run;
    // The caller's variables can change what the shell runs: they are judged with the command.
    run.assessment = assess_shell_command(req.command, *workspace, req.cwd, req.sandbox, req.env);
    if (auto gate = check_approval(run.assessment, req.approved_risk); !gate) return std::move(gate).take_error();
    auto sandbox = sandbox_for_run(*workspace, req.sandbox, run.assessment.risk);
    if (!sandbox) return std::move(sandbox).take_error();
    run.sandbox = std::move(*sandbox);
    // Reached only after the approval gate, so a working directory outside the workspace is
    // allowed for a command of Escalated level or above that has passed it, or in full access
    // mode.
    bool allow_outside = run.assessment.risk >= RiskLevel::Escalated || is_full_access_mode(req.sandbox);
    auto cwd = resolve_command_cwd(*workspace, req.cwd, allow_outside);
    if (!cwd) return std::move(cwd).take_error();
    run.cwd = std::move(*cwd);
    run.shell = select_shell();
    run.window_ms = foreground_window_ms(req.timeout_ms);
    run.wrapped = wrap_shell_command(run.shell.program, req.command);
    return run;
}

std::vector<std::string> shell_args(const CheckedRun& run) {
    auto args = run.shell.args;
    args.push_back(run.wrapped);
    return args;
}

ShellRunResult base_result(const CheckedRun& run) {
    ShellRunResult r;
    r.shell = run.shell.program;
    r.cwd = display_path(run.cwd);
    r.risk = run.assessment.risk;
    r.sandboxed = run.sandbox != nullptr;
    return r;
}

Result<PtySessionPtr> start_terminal_run(const ShellRunRequest& req, const CheckedRun& run) {
    PtySpawnRequest spawn;
    spawn.run_id = req.run_id;
    spawn.command = req.command;
    spawn.program = run.shell.program;
    spawn.args = shell_args(run);
    spawn.cwd = run.cwd;
    spawn.env = child_environment(req.env.value_or(std::map<std::string, std::string>{}), true);
    spawn.session_id = req.session_id;
    spawn.cols = kRunCols;
    spawn.rows = kRunRows;
    spawn.kind = PtyKind::Foreground;
    spawn.sandbox = run.sandbox;
    return spawn_pty_session(req.app, spawn);
}

// Pipes run whose window elapsed: handed to a watcher thread, or killed when the task
// registry cannot take it. Answers the result when handed off.
std::optional<ShellRunResult> hand_off(const ShellRunRequest& req, const CheckedRun& run, RunningChild& child,
                                       OutputReader& out, OutputReader& err, Clock::time_point start) {
    auto elapsed = ms_since(start);
    auto now = now_ms();
    // Rebuilds the start time from the steady-clock duration: now 100000 and elapsed 15000 give
    // 85000. The values are unsigned, so an elapsed time larger than now gives 0 instead of
    // wrapping round.
    auto started_at = now > elapsed ? now - elapsed : 0;
    auto entry = register_background_task(req.run_id, req.command, started_at);
    // Registration comes before anything is moved: on failure the readers and the child are still
    // the caller's, which can kill the group and collect the output itself.
    if (!entry) return std::nullopt;
    std::thread watcher(finish_handed_off_run, req.run_id, std::move(entry), std::move(out), std::move(err), child.pid());
    // Ownership is given up only once the thread exists. If its construction throws, RunningChild
    // still ends the group. The pid must also be read before this call, which resets it to -1.
    child.release();
    watcher.detach();
    auto r = base_result(run);
    r.stderr_text = still_running_notice(req.run_id, elapsed / 1000, 0, false);
    // The command is still running, so there is no exit code yet; background_run_id is what sets
    // this result apart from a command killed at its time-out.
    r.exit_code = -1;
    r.background_run_id = req.run_id;
    r.duration_ms = elapsed;
    r.timed_out = true;
    return r;
}

// Polls the child while two readers collect its output, then ends the group, joins the readers and
// builds the result. Early returns on a polling or reader error leave the child to RunningChild's
// destructor.
Result<ShellRunResult> run_through_pipes(const ShellRunRequest& req, const CheckedRun& run) {
    ChildSpec spec;
    spec.program = executable_path(run.shell.program);
    spec.args = shell_args(run);
    spec.env = env_entries(child_environment(req.env.value_or(std::map<std::string, std::string>{}), false));
    spec.cwd = run.cwd;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;
    spec.sandbox = run.sandbox;
    auto start = Clock::now();
    auto child = spawn_child(spec);
    // A sandbox that could not be applied is recognised by the error's prefix and reported as its
    // own kind, so a caller can tell it from an ordinary start failure.
    if (!child && child.error().starts_with(kSandboxNotApplied)) {
        return native_error(NativeErrorKind::SandboxDenied, "failed to start " + run.shell.program + ": " + child.error());
    }
    if (!child) return internal_error("failed to start " + run.shell.program + ": " + child.error());
    pid_t pid = child->pid;
    RunningChild running(req.run_id, pid);
    OutputReader out("stdout", req.on_output, std::move(child->stdout_fd));
    OutputReader err("stderr", req.on_output, std::move(child->stderr_fd));

    int exit_code = -1;
    bool timed_out = false;
    for (;;) {
        auto polled = peek_child_exit(pid, false);
        if (!polled) return std::move(polled).take_error();
        if (*polled) {
            exit_code = exit_code_of(**polled);
            break;
        }
        // Checked after the poll, so a command that finished just as the window closed still
        // reports its own exit code rather than a time-out.
        if (ms_since(start) >= run.window_ms) {
            // Once this succeeds, the readers and the child belong to the watcher and must not be
            // touched here.
            if (auto handed = hand_off(req, run, running, out, err, start)) return std::move(*handed);
            timed_out = true;
            break;  // the group is killed below
        }
        std::this_thread::sleep_for(kExitPollStep);
    }
    // Whatever the command left running in its group (`server &`) ends with it.
    running.end();
    // The group is ended first because a pipe reaches its end only when the last holder of its
    // write end is gone. The grace period is for a holder that survives, which would otherwise
    // keep the join waiting.
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    auto out_text = join_output_reader(out);
    if (!out_text) return std::move(out_text).take_error();
    auto err_text = join_output_reader(err);
    if (!err_text) return std::move(err_text).take_error();

    auto r = base_result(run);
    // The two streams count together towards the threshold, and the log is written from the
    // collected text before it is clipped below.
    if (req.output_dir && out_text->text.size() + err_text->text.size() > kFullOutputThreshold) {
        r.output_path = write_command_log(*req.output_dir, req.run_id, req.command, out_text->text, err_text->text);
    }
    auto [so, so_clipped] = clip_output_text(out_text->text);
    auto [se, se_clipped] = clip_output_text(err_text->text);
    if (exit_code != 0 && is_sandbox_denial(se, r.sandboxed)) log_sandbox_event(req.run_id, req.command, se, r.sandboxed);
    // The notice only fills an empty stderr; whatever the command itself wrote there is kept, and
    // timed_out carries the fact either way.
    if (timed_out && se.empty()) {
        se = "The command timed out (" + std::to_string(run.window_ms) +
             "ms) and could not be handed off to the background; the process tree was terminated";
    }
    r.stdout_text = std::move(so);
    r.stderr_text = std::move(se);
    r.exit_code = exit_code;
    // Truncated comes from the readers, clipped from the shortening above. The byte counts are
    // those of the collected text before clipping, so they can exceed the length of the text
    // returned.
    r.truncated = out_text->truncated || err_text->truncated;
    r.stdout_bytes = out_text->text.size();
    r.stderr_bytes = err_text->text.size();
    r.stdout_clipped = so_clipped;
    r.stderr_clipped = se_clipped;
    r.timed_out = timed_out;
    r.duration_ms = ms_since(start);
    return r;
}

}  // namespace

// A name containing a slash is taken as a path and left as it is. A bare name is looked up, and
// stays bare if the lookup finds nothing, so that the failure shows up when the child is started.
std::string executable_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return resolve_executable(program).value_or(program);
}

// Out-of-range values are clamped, not refused: a timeout of 0 becomes kWindowMinMs, not an
// unlimited wait.
std::uint64_t foreground_window_ms(const std::optional<std::uint64_t>& timeout_ms) {
    if (!timeout_ms) return kWindowDefaultMs;
    return std::clamp(*timeout_ms, kWindowMinMs, kWindowMaxMs);
}

// Both ways of running share one CheckedRun, so falling back to pipes keeps the approved risk,
// sandbox, directory and window without judging the command again.
Result<ShellRunResult> run_command_blocking(const ShellRunRequest& req) {
    auto run = check_run(req);
    if (!run) return std::move(run).take_error();
    if (pty_enabled()) {
        auto session = start_terminal_run(req, *run);
        if (session) {
            ForegroundWaitRequest wait;
            wait.run_id = req.run_id;
            wait.command = req.command;
            wait.shell = run->shell.program;
            wait.cwd = display_path(run->cwd);
            wait.session_id = req.session_id;
            wait.output_dir = req.output_dir;
            wait.session = *session;
            wait.window_ms = run->window_ms;
            wait.risk = run->assessment.risk;
            wait.sandboxed = run->sandbox != nullptr;
            return run_with_foreground_wait(wait);
        }
        std::cerr << "[vek-agent] pty unavailable for " << req.run_id
                  << ", falling back to pipes: " << session.error() << "\n";
    }
    return run_through_pipes(req, *run);
}

}  // namespace vek::shell
