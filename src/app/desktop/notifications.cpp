/*
 * Sends a desktop notification over the session D-Bus and later turns the user's click on it into
 * an interface event. show_notification derives a numeric id, makes a blocking Notify call and
 * records the answer's id and sender in the ledger. The listener's thread receives the service's
 * signals and asks the same ledger whether they concern a recorded notification; an activation
 * shows the main window and emits the stored extra. The signal subscription has to exist before a
 * call goes out, so connection() comes first.
 */
#include "app/desktop/notifications.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/build_settings.h"
#include "app/desktop/desktop_shell.h"
#include "app/siphash.h"
#include "core/gobject_ptr.h"

namespace vek::app {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10000;
constexpr std::string_view kDeliveryFailure = "failed to deliver the desktop notification: ";
constexpr std::string_view kUnknownAnswer =
    "failed to deliver the desktop notification: the notification service answered in an unknown form";

// The name under which the desktop knows the application's icon: the program's file name
// without an extension.
std::string icon_name() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("vek-agent");
    std::string name = path.substr(path.rfind('/') + 1);
    // Only a dot after the first character cuts the name: "vek-agent.bin" gives "vek-agent", while
    // ".agent" stays whole.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// The process-wide listener: the session bus connection and one thread whose main context
// receives the service's ActionInvoked and NotificationClosed signals.
class Listener {
public:
    static Listener& get() {
        static Listener* listener = new Listener();  // lives as long as the process
        return *listener;
    }

    // The bus connection, or the reason there is none.
    Result<GDBusConnection*> connection() {
        // Concurrent callers wait until start() has finished. A failure is kept: later calls
        // return the same bus_error_ without connecting again.
        std::call_once(started_, [this] { start(); });
        if (!bus_) return bare_error(bus_error_);
        return bus_.get();
    }

    NotificationLedger& ledger() { return ledger_; }

private:
    void start() {
        GError* raw = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!bus_) {
            GErrorPtr error(raw);
            bus_error_ = error ? error->message : "no session bus";
            return;
        }
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::mutex mu;
        std::condition_variable cv;
        bool subscribed = false;
        std::thread([this, &mu, &cv, &subscribed] {
            // GDBus delivers signals to the main context that was the thread's default at
            // subscription time, so the context is pushed and the subscription made on the thread
            // that runs the loop.
            g_main_context_push_thread_default(context_);
            // Sender checked per notification: the unique name that accepted it.
            g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, nullptr, kPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Listener::on_signal, this, nullptr);
            {
                std::lock_guard lock(mu);
                subscribed = true;
            }
            cv.notify_all();
            g_main_loop_run(loop_);
        }).detach();
        std::unique_lock lock(mu);
        // Returning only after the subscription exists keeps a caller from sending a notification
        // whose signals nobody would hear; the predicate also covers a thread that subscribed
        // before this wait began.
        cv.wait(lock, [&] { return subscribed; });
    }

    // Runs on the listener's thread. The type test comes before g_variant_get because the format
    // string must match the value's type; signals of another shape are ignored.
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                          GVariant* params, gpointer self) {
        auto* listener = static_cast<Listener*>(self);
        std::string_view from = sender ? sender : "";
        if (std::string_view(signal) == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(params, "(u&s)", &id, &action);
            auto extra = listener->ledger_.action_invoked(id, from, action);
            if (!extra) return;
            show_main_window();
            Json payload = Json::object();
            for (const auto& [k, v] : *extra) payload[k] = v;
            emit_desktop_event(kActivatedEvent, payload);
        } else if (std::string_view(signal) == "NotificationClosed" &&
                   g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(params, "(uu)", &id, &reason);
            listener->ledger_.closed(id, from);
        }
    }

    std::once_flag started_;
    GPtr<GDBusConnection> bus_;
    std::string bus_error_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    NotificationLedger ledger_;
};

// Builds the argument tuple of Notify. The result is a floating reference that the message body
// takes over, and g_variant_new consumes both builders, so neither needs clearing. The final -1
// leaves the expiry time to the service.
GVariant* notify_parameters(const NotifyPayload& p, std::uint32_t id) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of key and label in turn. The key is what ActionInvoked reports back
    // and what the ledger compares.
    g_variant_builder_add(&actions, "s", std::string(kDefaultAction).c_str());
    g_variant_builder_add(&actions, "s", p.action_label.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (p.sound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(std::string(kSoundName).c_str()));
    } else {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    std::string body = p.body.value_or("");
    return g_variant_new("(susssasa{sv}i)", std::string(kProductName).c_str(), id, icon_name().c_str(),
                         p.title.c_str(), body.c_str(), &actions, &hints, -1);
}

}  // namespace

