// The DevTools WebSocket channel: one thread per connection runs the socket's io_context and
// alone reads and writes; callers queue commands under a lock and wait on a promise.
#include "browser/browser_session.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <future>
#include <thread>
#include <unordered_map>

#include "browser/event_capture.h"
#include "core/native_error.h"

namespace vek::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

NativeError unavailable(std::string_view message) {
    return native_error(NativeErrorKind::Unavailable, std::string(message));
}

std::string timeout_text(std::string_view method, std::chrono::milliseconds deadline) {
    // Rounded down to whole seconds: 30000 ms reads as 30s, and 1500 ms as 1s.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    return std::string(method) + " timed out (" + std::to_string(seconds) +
           "s): the page did not answer — it may be busy running a long script, or hung.";
}

std::string command_text(std::uint64_t id, std::string_view method, const Json& params,
                         const std::optional<std::string>& cdp_session_id) {
    // Keeps the keys in the order they are added. For id 7 without a session the text begins
    // {"id":7,"method":...; "sessionId" is left out entirely when none is given, not sent as null.
    OrderedJson message;
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    if (cdp_session_id) message["sessionId"] = *cdp_session_id;
    return json_dump(message);
}

// The error text of an answer carrying "error".
std::string answer_error_text(const Json& error) {
    // An error that is not an object, or whose message is not a string, falls through to the fixed
    // text.
    if (error.is_object()) {
        auto message = error.find("message");
        if (message != error.end() && message->is_string()) return message->get<std::string>();
    }
    return "CDP call failed";
}

// Accepts only integers from 0 up. An id of -1 or "7" gives nothing, and handle_text then goes on
// to treat the message as a possible event.
std::optional<std::uint64_t> answer_id(const Json& message) {
    auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<std::uint64_t>();
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id->get<std::int64_t>());
    return std::nullopt;
}

using ReplyPromise = std::promise<CdpReply>;

// One command waiting to be written. The id is kept beside the finished text so the reply can be
// filed under it without parsing the text again.
struct Outgoing {
    std::string text;
    std::uint64_t id = 0;
    std::shared_ptr<ReplyPromise> reply;  // none: nobody waits for the answer
};

void deliver(const std::shared_ptr<ReplyPromise>& reply, CdpReply value) {
    // Commands queued by send() carry no promise, so there is nobody to tell.
    if (!reply) return;
    try {
        reply->set_value(std::move(value));
    } catch (const std::future_error&) {
        // Answered already; the caller has what it needs.
    }
}

}  // namespace

// Carries one WebSocket connection. Callers' threads touch only the queue and the flags under mu_,
// plus the atomic id counter; the rest belongs to the reader thread, and others reach it by
// posting to ioc_. Posted tasks and socket handlers hold a shared pointer to the channel, so it
// outlives them. Life runs from start() through reads and writes to end_connection(), after which
// no command is accepted.
class CdpChannel : public std::enable_shared_from_this<CdpChannel> {
public:
    CdpChannel() : ws_(ioc_) {}

    websocket::stream<tcp::socket>& ws() { return ws_; }
    asio::io_context& io_context() { return ioc_; }

    // Starts the reader thread; it holds the session until the connection ends.
    void start(SessionPtr session) {
        // A raw pointer, because the session already owns the channel and a shared pointer back
        // would keep both alive forever.
        session_ = session.get();
        // The first read must be pending before run(), which returns at once when it has no work.
        read_next();
        std::thread([self = shared_from_this(), session = std::move(session)]() mutable {
            // Returns when no handler is left, which is after end_connection has closed the
            // socket. The session is then taken out of the slots so that nobody picks up a dead
            // one.
            self->ioc_.run();
            release_browser_session(session.get());
            // Drop the socket and the session reference in the reader's own thread.
            session.reset();
        }).detach();
    }

