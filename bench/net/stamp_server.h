// A loopback HTTP/1.1 server for the relay bench (127.0.0.1, ephemeral port): server-sent
// events that each carry the CLOCK_MONOTONIC time at which they were written, paced at a fixed
// interval, and long bodies of a given size. One request per connection, one thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/files.h"

namespace vek::bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for the server and every receiver.
std::int64_t mono_ns();

// The send time an event carries ("sent":<ns>), or -1.
std::int64_t event_sent_ns(std::string_view event);

class StampServer {
public:
    StampServer();
    ~StampServer();
    StampServer(const StampServer&) = delete;
    StampServer& operator=(const StampServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path_and_query.
    std::string url(std::string_view path_and_query) const;
    // When the latest request head was read (mono_ns), 0 before any.
    std::int64_t last_request_ns() const { return last_request_ns_.load(); }

private:
    void accept_loop();
    void serve(UniqueFd fd);

    UniqueFd listen_fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> last_request_ns_{0};
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vek::bench
