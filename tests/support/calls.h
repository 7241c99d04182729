// Builds and answers command calls in tests: the Call a window would send, and a wait for the
// answer of a plugin router.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "core/app_host.h"
#include "core/json.h"
#include "ipc/call.h"
#include "ipc/plugins.h"

namespace vek::test {

inline ipc::Call make_call(std::string name, Json args, AppHostPtr host = nullptr, std::string label = "main") {
    ipc::Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.host = std::move(host);
    call.label = std::move(label);
    return call;
}

// The Call a window sends: the arguments as the JSON text of the request body.
inline ipc::Call make_text_call(std::string name, std::string text, AppHostPtr host = nullptr) {
    ipc::Call call = make_call(std::move(name), Json::object(), std::move(host));
    ipc::set_args_from_text(call, std::move(text));
    return call;
}

inline ipc::Answer dispatch(const ipc::PluginRouter& router, ipc::Call call) {
    auto promise = std::make_shared<std::promise<ipc::Answer>>();
    auto future = promise->get_future();
    router.dispatch(std::move(call), [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace vek::test
