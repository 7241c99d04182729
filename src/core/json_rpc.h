// One JSON-RPC 2.0 peer, whatever frames its messages: ids for outgoing requests, waits
// bounded by a deadline and a cancel token (a condition variable, no polling), the other side's
// requests and notifications handed to handlers, and the end of the connection failing every
// waiting request. The MCP client (lines over standard streams, streamable HTTP) and the LSP
// client (Content-Length frames) add only their framing: they hand every message they read to
// `receive` and give the peer a sender that writes one message.
//
// Messages are `OrderedJson`, so results reach callers with the other side's key order.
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
#include "core/result.h"

namespace vek::rpc {

using Message = OrderedJson;
using Clock = std::chrono::steady_clock;

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

enum class Outcome { Answered, Failed, TimedOut, Cancelled };

// How one request ended: `result` when Answered, `error` when Failed (the other side's error
// object in the framing's words, a closed connection, a message that could not be sent).
struct Reply {
    Outcome outcome = Outcome::Failed;
    Message result;
    std::string error;
};

// The answer to one request of the other side.
struct Answer {
    bool ok = true;
    Message result;
    int code = 0;
    std::string message;
    static Answer success(Message result) { return Answer{true, std::move(result), 0, {}}; }
    static Answer failure(int code, std::string message) { return Answer{false, nullptr, code, std::move(message)}; }
};

struct Handlers {
    // A request of the other side; absent: every request is answered "Method not found".
    std::function<Answer(const std::string& method, const Message& params)> on_request;
    // A notification of the other side; an error ends the connection with that text.
    std::function<Result<void>(const std::string& method, const Message& params)> on_notification;
};

// The framing's words for the two ways a request fails.
struct Wording {
    // Put before the reason of a closed connection ("connection closed: ").
    std::string closed_prefix;
    // The text of an error object the other side answered with.
    std::function<std::string(const Message& error)> error_text;
};

class Peer : public std::enable_shared_from_this<Peer> {
public:
    // Writes one message (called without the peer's lock held, from any thread); `request_id`
    // is the id of an outgoing request, 0 for anything else.
    using Sender = std::function<Result<void>(const Message& message, std::int64_t request_id)>;

    Peer(Sender sender, Handlers handlers, Wording wording);

    // Sends a request and waits for its answer until the deadline or the token's cancel (a
    // null token cannot cancel).
    Reply request(const std::string& method, const Message& params, Clock::time_point deadline,
                  const CancelTokenPtr& cancel = nullptr);
    Result<void> notify(const std::string& method, const Message& params);

    // One message read by the framing. Requests of the other side are answered through the
    // sender. An error means the connection must end: the message is not a JSON-RPC object, or
    // a notification handler refused it.
    Result<void> receive(const Message& message);
    // The connection ended: every waiting request fails with the closed prefix and the reason.
    void close(const std::string& reason);
    bool closed() const;
    std::string close_reason() const;
    // Called with the id of a request its caller gave up (time limit or cancel).
    void set_abandon_hook(std::function<void(std::int64_t)> hook);

private:
    struct Slot {
        std::optional<Reply> reply;
    };
    std::int64_t open_slot();
    Message request_message(std::int64_t id, const std::string& method, const Message& params) const;
    Reply closed_reply() const;  // under mu_
    void settle(std::int64_t id, Reply reply);
    void abandon(std::int64_t id);
    void answer_request(const Message& id, const std::string& method, const Message& params);

    Sender sender_;
    Handlers handlers_;
    Wording wording_;
    std::function<void(std::int64_t)> abandon_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Slot> pending_;
    bool closed_ = false;
    std::string close_reason_;
};

using PeerPtr = std::shared_ptr<Peer>;

}  // namespace vek::rpc
