// The command risk classifier: grades a shell command line before anything runs. The line is
// parsed once; every simple command in it (nested ones included) is judged by the program
// rules, its paths are resolved through the file system, its programs looked up on PATH, its
// variables held against the allow-list and its git repository's own configuration read.
// `read` and `write` are positive proofs; what no proof covers is confined by the kernel
// sandbox when one applies, and escalated otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/env_rules.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

// Everything the classifier weighs besides the line itself.
struct RiskInputs {
    std::optional<AuthorizedWorkspace> workspace;  // absent when none was given or it could not be resolved
    std::optional<std::string> cwd;
    SandboxMode mode = SandboxMode::Workspace;
    // A run graded below escalated will be confined by the kernel sandbox (workspace or
    // read-only mode on a kernel with Landlock).
    bool kernel_sandbox = false;
    std::vector<std::string> extra_writable;
    std::vector<std::string> extra_deny;
    // The PATH bare program names are looked up on; absent, the one the application's children get.
    std::optional<std::string> programs_path;
    EnvMap env;  // the caller's variables for the child
};

RiskAssessment assess(std::string_view command, const RiskInputs& inputs);

// The inputs a runner or the policy command has: the sandbox options decide the mode, the
// extra paths and whether the kernel sandbox applies on this machine.
RiskInputs risk_inputs(const std::optional<AuthorizedWorkspace>& workspace, const std::optional<std::string>& cwd,
                       const std::optional<SandboxOptions>& sandbox, const std::optional<EnvMap>& env);

// What every runner and the policy command apply.
RiskAssessment assess_shell_command(std::string_view command, const std::optional<AuthorizedWorkspace>& workspace,
                                    const std::optional<std::string>& cwd, const std::optional<SandboxOptions>& sandbox,
                                    const std::optional<EnvMap>& env);

}  // namespace vek::shell
