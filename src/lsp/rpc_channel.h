// The "Content-Length" framing of the language-server protocol over a server's standard
// streams, under the shared JSON-RPC peer (core/json_rpc.h). One reader thread (the session's
// main loop) reads every frame: answers go to the waiting request, requests and
// notifications from the server to the handlers. Messages and headers are bounded in size and
// every write is bounded in time, so a server that floods or stops reading cannot hold the
// client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::lsp {

inline constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::chrono::seconds kWriteLimit{30};

// The answer of the client to a request of the server.
struct RpcReply {
    bool ok = true;
    Json result;        // when ok
    int code = 0;       // when not ok
    std::string message;
};

struct RpcHandlers {
    // A request of the server; answered with the reply.
    std::function<RpcReply(const std::string& method, const Json& params)> on_request;
    // A notification of the server; an error ends the main loop with that text.
    std::function<Result<void>(const std::string& method, const Json& params)> on_notification;
};

// How one request ended.
struct RpcOutcome {
    enum class Kind { Answer, TimedOut, Failed };
    Kind kind = Kind::Failed;
    Json result;        // Answer
    std::string error;  // Failed: the server's message and code, or why nothing could be sent
};

// Reads one framed message from the buffer in front of the stream. Exposed for tests.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next message body; an error on end of stream, a read error or a bad frame.
    Result<std::string> next();
    // True once the stream reached its end (as opposed to a frame that could not be read).
    bool at_end() const { return eof_; }

private:
    Result<void> fill();
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

// "Content-Length: N\r\n\r\n" and the body.
std::string frame_message(std::string_view body);

// How a main loop ended: the server closed its output (it is exiting), or the stream broke
// (a bad frame, a message that is not JSON-RPC, a read error): the server cannot be talked to.
enum class ChannelEnd { StreamClosed, Broken };

class RpcChannel {
public:
    // to_server: the server's standard input (write end); from_server: its standard output.
    RpcChannel(UniqueFd to_server, UniqueFd from_server);
    ~RpcChannel();
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    // Starts the main loop on a thread of its own. on_end gets the text of why the loop ended
    // and how.
    void start(RpcHandlers handlers, std::function<void(const std::string& error, ChannelEnd end)> on_end);
    // True once the main loop has ended: nothing more can be heard from the server.
    bool ended() const;

    RpcOutcome request(const std::string& method, const Json& params, std::chrono::milliseconds limit);
    Result<void> notify(const std::string& method, const Json& params);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vek::lsp
