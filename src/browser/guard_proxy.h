// A filtering HTTP proxy on the loopback interface for the headless page renderer: every
// request the browser makes (the page, each redirect, every subresource and frame) arrives
// here as CONNECT or as an absolute-form request, and goes on only when its host passes the
// public-address rule; the connection is then made to the vetted addresses, never to a second
// lookup. Refused requests get 403. Stopping the proxy ends every connection it carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/result.h"

namespace vek::browser {

class GuardProxy {
public:
    // Binds 127.0.0.1 on a free port and starts serving. allow_local: localhost names may be
    // reached (the same exception the web tools' tests use); literal private addresses never.
    static Result<std::unique_ptr<GuardProxy>> start(bool allow_local);
    ~GuardProxy();
    GuardProxy(const GuardProxy&) = delete;
    GuardProxy& operator=(const GuardProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "host:port" of every request refused, in arrival order.
    std::vector<std::string> refused() const;
    void stop();

private:
    GuardProxy(UniqueFd listener, std::uint16_t port, bool allow_local);
    void accept_loop();
    void serve(int client);
    bool claim_slot(int fd);
    void release_slot(int fd);

    UniqueFd listener_;
    std::uint16_t port_;
    bool allow_local_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<int> open_fds_;
    std::vector<std::string> refused_;
    std::vector<std::thread> workers_;
};

}  // namespace vek::browser
