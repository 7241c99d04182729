/*
 * Joins paths as text and tests containment on real paths, so only the containment test asks the
 * file system.
 */
#include "lsp/workspace_paths.h"

#include <climits>
#include <cstdlib>

#include "core/paths.h"
#include "lsp/server_choice.h"

namespace vek::lsp {
namespace {

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::string joined_path(const std::string& workspace, const std::string& file) {
    if (!file.empty() && file[0] == '/') return file;
    return join_path(workspace, file);
}

bool inside_workspace(const std::string& workspace, const std::string& path) {
    auto root = real_path(workspace);
    auto target = real_path(path);
    // realpath fails for a path that does not exist, so a file not yet created counts as outside.
    return root && target && path_within(*root, *target);
}

}  // namespace vek::lsp
