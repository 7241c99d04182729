/*
 * Sends each call to the plugin router or the command table, and offers a blocking form that waits
 * on a future.
 */
#include <future>

#include "app/command_registry.h"
#include "app/config.h"

namespace vek {

CommandSurface::CommandSurface() : plugins_(app::make_capability()) {}

void CommandSurface::invoke(ipc::Call call, ipc::Responder respond) const {
    if (ipc::PluginRouter::is_plugin_call(call.name)) {
        plugins_.dispatch(std::move(call), std::move(respond));
        return;
    }
    if (!table_.try_dispatch(call, respond)) respond(ipc::Answer::error(ipc::command_not_found(call.name)));
}

ipc::Answer CommandSurface::invoke_blocking(ipc::Call call) const {
    // Shared with the responder, so the promise outlives this frame if set_value is still
    // finishing when get() returns.
    auto promise = std::make_shared<std::promise<ipc::Answer>>();
    auto future = promise->get_future();
    invoke(std::move(call), [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace vek
