// The shared words of shell risk: the four ordered levels, the sandbox options a workspace
// carries, findings and the assessment the classifier answers. The runners, the policy
// command and the classifier all speak in these types; nothing here inspects a command.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vek::shell {

// Ordered: a level is "above" another by its number.
enum class RiskLevel : std::uint8_t { Read = 0, Write = 1, Escalated = 2, Critical = 3 };

// "read", "write", "escalated", "critical".
std::string_view risk_level_word(RiskLevel level);
// Exactly one of the four words (case matters); absent otherwise.
std::optional<RiskLevel> risk_level_from_word(std::string_view word);
// The label used in approval messages: "read-only", "writes inside the workspace", …
std::string_view risk_level_label(RiskLevel level);

// The `sandbox` argument as the interface sends it. Only `mode` changes a decision; the
// rest is carried so the record round-trips.
struct SandboxOptions {
    std::optional<std::string> mode;
    std::optional<std::string> read_scope;
    std::vector<std::string> extra_writable;
    std::vector<std::string> extra_deny;
};

enum class SandboxMode : std::uint8_t { ReadOnly = 0, Workspace = 1, Full = 2 };

// The workspace a command is authorised for: canonical root first in `roots`.
struct AuthorizedWorkspace {
    std::string root;
    std::vector<std::string> roots;
};

struct RiskFinding {
    std::string code;
    std::string message;
    std::map<std::string, std::string> params;  // ordered by key
    bool operator==(const RiskFinding&) const = default;
};

struct RiskAssessment {
    RiskLevel risk = RiskLevel::Read;
    std::string reason_code;
    std::string reason;
    std::vector<RiskFinding> hits;
    bool requires_approval = false;
    bool sandbox_enforced = false;  // a run at this level is confined by the kernel sandbox
};

// Reason codes and their English reasons.
namespace reason {
inline constexpr std::string_view kCriticalCode = "criticalCommand";
inline constexpr std::string_view kCritical = "This command can damage the operating system itself";
inline constexpr std::string_view kEscalatesCode = "escalatesSandbox";
inline constexpr std::string_view kEscalates = "This command needs to leave the workspace sandbox";
inline constexpr std::string_view kReadOnlyWriteCode = "writeInReadOnlySandbox";
inline constexpr std::string_view kReadOnlyWrite = "This workspace's sandbox is read-only and this command writes";
inline constexpr std::string_view kWriteInsideCode = "writeInsideWorkspace";
inline constexpr std::string_view kWriteInside = "Write operation; the kernel sandbox confines writes to the workspace";
// Every path the line writes was proven inside the workspace; no kernel sandbox applies.
inline constexpr std::string_view kWriteProvenCode = "writeProvenInside";
inline constexpr std::string_view kWriteProven =
    "Write operation inside the workspace; no kernel sandbox is available on this machine";
inline constexpr std::string_view kWriteUnsandboxedCode = "writeWithoutSandbox";
inline constexpr std::string_view kWriteUnsandboxed = "Write operation; this workspace runs without a sandbox (full access)";
inline constexpr std::string_view kReadOnlyCode = "readOnly";
inline constexpr std::string_view kReadOnly = "Read-only command";
}  // namespace reason

RiskFinding risk_finding(std::string_view code, std::string message);
RiskFinding risk_finding_with_params(std::string_view code,
                                     std::initializer_list<std::pair<std::string_view, std::string>> params,
                                     std::string message);
// requiresApproval = level above read; sandboxEnforced = false (the classifier sets it).
RiskAssessment make_risk_assessment(RiskLevel level, std::string_view reason_code, std::string_view reason,
                                    std::vector<RiskFinding> hits);

}  // namespace vek::shell
