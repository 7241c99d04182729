// The user's login-shell environment, read once per change of shell or start-up files and
// cached, and the effective PATH derived from it that every program lookup and child uses:
// login PATH first, then the application's PATH, then the well-known program directories.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/result.h"

namespace vek::shell {

using LoginEnv = std::map<std::string, std::string>;

inline constexpr std::string_view kEnvBeginMarker = "__VEK_AGENT_ENV_BEGIN__";
inline constexpr std::string_view kEnvEndMarker = "__VEK_AGENT_ENV_END__";
inline constexpr std::string_view kPathBeginMarker = "__VEK_AGENT_PATH_BEGIN__";
inline constexpr std::string_view kPathEndMarker = "__VEK_AGENT_PATH_END__";
inline constexpr std::string_view kResolvingEnvVar = "VEK_AGENT_RESOLVING_ENV";

// SHELL when it is an absolute path to an existing regular file named sh, bash, dash, fish,
// zsh or ksh.
std::optional<std::string> login_shell_from_env();

// The cache key: the shell path and the modification times of the start-up files under HOME.
std::string login_env_cache_key(const std::string& shell);

// Parses the output of the resolving script (text between the markers).
std::optional<LoginEnv> parse_login_env_output(std::string_view text);

// The login shell's environment; blocks up to about 5 s on a cache miss.
std::optional<LoginEnv> run_login_shell_env();

// Merges login PATH, current PATH and the existing well-known directories; each once.
std::optional<std::string> merge_path_parts(const std::optional<std::string>& login_path,
                                            const std::optional<std::string>& current,
                                            const std::string& extras);
// The well-known program directories that exist, joined with ":".
std::string existing_well_known_dirs();
std::optional<std::string> augment_path(const std::optional<std::string>& current);
std::optional<std::string> effective_path();

// The program's path: a multi-component name that names a regular file, else the first
// regular file of that name on the effective PATH.
std::optional<std::string> resolve_executable(std::string_view name);
// The same lookup on an explicit PATH value.
std::optional<std::string> resolve_on_path(std::string_view name, std::string_view path);

// stat() with symbolic links followed; the error is the OS text.
Result<struct stat> path_metadata(std::string path);

}  // namespace vek::shell
