// Finding a browser program on the search path child processes get. Only a regular file the
// user may execute counts: a stray non-executable file of the same name earlier on the path
// would otherwise hide the real program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::browser {

// The first folder/name in the ":"-separated search path that is an executable regular file.
std::optional<std::string> find_on_path_in(std::string_view search_path, std::string_view name);
// find_on_path_in over the effective search path of child processes.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace vek::browser
