// IPC decoding of the risk records: the `approvedRisk` level and the `sandbox` options, as
// every shell command that takes them (shell_policy, run_shell, shell_task_spawn) reads them.
#pragma once

#include <array>
#include <string_view>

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
// text (empty when absent); other keys ignored. One of the four given twice is refused by the
// IPC layer from the arguments' text, which still holds both.
template <>
struct ArgDecoder<shell::SandboxOptions> {
    static constexpr std::array<std::string_view, 4> kFields{"mode", "readScope", "extraWritable", "extraDeny"};
    static std::optional<std::string> decode(const Json& v, shell::SandboxOptions& out);
};

}  // namespace vek::ipc
