// The body of run_shell: one agent command checked (blank, workspace, risk with the caller's
// environment, approval, working directory) and run to its end or its foreground window,
// in a pseudo-terminal when enabled, else through pipes, then handed off or killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"
#include "shell/risk/risk_vocabulary.h"
#include "shell/runner/output_readers.h"
#include "shell/runner/run_output.h"

namespace vek::shell {

inline constexpr std::uint64_t kWindowDefaultMs = 30000;
inline constexpr std::uint64_t kWindowMinMs = 100;
inline constexpr std::uint64_t kWindowMaxMs = 300000;
inline constexpr std::uint16_t kRunCols = 120;
inline constexpr std::uint16_t kRunRows = 40;

struct ShellRunRequest {
    std::string run_id;
    std::string command;
    std::string workspace;
    std::optional<std::vector<std::string>> roots;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<RiskLevel> approved_risk;
    std::optional<SandboxOptions> sandbox;
    std::optional<std::string> session_id;
    std::optional<std::string> output_dir;
    OutputCallback on_output;
    AppHostPtr app;
};

// A bare program name resolved on the effective PATH (spawning does no lookup).
std::string executable_path(const std::string& program);

std::uint64_t foreground_window_ms(const std::optional<std::uint64_t>& timeout_ms);

Result<ShellRunResult> run_command_blocking(const ShellRunRequest& request);

}  // namespace vek::shell
