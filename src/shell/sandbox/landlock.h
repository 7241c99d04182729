// The workspace sandbox on the kernel's Landlock: which folders a confined run may write
// (and, for a narrowed read scope, read), built into a ruleset before the child starts and
// applied in the child between fork and exec.
#pragma once

namespace vek::shell {

// The Landlock ABI version the running kernel offers; 0 when it offers none (an old kernel,
// Landlock disabled at boot, or a seccomp filter that refuses the call). Asked once.
int landlock_abi();

// Whether runs below the escalated level can be confined on this machine.
inline bool sandbox_available() { return landlock_abi() >= 1; }

}  // namespace vek::shell
