// One allow-listed `git` run in a folder of the caller's choosing: no shell, no terminal, no
// prompt, no pager, no filesystem monitor, no hooks, and none of the programs the repository's
// own configuration names; both output streams kept up to 4 MiB each; the process group
// killed at the time limit. Options through which git would be told which helper program to
// run, or where to write, are refused before anything starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/env/child_env.h"

namespace vek::shell {

inline constexpr std::uint64_t kGitTimeoutDefaultMs = 20000;
inline constexpr std::uint64_t kGitTimeoutMinMs = 500;
inline constexpr std::uint64_t kGitTimeoutMaxMs = 180000;
inline constexpr std::size_t kGitStreamCap = 4194304;
inline constexpr auto kGitExitPollStep = std::chrono::milliseconds(15);

struct GitExecRequest {
    std::string root;
    std::vector<std::string> args;
    std::optional<std::uint64_t> timeout_ms;
};

struct GitExecResult {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
    std::uint64_t duration_ms = 0;
    bool truncated = false;
};

bool git_subcommand_allowed(std::string_view subcommand);
// True for an argument that names (or abbreviates) an option choosing a helper program or an
// output file.
bool git_argument_refused(std::string_view argument);
std::uint64_t clamp_git_timeout(const std::optional<std::uint64_t>& timeout_ms);

// The application's environment with the fixed git variables, the effective PATH and `extra`.
std::vector<std::string> git_environment(const EnvList& extra = {});

Result<GitExecResult> run_git_blocking(const GitExecRequest& req);

OrderedJson serialize_git_exec_result(const GitExecResult& result);

}  // namespace vek::shell