    // Queues a command; false when the connection has ended.
    bool enqueue(Outgoing item) {
        {
            // The check and the push share the lock under which end_connection sets ended_ and
            // empties the queue. A command is therefore either refused here or found there and
            // answered, not stranded between the two.
            std::lock_guard lock(mu_);
            if (ended_) return false;
            queue_.push_back(std::move(item));
        }
        // Posted so that flush runs on the reader thread, where the socket and the writing state
        // may be touched.
        asio::post(ioc_, [self = shared_from_this()] { self->flush(); });
        return true;
    }

    // The first id is 1; the counter is atomic because several callers may ask at once.
    std::uint64_t next_id() { return ++id_counter_; }

    void stop() {
        {
            std::lock_guard lock(mu_);
            // Only the first stop posts a close, and a stop after the end does nothing. The call
            // returns without waiting for the close to finish.
            if (stop_fired_ || ended_) return;
            stop_fired_ = true;
        }
        asio::post(ioc_, [self = shared_from_this()] { self->begin_close(); });
    }

    // Forgets a call whose caller stopped waiting; a late answer is then dropped.
    void forget(std::uint64_t id) {
        asio::post(ioc_, [self = shared_from_this(), id] { self->pending_.erase(id); });
    }

    bool connected() const {
        std::lock_guard lock(mu_);
        return !ended_;
    }

