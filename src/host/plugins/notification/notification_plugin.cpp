// The notification plugin over the application's own desktop notifications: the same
// freedesktop service, id derivation, default action and activation event as notify_show.
// Showing needs no permission on this desktop, so the permission questions answer "granted".
// vek:registrar register_notification_plugin
#include <atomic>

#include "app/command_registry.h"
#include "app/desktop/notifications.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

constexpr std::string_view kGranted = "granted";

// The plugin's options carry no id of the interface's own when they leave it out; each such
// notification then stands alone on the desktop.
std::string fresh_id() {
    static std::atomic<std::uint64_t> next{1};
    return "plugin-notification-" + std::to_string(next++);
}

}  // namespace

// "options": title (required), body, id (number or text), sound (a sound name: any asks for
// the message sound), extra (texts handed back on activation); other keys are ignored.
struct PluginNotification {
    app::NotifyPayload payload;
};

}  // namespace vek

namespace vek::ipc {

template <>
struct ArgDecoder<PluginNotification> {
    static std::optional<std::string> decode(const Json& v, PluginNotification& out) {
        if (!v.is_object()) return invalid_type(v, "struct NotificationOptions");
        auto& p = out.payload;
        auto title = v.find("title");
        if (title == v.end()) return "missing field `title`";
        if (auto e = ArgDecoder<std::string>::decode(*title, p.title)) return e;
        if (auto body = v.find("body"); body != v.end() && !body->is_null()) {
            std::string text;
            if (auto e = ArgDecoder<std::string>::decode(*body, text)) return e;
            if (!text.empty()) p.body = std::move(text);
        }
        if (auto id = v.find("id"); id != v.end() && !id->is_null()) {
            if (id->is_number_integer()) {
                p.id = "plugin-" + id->dump();
            } else if (auto e = ArgDecoder<std::string>::decode(*id, p.id)) {
                return e;
            }
        } else {
            p.id = fresh_id();
        }
        if (auto sound = v.find("sound"); sound != v.end() && !sound->is_null()) {
            std::string name;
            if (auto e = ArgDecoder<std::string>::decode(*sound, name)) return e;
            p.sound = true;
        }
        if (auto extra = v.find("extra"); extra != v.end() && !extra->is_null()) {
            if (auto e = ArgDecoder<std::map<std::string, std::string>>::decode(*extra, p.extra)) return e;
        }
        return std::nullopt;
    }
};

}  // namespace vek::ipc

namespace vek {

void register_notification_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("notification", "is_permission_granted", Mode::Async, [](const Args&) { return Answer::json(true); });
    plugins.add("notification", "request_permission", Mode::Async,
                [](const Args&) { return Answer::json(std::string(kGranted)); });
    plugins.add("notification", "permission_state", Mode::Async,
                [](const Args&) { return Answer::json(std::string(kGranted)); });
    // Sending waits for the service's acceptance: a blocking body.
    plugins.add_blocking("notification", "notify", [](const Args& a) {
        auto options = a.get<PluginNotification>("options");
        return Answer(app::show_notification(options.payload));
    });
}

}  // namespace vek
