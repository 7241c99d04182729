// Calls plugin commands in tests: through the application's real surface (with its
// capability), or through a router with a capability the test chooses.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_registry.h"

namespace vek::test {

// Records emitted events.
class RecordingHost : public AppHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mu_);
        events_.push_back(Json{{"event", std::string(event)}, {"payload", payload}});
    }
    std::vector<Json> events() {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    std::mutex mu_;
    std::vector<Json> events_;
};

inline ipc::Call make_call(std::string name, Json args, AppHostPtr host = nullptr, std::string label = "main") {
    ipc::Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.host = std::move(host);
    call.label = std::move(label);
    return call;
}

inline ipc::Answer dispatch(const ipc::PluginRouter& router, ipc::Call call) {
    auto promise = std::make_shared<std::promise<ipc::Answer>>();
    auto future = promise->get_future();
    router.dispatch(std::move(call), [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace vek::test
