// The streamable-HTTP session: every message is one POST through the application's HTTP
// client; an answer comes back as one JSON body or as server-sent events, read until the
// request's response arrived. Bodies and events are bounded; the session id the server
// hands out at the handshake goes with every later request.
#include <atomic>
#include <future>
#include <thread>

#include "core/text.h"
#include "mcp/mcp_session.h"
#include "net/fetch_client.h"

namespace vek::mcp {
namespace {

constexpr std::size_t kErrorBodyShown = 300;
constexpr auto kCloseRequestLimit = std::chrono::seconds(5);

std::string lower(std::string_view text) { return to_lower_ascii(text); }

// The comparison is exact, with no case folding here, and the first entry of that name wins.
std::optional<std::string> header_value(const net::ResponseHead& head, std::string_view lower_name) {
    for (const auto& [name, value] : head.headers) {
        if (name == lower_name) return value;
    }
    return std::nullopt;
}

// State shared by the session object, the peer's callbacks and the threads that run the exchanges.
// Each thread holds its own reference, so this outlives the session object while an exchange is
// still running. The client, url, headers and rpc are set before the first message and not changed
// afterwards, so they are read without the lock.
struct HttpShared {
    std::shared_ptr<const net::FetchClient> client;  // one for the whole session
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    rpc::PeerPtr rpc;
    // Held while session_id or protocol_version is written and whenever exchanges is touched.
    std::mutex mu;
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
    // Holds requests only: a message sent with id 0 expects no answer and gets no entry.
    std::map<std::int64_t, std::shared_ptr<net::CancelSender>> exchanges;  // by request id
    // Once set, send_message refuses new messages and the destructor sends no DELETE.
    std::atomic<bool> ended{false};
};

// Reads the next body chunk, waiting for it.
net::ReadOutcome read_chunk(net::StreamingResponse& response, const net::CancelReceiver& cancel, std::string& out) {
    // Turns the callback into a blocking call. The callback may capture the promise by reference
    // because get() keeps this frame alive until the value is set. It has to run exactly once, on
    // cancel too: without a call this waits forever, and a second set_value throws. On Failed,
    // `out` carries the error text instead of body bytes, and exchange returns it as the failure.
    std::promise<std::pair<net::ReadOutcome, std::string>> promise;
    auto future = promise.get_future();
    response.next_chunk(cancel, [&promise](net::ReadOutcome outcome, std::string data) {
        promise.set_value({outcome, std::move(data)});
    });
    auto [outcome, data] = future.get();
    out = std::move(data);
    return outcome;
}

net::RelayRequest build_request(HttpShared& shared, std::string method, std::string body) {
    net::RelayRequest request;
    request.method = std::move(method);
    request.url = shared.url;
    request.body = std::move(body);
    for (const auto& header : shared.headers) request.headers.push_back(header);
    request.headers.emplace_back("content-type", "application/json");
    request.headers.emplace_back("accept", "application/json, text/event-stream");
    // Locks the mutex itself, so a caller must not already hold it. Until the handshake has
    // supplied the two values, their headers are left out.
    std::lock_guard lock(shared.mu);
    if (shared.session_id) request.headers.emplace_back("mcp-session-id", *shared.session_id);
    if (shared.protocol_version) request.headers.emplace_back("mcp-protocol-version", *shared.protocol_version);
    return request;
}

// Hands every JSON-RPC message of one payload to the core; true when it held the answer
// to `request_id`.
bool dispatch_payload(const std::shared_ptr<HttpShared>& shared, std::string_view payload, std::int64_t request_id);

// Parsing state kept between chunks, since a chunk may end anywhere. line_buffer holds the text
// after the last line feed, and data the joined data lines of the event being read. One reader
// serves one response.
struct SseReader {
    std::string line_buffer;
    std::string data;
    bool answered = false;
    std::string failure;
};

// Cuts the stream into lines and dispatches an event at each blank line. For example, the chunk
// `data: {"a":` has no line feed and stays in line_buffer; when `1}` and two line feeds follow,
// the first completes the data line, giving `{"a":1}`, and the second is the blank line that
// dispatches it. Lines other than data lines, such as event names, ids and comments, are skipped.
void sse_feed(const std::shared_ptr<HttpShared>& shared, SseReader& sse, std::string_view chunk, std::int64_t request_id) {
    sse.line_buffer.append(chunk);
    std::size_t start = 0;
    for (;;) {
        auto lf = sse.line_buffer.find('\n', start);
        if (lf == std::string::npos) break;
        std::string_view line(sse.line_buffer.data() + start, lf - start);
        // With CRLF line ends a blank line arrives as a lone carriage return; unless it is
        // removed, the event would not be seen to end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = lf + 1;
        if (line.empty()) {
            if (!sse.data.empty() && dispatch_payload(shared, sse.data, request_id)) sse.answered = true;
            sse.data.clear();
        } else if (line.starts_with("data:")) {
            // Only one space after the colon belongs to the syntax; further ones are data. Several
            // data lines of one event are joined by line feeds, so `data: a` and `data: b` give
            // "a", a line feed and "b".
            std::string_view value = line.substr(5);
            if (value.starts_with(' ')) value.remove_prefix(1);
            if (!sse.data.empty()) sse.data += '\n';
            sse.data.append(value);
        }
        // Events before the answer have been dispatched by now. What follows it stays unread,
        // because exchange stops at the answer too.
        if (sse.answered) return;
    }
    // Consumed lines are removed after the loop, because `line` is a view into this buffer and
    // `start` an offset in it.
    sse.line_buffer.erase(0, start);
    // Counts the unfinished line plus the data gathered for the current event. Dispatching clears
    // the data, so the bound applies to one event and a long stream of small ones may pass it in
    // total.
    if (sse.line_buffer.size() + sse.data.size() > kMaxMessageBytes) {
        sse.failure = "the server sent an event larger than " + std::to_string(kMaxMessageBytes) + " bytes";
    }
}

// One POST of a message and the reading of its answer. Returns a failure text, or "" when the
// exchange ended normally. `lost` is set when the session itself is gone.
std::string exchange(const std::shared_ptr<HttpShared>& shared, const rpc::Message& message, std::int64_t request_id,
                     const net::CancelReceiver& cancel, bool& lost) {
    auto sent = shared->client->send(build_request(*shared, "POST", json_dump(message)));
    if (!sent) {
        lost = true;
        return sent.error();
    }
    auto& response = **sent;
    net::ResponseHead head;
    std::string error;
    auto got = response.wait_head(cancel, head, error);
    // A cancel comes from the abandon hook or the session's destructor. The request is already
    // given up or failed there, so no failure is reported a second time.
    if (got == net::HeadOutcome::Cancelled) return "";
    if (got == net::HeadOutcome::Failed) {
        lost = true;
        return error;
    }
    // Read before the status is judged, so a reply without a body can hand out the id as well. The
    // first id is kept and later ones are ignored.
    if (auto id = header_value(head, "mcp-session-id")) {
        std::lock_guard lock(shared->mu);
        if (!shared->session_id) shared->session_id = *id;
    }
    if (head.status == 202 || head.status == 204) return "";
    std::string content_type = lower(header_value(head, "content-type").value_or(""));
    // A prefix test, because parameters such as "; charset=utf-8" may follow the type.
    bool is_sse = content_type.starts_with("text/event-stream");
    std::string body;
    SseReader sse;
    for (;;) {
        std::string chunk;
        auto outcome = read_chunk(response, cancel, chunk);
        if (outcome == net::ReadOutcome::Cancelled) return "";
        if (outcome == net::ReadOutcome::Failed) {
            lost = true;
            return chunk;
        }
        if (outcome == net::ReadOutcome::End) break;
        // An event stream under an error status is not parsed: its bytes are collected like any
        // other body, so that they can be quoted in the failure text.
        if (head.status >= 200 && head.status < 300 && is_sse) {
            sse_feed(shared, sse, chunk, request_id);
            if (sse.answered) return "";
            if (!sse.failure.empty()) return sse.failure;
            continue;
        }
        body.append(chunk);
        if (body.size() > kMaxMessageBytes) return "the server sent a body larger than " + std::to_string(kMaxMessageBytes) + " bytes";
    }
    // With a session id in use, 404 means the server no longer knows the session, so the whole
    // connection ends. Without one it is an ordinary HTTP error and fails just this request.
    if (head.status == 404 && shared->session_id) {
        lost = true;
        return "the remote closed the session";
    }
    if (head.status < 200 || head.status >= 300) {
        // The cut at 300 bytes may fall inside a multi-byte character, hence the lossy conversion
        // after it.
        return "HTTP status " + std::to_string(head.status) + ": " + utf8_lossy(body.substr(0, kErrorBodyShown));
    }
    if (is_sse) {
        // The stream may end without the blank line that closes its last event; the data gathered
        // so far is dispatched all the same.
        if (!sse.data.empty() && dispatch_payload(shared, sse.data, request_id)) return "";
        return request_id > 0 ? "the server ended its event stream without an answer" : "";
    }
    // Nobody waits for an answer to a message sent with id 0, so its body is ignored.
    if (request_id == 0) return "";
    if (!dispatch_payload(shared, body, request_id)) return "the server answered with no response to the request";
    return "";
}

// A payload is one message or an array of them, and each goes to the peer, whether or not it is
// the answer. Text that is not JSON is dropped and counts as no answer.
bool dispatch_payload(const std::shared_ptr<HttpShared>& shared, std::string_view payload, std::int64_t request_id) {
    rpc::Message message = rpc::Message::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return false;
    bool answered = false;
    auto one = [&](const rpc::Message& item) {
        // An id together with a method is the server's own request, whose numbering is separate
        // from ours, so an equal id there is no answer. The contains test must come first, as
        // reading a missing key of a const object is undefined.
        if (item.is_object() && item.contains("id") && !item.contains("method") && item["id"] == rpc::Message(request_id)) {
            answered = true;
        }
        (void)shared->rpc->receive(item);
    };
    if (message.is_array()) {
        for (const auto& item : message) one(item);
    } else {
        one(message);
    }
    return answered;
}

// Sends a message from a thread of its own, so the waiting request keeps its deadline and
// cancel; a failure fails that request, and a lost connection ends the session.
Result<void> send_message(const std::shared_ptr<HttpShared>& shared, const rpc::Message& message, std::int64_t request_id) {
    if (shared->ended) return bare_error("connection closed: the message could not be sent");
    auto sender = std::make_shared<net::CancelSender>();
    // Registered before the thread starts; otherwise a cancel arriving early would find no entry,
    // and the thread's erase could run before the insert.
    if (request_id > 0) {
        std::lock_guard lock(shared->mu);
        shared->exchanges[request_id] = sender;
    }
    // The thread is detached and nobody joins it, so it captures everything by value and keeps the
    // shared state alive itself.
    std::thread([shared, message, request_id, sender] {
        bool lost = false;
        std::string failure = exchange(shared, message, request_id, net::CancelReceiver(sender->state()), lost);
        {
            std::lock_guard lock(shared->mu);
            // Done before the outcome is reported, so a finished exchange can no longer be found
            // by the abandon hook. Erasing id 0 does nothing.
            shared->exchanges.erase(request_id);
        }
        if (lost) {
            // Set before close wakes the waiting callers, so one that sends again at once is
            // refused instead of starting an exchange on a lost session.
            shared->ended = true;
            shared->rpc->close(failure.empty() ? "the remote closed the session" : failure);
            return;
        }
        // The failure is dressed as a JSON-RPC error with the request's own id and goes in through
        // receive, so the waiting request ends the same way as with an error from the server. With
        // id 0 there is no one to tell and the failure is dropped.
        if (!failure.empty() && request_id > 0) {
            rpc::Message error;
            error["jsonrpc"] = "2.0";
            error["id"] = request_id;
            error["error"] = {{"code", -32000}, {"message", failure}};
            (void)shared->rpc->receive(error);
        }
    }).detach();
    return {};
}

class HttpSession : public McpSession {
public:
    explicit HttpSession(std::shared_ptr<HttpShared> shared) : shared_(std::move(shared)) { rpc_ = shared_->rpc; }

