// The accessibility snapshot: one application's tree (or the subtree below a ref) as indented
// lines with refs, within a text budget, 500 controls and 2.5 seconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vek::gui {

struct GuiSnapshotArgs {
    std::optional<std::string> app;
    std::optional<std::uint32_t> pid;
    std::optional<bool> interactive_only;
    std::optional<std::uint64_t> max_depth;
    std::optional<std::uint64_t> max_chars;
    std::optional<std::string> query;
    std::optional<std::string> window;
    std::optional<bool> ocr;
    std::optional<std::string> ref;
    std::optional<std::uint64_t> offset;
};

struct GuiSnapshotOutput {
    std::string app;
    std::optional<std::uint32_t> pid;
    std::string text;
    std::vector<std::string> readouts;
    std::uint64_t other_windows = 0;
    std::uint64_t refs = 0;
    std::uint64_t editable = 0;
    std::uint64_t windows = 0;
    std::uint64_t window_refs = 0;
    std::uint64_t total_chars = 0;
    bool truncated = false;
    bool element_cap = false;
    bool modal = false;
};

struct SnapshotNode {
    std::string line;
    std::vector<SnapshotNode> children;
    std::optional<std::string> ref;
};

Result<GuiSnapshotOutput> render_accessibility_snapshot(const GuiSnapshotArgs& args);

// The pieces of the budget fitting, for tests.
void write_snapshot_lines(const std::vector<SnapshotNode>& nodes, std::size_t depth, std::optional<std::size_t> fold_depth,
                          std::string& out);
std::size_t snapshot_tree_height(const std::vector<SnapshotNode>& nodes);
std::size_t count_snapshot_nodes(const std::vector<SnapshotNode>& nodes);

}  // namespace vek::gui
