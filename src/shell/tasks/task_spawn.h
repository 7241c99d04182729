// shell_task_spawn: the foreground checks (blank, workspace, risk with the caller's
// environment, approval, cwd), then a PTY task or a pipes task on a runner thread, answered
// with the run id at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

struct TaskSpawnRequest {
    std::string run_id;
    std::string command;
    std::string workspace;
    std::optional<std::vector<std::string>> roots;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<RiskLevel> approved_risk;
    std::optional<SandboxOptions> sandbox;
    bool emit_lines = false;
    std::string description;
    std::optional<std::string> session_id;
};

Result<std::string> spawn_shell_task(AppHostPtr host, const TaskSpawnRequest& request);

}  // namespace vek::shell
