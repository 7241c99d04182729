// The trigger catalogue: per-segment judges of critical programs and of programs that reach
// outside the workspace. The tables below are the product's
// vocabulary of dangerous and harmless commands; tests hold the same names as literal data.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

std::optional<RiskFinding> check_critical_command(std::string_view segment);
std::optional<RiskFinding> check_escalated_command(std::string_view segment);
// Both judges from one reading of the segment.
struct CommandFindings {
    std::optional<RiskFinding> critical;
    std::optional<RiskFinding> escalated;
};
CommandFindings check_command(std::string_view segment);
// The same with the segment's words after its wrappers already split
// (strip_command_wrapper_views).
CommandFindings check_command(std::string_view segment, std::span<const std::string_view> words);

// Argument helpers over the lower-cased words after the program.
std::vector<std::string> lowercased_args(std::string_view segment);
std::string first_non_option_arg(std::span<const std::string> args);
bool has_arg(std::span<const std::string> args, std::string_view text);
bool has_arg_prefix(std::span<const std::string> args, std::string_view text);
bool has_force_flag(std::span<const std::string> args);
bool is_drive_root(std::string_view arg);
bool is_system_or_home_dir(std::string_view arg);

// The tables, exposed so tests can hold them against literal copies.
namespace catalogue {
std::span<const std::string_view> package_manager_programs();
std::span<const std::string_view> system_config_programs();
}  // namespace catalogue

}  // namespace vek::shell
