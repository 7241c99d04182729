/*
 * Publishes the tray on the session bus as two objects, an icon item and its menu, and signals
 * their changes. start exports both, takes a bus name and watches for the panel's watcher, with
 * which the item registers whenever one appears. Requests about the tray's state are answered from
 * a fresh snapshot; shown_ serves only tray_changed, which compares it with the current state to
 * choose the signals. Menu ids are handed out while a layout is built and resolved by later calls,
 * so a client has to fetch a layout before it can send clicks.
 */
#include "host/tray/status_notifier.h"

#include <unistd.h>

#include <cstdio>

#include "app/desktop/desktop_shell.h"
#include "app/desktop/tray_actions.h"

namespace vek::host {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kWatcherCallTimeoutMs = 5000;
// The menu protocol reserves id 0 for the root; id_of starts at 1, so no entry can take it.
constexpr int kRootId = 0;

// GDBus checks the arguments of an incoming call against these signatures before the handlers run,
// so call_menu can unpack them without checking. A signature changed here needs the matching
// format string changed there.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)XML";

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};

GDBusNodeInfo* introspection() {
    static std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> info(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    return info.get();
}

// An a(iiay) of one image: ARGB32 in network byte order, as the protocol asks.
GVariant* pixmap(const app::RgbaImage& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // Without pixels the array stays empty, which is how the overlay and tooltip report having no
    // picture.
    if (!image.pixels.empty()) {
        std::vector<std::uint8_t> argb(image.pixels.size());
        // Moves alpha from last to first in each pixel: the bytes 10 20 30 255 become 255 10 20
        // 30. The bound i + 3 skips an incomplete last pixel, whose bytes stay zero.
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
            argb[i] = image.pixels[i + 3];
            argb[i + 1] = image.pixels[i];
            argb[i + 2] = image.pixels[i + 1];
            argb[i + 3] = image.pixels[i + 2];
        }
        // The variant copies argb, so the vector may go out of scope; the builder then takes over
        // the floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                              bytes);
    }
    return g_variant_builder_end(&list);
}

// Menu labels treat "_" as a mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Gives a separator a key from its place in the parent: the third child of "view" gets
// separator:view:2. Each separator thus has its own menu id, which lasts as long as its place
// does.
std::string separator_key(const std::string& parent, std::size_t index) {
    return "separator:" + parent + ":" + std::to_string(index);
}

// The callbacks use a raw object pointer, so the destructor must unregister the objects. The null
// slot is the property setter, left out because the properties are read-only.
const GDBusInterfaceVTable kItemVTable = {
    +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
        GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<StatusNotifier*>(self)->call_item(method, params, invocation);
    },
    +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self) {
        return static_cast<StatusNotifier*>(self)->item_property(name);
    },
    nullptr, {}};

const GDBusInterfaceVTable kMenuVTable = {
    +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
        GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<StatusNotifier*>(self)->call_menu(method, params, invocation);
    },
    +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self) {
        return static_cast<StatusNotifier*>(self)->menu_property(name);
    },
    nullptr, {}};

}  // namespace

// The object is held by a shared_ptr from the start because tray_changed needs weak_from_this.
// shown_ is filled before set_view, so the first change notice has a state to compare with. If
// exporting fails, dropping the pointer runs the destructor, which releases whatever was acquired.
Result<std::shared_ptr<StatusNotifier>> StatusNotifier::start(std::shared_ptr<app::Tray> tray, app::TrayIcons icons) {
    std::shared_ptr<StatusNotifier> item(new StatusNotifier(std::move(tray), std::move(icons)));
    if (auto exported = item->export_objects(); !exported) return std::move(exported).take_error();
    item->shown_ = item->tray_->snapshot();
    item->tray_->set_view(item);
    return item;
}

// A zero id or null bus marks a step that was not reached, so this also cleans up after a partial
// export. The watch and the registrations hold a raw pointer to this object and must end here; the
// connection is released last because the calls before it use it.
StatusNotifier::~StatusNotifier() {
    if (watcher_id_) g_bus_unwatch_name(watcher_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (bus_) {
        if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
        if (menu_registration_) g_dbus_connection_unregister_object(bus_, menu_registration_);
        g_object_unref(bus_);
    }
}

Result<void> StatusNotifier::export_objects() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        std::string text = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return bare_error("tray: " + text);
    }
    item_registration_ = g_dbus_connection_register_object(bus_, kItemPath,
                                                           g_dbus_node_info_lookup_interface(introspection(), kItemInterface),
                                                           &kItemVTable, this, nullptr, &error);
    // Tried only after the first registration worked, since GLib expects an unset error to be
    // passed in.
    if (item_registration_) {
        menu_registration_ = g_dbus_connection_register_object(
            bus_, kMenuPath, g_dbus_node_info_lookup_interface(introspection(), kMenuInterface), &kMenuVTable, this,
            nullptr, &error);
    }
    if (!item_registration_ || !menu_registration_) {
        std::string text = error ? error->message : "cannot export the tray";
        if (error) g_error_free(error);
        return bare_error("tray: " + text);
    }
    // For process 4242 the name is org.kde.StatusNotifierItem-4242-1. It is requested only after
    // both objects are exported, so a client that finds the name finds them too.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, nullptr);
    // A watcher that starts later (a panel restarting) learns of the item too.
    watcher_id_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<StatusNotifier*>(self)->watcher_appeared();
        },
        nullptr, this, nullptr);
    return {};
}

