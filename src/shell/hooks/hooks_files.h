// The hooks configuration files (the user's and each project's `hooks.json`) and the log
// files of the "append_log" hook action. The content is opaque text here: the interface
// parses and writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace vek::shell {

inline constexpr std::string_view kHooksFileName = "hooks.json";
inline constexpr std::string_view kProjectConfigDir = ".vek-agent";
// A configuration file larger than this is refused rather than read into memory.
inline constexpr std::uint64_t kHooksFileMaxBytes = 16 * 1024 * 1024;

struct HooksFile {
    std::string content;
    std::uint64_t mtime_ms = 0;
    std::string path;  // display form
};

// "user": ~/.vek-agent/hooks.json; "project": <workspaceRoot>/.vek-agent/hooks.json.
Result<std::string> hooks_file_path(std::string_view source, const std::optional<std::string>& workspace_root);

// Absent when the file (or a folder on its way) cannot be found.
Result<std::optional<HooksFile>> hooks_file_read(std::string_view source,
                                                 const std::optional<std::string>& workspace_root);
OrderedJson hooks_file_to_json(const std::optional<HooksFile>& file);

// Replaces the file so that it holds the old or the new content, never a mix; answers the
// display path.
Result<std::string> hooks_file_write(std::string_view source, const std::optional<std::string>& workspace_root,
                                     std::string_view content);

// Appends `line` and a line feed to the file at an absolute path.
Result<void> hooks_append_line(const std::string& path, std::string_view line);

}  // namespace vek::shell