    ~HttpSession() override {
        // Closing comes first, so that waiting requests fail with this reason before their
        // exchanges are cancelled.
        rpc_->close("the session was closed");
        std::map<std::int64_t, std::shared_ptr<net::CancelSender>> exchanges;
        std::optional<std::string> session_id;
        {
            std::lock_guard lock(shared_->mu);
            // The map is emptied under the lock but the senders are cancelled after it is
            // released, since the exchange threads need the same mutex to finish.
            exchanges.swap(shared_->exchanges);
            session_id = shared_->session_id;
        }
        for (auto& [id, sender] : exchanges) sender->cancel();
        // The atomic swap marks the session as ended and tells whether it already was; a lost
        // session gets no DELETE.
        if (session_id && !shared_->ended.exchange(true)) end_remote_session();
    }

    bool closed() const override { return rpc_->closed(); }

    void set_protocol_version(std::string version) override {
        std::lock_guard lock(shared_->mu);
        shared_->protocol_version = std::move(version);
    }

private:
    // Tells the server the session ended (DELETE), from a thread of its own and time-bounded.
    void end_remote_session() {
        // The thread outlives this object, which is being destroyed, so it captures a copy of the
        // pointer and not `this`.
        auto shared = shared_;
        std::thread([shared] {
            auto sent = shared->client->send(build_request(*shared, "DELETE", ""));
            if (!sent) return;
            auto sender = std::make_shared<net::CancelSender>();
            // A timer thread cancels the wait for the response head after five seconds, counted
            // from when send returned. It shares ownership of the sender, which therefore still
            // exists if the head came earlier and the cancel has nothing left to stop.
            std::thread([sender] {
                std::this_thread::sleep_for(kCloseRequestLimit);
                sender->cancel();
            }).detach();
            net::ResponseHead head;
            std::string error;
            (void)(*sent)->wait_head(net::CancelReceiver(sender->state()), head, error);
        }).detach();
    }

