/*
 * Carries JSON-RPC messages to and from a language server over two file descriptors, each body
 * behind a Content-Length header. Outgoing messages go from the peer through State::send, which
 * frames them and writes under a lock and a deadline. Incoming bytes go through FrameReader on a
 * detached thread, which parses each body and hands it to the peer. Channel and thread share
 * State, so the thread can outlive the channel. start creates the peer and has to run before
 * request or notify.
 */
#include "lsp/rpc_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>

#include "core/json_rpc.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::lsp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kChannelEnded = "the connection to the language server has ended";

// Parses the value of the Content-Length header of one header block.
Result<std::size_t> content_length(std::string_view headers) {
    // A repeated header overwrites the earlier value, so the last one stands; an empty block
    // leaves this unset and is refused after the loop.
    std::optional<std::size_t> length;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        auto eol = headers.find("\r\n", pos);
        // The caller cuts the block off before its closing blank line, so the last line has no
        // line end and runs to the end of the text.
        std::string_view line = headers.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? headers.size() : eol + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return bare_error("malformed header line in a message from the server");
        if (to_lower_ascii(trim(line.substr(0, colon))) != "content-length") continue;
        std::string value = trim(line.substr(colon + 1));
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // from_chars takes no sign for an unsigned number and stops at the first character that is
        // not a digit, so "12x" leaves end short and is refused. A number too large for size_t
        // sets ec.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty())
            return bare_error("invalid Content-Length header: " + utf8_lossy(value));
        length = n;
    }
    if (!length) return bare_error("a message from the server has no Content-Length header");
    // Checked before next() collects the rest of the body; the bound also keeps its sum of header
    // and body size from overflowing.
    if (*length > kMaxMessageBytes)
        return bare_error("a message from the server is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
    return *length;
}

// The descriptor has to be non-blocking, as the constructor makes it: a full pipe then gives
// EAGAIN and the waiting is done in poll, where the deadline applies. One deadline covers the
// whole text, not each partial write.
Result<void> write_with_limit(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return bare_error(last_os_error());
        // The cast drops fractions, so 0.6 ms left counts as 0 and ends the attempt.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return bare_error("the language server did not read its input in time");
        pollfd p{fd, POLLOUT, 0};
        // After a timeout or an interruption the loop tries the write once more, and the deadline
        // check above then decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return bare_error(last_os_error());
    }
    return {};
}

}  // namespace

// The length counts bytes, not characters: a body holding one two-byte UTF-8 character gets a
// length of 2.
std::string frame_message(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

// Appends what a single read gives, at most kReadChunk bytes. A frame may need several calls, and
// one call may bring several frames.
Result<void> FrameReader::fill() {
    char chunk[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            eof_ = true;
            return bare_error("the language server closed its output");
        }
        if (errno == EINTR) continue;
        return bare_error("reading from the language server failed: " + last_os_error());
    }
}

// Bytes read past the current frame stay in buf_, so a message that has already arrived is
// returned without another read.
Result<std::string> FrameReader::next() {
    std::size_t header_end;
    while ((header_end = buf_.find(kHeaderEnd)) == std::string::npos) {
        if (buf_.size() > kMaxHeaderBytes) return bare_error("the header of a message from the server is too long");
        if (eof_) return bare_error("the language server closed its output");
        if (auto r = fill(); !r) return std::move(r).take_error();
    }
    // One read can bring up to 64 KiB, terminator included, so an oversized header may end the
    // loop before the check inside it runs.
    if (header_end > kMaxHeaderBytes) return bare_error("the header of a message from the server is too long");
    auto length = content_length(std::string_view(buf_).substr(0, header_end));
    if (!length) return std::move(length).take_error();
    std::size_t start = header_end + kHeaderEnd.size();
    while (buf_.size() - start < *length) {
        if (eof_) return bare_error("the language server closed its output");
        if (auto r = fill(); !r) return std::move(r).take_error();
    }
    std::string body = buf_.substr(start, *length);
    // For the header "Content-Length: 1234" header_end is 20 and start is 24, so 1258 bytes go and
    // the next frame begins at 0.
    buf_.erase(0, start + *length);
    return body;
}

struct RpcChannel::State {
    UniqueFd to_server;
    UniqueFd from_server;
    // Guards both writing to to_server and closing it, so the descriptor cannot be closed, and its
    // number reused, in the middle of a write.
    std::mutex write_mu;
    rpc::PeerPtr peer;
    std::atomic<bool> ended{false};

    Result<void> send(const rpc::Message& message) {
        std::string framed = frame_message(json_dump(message));
        // Held for the whole frame, so frames of several threads do not mix. The time limit starts
        // once the lock is held; waiting for another writer does not use it up.
        std::lock_guard lock(write_mu);
        if (!to_server.valid()) return bare_error(std::string(kChannelEnded));
        return write_with_limit(to_server.get(), framed, std::chrono::steady_clock::now() + kWriteLimit);
    }
};

