/*
 * Turns a root and an optional path into one search target: both are checked for parent
 * components, a relative path is joined to the root, and the result must exist.
 */
#include "workspace/search_path.h"

#include <sys/stat.h>

#include "core/paths.h"

namespace vek::workspace {

Result<std::string> check_search_path(std::string_view path) {
    if (has_parent_component(path)) return invalid_argument("path must not contain '..': " + std::string(path));
    return std::string(path);
}

Result<std::string> resolve_search_target(std::string_view root, const std::optional<std::string>& path) {
    auto root_path = check_search_path(root);
    if (!root_path) return root_path;
    std::string target;
    // These spellings mean the root itself, so nothing is appended to it.
    if (!path || path->empty() || *path == ".") {
        target = *root_path;
    } else {
        auto p = check_search_path(*path);
        if (!p) return p;
        target = p->starts_with("/") ? *p : join_path(*root_path, *p);
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return not_found("path does not exist: " + display_path(target));
    return target;
}

}  // namespace vek::workspace
