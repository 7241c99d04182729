// The workspace sandbox on the kernel's Landlock: which folders a confined run may write
// (and, for a narrowed read scope, read), built into a ruleset before the child starts and
// applied in the child between fork and exec.
#pragma once

#include <cstdint>
#include <memory>

#include "core/files.h"
#include "core/result.h"
#include "shell/sandbox/sandbox_plan.h"

namespace vek::shell {

// The Landlock ABI version the running kernel offers; 0 when it offers none (an old kernel,
// Landlock disabled at boot, or a seccomp filter that refuses the call). Asked once.
int landlock_abi();

// Whether runs below the escalated level can be confined on this machine.
inline bool sandbox_available() { return landlock_abi() >= 1; }

// The filesystem rights a ruleset built for this ABI handles: every write-like right the ABI
// knows, and the read rights when reads are narrowed. Device ioctls are never handled (a
// terminal needs them), nor is the network.
std::uint64_t handled_fs_rights(int abi, bool handles_reads);

// Whether a ruleset built for this ABI keeps a confined run from signalling processes
// outside its own domain (ABI 6 and later).
bool scopes_signals(int abi);

// A Landlock ruleset made from a plan, every rule added in this process with descriptors it
// opened itself, so the child only has to restrict itself to it. Owns the ruleset's descriptor.
class LandlockRuleset {
public:
    // Fails with the step and the OS text when the kernel refuses the ruleset or a rule.
    static Result<LandlockRuleset> build(const SandboxPlan& plan);

    int fd() const { return fd_.get(); }

private:
    explicit LandlockRuleset(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Shared by the run's spawn attempts (a terminal first, pipes when that fails) without being
// rebuilt; null means the child runs unconfined.
using SandboxRulesetPtr = std::shared_ptr<const LandlockRuleset>;

// Sets no_new_privs and restricts the calling process to the ruleset: 0, or the errno of the
// step that failed. Only system calls, so a child may call it between fork and exec.
int restrict_self_to(int ruleset_fd);

}  // namespace vek::shell
