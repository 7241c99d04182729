// The application handle of the headless runner: directories as usual, events appended to a
// JSON Lines file ({"event":…,"payload":…}) when one was named.
#pragma once

#include <cstdio>
#include <memory>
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

// Makes the host the receiver of the desktop's events too (launch at login, notification clicks,
// the tray and quitting), as the window is in the application; there is no main window.
void receive_desktop_events(const std::shared_ptr<HeadlessHost>& host);

}  // namespace vek::ctl
