// The JSON-RPC side of one MCP connection, whatever carries it: ids for outgoing requests,
// the slots their answers land in, waits bounded by a deadline and a cancel token, replies to
// the server's own requests, and the end of the connection failing every waiting request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/json.h"

namespace vek::mcp {

using Clock = std::chrono::steady_clock;

enum class RpcOutcome { Answered, Failed, TimedOut, Cancelled };

// How one request ended. `result` for Answered; `error` for Failed (a JSON-RPC error of the
// server, a closed connection, a message that does not decode).
struct RpcReply {
    RpcOutcome outcome = RpcOutcome::Failed;
    Json result;
    std::string error;
};

class RpcCore : public std::enable_shared_from_this<RpcCore> {
public:
    // Sends one message on the transport (called without the core's lock held).
    using Sender = std::function<bool(const Json& message, std::int64_t request_id)>;

    explicit RpcCore(Sender sender) : sender_(std::move(sender)) {}

    // Sends a request and waits for its answer until the deadline or the token's cancel.
    RpcReply request(const std::string& method, const Json& params, Clock::time_point deadline,
                     const CancelTokenPtr& cancel);
    bool notify(const std::string& method, const Json& params);

    // One message from the server (a response, a request or a notification). Requests from
    // the server are answered through `reply`.
    void receive(const Json& message, const std::function<void(const Json&)>& reply);
    // The connection ended: every waiting request fails with "connection closed: <reason>".
    void close(const std::string& reason);
    bool closed() const;
    std::string close_reason() const;
    // Called with the id of a request its caller gave up (time limit or cancel), after the
    // server was told with notifications/cancelled.
    void set_abandon_hook(std::function<void(std::int64_t)> hook) { abandon_ = std::move(hook); }

private:
    struct Slot {
        std::optional<RpcReply> reply;
    };
    void abandon(std::int64_t id, const char* reason);
    Sender sender_;
    std::function<void(std::int64_t)> abandon_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Slot> pending_;
    bool closed_ = false;
    std::string close_reason_;
};

// "Mcp error: <code>: <message>" for a JSON-RPC error object.
std::string rpc_error_text(const Json& error);

}  // namespace vek::mcp
