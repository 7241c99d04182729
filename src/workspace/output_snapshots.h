// Text snapshots the interface saves aside for the agent to read later: long tool outputs and
// fetched web pages, each kept in its own folder of the per-user directory for a week.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kToolOutputFolder = "tool-output";
inline constexpr std::string_view kWebpagesFolder = "webpages";

// Writes contents to <per-user dir>/<folder>/<trimmed filename> (0600 in a 0700 folder), after
// removing entries of that folder older than seven days; answers the display path. The name
// passes the attachment name check first, so nothing is purged or written for a bad one.
Result<std::string> write_output_snapshot(std::string_view folder, std::string_view filename,
                                          std::string_view contents);

}  // namespace vek::workspace