// Runs for a watcher already present at start as well as for one that appears later. The call is
// asynchronous, and its handler gets no object pointer, so the reply may arrive after this object
// is gone. A failed registration is only logged; the next watcher to appear prompts a new attempt.
void StatusNotifier::watcher_appeared() {
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kWatcherCallTimeoutMs, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer) {
                               GError* error = nullptr;
                               GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                               if (answer) g_variant_unref(answer);
                               if (error) {
                                   std::fprintf(stderr, "[vek-agent] tray not registered: %s\n", error->message);
                                   g_error_free(error);
                               }
                           },
                           nullptr);
}

GVariant* StatusNotifier::item_property(const char* name) {
    std::string_view n(name);
    // Read anew for each request, so a client that asks after a signal sees the current state, not
    // the one last announced in shown_.
    const auto snapshot = tray_->snapshot();
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(std::string(app::kTrayId).c_str());
    if (n == "Title") return g_variant_new_string(std::string(app::kDefaultTooltip).c_str());
    if (n == "Status") return g_variant_new_string(snapshot.attention ? "NeedsAttention" : "Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "AttentionIconName" || n == "OverlayIconName") return g_variant_new_string("");
    // Under attention the plain property carries the attention image as well, so a panel that
    // reads only IconPixmap still shows the change.
    if (n == "IconPixmap") return pixmap(snapshot.attention ? icons_.attention : icons_.plain);
    if (n == "AttentionIconPixmap") return pixmap(icons_.attention);
    if (n == "OverlayIconPixmap") return pixmap({});
    if (n == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmap({}), snapshot.tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

GVariant* StatusNotifier::menu_property(const char* name) {
    std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void StatusNotifier::call_item(const char* method, GVariant*, GDBusMethodInvocation* invocation) {
    // A primary click (the left button) shows the window; other clicks and scrolling do nothing.
    if (std::string_view(method) == "Activate") app::show_main_window();
    // No method of this interface has an out argument, so one empty reply answers them all.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

int StatusNotifier::id_of(const std::string& key) {
    // The new id is worked out before the insertion: with two keys known, a third gets 3. Entries
    // are not erased from ids_, so the size plus one is always unused and a key keeps its id when
    // the menu changes.
    auto [it, added] = ids_.try_emplace(key, static_cast<int>(ids_.size()) + 1);
    if (added) keys_[it->second] = key;
    return it->second;
}

// Returns a floating variant, which the container it is put into takes over; GetProperty has to
// release it itself.
GVariant* StatusNotifier::entry_properties(const app::MenuEntry& entry) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry.kind == app::EntryKind::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(entry.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (entry.kind == app::EntryKind::Check) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
    }
    if (entry.kind == app::EntryKind::Submenu) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
}

// Builds one (ia{sv}av) node and its descendants. Depth 0 gives the node without children, 1 adds
// its direct children, and -1 means no limit, since counting down from it moves away from 0.
// Building also hands out ids through id_of, so entry_with_id can resolve only ids that some
// layout has already created.
GVariant* StatusNotifier::layout(const app::MenuEntry& entry, int depth) {
    int id = entry.id == "" && entry.kind == app::EntryKind::Submenu ? kRootId : id_of(entry.id);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        for (std::size_t i = 0; i < entry.children.size(); ++i) {
            const auto& child = entry.children[i];
            if (child.kind == app::EntryKind::Separator) {
                // Works on a copy because the entry belongs to the caller's snapshot. The index
                // counts all siblings, not only separators.
                app::MenuEntry keyed = child;
                keyed.id = separator_key(entry.id, i);
                g_variant_builder_add(&children, "v", layout(keyed, depth - 1));
            } else {
                g_variant_builder_add(&children, "v", layout(child, depth - 1));
            }
        }
    }
    if (id == kRootId) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&props), g_variant_builder_end(&children));
    }
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(entry), g_variant_builder_end(&children));
}

