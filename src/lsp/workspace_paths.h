// Where a file named by the agent lies: the path joined to the workspace, and whether it lies
// inside the workspace once symbolic links are resolved.
#pragma once

#include <string>

namespace vek::lsp {

// `file` when it begins with "/", else the workspace joined with it.
std::string joined_path(const std::string& workspace, const std::string& file);

// True when the path's real location (links resolved) lies inside the workspace's real location.
bool inside_workspace(const std::string& workspace, const std::string& path);

}  // namespace vek::lsp
