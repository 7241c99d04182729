// Machine facts for the agents: operating system, processor family, the shell commands run
// with, the current directory, the workspace in canonical form and the developer tools found
// on the effective PATH with their versions. Reads only; starts each tool once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::shell {

struct MachineTool {
    std::string_view name;
    std::vector<std::string> args;
};

// The tools probed, in the order they are listed.
const std::vector<MachineTool>& machine_tools();

// The processor family this build targets.
std::string_view build_arch();

// The workspace with links, "." and ".." resolved; as given when that fails. Always text.
std::string canonical_workspace_text(std::string_view workspace);

// The MachineInfo answer. Fails with the bare system error text when the current directory
// cannot be read; a probe thread that cannot run throws (the caller's pool reports it).
Result<OrderedJson> machine_info(const std::optional<std::string>& workspace);

}  // namespace vek::shell