    std::shared_ptr<HttpShared> shared_;
};

}  // namespace

Result<McpSessionPtr> start_http_session(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
    auto client = net::build_fetch_client(std::nullopt);
    if (!client) return bare_error("failed to create the HTTP client: " + client.error());
    auto shared = std::make_shared<HttpShared>();
    shared->client = std::move(*client);
    shared->url = url;
    shared->headers = headers;
    // The shared state owns the peer and the peer owns these callbacks. A strong pointer in them
    // would close a cycle, and neither would ever be freed.
    std::weak_ptr<HttpShared> weak = shared;
    shared->rpc = make_mcp_peer([weak](const rpc::Message& message, std::int64_t request_id) -> Result<void> {
        auto self = weak.lock();
        if (!self) return bare_error("connection closed: the message could not be sent");
        return send_message(self, message, request_id);
    });
    // A request given up (time limit, cancel) is cancelled at the server and stops reading
    // its answer at once.
    shared->rpc->set_abandon_hook([weak](std::int64_t request_id) {
        auto self = weak.lock();
        if (!self) return;
        (void)self->rpc->notify("notifications/cancelled", rpc::Message{{"requestId", request_id}, {"reason", "the client gave the request up"}});
        std::shared_ptr<net::CancelSender> sender;
        {
            std::lock_guard lock(self->mu);
            auto it = self->exchanges.find(request_id);
            // No entry means that the exchange has already finished, so there is no reading left
            // to stop.
            if (it == self->exchanges.end()) return;
            sender = it->second;
        }
        // Called with the lock released; the sender was copied out so that it stays valid even if
        // the exchange thread erases its entry meanwhile.
        sender->cancel();
    });
    return McpSessionPtr(std::make_shared<HttpSession>(shared));
}

}  // namespace vek::mcp