namespace {

rpc::Wording lsp_wording() {
    rpc::Wording wording;
    wording.closed_prefix = std::string(kChannelEnded) + ": ";
    // {"code": -32601, "message": "nope"} becomes "nope (error code -32601)". A missing or
    // mistyped code reads as 0, a missing or mistyped message as empty text.
    wording.error_text = [](const rpc::Message& e) {
        auto code = e.is_object() ? e.find("code") : e.end();
        auto message = e.is_object() ? e.find("message") : e.end();
        int number = code != e.end() && code->is_number_integer() ? code->get<int>() : 0;
        std::string text = message != e.end() && message->is_string() ? message->get<std::string>() : "";
        return text + " (error code " + std::to_string(number) + ")";
    };
    return wording;
}

rpc::Handlers peer_handlers(RpcHandlers handlers) {
    rpc::Handlers out;
    auto on_request = std::move(handlers.on_request);
    out.on_request = [on_request](const std::string& method, const rpc::Message& params) {
        // Without a handler the request still gets an error answer rather than silence.
        if (!on_request) return rpc::Answer::failure(rpc::kMethodNotFound, "unhandled");
        RpcReply reply = on_request(method, Json(params));
        if (!reply.ok) return rpc::Answer::failure(reply.code, reply.message);
        return rpc::Answer::success(rpc::Message(reply.result));
    };
    auto on_notification = std::move(handlers.on_notification);
    out.on_notification = [on_notification](const std::string& method, const rpc::Message& params) -> Result<void> {
        // With no handler a notification is dropped as a success, since an error would end the
        // main loop.
        if (!on_notification) return {};
        return on_notification(method, Json(params));
    };
    return out;
}

RpcOutcome outcome_of(rpc::Reply reply) {
    switch (reply.outcome) {
        case rpc::Outcome::Answered:
            return {RpcOutcome::Kind::Answer, Json(reply.result), ""};
        case rpc::Outcome::TimedOut:
        // RpcOutcome has no kind for a cancelled request, so it is reported as timed out.
        case rpc::Outcome::Cancelled:
            return {RpcOutcome::Kind::TimedOut, nullptr, ""};
        case rpc::Outcome::Failed:
            break;
    }
    return {RpcOutcome::Kind::Failed, nullptr, std::move(reply.error)};
}

}  // namespace

RpcChannel::RpcChannel(UniqueFd to_server, UniqueFd from_server) : state_(std::make_shared<State>()) {
    // The present flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(to_server.get(), F_GETFL);
    if (flags >= 0) ::fcntl(to_server.get(), F_SETFL, flags | O_NONBLOCK);
    state_->to_server = std::move(to_server);
    state_->from_server = std::move(from_server);
}

RpcChannel::~RpcChannel() {
    // Closing the server's input tells it the client is gone; the main loop ends with its output.
    std::lock_guard lock(state_->write_mu);
    // The lock waits for a write in progress, which can take up to kWriteLimit. The reader thread
    // is not joined, so handlers and on_end may still run after this and must not depend on the
    // channel object.
    state_->to_server.reset();
}

void RpcChannel::start(RpcHandlers handlers, std::function<void(const std::string&, ChannelEnd)> on_end) {
    // State owns the peer and the peer owns this callback; a shared pointer here would form a
    // cycle that keeps both alive.
    std::weak_ptr<State> weak = state_;
    state_->peer = std::make_shared<rpc::Peer>(
        [weak](const rpc::Message& message, std::int64_t) -> Result<void> {
            auto state = weak.lock();
            if (!state) return bare_error(std::string(kChannelEnded));
            return state->send(message);
        },
        peer_handlers(std::move(handlers)), lsp_wording());
    // The thread's own share of State keeps from_server open while it reads, even after the
    // channel is destroyed.
    std::thread([state = state_, on_end = std::move(on_end)] {
        FrameReader reader(state->from_server.get());
        std::string why;
        // Only a failed read can change this to StreamClosed; bad JSON and an error from the peer
        // leave it at Broken.
        ChannelEnd end = ChannelEnd::Broken;
        for (;;) {
            auto body = reader.next();
            if (!body) {
                why = body.error();
                end = reader.at_end() ? ChannelEnd::StreamClosed : ChannelEnd::Broken;
                break;
            }
            // With exceptions off, bad JSON gives a discarded value; an exception leaving this
            // thread would terminate the process.
            rpc::Message message = rpc::Message::parse(*body, nullptr, /*allow_exceptions=*/false);
            if (message.is_discarded()) {
                why = "a message from the server is not JSON";
                break;
            }
            if (auto taken = state->peer->receive(message); !taken) {
                why = taken.error();
                break;
            }
        }
        // Set before the peer is closed and on_end is called, so code running because of either
        // already sees ended() as true.
        state->ended = true;
        state->peer->close(why);
        {
            // The server's input closes too: a server that outlived its output learns the
            // client is gone.
            std::lock_guard lock(state->write_mu);
            state->to_server.reset();
        }
        if (on_end) on_end(why, end);
    }).detach();
}

bool RpcChannel::ended() const { return state_->ended; }

RpcOutcome RpcChannel::request(const std::string& method, const Json& params, std::chrono::milliseconds limit) {
    auto deadline = rpc::Clock::now() + limit;
    return outcome_of(state_->peer->request(method, rpc::Message(params), deadline));
}

Result<void> RpcChannel::notify(const std::string& method, const Json& params) {
    return state_->peer->notify(method, rpc::Message(params));
}

}  // namespace vek::lsp
