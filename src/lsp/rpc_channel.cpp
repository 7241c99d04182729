#include "lsp/rpc_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "core/text.h"

namespace vek::lsp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kChannelEnded = "the connection to the language server has ended";

// Parses the value of the Content-Length header of one header block.
Result<std::size_t> content_length(std::string_view headers) {
    std::optional<std::size_t> length;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        auto eol = headers.find("\r\n", pos);
        std::string_view line = headers.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? headers.size() : eol + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return bare_error("malformed header line in a message from the server");
        if (to_lower_ascii(trim(line.substr(0, colon))) != "content-length") continue;
        std::string value = trim(line.substr(colon + 1));
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty())
            return bare_error("invalid Content-Length header: " + utf8_lossy(value));
        length = n;
    }
    if (!length) return bare_error("a message from the server has no Content-Length header");
    if (*length > kMaxMessageBytes)
        return bare_error("a message from the server is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
    return *length;
}

Result<void> write_with_limit(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return bare_error(last_os_error());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return bare_error("the language server did not read its input in time");
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return bare_error(last_os_error());
    }
    return {};
}

}  // namespace

std::string frame_message(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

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

Result<std::string> FrameReader::next() {
    std::size_t header_end;
    while ((header_end = buf_.find(kHeaderEnd)) == std::string::npos) {
        if (buf_.size() > kMaxHeaderBytes) return bare_error("the header of a message from the server is too long");
        if (eof_) return bare_error("the language server closed its output");
        if (auto r = fill(); !r) return std::move(r).take_error();
    }
    if (header_end > kMaxHeaderBytes) return bare_error("the header of a message from the server is too long");
    auto length = content_length(std::string_view(buf_).substr(0, header_end));
    if (!length) return std::move(length).take_error();
    std::size_t start = header_end + kHeaderEnd.size();
    while (buf_.size() - start < *length) {
        if (eof_) return bare_error("the language server closed its output");
        if (auto r = fill(); !r) return std::move(r).take_error();
    }
    std::string body = buf_.substr(start, *length);
    buf_.erase(0, start + *length);
    return body;
}

struct RpcChannel::State {
    UniqueFd to_server;
    UniqueFd from_server;
    std::mutex write_mu;

    std::mutex mu;
    std::condition_variable answered;
    std::int64_t next_id = 1;
    struct Pending {
        bool done = false;
        RpcOutcome outcome;
    };
    std::map<std::int64_t, std::shared_ptr<Pending>> pending;
    std::optional<std::string> ended;  // why the channel ended

    Result<void> send(const Json& message) {
        std::string framed = frame_message(message.dump(-1, ' ', false, Json::error_handler_t::replace));
        std::lock_guard lock(write_mu);
        if (!to_server.valid()) return bare_error(std::string(kChannelEnded));
        return write_with_limit(to_server.get(), framed, std::chrono::steady_clock::now() + kWriteLimit);
    }

    void end(const std::string& why) {
        std::lock_guard lock(mu);
        if (!ended) ended = why;
        for (auto& [id, p] : pending) {
            p->done = true;
            p->outcome.kind = RpcOutcome::Kind::Failed;
            p->outcome.error = std::string(kChannelEnded) + ": " + why;
        }
        pending.clear();
        answered.notify_all();
    }

    void deliver_answer(const Json& message) {
        const Json& id = message["id"];
        if (!id.is_number_integer()) return;
        std::lock_guard lock(mu);
        auto it = pending.find(id.get<std::int64_t>());
        if (it == pending.end()) return;  // abandoned after its time limit
        auto& p = *it->second;
        p.done = true;
        if (message.contains("error") && !message["error"].is_null()) {
            const Json& e = message["error"];
            int code = e.contains("code") && e["code"].is_number_integer() ? e["code"].get<int>() : 0;
            std::string text = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
            p.outcome.kind = RpcOutcome::Kind::Failed;
            p.outcome.error = text + " (error code " + std::to_string(code) + ")";
        } else {
            p.outcome.kind = RpcOutcome::Kind::Answer;
            p.outcome.result = message.contains("result") ? message["result"] : Json(nullptr);
        }
        pending.erase(it);
        answered.notify_all();
    }

    // One message; an error ends the loop.
    Result<void> dispatch(const std::string& body, const RpcHandlers& handlers) {
        Json message = Json::parse(body, nullptr, false);
        if (message.is_discarded() || !message.is_object()) return bare_error("a message from the server is not a JSON object");
        bool has_method = message.contains("method") && message["method"].is_string();
        if (!has_method) {
            deliver_answer(message);
            return {};
        }
        std::string method = message["method"].get<std::string>();
        Json params = message.contains("params") ? message["params"] : Json(nullptr);
        if (message.contains("id") && !message["id"].is_null()) {
            RpcReply reply = handlers.on_request ? handlers.on_request(method, params)
                                                 : RpcReply{false, nullptr, -32601, "unhandled"};
            Json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
            if (reply.ok) answer["result"] = reply.result;
            else answer["error"] = {{"code", reply.code}, {"message", reply.message}};
            return send(answer);
        }
        if (handlers.on_notification) return handlers.on_notification(method, params);
        return {};
    }
};

RpcChannel::RpcChannel(UniqueFd to_server, UniqueFd from_server) : state_(std::make_shared<State>()) {
    int flags = ::fcntl(to_server.get(), F_GETFL);
    if (flags >= 0) ::fcntl(to_server.get(), F_SETFL, flags | O_NONBLOCK);
    state_->to_server = std::move(to_server);
    state_->from_server = std::move(from_server);
}

RpcChannel::~RpcChannel() {
    // Closing the server's input tells it the client is gone; the main loop ends with its output.
    std::lock_guard lock(state_->write_mu);
    state_->to_server.reset();
}

void RpcChannel::start(RpcHandlers handlers, std::function<void(const std::string&)> on_end) {
    std::thread([state = state_, handlers = std::move(handlers), on_end = std::move(on_end)] {
        FrameReader reader(state->from_server.get());
        std::string why;
        for (;;) {
            auto body = reader.next();
            if (!body) {
                why = body.error();
                break;
            }
            if (auto r = state->dispatch(*body, handlers); !r) {
                why = r.error();
                break;
            }
        }
        state->end(why);
        if (on_end) on_end(why);
    }).detach();
}

RpcOutcome RpcChannel::request(const std::string& method, const Json& params, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pending = std::make_shared<State::Pending>();
    std::int64_t id;
    {
        std::lock_guard lock(state_->mu);
        if (state_->ended) return {RpcOutcome::Kind::Failed, nullptr, std::string(kChannelEnded) + ": " + *state_->ended};
        id = state_->next_id++;
        state_->pending[id] = pending;
    }
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    if (auto sent = state_->send(message); !sent) {
        std::lock_guard lock(state_->mu);
        state_->pending.erase(id);
        return {RpcOutcome::Kind::Failed, nullptr, sent.error()};
    }
    std::unique_lock lock(state_->mu);
    if (!state_->answered.wait_until(lock, deadline, [&] { return pending->done; })) {
        state_->pending.erase(id);
        return {RpcOutcome::Kind::TimedOut, nullptr, ""};
    }
    return pending->outcome;
}

Result<void> RpcChannel::notify(const std::string& method, const Json& params) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->ended) return bare_error(std::string(kChannelEnded) + ": " + *state_->ended);
    }
    Json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return state_->send(message);
}

}  // namespace vek::lsp