    // Counts calls written and not yet answered; commands still in the queue are not included. The
    // map belongs to the reader thread, so the size is fetched by a posted task. Do not call this
    // on the reader thread: the task could not run while it waits, and the result would be 0 after
    // 5 s.
    std::size_t pending_count() {
        if (!connected()) return 0;
        // Shared with the task, which may run after this wait has been given up.
        auto count = std::make_shared<std::promise<std::size_t>>();
        auto future = count->get_future();
        asio::post(ioc_, [self = shared_from_this(), count] { count->set_value(self->pending_.size()); });
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
        return future.get();
    }

private:
    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // Any read error, including the peer's close, ends the connection, and no further read
            // is started.
            if (ec) return self->end_connection();
            // Binary messages are skipped; only text is parsed.
            if (self->ws_.got_text()) self->handle_text(beast::buffers_to_string(self->buffer_.data()));
            // Without this the next message would be appended to the bytes of the last one.
            self->buffer_.consume(self->buffer_.size());
            self->read_next();
        });
    }

    void handle_text(const std::string& text) {
        Json message = Json::parse(text, nullptr, false);
        // Text that is not a JSON object is ignored, and the connection stays up.
        if (message.is_discarded() || !message.is_object()) return;
        // A usable id marks an answer and is tested first, so a message that has both an id and a
        // method is not captured as an event.
        if (auto id = answer_id(message)) return handle_answer(*id, message);
        auto method = message.find("method");
        if (method == message.end() || !method->is_string()) return;
        auto params = message.find("params");
        std::optional<std::string> sid;
        auto sid_it = message.find("sessionId");
        if (sid_it != message.end() && sid_it->is_string()) sid = sid_it->get<std::string>();
        // Runs on the reader thread, so slow work in here delays all answers and writes. Missing
        // params are passed as null.
        capture_cdp_event(*session_, method->get<std::string>(), params == message.end() ? Json() : *params, sid);
    }

    void handle_answer(std::uint64_t id, const Json& message) {
        auto entry = pending_.find(id);
        // No entry means that the caller gave up or that the command came from send(); the answer
        // is dropped.
        if (entry == pending_.end()) return;
        auto reply = std::move(entry->second);
        // Erased before delivery, so a second answer with the same id finds nothing.
        pending_.erase(entry);
        auto error = message.find("error");
        // An "error" key wins even when a "result" is present as well.
        if (error != message.end()) return deliver(reply, bare_error(answer_error_text(*error)));
        auto result = message.find("result");
        // An answer without a result still counts as success and gives null.
        deliver(reply, result == message.end() ? Json() : *result);
    }

    void flush() {
        // The socket allows one write at a time. If three commands are queued during a write,
        // their flushes return here, and the completion of each write then starts the next until
        // the queue is empty.
        if (writing_ || closing_ || ended_here_) return;
        Outgoing item;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        writing_ = true;
        // asio::buffer does not copy, so the handler holds this pointer to keep the text alive
        // until the write is done.
        auto shared = std::make_shared<Outgoing>(std::move(item));
        ws_.text(true);
        ws_.async_write(asio::buffer(shared->text), [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) {
                // This command has left the queue and is not yet in pending_, so end_connection
                // would not find it; it must be answered here.
                deliver(shared->reply, bare_error(std::string(kWriteFailed)));
                return self->end_connection();
            }
            if (shared->reply) self->pending_[shared->id] = std::move(shared->reply);
            // A stop that came during the write was put off until now, and it goes ahead of the
            // commands still queued.
            if (self->closing_) return self->begin_close();
            self->flush();
        });
    }

    void begin_close() {
        // Set even when the close must wait, so flush starts no new write. Commands left in the
        // queue are failed by end_connection.
        closing_ = true;
        if (writing_ || ended_here_) return;  // the write's completion closes
        ws_.async_close(websocket::close_reason(), [self = shared_from_this()](beast::error_code) {
            self->end_connection();
        });
    }

    // Runs once: fails what waits, refuses what comes, and lets the io_context run out.
    void end_connection() {
        // A failed read, a failed write and a finished close can each lead here; only the first
        // one acts.
        if (ended_here_) return;
        ended_here_ = true;
        // Filled under the lock but answered after it is released, so no caller is woken while mu_
        // is held.
        std::deque<Outgoing> dropped;
        {
            std::lock_guard lock(mu_);
            ended_ = true;
            dropped.swap(queue_);
        }
        // Written calls are told the connection closed; commands that never left the queue get the
        // other text below.
        for (auto& [id, reply] : pending_) deliver(reply, unavailable(kConnectionClosed));
        pending_.clear();
        for (auto& item : dropped) deliver(item.reply, unavailable(kConnectionLost));
        beast::error_code ignored;
        // Closing the socket makes outstanding operations finish with an error, which lets run()
        // return. Errors are ignored because the peer may have closed already.
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }

    // Must stay declared before ws_, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    BrowserSession* session_ = nullptr;  // alive while the reader thread holds it
    std::atomic<std::uint64_t> id_counter_{0};

    // Guards queue_, ended_ and stop_fired_, which callers and the reader thread share.
    mutable std::mutex mu_;
    std::deque<Outgoing> queue_;
    bool ended_ = false;
    bool stop_fired_ = false;

    // Reader thread only.
    std::unordered_map<std::uint64_t, std::shared_ptr<ReplyPromise>> pending_;
    beast::flat_buffer buffer_;
    bool writing_ = false;
    bool closing_ = false;
    // The reader thread's own mark of the end, read without the lock; ended_ is its counterpart
    // for callers.
    bool ended_here_ = false;
};

BrowserSession::BrowserSession(std::shared_ptr<CdpChannel> channel, SessionSetup setup)
    : port(setup.port),
      headless(setup.headless),
      attached(setup.attached),
      via_connector(setup.via_connector),
      last_network_event(std::chrono::steady_clock::now()),
      frame_requested_at(std::chrono::steady_clock::now()),
      process(std::move(setup.process)),
      channel_(std::move(channel)) {}

BrowserSession::~BrowserSession() = default;

// Blocks the calling thread until the answer, the deadline or the end of the connection. It must
// not run on the reader thread, which has to be free to write the command and deliver the answer.
CdpReply BrowserSession::call(std::string_view method, const Json& params,
                              const std::optional<std::string>& cdp_session_id, std::chrono::milliseconds deadline) {
    auto id = channel_->next_id();
    auto reply = std::make_shared<ReplyPromise>();
    auto answer = reply->get_future();
    if (!channel_->enqueue({command_text(id, method, params, cdp_session_id), id, std::move(reply)})) {
        return unavailable(kConnectionLostRetry);
    }
    if (answer.wait_for(deadline) != std::future_status::ready) {
        // Only the wait is given up: a command already written may still take effect in the
        // browser.
        channel_->forget(id);
        return native_error(NativeErrorKind::Timeout, timeout_text(method, deadline));
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return unavailable(kConnectionLost);
    }
}

