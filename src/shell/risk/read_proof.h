// The positive proof behind the `read` level: a command line is read-only only when every
// part of it is understood and allowed. One strict parse of the line (plain words joined by
// ; && || | and newlines, redirections to /dev/null only), then per command: a bare program
// name on the read-only list that resolves inside the system folders, and arguments a rule
// for that program knows to only read. Anything else is no proof.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/risk/command_parse.h"

namespace vek::shell {

// Where programs are looked up when no PATH is known.
inline constexpr std::string_view kFallbackPath = "/usr/bin:/bin";

// `path` is the PATH value programs are looked up on.
bool proves_read_only(std::string_view command, std::string_view path);

// The same on the effective PATH of the application's children.
bool proves_read_only(std::string_view command);

// The proof for the commands of a line already parsed, on `path` or the children's PATH.
bool commands_read_only(std::span<const PlainCommand> commands, std::string_view path);
bool commands_read_only(std::span<const PlainCommand> commands);

}  // namespace vek::shell
