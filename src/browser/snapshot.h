// The page snapshot command: numbered interactive elements as indented text, with the changes
// since the tab's previous snapshot when asked, cut at a byte limit on a line boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_args.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

inline constexpr std::uint64_t kSnapshotDefaultLimit = 40000;

struct SnapshotDiff {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::uint64_t prev_max_ref = 0;
};

// Trimmed, non-empty lines.
std::vector<std::string> snapshot_lines(std::string_view text);
// The line changes, or nothing when too much changed to be worth a diff.
std::optional<SnapshotDiff> diff_page_snapshots(std::string_view previous, std::string_view next);
// The text cut at a character and line boundary at or below limit bytes, with the note that
// says the full size in bytes.
std::string truncate_snapshot(std::string_view text, std::uint64_t limit);

Result<OrderedJson> browser_snapshot(const SnapshotArgs& args);

}  // namespace vek::browser
