// The tray: its menu as data (ids, texts, states, the boards submenu), the tooltip and the
// attention flag, changed by setup, the interface's model and labels and menu clicks. A view
// (the host's StatusNotifierItem) shows it and is told after each change.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/tray_model.h"
#include "core/result.h"

namespace vek::app {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kDefaultTooltip = "Vek Agent";
inline constexpr std::string_view kBoardsId = "boards";
inline constexpr std::string_view kBoardIdPrefix = "board:";
// Where the boards submenu goes in the menu, counting from 0: after `notices`.
inline constexpr std::size_t kBoardsPosition = 8;

enum class EntryKind { Item, Check, Separator, Submenu };

struct MenuEntry {
    std::string id;  // empty for separators
    EntryKind kind = EntryKind::Item;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuEntry> children;  // Submenu only
    bool operator==(const MenuEntry&) const = default;
};

// What the view shows: the whole menu, the tooltip and which icon.
struct TraySnapshot {
    std::vector<MenuEntry> menu;
    std::string tooltip;
    bool attention = false;
};

class TrayView {
public:
    virtual ~TrayView() = default;
    // Called after a change, on the thread that made it, without the tray's lock held.
    virtual void tray_changed() = 0;
};

class Tray {
public:
    // The menu of setup, the autostart tick as given.
    explicit Tray(bool autostart_enabled);

    void set_view(std::shared_ptr<TrayView> view);
    TraySnapshot snapshot() const;

    Result<void> apply_model(const TrayMenuModel& model);
    Result<void> apply_labels(const TrayLabels& labels);
    // The tick of a check item (autostart after a change, or a click's toggle).
    void set_checked(std::string_view id, bool checked);
    // A click on a check item toggles its tick, as a desktop menu does.
    void toggle_check(std::string_view id);
    bool model_applied() const;

private:
    MenuEntry* find(std::string_view id);
    void rebuild_boards(const std::optional<TrayBoards>& boards);
    void changed();

    mutable std::mutex mu_;
    std::vector<MenuEntry> menu_;
    MenuEntry boards_;
    std::string tooltip_{kDefaultTooltip};
    bool model_applied_ = false;
    bool attention_ = false;
    std::optional<std::string> fingerprint_;
    std::shared_ptr<TrayView> view_;
};

// The process's tray once setup built it; null before (commands then change nothing).
void install_tray(std::shared_ptr<Tray> tray);
std::shared_ptr<Tray> installed_tray();

}  // namespace vek::app
