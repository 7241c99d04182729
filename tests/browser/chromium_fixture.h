// A real headless Chromium for the browser tests: its own temporary profile, a DevTools port
// chosen by the browser (read from DevToolsActivePort), its own process group killed whole at
// the end. --no-sandbox only when running as root, where Chromium refuses to start without it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vek::test {

class Chromium {
public:
    Chromium();
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // Empty when the browser could not be started (why() says what went wrong).
    bool started() const { return !ws_url_.empty(); }
    const std::string& why() const { return why_; }
    // "ws://127.0.0.1:<port>/devtools/browser/<id>"
    const std::string& ws_url() const { return ws_url_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Kills the browser's process group now (a lost connection).
    void kill_now();

private:
    std::string profile_;
    std::string ws_url_;
    std::string why_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vek::test
