// The command risk classifier: grades a shell command line before anything runs, from its
// text alone (plus the home and temporary directories), and the environment check that the
// runners apply to the variables a caller hands to the child.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

using EnvMap = std::map<std::string, std::string>;

// Never fails. `workspace` is absent when none was given or it could not be resolved.
// `programs_path` is the PATH bare program names are looked up on; absent, the one the
// application's children get.
RiskAssessment assess_command_risk(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                   const std::optional<std::string>& cwd, SandboxMode mode,
                                   const std::optional<std::string>& programs_path = std::nullopt);

// One finding per caller variable that changes what a shell or a listed program runs
// (BASH_ENV, ENV, ZDOTDIR, LD_*, PATH, PROMPT_COMMAND, GIT_* naming programs, …).
std::vector<RiskFinding> assess_env_risk(const EnvMap& env);

// Raises an assessment to escalated for environment findings (critical stays critical).
RiskAssessment with_env_risk(RiskAssessment assessment, std::vector<RiskFinding> env_findings);

// assess_command_risk and the environment check together: what every runner applies.
RiskAssessment assess_shell_command(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                    const std::optional<std::string>& cwd, SandboxMode mode,
                                    const std::optional<EnvMap>& env);

}  // namespace vek::shell
