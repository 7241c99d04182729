// Desktop notifications through the freedesktop notification service on the session bus. One
// process-wide listener hears the service's reactions; an action counts only from the service
// that showed the notification and only once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "ipc/args.h"

namespace vek::app {

inline constexpr std::string_view kDefaultActionLabel = "Open";
inline constexpr std::string_view kDefaultAction = "default";
inline constexpr std::string_view kSoundName = "message-new-instant";
inline constexpr std::string_view kActivatedEvent = "notification-activated";

struct NotifyPayload {
    std::string id;
    std::string title;
    std::optional<std::string> body;
    bool sound = false;
    std::optional<std::string> thread_id;  // accepted, not used here
    std::string action_label{kDefaultActionLabel};
    std::map<std::string, std::string> extra;
};

// SipHash-1-3 (keys 0, 0) of the id's bytes and 0xFF, upper half XOR lower half; 0 becomes 1.
std::uint32_t desktop_notification_id(std::string_view id);

// Sends the notification; answers once the service accepted it, else
// "failed to deliver the desktop notification: <reason>".
Result<void> show_notification(const NotifyPayload& payload);

// The listener's reaction to a report of the service (exposed for tests): returns the `extra`
// to hand to the interface when this report activates a shown notification, at most once.
class NotificationLedger {
public:
    void shown(std::uint32_t id, std::string sender, std::map<std::string, std::string> extra);
    std::optional<std::map<std::string, std::string>> action_invoked(std::uint32_t id, std::string_view sender,
                                                                     std::string_view action);
    void closed(std::uint32_t id, std::string_view sender);
    std::size_t open_count() const;

private:
    struct Entry {
        std::string sender;
        std::map<std::string, std::string> extra;
    };
    mutable std::mutex mu_;
    std::map<std::uint32_t, Entry> open_;
};

}  // namespace vek::app

namespace vek::ipc {

template <>
struct ArgDecoder<app::NotifyPayload> {
    static std::optional<std::string> decode(const Json& v, app::NotifyPayload& out);
};

}  // namespace vek::ipc
