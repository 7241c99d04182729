// The shared steps before a shell command runs: the authorised workspace, the sandbox mode,
// the working directory and the approval gate; and the policy preview the interface asks
// for (`shell_policy`), which assesses a command without running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/risk/risk_assessment.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

// Canonical workspace and extra roots (blank roots skipped, duplicates dropped).
Result<AuthorizedWorkspace> resolve_workspace(std::string_view workspace, const std::optional<std::vector<std::string>>& roots);

SandboxMode sandbox_mode_of(const std::optional<SandboxOptions>& options);
// The mode text is exactly "full".
bool is_full_access_mode(const std::optional<SandboxOptions>& options);

// The directory a command starts in, canonical; outside the roots only when allowed.
Result<std::string> resolve_command_cwd(const AuthorizedWorkspace& workspace, const std::optional<std::string>& cwd,
                                        bool allow_outside);

// "APPROVAL_REQUIRED: Approval required (<label>): <detail>. The command has not run. …"
NativeError approval_required_error(const RiskAssessment& assessment);

// The approval rule of the runners: refused when the level is above the approved one
// (absent approval counts as read).
Result<void> check_approval(const RiskAssessment& assessment, std::optional<RiskLevel> approved);

// The body of `shell_policy`. Never fails: an unusable workspace is judged as none. The
// caller's environment is assessed too.
RiskAssessment evaluate_shell_policy(std::string_view command, const std::optional<std::string>& workspace,
                                     const std::optional<std::vector<std::string>>& roots,
                                     const std::optional<std::string>& cwd, const std::optional<EnvMap>& env,
                                     const std::optional<SandboxOptions>& sandbox);

// {risk, reason, reasonCode, hits, hitCodes, requiresApproval, sandboxEnforced} in this order.
OrderedJson serialize_shell_policy(const RiskAssessment& assessment);

}  // namespace vek::shell
