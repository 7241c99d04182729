/*
 * Converts risk levels to and from their words, gives them display labels, and builds the finding
 * and assessment records with consistent starting values.
 */
#include "shell/risk/risk_vocabulary.h"

#include <array>

namespace vek::shell {
namespace {
// Indexed by the level's numeric value, as is the label table, so both must keep the order of the
// enum; index 2 pairs "escalated" with "leaves the sandbox".
constexpr std::array<std::string_view, 4> kWords = {"read", "write", "escalated", "critical"};
constexpr std::array<std::string_view, 4> kLabels = {"read-only", "writes inside the workspace", "leaves the sandbox",
                                                     "critical"};
}  // namespace

// The index isn't range-checked, so the level must have a value from 0 to 3.
std::string_view risk_level_word(RiskLevel level) { return kWords[static_cast<std::size_t>(level)]; }

// Matches exactly and case-sensitively; "Read" or an empty word gives no level.
std::optional<RiskLevel> risk_level_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        if (kWords[i] == word) return static_cast<RiskLevel>(i);
    }
    return std::nullopt;
}

std::string_view risk_level_label(RiskLevel level) { return kLabels[static_cast<std::size_t>(level)]; }

RiskFinding risk_finding(std::string_view code, std::string message) {
    return RiskFinding{std::string(code), std::move(message), {}};
}

RiskFinding risk_finding_with_params(std::string_view code,
                                     std::initializer_list<std::pair<std::string_view, std::string>> params,
                                     std::string message) {
    RiskFinding f{std::string(code), std::move(message), {}};
    // The parameters are stored beside the message, which is kept as passed, with nothing
    // substituted into it.
    for (const auto& [k, v] : params) f.params.emplace(std::string(k), v);
    return f;
}

RiskAssessment make_risk_assessment(RiskLevel level, std::string_view reason_code, std::string_view reason,
                                    std::vector<RiskFinding> hits) {
    RiskAssessment a;
    a.risk = level;
    a.reason_code = std::string(reason_code);
    a.reason = std::string(reason);
    a.hits = std::move(hits);
    // Everything except Read asks for approval, writes inside the workspace included.
    a.requires_approval = level != RiskLevel::Read;
    a.sandbox_enforced = false;
    return a;
}

}  // namespace vek::shell
