// The event plugin: listen and unlisten hand out and drop listener ids (events reach every
// web view's event entry point anyway), emit and emit_to send a named event through the host.
// vek:registrar register_event_plugin
#include <atomic>

#include "app/command_registry.h"
#include "app/desktop/quit.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Mode;

Result<std::string> checked_event(const Args& a) {
    auto event = a.str("event");
    if (!is_valid_event_name(event)) {
        return invalid_argument("invalid event name `" + event + "`: use alphanumerics, '-', '/', ':' and '_'");
    }
    return event;
}

Answer emit(const Args& a) {
    auto event = checked_event(a);
    if (!event) return std::move(event).take_error();
    auto payload = a.opt<Json>("payload").value_or(Json(nullptr));
    if (a.call().host) a.call().host->emit(*event, payload);
    // The native side waits for some of the interface's events (the save before quitting).
    app::interface_event_emitted(*event);
    return Answer::null();
}

}  // namespace

void register_event_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("event", "listen", Mode::Sync, [](const Args& a) -> Answer {
        static std::atomic<std::uint64_t> next_id{1};
        auto event = checked_event(a);
        if (!event) return std::move(event).take_error();
        return Answer::json(next_id.fetch_add(1));
    });
    plugins.add("event", "unlisten", Mode::Sync, [](const Args& a) -> Answer {
        auto event = checked_event(a);
        if (!event) return std::move(event).take_error();
        a.get<std::uint64_t>("eventId");
        return Answer::null();
    });
    plugins.add("event", "emit", Mode::Sync, emit);
    // One web view per window here, so a targeted event reaches the same views as emit.
    plugins.add("event", "emit_to", Mode::Sync, emit);
}

}  // namespace vek