void BrowserSession::send(std::string_view method, const Json& params, const std::optional<std::string>& cdp_session_id) {
    auto id = channel_->next_id();
    // The result of enqueue is ignored, so on an ended connection the command is dropped without
    // notice.
    channel_->enqueue({command_text(id, method, params, cdp_session_id), id, nullptr});
}

void BrowserSession::stop() { channel_->stop(); }

bool BrowserSession::connected() const { return channel_->connected(); }

std::size_t BrowserSession::pending_calls() const { return channel_->pending_count(); }

namespace {

struct WsAddress {
    std::string host;
    std::string port;
    std::string target;  // path and query
    std::string authority;
};

Result<WsAddress> parse_ws_address(const std::string& address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return bare_error("not a WebSocket address: " + parsed.error().message());
    // The stream is plain TCP without TLS, so wss is refused.
    if (parsed->scheme() != "ws") return bare_error("not a ws:// address");
    WsAddress out;
    out.host = parsed->encoded_host();
    out.port = parsed->has_port() ? std::string(parsed->port()) : "80";
    // An empty path becomes "/", as an HTTP request needs one. Path /a/b with query x=1 gives
    // "/a/b?x=1".
    out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
    // The port appears only when the address named one; the default 80 is used to connect but not
    // shown here.
    out.authority = out.host + (parsed->has_port() ? ":" + out.port : "");
    return out;
}

std::string handshake_failure(const beast::error_code& ec, const websocket::response_type& response) {
    // Only a declined upgrade has an HTTP status worth showing, such as "HTTP error: 404 Not
    // Found". Other failures use the text of the error code.
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0 &&
        response.result_int() != 101) {
        return "HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason());
    }
    return ec.message();
}

Result<void> open_websocket(websocket::stream<tcp::socket>& ws, asio::io_context& ioc, const WsAddress& where) {
    beast::error_code ec;
    tcp::resolver resolver(ioc);
    auto endpoints = resolver.resolve(where.host, where.port, ec);
    if (ec) return bare_error(ec.message());
    asio::connect(ws.next_layer(), endpoints, ec);
    if (ec) return bare_error(ec.message());
    // Set before the handshake so that the limit holds from the first message on.
    ws.read_message_max(kMaxIncomingMessageBytes);
    ws.write_buffer_bytes(kWriteBufferBytes);
    // Each command goes out as a single frame.
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.erase(http::field::user_agent);
    }));
    websocket::response_type response;
    ws.handshake(response, where.authority, where.target, ec);
    if (ec) return bare_error(handshake_failure(ec, response));
    return {};
}

}  // namespace

Result<SessionPtr> cdp_ws_connect(const std::string& address, SessionSetup setup) {
    auto fail = [&](const std::string& cause) {
        // Ends a browser handed over for this connection before the error is returned. The lambda
        // refers to setup, so it must not be used after setup is moved into the session.
        setup.process.reset();
        return bare_error("failed to connect to the debugging port (" + address + "): " + cause);
    };
    auto where = parse_ws_address(address);
    if (!where) return fail(where.error());
    auto channel = std::make_shared<CdpChannel>();
    // The socket is bound to the channel's io_context; the blocking handshake runs before the
    // context's thread starts.
    auto opened = open_websocket(channel->ws(), channel->io_context(), *where);
    if (!opened) return fail(opened.error());
    auto session = std::make_shared<BrowserSession>(channel, std::move(setup));
    channel->start(session);
    return session;
}

