// Which environment variables a command may be handed without changing what runs. A caller's
// variables, a line's `NAME=value cmd` prefixes, `export NAME=…` and `env NAME=…` are judged by
// one allow-list of names that only select a language, a terminal, colours, a time zone or an
// author's identity; every other name may start code (editors, pagers, interpreter paths, loader
// and man/groff variables, configuration files) and raises the level.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

using EnvMap = std::map<std::string, std::string>;

// The name is on the allow-list (exact names, and the LC_* family).
bool env_name_is_harmless(std::string_view name);

// A variable the shell itself reads while it runs the line (PATH, IFS, HOME, CDPATH, PS4, …):
// assigning it, even without exporting, changes how the rest of the line is read.
bool shell_reads_variable(std::string_view name);

// The finding for a variable that is not on the allow-list.
RiskFinding env_finding(std::string_view name);

// One finding per caller variable that is not on the allow-list.
std::vector<RiskFinding> assess_env_risk(const EnvMap& env);

}  // namespace vek::shell
