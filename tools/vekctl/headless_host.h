// The application handle of the headless runner: directories as usual, events appended to a
// JSON Lines file ({"event":…,"payload":…}) when one was named.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/app_host.h"

namespace vek::ctl {

class HeadlessHost : public AppHost {
public:
    explicit HeadlessHost(std::string events_path);
    ~HeadlessHost() override;
    void emit(std::string_view event, const Json& payload) override;

private:
    std::mutex mu_;
    std::FILE* events_ = nullptr;
};

}  // namespace vek::ctl
