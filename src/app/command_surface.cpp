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
    std::string name = call.name;
    auto shared = std::make_shared<ipc::Responder>(std::move(respond));
    if (!table_.dispatch(std::move(call), [shared](ipc::Answer a) { (*shared)(std::move(a)); })) {
        (*shared)(ipc::Answer::error(ipc::command_not_found(name)));
    }
}

ipc::Answer CommandSurface::invoke_blocking(ipc::Call call) const {
    auto promise = std::make_shared<std::promise<ipc::Answer>>();
    auto future = promise->get_future();
    invoke(std::move(call), [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace vek
