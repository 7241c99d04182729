// The tray on the desktop: a StatusNotifierItem with its menu as a com.canonical.dbusmenu
// object, spoken over GDBus, registered with the session's StatusNotifierWatcher (again
// whenever a watcher appears). It shows the app::Tray and turns clicks into its actions: a
// left click on the icon shows the window, a menu click runs the item's action.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>

#include "app/desktop/tray.h"
#include "app/desktop/tray_icon.h"
#include "core/result.h"

namespace vek::host {

class StatusNotifier : public app::TrayView, public std::enable_shared_from_this<StatusNotifier> {
public:
    ~StatusNotifier() override;

    // Exports the item and the menu on the session bus, on the main thread.
    static Result<std::shared_ptr<StatusNotifier>> start(std::shared_ptr<app::Tray> tray, app::TrayIcons icons);

    void tray_changed() override;

    // The bus calls of the two exported objects (main thread).
    GVariant* item_property(const char* name);
    GVariant* menu_property(const char* name);
    void call_item(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
    void call_menu(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
    // Registers the item with the watcher that just appeared.
    void watcher_appeared();

private:
    StatusNotifier(std::shared_ptr<app::Tray> tray, app::TrayIcons icons) : tray_(std::move(tray)), icons_(std::move(icons)) {}
    Result<void> export_objects();

    GVariant* layout(const app::MenuEntry& entry, int depth);
    GVariant* entry_properties(const app::MenuEntry& entry);
    int id_of(const std::string& key);
    const app::MenuEntry* entry_with_id(const std::vector<app::MenuEntry>& menu, int id) const;
    void clicked(int id);
    void emit_item_signal(const char* name, GVariant* params);

    std::shared_ptr<app::Tray> tray_;
    app::TrayIcons icons_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_name_;
    guint owner_id_ = 0;
    guint watcher_id_ = 0;
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    std::uint32_t revision_ = 1;
    // Stable menu ids: an entry keeps its number while it comes and goes.
    std::map<std::string, int> ids_;
    std::map<int, std::string> keys_;
    // What the desktop was last told, so that only changes are signalled.
    app::TraySnapshot shown_;
};

}  // namespace vek::host