// The same text gives the same number, so sending an id again asks the service to replace the
// notification still showing. Zero would mean "replace nothing" in the protocol: halves of 5 and 5
// fold to 0 and return 1, while 5 and 3 give 6.
std::uint32_t desktop_notification_id(std::string_view id) {
    std::string bytes(id);
    bytes += '\xff';
    std::uint64_t h = siphash13(0, 0, bytes);
    auto folded = static_cast<std::uint32_t>((h >> 32) ^ (h & 0xffffffffu));
    return folded == 0 ? 1 : folded;
}

Result<void> show_notification(const NotifyPayload& payload) {
    auto& listener = Listener::get();
    auto bus = listener.connection();
    if (!bus) return bare_error(std::string(kDeliveryFailure) + bus.error());
    std::uint32_t id = desktop_notification_id(payload.id);
    GPtr<GDBusMessage> call(g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
    g_dbus_message_set_body(call.get(), notify_parameters(payload, id));
    GError* raw = nullptr;
    // Sent as a raw message rather than through g_dbus_connection_call because the reply's sender
    // is needed below. Blocks the caller for up to kCallTimeoutMs.
    GPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
        *bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &raw));
    // An error reply is still a message; it is converted to a GError and dropped so that both
    // kinds of failure take the same path.
    if (reply && g_dbus_message_to_gerror(reply.get(), &raw)) reply.reset();
    if (!reply) {
        GErrorPtr error(raw);
        return bare_error(std::string(kDeliveryFailure) + (error ? error->message : "no answer"));
    }
    GVariant* body = g_dbus_message_get_body(reply.get());
    const char* sender = g_dbus_message_get_sender(reply.get());
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || !sender) {
        return bare_error(std::string(kUnknownAnswer));
    }
    guint32 shown_id = 0;
    g_variant_get(body, "(u)", &shown_id);
    // The ledger is keyed by the id the service returned, not the one sent, because its signals
    // carry that one.
    listener.ledger().shown(shown_id, sender, payload.extra);
    return {};
}

void NotificationLedger::shown(std::uint32_t id, std::string sender, std::map<std::string, std::string> extra) {
    std::lock_guard lock(mu_);
    open_[id] = Entry{std::move(sender), std::move(extra)};
}

std::optional<std::map<std::string, std::string>> NotificationLedger::action_invoked(std::uint32_t id,
                                                                                     std::string_view sender,
                                                                                     std::string_view action) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    // A report from another sender leaves the entry in place; an accepted one erases it, so a
    // repeated ActionInvoked or a following NotificationClosed finds nothing.
    if (it == open_.end() || it->second.sender != sender) return std::nullopt;
    // One reaction per notification: whatever the action, it is answered now.
    auto extra = std::move(it->second.extra);
    open_.erase(it);
    if (action != kDefaultAction) return std::nullopt;
    return extra;
}

void NotificationLedger::closed(std::uint32_t id, std::string_view sender) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it != open_.end() && it->second.sender == sender) open_.erase(it);
}

std::size_t NotificationLedger::open_count() const {
    std::lock_guard lock(mu_);
    return open_.size();
}

}  // namespace vek::app

namespace vek::ipc {
namespace {

// Returns an error text, or nothing on success. A missing key or null leaves out untouched, and
// decoding into a local first keeps it unchanged on an error.
std::optional<std::string> opt_text(const Json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    std::string v;
    if (auto e = ArgDecoder<std::string>::decode(*it, v)) return e;
    out = std::move(v);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ArgDecoder<app::NotifyPayload>::decode(const Json& v, app::NotifyPayload& out) {
    if (!v.is_object()) return invalid_type(v, "struct NotifyPayload");
    // Starting from a fresh payload gives absent optional fields their defaults and drops whatever
    // the caller's object held.
    out = app::NotifyPayload{};
    // Both fields are required: a missing key is an error, while null is passed on to the string
    // decoder instead of counting as absent.
    for (auto [key, target] : {std::pair{"id", &out.id}, std::pair{"title", &out.title}}) {
        auto it = v.find(key);
        if (it == v.end()) return "missing field `" + std::string(key) + "`";
        if (auto e = ArgDecoder<std::string>::decode(*it, *target)) return e;
    }
    if (auto e = opt_text(v, "body", out.body)) return e;
    if (out.body && out.body->empty()) out.body.reset();
    if (auto it = v.find("sound"); it != v.end() && !it->is_null()) {
        if (auto e = ArgDecoder<bool>::decode(*it, out.sound)) return e;
    }
    if (auto e = opt_text(v, "threadId", out.thread_id)) return e;
    std::optional<std::string> label;
    if (auto e = opt_text(v, "actionLabel", label)) return e;
    if (label) out.action_label = *label;
    if (auto it = v.find("extra"); it != v.end() && !it->is_null()) {
        if (auto e = ArgDecoder<std::map<std::string, std::string>>::decode(*it, out.extra)) return e;
    }
    return std::nullopt;
}

}  // namespace vek::ipc
