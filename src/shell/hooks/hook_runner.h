// One command hook: the user's command line run through the shell, the event payload on
// its standard input, both output streams kept up to 512 KiB each, under a time limit that
// ends the run normally (with its process group killed) rather than as an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vek::shell {

inline constexpr std::uint64_t kHookTimeoutMinMs = 100;
inline constexpr std::uint64_t kHookTimeoutMaxMs = 3600000;
inline constexpr std::size_t kHookStreamCap = 524288;
inline constexpr auto kHookExitPollStep = std::chrono::milliseconds(20);

struct HookExecRequest {
    std::string run_id;
    std::string command;
    std::string payload;
    std::optional<std::string> cwd;
    std::uint64_t timeout_ms = 0;
    std::map<std::string, std::string> env;
    std::string app_home;  // the working directory when cwd is absent or blank
};

struct HookExecResult {
    int exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    std::uint64_t duration_ms = 0;
};

std::uint64_t clamp_hook_timeout(std::uint64_t timeout_ms);

// Blocks until the hook has ended (or was killed at its limit or by shell_cancel).
Result<HookExecResult> run_hook_blocking(const HookExecRequest& req);

OrderedJson serialize_hook_exec_result(const HookExecResult& result);

}  // namespace vek::shell