// Takes over fd in every outcome. The HTTP request is read by hand so that its Host and Origin can
// be judged before the upgrade; then come the pairing and, last, the session and its reader
// thread.
Result<SessionPtr> cdp_ws_accept(int fd, const AcceptSteps& steps, SessionSetup setup) {
    auto channel = std::make_shared<CdpChannel>();
    auto& ws = channel->ws();
    beast::error_code ec;
    ws.next_layer().assign(tcp::v4(), fd, ec);
    // The stream did not take the descriptor, so it is closed here; later failures close it by
    // destroying the channel.
    if (ec) {
        ::close(fd);
        return bare_error(ec.message());
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(ws.next_layer(), buffer, request, ec);
    if (ec) return bare_error(ec.message());
    if (!websocket::is_upgrade(request)) return bare_error("not a WebSocket upgrade");
    if (!steps.admit(request[http::field::host], request[http::field::origin])) {
        static constexpr std::string_view kRefusal = "HTTP/1.1 403 Forbidden\r\n\r\nforbidden";
        asio::write(ws.next_layer(), asio::buffer(kRefusal.data(), kRefusal.size()), ec);
        return bare_error("refused");
    }
    ws.read_message_max(kMaxIncomingMessageBytes);
    ws.write_buffer_bytes(kWriteBufferBytes);
    // The request has already been read off the socket, so it is passed in instead of being read
    // again.
    ws.accept(request, ec);
    if (ec) return bare_error(ec.message());
    // Blocking text messages for the pairing step. They are usable only until the reader thread
    // starts, and they refer to the local ws, so the exchange must not be kept after this call.
    TextExchange exchange{
        [&ws](const std::string& text) -> Result<void> {
            beast::error_code wec;
            ws.text(true);
            ws.write(asio::buffer(text), wec);
            if (wec) return bare_error(wec.message());
            return {};
        },
        [&ws]() -> Result<std::string> {
            beast::flat_buffer in;
            beast::error_code rec;
            ws.read(in, rec);
            if (rec) return bare_error(rec.message());
            return beast::buffers_to_string(in.data());
        },
    };
    // A failed pairing leaves before a session exists, so nothing is installed or started.
    if (auto paired = steps.pair(exchange); !paired.ok()) return std::move(paired).take_error();
    auto session = std::make_shared<BrowserSession>(channel, std::move(setup));
    channel->start(session);
    return session;
}

namespace {

// The two sessions the application can hold at once; mu guards both pointers.
struct Slots {
    std::mutex mu;
    SessionPtr current;
    SessionPtr connector;
    SessionPtr& of(SessionSlot slot) { return slot == SessionSlot::Current ? current : connector; }
};

Slots& slots() {
    static Slots* instance = new Slots();  // outlives reader threads at exit
    return *instance;
}

}  // namespace

// Returns a shared copy, so the session stays valid for the caller even if the slot is changed
// meanwhile.
SessionPtr browser_session(SessionSlot slot) {
    std::lock_guard lock(slots().mu);
    return slots().of(slot);
}

Result<SessionPtr> require_browser_session() {
    auto session = browser_session();
    if (!session) return unavailable(kNoBrowser);
    return session;
}

// Hands back the session that was in the slot, or null; it is not stopped here, which is up to the
// caller.
SessionPtr install_browser_session(SessionPtr session, SessionSlot slot) {
    std::lock_guard lock(slots().mu);
    std::swap(slots().of(slot), session);
    return session;
}

SessionPtr take_browser_session(SessionSlot slot) {
    std::lock_guard lock(slots().mu);
    return std::exchange(slots().of(slot), nullptr);
}

void release_browser_session(const BrowserSession* session) {
    // Declared before the lock so that they are destroyed after it is released: dropping the last
    // reference may end a browser, which should not happen while the slots are locked.
    SessionPtr released[2];
    std::lock_guard lock(slots().mu);
    // Compared by identity, so a newer session already installed in the slot is left in place.
    if (slots().current.get() == session) released[0] = std::exchange(slots().current, nullptr);
    if (slots().connector.get() == session) released[1] = std::exchange(slots().connector, nullptr);
}

}  // namespace vek::browser