// Goes from id to key to entry, so an id stays with its entry even if the menu was reordered. It
// looks at the top level and the children directly below. The result points into menu and must not
// outlive it; null means an unknown id or an entry not found there.
const app::MenuEntry* StatusNotifier::entry_with_id(const std::vector<app::MenuEntry>& menu, int id) const {
    auto key = keys_.find(id);
    if (key == keys_.end()) return nullptr;
    for (const auto& entry : menu) {
        if (entry.id == key->second) return &entry;
        for (const auto& child : entry.children) {
            if (!child.id.empty() && child.id == key->second) return &child;
        }
    }
    return nullptr;
}

void StatusNotifier::clicked(int id) {
    // A fresh snapshot is used, not the menu the user saw, so an entry that has since been removed
    // or disabled is ignored.
    auto snapshot = tray_->snapshot();
    const app::MenuEntry* entry = entry_with_id(snapshot.menu, id);
    if (!entry || !entry->enabled || entry->kind == app::EntryKind::Submenu) return;
    std::string item_id = entry->id;
    if (entry->kind == app::EntryKind::Check) tray_->toggle_check(item_id);
    app::on_tray_menu_event(item_id);
}

void StatusNotifier::call_menu(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string_view m(method);
    auto snapshot = tray_->snapshot();
    app::MenuEntry root{"", app::EntryKind::Submenu, "", true, false, snapshot.menu};
    if (m == "GetLayout") {
        gint32 parent = 0, depth = -1;
        // The requested property names are skipped, here and in GetGroupProperties; the replies
        // carry the full set.
        g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
        const app::MenuEntry* start = parent == kRootId ? &root : entry_with_id(snapshot.menu, parent);
        if (!start) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "unknown menu id");
            return;
        }
        // The revision is the one announced by LayoutUpdated, which lets a client tell whether its
        // copy is current.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(*start, depth)));
        return;
    }
    if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(params, "(ai@as)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (const auto* entry = entry_with_id(snapshot.menu, id)) {
                g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(*entry));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        return;
    }
    if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        const auto* entry = entry_with_id(snapshot.menu, id);
        GVariant* props = entry ? entry_properties(*entry) : nullptr;
        GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
        // The variant is still floating, so it is sunk first and then released. value has its own
        // reference from the lookup and survives this.
        if (props) g_variant_unref(g_variant_ref_sink(props));
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "unknown menu property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (m == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        // Decided before the reply: event points into params, and the invocation that keeps params
        // alive is given up by replying.
        bool is_click = std::string_view(event) == "clicked";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (is_click) clicked(id);
        return;
    }
    if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        // Clicks are collected and run after the reply. If 3 and 99 are clicked, 4 is hovered and
        // 99 is unknown, the reply lists 99 as an error and only 3 is acted on.
        std::vector<int> clicks;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 time = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &time)) {
            if (!entry_with_id(snapshot.menu, id)) g_variant_builder_add(&errors, "i", id);
            else if (std::string_view(event) == "clicked") clicks.push_back(id);
            // Each step of the iterator returns a new reference to the data, unused here but still
            // to be released; event is only borrowed.
            g_variant_unref(data);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        // clicked takes a new snapshot each time, so a click that disables an entry affects those
        // after it.
        for (int click : clicks) clicked(click);
        return;
    }
    if (m == "AboutToShow") {
        // No refresh is asked for on opening, since menu changes are announced through
        // LayoutUpdated.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
}

void StatusNotifier::emit_item_signal(const char* name, GVariant* params) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, params, nullptr);
}

void StatusNotifier::tray_changed() {
    // Publishing runs on the main thread, where the objects were exported.
    auto weak = new std::weak_ptr<StatusNotifier>(weak_from_this());
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<StatusNotifier>*>(data)->lock();
            if (!self) return G_SOURCE_REMOVE;
            // The state is read when the callback runs, not when the change was made. Several
            // quick changes can thus be covered by the first callback, and the later ones find
            // nothing different and stay silent.
            auto now = self->tray_->snapshot();
            if (now.tooltip != self->shown_.tooltip) self->emit_item_signal("NewToolTip", nullptr);
            if (now.attention != self->shown_.attention) {
                // The icon is announced with the status because IconPixmap depends on attention
                // too.
                self->emit_item_signal("NewIcon", nullptr);
                self->emit_item_signal("NewStatus", g_variant_new("(s)", now.attention ? "NeedsAttention" : "Active"));
            }
            // An unchanged menu is not announced again.
            if (now.menu != self->shown_.menu) {
                // Raised before the signal, so a client that answers with GetLayout does not get
                // an older number than it was told.
                self->revision_++;
                g_dbus_connection_emit_signal(self->bus_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                              g_variant_new("(ui)", self->revision_, kRootId), nullptr);
            }
            self->shown_ = std::move(now);
            return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<StatusNotifier>*>(data); });
}

}  // namespace vek::host
