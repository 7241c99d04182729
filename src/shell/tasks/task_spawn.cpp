/*
 * Starts a background task: checks the command against workspace, risk approval and sandbox, then
 * runs it in a terminal or, failing that, through pipes. Nothing is started until the checks have
 * passed, and the sandbox and working directory they yield go into one TaskCommandSpec that both
 * ways use. Either way the task ends up in the registry under the caller's run id, which is also
 * the answer.
 */
#include "shell/tasks/task_spawn.h"

#include <iostream>
#include <thread>

#include "core/clock.h"
#include "shell/env/child_env.h"
#include "shell/pty/pty_session.h"
#include "shell/risk/command_text.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/shell_policy.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/foreground_wait.h"
#include "shell/sandbox/run_sandbox.h"
#include "shell/tasks/pipes_task_runner.h"
#include "shell/tasks/task_registry.h"

namespace vek::shell {
namespace {

constexpr std::uint16_t kTaskCols = 120;
constexpr std::uint16_t kTaskRows = 40;

// Takes the spec by const reference and copies from it, because the caller still needs it whole
// for pipes if the terminal can't be started.
Result<PtySessionPtr> start_pty_task(const AppHostPtr& host, const TaskSpawnRequest& req, const TaskCommandSpec& spec) {
    PtySpawnRequest spawn;
    spawn.run_id = req.run_id;
    spawn.command = req.command;
    spawn.description = req.description;
    spawn.program = spec.program;
    spawn.args = spec.args;
    spawn.cwd = spec.cwd;
    spawn.env = child_environment(spec.env, true);
    spawn.session_id = req.session_id;
    spawn.cols = kTaskCols;
    spawn.rows = kTaskRows;
    spawn.kind = PtyKind::Background;
    spawn.sandbox = spec.sandbox;
    return spawn_pty_session(host, spawn);
}

}  // namespace

Result<std::string> spawn_shell_task(AppHostPtr host, const TaskSpawnRequest& req) {
    if (trim_unicode(req.command).empty()) return invalid_argument("command is empty");
    auto workspace = resolve_workspace(req.workspace, req.roots);
    if (!workspace) return std::move(workspace).take_error();
    auto assessment = assess_shell_command(req.command, *workspace, req.cwd, req.sandbox, req.env);
    // The gate comes before the sandbox and the working directory are worked out, so an unapproved
    // command goes no further.
    if (auto gate = check_approval(assessment, req.approved_risk); !gate) return std::move(gate).take_error();
    auto sandbox = sandbox_for_run(*workspace, req.sandbox, assessment.risk);
    if (!sandbox) return std::move(sandbox).take_error();
    // The working directory may lie outside the workspace only for a command assessed as Escalated
    // or higher, which has passed the gate above, or in full access mode.
    bool allow_outside = assessment.risk >= RiskLevel::Escalated || is_full_access_mode(req.sandbox);
    auto cwd = resolve_command_cwd(*workspace, req.cwd, allow_outside);
    if (!cwd) return std::move(cwd).take_error();

    auto shell = select_shell();
    TaskCommandSpec spec;
    spec.program = shell.program;
    spec.args = shell.args;
    // The command text goes last, after the shell's own arguments, as a single argument.
    spec.args.push_back(wrap_shell_command(shell.program, req.command));
    spec.cwd = *cwd;
    spec.env = req.env.value_or(std::map<std::string, std::string>{});
    spec.sandbox = std::move(*sandbox);
    auto started_at = now_ms();

    // A task that wants line events must use pipes, since those are sent by the pipe line readers.
    if (!req.emit_lines && pty_enabled()) {
        auto session = start_pty_task(host, req, spec);
        if (session) {
            auto pid = (*session)->pid;
            // Registered before the task is inserted, so that the failure path below can reach the
            // process group by run id.
            register_terminal_group(req.run_id, *session);
            auto entry = make_task_entry(req.command, req.description, kTaskKindBackground, req.session_id, started_at,
                                         *session);
            if (auto r = insert_task(req.run_id, std::move(entry)); !r) {
                // Nobody could reach the terminal through the task registry: stop it now.
                if (pid) (void)kill_child_process_group(req.run_id);
                return std::move(r).take_error();
            }
            return req.run_id;
        }
        std::cerr << "[vek-agent] pty unavailable for " << req.run_id
                  << ", falling back to pipes: " << session.error() << "\n";
    }

    auto kind = req.emit_lines ? kTaskKindMonitor : kTaskKindBackground;
    auto entry = make_task_entry(req.command, req.description, kind, req.session_id, started_at, nullptr, req.emit_lines);
    // Inserted before the thread starts, so the task can be found as soon as it runs; if this
    // fails, no process has been started.
    if (auto r = insert_task(req.run_id, entry); !r) return std::move(r).take_error();
    try {
        // The thread gets its own copy of the entry pointer, shared with the registry, so
        // forgetting the task does not pull the entry from under the runner.
        std::thread(shell_task_runner, req.run_id, std::move(spec), std::move(host), entry).detach();
    } catch (const std::system_error& e) {
        (void)entry->with([&](TaskEntry& t) {
            // No thread means no runner to end the task, so it is ended here. The run id is still
            // answered as a success, and the caller finds the failure in the task's stop reason.
            t.finished = true;
            t.stopped_reason = std::string("failed to start: ") + e.what();
        });
    }
    return req.run_id;
}

}  // namespace vek::shell
