// The positive proof behind the `read` level: a command line is read-only only when every
// part of it is understood and allowed. One strict parse of the line (plain words joined by
// ; && || | and newlines, redirections to /dev/null only), then per command: a bare program
// name on the read-only list that resolves inside the system folders, and arguments a rule
// for that program knows to only read. Anything else is no proof.
#pragma once

#include <string>
#include <string_view>

namespace vek::shell {

// Where programs are looked up when no PATH is known.
inline constexpr std::string_view kFallbackPath = "/usr/bin:/bin";

// `path` is the PATH value programs are looked up on.
bool proves_read_only(std::string_view command, std::string_view path);

// The same on the effective PATH of the application's children.
bool proves_read_only(std::string_view command);

}  // namespace vek::shell
