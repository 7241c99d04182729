// Element references ("e" and a number) that stay the same across snapshots, what each one
// pointed to, and finding the element again in the live interface: by its path, by its key
// when it moved, or by a single look-alike; otherwise an explanation of why it is stale.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "gui/element.h"

namespace vek::gui {

inline constexpr std::uint64_t kRootParentKey = 0x9e3779b97f4a7c15ULL;

struct GuiRefEntry {
    std::vector<std::size_t> path;
    std::string role;
    std::optional<std::string> label;
    std::optional<std::string> name;
    std::optional<std::string> context;
    std::uint64_t key = 0;
    std::optional<Rect> bounds;
    std::uint32_t pid = 0;
    bool secure = false;
    bool in_web = false;
    bool container = false;
};

struct DialogFrame {
    std::string label;
    std::size_t texts_at = 0;
};

// What a snapshot walk shares with ref registration.
struct RefRenderContext {
    std::uint32_t pid = 0;
    int web_nesting = 0;
    std::vector<DialogFrame> dialogs;
    std::vector<std::string> texts;
    std::vector<bool> used;
    std::map<std::string, GuiRefEntry> refs;
};

std::vector<std::uint64_t> child_keys(std::uint64_t parent_key, const std::vector<GuiElement>& children);
std::string register_gui_ref(RefRenderContext& context, const GuiElement& element, const std::vector<std::size_t>& path,
                             std::uint64_t key, const std::optional<std::string>& name, bool container);
void merge_snapshot_refs(std::uint32_t pid, const std::map<std::string, GuiRefEntry>& entries);
Result<GuiElement> resolve_gui_ref(const std::string& ref);
// Trim, then strip every leading "#".
std::string normalize_ref(std::string_view ref);
std::optional<GuiRefEntry> find_ref_entry(const std::string& normalized_ref);
// The ref map is created by the first snapshot; before that, none.
bool ref_map_exists();
// Calls fn with every entry under the ref-map lock (gui_describe's point search).
void for_each_ref_entry(const std::function<void(const std::string&, const GuiRefEntry&)>& fn);

// Test hooks: how many (pid, key) pairs the key map holds.
std::size_t key_map_size_for_tests();

}  // namespace vek::gui
