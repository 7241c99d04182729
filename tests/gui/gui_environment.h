// The desktop the live tests run on: openbox on the suite's own display, and GTK windows
// written in Python as targets, each ended when its test ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vek::test {

class TargetWindow {
public:
    // Starts tests/gui/target_window.py and waits until its window is shown and registered.
    explicit TargetWindow(std::string app_name, std::vector<std::string> extra = {});
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// True when the suite has a display and a session bus (it runs under tests/e2e/own_session).
bool desktop_available();

}  // namespace vek::test
