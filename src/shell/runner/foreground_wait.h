// Where a foreground run meets the task registry: the whole foreground phase of a terminal
// run (wait, prompt watch, result or hand-off), the registration of a pipes run that
// outlived its window, and the watcher that finishes such a run in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "shell/pty/pty_session.h"
#include "shell/risk/risk_vocabulary.h"
#include "shell/runner/output_readers.h"
#include "shell/runner/run_output.h"
#include "shell/tasks/task_registry.h"

namespace vek::shell {

inline constexpr std::string_view kHandOffDescription = "Moved to the background after the foreground wait window elapsed";
inline constexpr auto kExitPollStep = std::chrono::milliseconds(20);
inline constexpr auto kPromptCheckStep = std::chrono::milliseconds(250);
// How long readers may still drain after the run's process group is gone.
inline constexpr auto kReaderGrace = std::chrono::milliseconds(2000);

struct ForegroundWaitRequest {
    std::string run_id;
    std::string command;
    std::string shell;
    std::string cwd;
    std::optional<std::string> session_id;
    std::optional<std::string> output_dir;
    PtySessionPtr session;
    std::uint64_t window_ms = 0;
    bool sandboxed = false;
    RiskLevel risk = RiskLevel::Read;
};

// Registers the terminal's process group under the run id, for as long as the session runs.
void register_terminal_group(const std::string& run_id, const PtySessionPtr& session);

ShellRunResult run_with_foreground_wait(const ForegroundWaitRequest& request);

// The new entry, or null when the task registry is unusable (nothing is then registered).
TaskEntryPtr register_background_task(const std::string& run_id, const std::string& command, std::uint64_t started_at);

// Thread body after a hand-off: waits for the child, stores its output as the task's lines
// when `entry` is still the task under the run id (not forgotten, not replaced by a later run).
void finish_handed_off_run(std::string run_id, TaskEntryPtr entry, OutputReader out, OutputReader err, pid_t child);

// Splits at line feeds (a CR before each dropped, no empty line after a final feed).
std::vector<std::string> split_output_lines(std::string_view text);

}  // namespace vek::shell
