// IPC decoding of the risk records: the `approvedRisk` level and the `sandbox` options, as
// every shell command that takes them (shell_policy, run_shell, shell_task_spawn) reads them.
#pragma once

#include "ipc/args.h"
#include "shell/risk/risk_vocabulary.h"

namespace vek::ipc {

// Exactly "read", "write", "escalated" or "critical" (or the one-key map form of a unit
// variant); anything else fails with the unknown-variant message listing the four words.
template <>
struct ArgDecoder<shell::RiskLevel> {
    static std::optional<std::string> decode(const Json& v, shell::RiskLevel& out);
};

// An object: "mode" and "readScope" text or null, "extraWritable" and "extraDeny" lists of
// text (empty when absent); other keys ignored. The decoder reads the argument as the IPC
// layer parsed it, where a repeated key has already been reduced to its last value.
template <>
struct ArgDecoder<shell::SandboxOptions> {
    static std::optional<std::string> decode(const Json& v, shell::SandboxOptions& out);
};

}  // namespace vek::ipc
