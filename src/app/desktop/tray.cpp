/*
 * Holds the tray menu as plain data and keeps it in step with what the interface sends. The
 * constructor builds the fixed entries; apply_model, apply_labels and the tick methods then change
 * them by id under mu_. After a change they release the lock and call changed(), which tells the
 * view, and snapshot() gives out a copy of the result. Labels and model share five texts, and the
 * first model takes these over for good. The fixed entries are never removed; only the boards
 * submenu comes and goes.
 */
#include "app/desktop/tray.h"

#include <algorithm>

namespace vek::app {
namespace {

MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), EntryKind::Item, std::move(text), enabled, false, {}};
}

MenuEntry check(std::string id, std::string text, bool enabled, bool checked) {
    return {std::move(id), EntryKind::Check, std::move(text), enabled, checked, {}};
}

MenuEntry separator() { return {"", EntryKind::Separator, "", true, false, {}}; }

std::mutex g_tray_mu;
std::shared_ptr<Tray> g_tray;

}  // namespace

Tray::Tray(bool autostart_enabled) {
    menu_ = {
        item("show", "Show main window"),
        item("new-chat", "New chat"),
        separator(),
        item("runs", "No running sessions", false),
        item("tasks", "Scheduled tasks"),
        check("remote", "Allow remote control", false, false),
        check("autostart", "Launch at login", true, autostart_enabled),
        item("notices", std::string(kNoNoticesText), false),
        separator(),
        item("update", "Check for updates\u2026"),
        item("settings", "Settings\u2026"),
        separator(),
        item("quit", "Quit Vek Agent"),
    };
    // Kept apart from menu_ as the submenu's master copy; rebuild_boards copies it in when boards
    // arrive.
    boards_ = {std::string(kBoardsId), EntryKind::Submenu, "Boards", true, false, {}};
}

void Tray::set_view(std::shared_ptr<TrayView> view) {
    std::lock_guard lock(mu_);
    view_ = std::move(view);
}

TraySnapshot Tray::snapshot() const {
    std::lock_guard lock(mu_);
    return {menu_, tooltip_, attention_};
}

bool Tray::model_applied() const {
    std::lock_guard lock(mu_);
    return model_applied_;
}

// Expects mu_ to be held. The pointer goes into menu_, so an insert or erase there can invalidate
// it; null means no such id.
MenuEntry* Tray::find(std::string_view id) {
    for (auto& entry : menu_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

Result<void> Tray::apply_model(const TrayMenuModel& model) {
    {
        std::lock_guard lock(mu_);
        model_applied_ = true;
        tooltip_ = model.tooltip;
        const std::pair<const char*, const ItemState*> items[] = {
            {"runs", &model.runs}, {"tasks", &model.tasks}, {"notices", &model.notices}, {"update", &model.update}};
        for (const auto& [id, state] : items) {
            // Not tested for null: these ids come from the constructor, and only the boards entry
            // is ever erased.
            MenuEntry* entry = find(id);
            entry->text = state->text;
            entry->enabled = state->enabled;
        }
        MenuEntry* remote = find("remote");
        remote->text = model.remote.text;
        remote->enabled = model.remote.enabled;
        remote->checked = model.remote.checked;
        // The icon is replaced only when the flag changes.
        attention_ = model.attention;
        // Comes last because it may insert into or erase from menu_ and so invalidate the entry
        // pointers used above.
        rebuild_boards(model.boards);
    }
    changed();
    return {};
}

// Does nothing when the fingerprint equals the last one, which includes a first model that yields
// none. Otherwise an empty fingerprint removes the submenu and a present one inserts or overwrites
// it.
void Tray::rebuild_boards(const std::optional<TrayBoards>& boards) {
    auto print = board_fingerprint(boards);
    if (print == fingerprint_) return;
    auto shown = std::find_if(menu_.begin(), menu_.end(), [](const MenuEntry& e) { return e.id == kBoardsId; });
    if (print) {
        boards_.children.clear();
        for (const auto& board : boards->items) {
            if (board.id.empty()) {
                boards_.children.push_back(separator());
            } else {
                // A board id of "open:7" becomes "board:open:7", the form tray_click tests for;
                // the prefix also keeps board ids apart from the fixed ones.
                boards_.children.push_back(item(std::string(kBoardIdPrefix) + board.id, board.text, board.enabled));
            }
        }
        boards_.text = boards->text;
        if (shown == menu_.end()) {
            // With notices at index 7, position 8 puts the submenu right before the separator that
            // follows; min keeps the iterator within the menu.
            menu_.insert(menu_.begin() + static_cast<std::ptrdiff_t>(std::min(kBoardsPosition, menu_.size())), boards_);
        } else {
            *shown = boards_;
        }
    } else if (shown != menu_.end()) {
        menu_.erase(shown);
    }
    fingerprint_ = std::move(print);
}

Result<void> Tray::apply_labels(const TrayLabels& labels) {
    {
        std::lock_guard lock(mu_);
        const std::pair<const char*, const std::string*> fixed[] = {{"show", &labels.show},
                                                                    {"new-chat", &labels.new_chat},
                                                                    {"autostart", &labels.autostart},
                                                                    {"settings", &labels.settings},
                                                                    {"quit", &labels.quit}};
        for (const auto& [id, text] : fixed) find(id)->text = *text;
        // Once a model arrived, these texts are the model's.
        if (!model_applied_) {
            const std::pair<const char*, const std::string*> live[] = {{"runs", &labels.runs_idle},
                                                                       {"tasks", &labels.tasks},
                                                                       {"remote", &labels.remote},
                                                                       {"notices", &labels.notices_placeholder},
                                                                       {"update", &labels.update}};
            for (const auto& [id, text] : live) find(id)->text = *text;
        }
    }
    changed();
    return {};
}

// An unknown id, another kind of entry or an unchanged tick returns without telling the view.
void Tray::set_checked(std::string_view id, bool checked) {
    {
        std::lock_guard lock(mu_);
        MenuEntry* entry = find(id);
        if (!entry || entry->kind != EntryKind::Check || entry->checked == checked) return;
        entry->checked = checked;
    }
    changed();
}

void Tray::toggle_check(std::string_view id) {
    {
        std::lock_guard lock(mu_);
        MenuEntry* entry = find(id);
        if (!entry || entry->kind != EntryKind::Check) return;
        entry->checked = !entry->checked;
    }
    changed();
}

// Must be called without mu_ held, as the mutex is not recursive. The view is copied under the
// lock and called outside it, so it can call snapshot() and stays alive through a concurrent
// set_view.
void Tray::changed() {
    std::shared_ptr<TrayView> view;
    {
        std::lock_guard lock(mu_);
        view = view_;
    }
    if (view) view->tray_changed();
}

void install_tray(std::shared_ptr<Tray> tray) {
    std::lock_guard lock(g_tray_mu);
    g_tray = std::move(tray);
}

std::shared_ptr<Tray> installed_tray() {
    std::lock_guard lock(g_tray_mu);
    return g_tray;
}

}  // namespace vek::app
