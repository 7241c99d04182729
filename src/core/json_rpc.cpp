/*
 * Matches outgoing requests with their answers through pending_, a map from id to slot. A caller
 * in request opens a slot, sends, then sleeps on cv_ until receive settles the slot, close fails
 * it, the deadline passes or the token is cancelled. Incoming requests and notifications go
 * straight to the handlers on the thread that called receive. mu_ guards the slots and the closed
 * state, and is not held while the sender, a handler or the abandon hook runs.
 */
#include "core/json_rpc.h"

namespace vek::rpc {
namespace {

std::optional<std::int64_t> integer_id(const Message& message) {
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
}

bool present(const Message& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && !it->is_null();
}

Message answer_message(const Message& id, const Answer& answer) {
    Message out;
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    if (answer.ok) {
        out["result"] = answer.result;
    } else {
        Message error;
        error["code"] = answer.code;
        error["message"] = answer.message;
        out["error"] = std::move(error);
    }
    return out;
}

}  // namespace

Peer::Peer(Sender sender, Handlers handlers, Wording wording)
    : sender_(std::move(sender)), handlers_(std::move(handlers)), wording_(std::move(wording)) {}

Reply Peer::closed_reply() const { return Reply{Outcome::Failed, nullptr, wording_.closed_prefix + close_reason_}; }

std::int64_t Peer::open_slot() {
    std::lock_guard lock(mu_);
    // Ids start at 1, which leaves 0 free to mean closed here and "not a request" in the sender's
    // second argument.
    if (closed_) return 0;
    std::int64_t id = next_id_++;
    pending_[id] = Slot{};
    return id;
}

Message Peer::request_message(std::int64_t id, const std::string& method, const Message& params) const {
    Message message;
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method;
    if (!params.is_null()) message["params"] = params;
    return message;
}

Reply Peer::request(const std::string& method, const Message& params, Clock::time_point deadline,
                    const CancelTokenPtr& cancel) {
    std::int64_t id = open_slot();
    if (id == 0) {
        std::lock_guard lock(mu_);
        return closed_reply();
    }
    // The callback holds the peer weakly, so a long-lived token does not keep it alive. It takes
    // mu_ before notifying, so the wake cannot fall between the waiter's cancelled() check and its
    // wait.
    if (cancel) {
        std::weak_ptr<Peer> weak = weak_from_this();
        cancel->on_cancel([weak] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mu_);
                self->cv_.notify_all();
            }
        });
    }
    // The slot exists before sending because the answer may arrive on another thread before the
    // sender returns.
    auto sent = sender_(request_message(id, method, params), id);
    std::unique_lock lock(mu_);
    // A reply that already reached the slot, from an answer or from close, is kept over the send
    // error and returned by the loop below.
    if (!sent && !pending_[id].reply) {
        pending_.erase(id);
        return closed_ ? closed_reply() : Reply{Outcome::Failed, nullptr, sent.error()};
    }
    for (;;) {
        auto& slot = pending_[id];
        // Checked first, so a reply that has arrived wins over a cancel or a passed deadline seen
        // on the same wake.
        if (slot.reply) {
            Reply reply = std::move(*slot.reply);
            pending_.erase(id);
            return reply;
        }
        bool cancelled = cancel && cancel->cancelled();
        if (cancelled || Clock::now() >= deadline) {
            // With the slot gone, settle ignores a late answer. The lock is dropped because
            // abandon takes mu_ itself and the mutex is not recursive.
            pending_.erase(id);
            lock.unlock();
            abandon(id);
            return Reply{cancelled ? Outcome::Cancelled : Outcome::TimedOut, nullptr, {}};
        }
        cv_.wait_until(lock, deadline);
    }
}

void Peer::settle(std::int64_t id, Reply reply) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.reply) return;  // given up by its caller
    it->second.reply = std::move(reply);
    cv_.notify_all();
}

void Peer::abandon(std::int64_t id) {
    std::function<void(std::int64_t)> hook;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        hook = abandon_;
    }
    if (hook) hook(id);
}

void Peer::set_abandon_hook(std::function<void(std::int64_t)> hook) {
    std::lock_guard lock(mu_);
    abandon_ = std::move(hook);
}

Result<void> Peer::notify(const std::string& method, const Message& params) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return bare_error(wording_.closed_prefix + close_reason_);
    }
    Message message;
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    if (!params.is_null()) message["params"] = params;
    return sender_(message, 0);
}

void Peer::answer_request(const Message& id, const std::string& method, const Message& params) {
    Answer answer = handlers_.on_request ? handlers_.on_request(method, params)
                                         : Answer::failure(kMethodNotFound, "Method not found");
    (void)sender_(answer_message(id, answer), 0);
}

Result<void> Peer::receive(const Message& message) {
    if (!message.is_object()) return bare_error("a message from the other side is not a JSON object");
    auto method = message.find("method");
    if (method != message.end()) {
        if (!method->is_string()) return bare_error("a message from the other side has a method that is not a string");
        Message params = message.contains("params") ? message["params"] : Message(nullptr);
        // A null id counts as absent, so such a message is handled as a notification and gets no
        // answer.
        if (present(message, "id")) {
            answer_request(message["id"], method->get<std::string>(), params);
            return {};
        }
        if (handlers_.on_notification) return handlers_.on_notification(method->get<std::string>(), params);
        return {};
    }
    auto id = integer_id(message);
    if (!id) return {};  // an answer to nothing this side sent
    // A null error is ignored, so a result beside it still counts as an answer. A null result also
    // counts, because contains only looks for the key.
    if (present(message, "error")) {
        const Message& error = message["error"];
        settle(*id, Reply{Outcome::Failed, nullptr, wording_.error_text ? wording_.error_text(error) : json_dump(error)});
    } else if (message.contains("result")) {
        settle(*id, Reply{Outcome::Answered, message["result"], {}});
    } else {
        settle(*id, Reply{Outcome::Failed, nullptr, "unexpected response: neither result nor error"});
    }
    return {};
}

void Peer::close(const std::string& reason) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    close_reason_ = reason;
    Reply reply = closed_reply();
    // Replies that arrived before the close are kept for callers that have not woken yet.
    // open_slot refuses new ids from here on, so no later request can wait on a closed peer.
    for (auto& [id, slot] : pending_) {
        if (!slot.reply) slot.reply = reply;
    }
    cv_.notify_all();
}

bool Peer::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

std::string Peer::close_reason() const {
    std::lock_guard lock(mu_);
    return close_reason_;
}

}  // namespace vek::rpc
