/*
 * Turns a run's options and assessed risk into either a null ruleset, for an unconfined run, or a
 * Landlock ruleset built from its sandbox plan.
 */
#include "shell/sandbox/run_sandbox.h"

#include "core/native_error.h"
#include "shell/sandbox/sandbox_plan.h"

namespace vek::shell {
namespace {

constexpr std::string_view kFullMode = "full";

}  // namespace

bool confines_run(const std::optional<SandboxOptions>& options, RiskLevel assessed) {
    // Absent options or an absent mode do not count as full access, so confinement is the default.
    bool full_access = options && options->mode && *options->mode == kFullMode;
    return !full_access && sandbox_available() && assessed < RiskLevel::Escalated;
}

Result<SandboxRulesetPtr> sandbox_for_run(const AuthorizedWorkspace& workspace,
                                          const std::optional<SandboxOptions>& options, RiskLevel assessed) {
    if (!confines_run(options, assessed)) return SandboxRulesetPtr{};
    auto plan = plan_sandbox(workspace, options.value_or(SandboxOptions{}));
    auto ruleset = LandlockRuleset::build(plan);
    if (!ruleset) {
        // Returning null here instead would let the run start unconfined.
        return native_error(NativeErrorKind::SandboxDenied, std::string(kSandboxNotBuilt) + ": " + ruleset.error());
    }
    return SandboxRulesetPtr(std::make_shared<const LandlockRuleset>(std::move(*ruleset)));
}

}  // namespace vek::shell
