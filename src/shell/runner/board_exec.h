// The body of board_exec: a board's data-source command, checked like an agent's command
// (workspace, risk, working directory) but judged as if the workspace were read-only, run
// without approval unless it is critical (never), through pipes, quietly, within a short
// window after which its whole process group is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

inline constexpr std::uint64_t kBoardWindowDefaultMs = 20000;
inline constexpr std::uint64_t kBoardWindowMinMs = 1000;
inline constexpr std::uint64_t kBoardWindowMaxMs = 60000;
inline constexpr std::size_t kBoardStdoutLimit = 262144;
inline constexpr std::size_t kBoardStderrTail = 16384;

struct BoardExecRequest {
    std::string run_id;
    std::string command;
    std::string workspace;
    std::optional<std::vector<std::string>> roots;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::uint64_t> timeout_ms;
    // The level the user approved for this board's command; without it only what needs no
    // approval runs, as for an agent's command.
    std::optional<RiskLevel> approved_risk;
};

struct BoardExecResult {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = -1;
    bool timed_out = false;
    std::uint64_t duration_ms = 0;
    bool sandboxed = false;
    bool stdout_truncated = false;
};

std::uint64_t board_window_ms(const std::optional<std::uint64_t>& timeout_ms);

// The end of `text` from the first character boundary at or after `limit` bytes before its end.
std::string_view utf8_tail(std::string_view text, std::size_t limit);

Result<BoardExecResult> run_board_command(const BoardExecRequest& request);

// {stdout, stderr, exitCode, timedOut, durationMs, stdoutTruncated, sandboxed} in this order.
OrderedJson serialize_board_exec_result(const BoardExecResult& result);

}  // namespace vek::shell
