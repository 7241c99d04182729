// What a run_shell run answers and what it leaves behind: the result record and its JSON
// form, clipping for the model, the full-output file of long runs, the sandbox-event log of
// denials, and the notice for a command that goes on in the background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

inline constexpr std::size_t kClipBytes = 200000;
inline constexpr std::size_t kFullOutputThreshold = 30000;
inline constexpr std::size_t kDisplayChars = 400;
inline constexpr std::int64_t kFullOutputMaxAgeSecs = 604800;
inline constexpr std::string_view kShellOutputDir = "shell-output";
inline constexpr std::string_view kSandboxEventsFile = "sandbox-events.jsonl";

struct ShellRunResult {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = -1;
    std::optional<std::string> background_run_id;
    std::uint64_t duration_ms = 0;
    bool truncated = false;
    std::optional<std::string> output_path;
    std::uint64_t stdout_bytes = 0;
    std::uint64_t stderr_bytes = 0;
    bool stdout_clipped = false;
    bool stderr_clipped = false;
    bool timed_out = false;
    std::string shell;
    std::string cwd;
    RiskLevel risk = RiskLevel::Read;
    bool sandboxed = false;
    bool pty = false;
};

// The reply of run_shell, keys in record order; the two optional keys left out when absent.
OrderedJson serialize_shell_run_result(const ShellRunResult& result);

// At most 200000 bytes, cut back to a character boundary; second: whether it was cut.
std::pair<std::string, bool> clip_output_text(std::string_view text);

// "<runId with every char but [A-Za-z0-9-] as _>.txt"
std::string command_log_name(std::string_view run_id);

// Writes the full-output file (0600, in a 0700 folder), after purging files older than
// 7 days; answers its display path, or nothing on any failure.
std::optional<std::string> write_command_log(const std::string& dir, std::string_view run_id,
                                             std::string_view command, std::string_view stdout_text,
                                             std::string_view stderr_text);

bool is_sandbox_denial(std::string_view text, bool sandboxed = false);

// Appends one line to ~/.vek-agent/sandbox-events.jsonl (created 0600); never fails.
void log_sandbox_event(std::string_view run_id, std::string_view command, std::string_view stderr_text,
                       bool enforced);

// More than 400 characters: the first 400 and "…".
std::string shorten_display_text(std::string_view text);

std::string still_running_notice(std::string_view run_id, std::uint64_t elapsed_secs, std::uint64_t since,
                                 bool waiting_for_input);

}  // namespace vek::shell
