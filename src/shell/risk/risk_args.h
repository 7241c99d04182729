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
// text (empty when absent); other keys ignored. The argument object reaches us already
// parsed, so a repeated key has been collapsed before decoding (see the report of this
// module's tests): duplicate detection is not possible at this layer.
template <>
struct ArgDecoder<shell::SandboxOptions> {
    static std::optional<std::string> decode(const Json& v, shell::SandboxOptions& out);
};

}  // namespace vek::ipc
