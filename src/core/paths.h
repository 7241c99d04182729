// Application paths and the path rules every file command shares.
// Paths are byte strings of the OS; they become text only through display_path.
// Nothing here touches the file system: callers create the folders they need.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vek {

inline constexpr std::string_view kHomeDirError = "failed to resolve the user home directory";
inline constexpr std::string_view kAppIdentifier = "com.brumsko.vekagent";

// HOME, else USERPROFILE (an empty value counts as set), else the bare error.
Result<std::string> home_dir();
// ~/.vek-agent
Result<std::string> app_home_dir();
// ~/Documents/VekAgent
Result<std::string> default_workspace_dir();
// The application shell's data directory: $XDG_DATA_HOME (or ~/.local/share) / identifier.
Result<std::string> app_data_dir();
// The application shell's configuration directory: $XDG_CONFIG_HOME (or ~/.config) / identifier.
Result<std::string> app_config_dir();
// app_data_dir joined with "dev-secrets"; "app_data_dir: <cause>" when it cannot be named.
Result<std::string> dev_secrets_dir();

// Joins with exactly one "/" unless base is empty or already ends with "/".
std::string join_path(std::string_view base, std::string_view name);

// Lossy UTF-8 text of a path with extended-length prefixes removed.
std::string display_path(std::string_view path);

// True when one component of the path is exactly "..".
bool has_parent_component(std::string_view path);

// "INVALID_ARGUMENT: path must not contain '..'" when the path has a ".." component.
Result<void> check_no_parent(std::string_view path);

// The OS description of an errno value followed by " (os error N)".
std::string os_error_text(int errnum);
// os_error_text(errno)
std::string last_os_error();

}  // namespace vek
