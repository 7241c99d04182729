// Which paths the fs plugin may touch: a path is allowed when it matches a pattern of the
// allow list and none of the deny list, after it was made absolute, normalised and its symbolic
// links resolved, so ".." or a link cannot lead out of a granted folder. Scope values are
// objects {"path": pattern} or bare pattern texts; in a pattern "**" matches any run of
// characters, "*" any run without "/", "?" one character other than "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::plugins {

bool path_pattern_matches(std::string_view pattern, std::string_view path);

// The resolved path when the scope grants it, else "forbidden path: <path>"; a relative
// path is refused, since no base folder is granted.
Result<std::string> scoped_path(const std::vector<Json>& allow, const std::vector<Json>& deny, const std::string& path);

}  // namespace vek::plugins
