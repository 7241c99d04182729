// Whether a shell run is confined, and the ruleset it is confined to. The runners ask once
// per run before anything starts; the classifier asks confines_run to tell whether the
// sandbox holds a command it grades.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "shell/risk/risk_vocabulary.h"
#include "shell/sandbox/landlock.h"

namespace vek::shell {

// A run is confined exactly when its mode is not "full", the kernel offers Landlock, and its
// assessed level is below escalated: a command the user approved as leaving the sandbox runs
// without it.
bool confines_run(const std::optional<SandboxOptions>& options, RiskLevel assessed);

// The start of the SANDBOX_DENIED message of a run that had to be confined and could not be.
inline constexpr std::string_view kSandboxNotBuilt = "the workspace sandbox could not be set up; the command has not run";

// The ruleset the run starts under, built in this process; null when confines_run says the
// run is not confined. A run that must be confined never starts without it: a failure to
// build it is SANDBOX_DENIED.
Result<SandboxRulesetPtr> sandbox_for_run(const AuthorizedWorkspace& workspace,
                                          const std::optional<SandboxOptions>& options, RiskLevel assessed);

}  // namespace vek::shell
