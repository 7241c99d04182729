// Calls plugin commands in tests: through the application's real surface (with its
// capability), or through a router with a capability the test chooses.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "support/calls.h"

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

}  // namespace vek::test
