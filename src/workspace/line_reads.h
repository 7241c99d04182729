// Numbered line windows of a file for the agent's read tool: at most 2000 lines with
// sparse anchors, the file's line count and whether more follows. The file is streamed,
// so a small window of a huge file costs one pass and the window's memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

inline constexpr std::uint64_t kWholeFileLimit = 262144;
inline constexpr std::uint64_t kMaxWindowLines = 2000;
inline constexpr std::uint64_t kAnchorEvery = 10;

struct LineWindow {
    std::string content;
    std::uint64_t start_line = 1;
    std::uint64_t end_line = 1;
    std::uint64_t total_lines = 1;
    bool has_more = false;
    std::uint64_t bytes = 0;
};

Result<LineWindow> read_lines_body(const std::string& path, std::optional<std::int64_t> offset,
                                   std::optional<std::uint64_t> limit);

OrderedJson line_window_json(const LineWindow& w);

}  // namespace vek::workspace
