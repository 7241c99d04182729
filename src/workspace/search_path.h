// The path check and search target shared by the line reader and the search commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::workspace {

// Refuses a path with a ".." component ("INVALID_ARGUMENT: path must not contain '..': <path>");
// otherwise answers it unchanged (no existence or root check; the empty path passes).
Result<std::string> check_search_path(std::string_view path);

// The existing file or folder a search starts from: the root, or the path joined to it
// (an absolute path stands alone). "NOT_FOUND: path does not exist: <target>" when it cannot
// be examined (links followed).
Result<std::string> resolve_search_target(std::string_view root, const std::optional<std::string>& path);

}  // namespace vek::workspace
