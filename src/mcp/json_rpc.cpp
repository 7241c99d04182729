/*
 * Pairs responses with waiting requests. A request stores an empty slot under a fresh id, sends
 * its message and sleeps on a condition variable shared by all requests; receive and close fill
 * slots and wake every waiter, and each rechecks its own. The waiter removes the slot itself, so a
 * late or repeated response finds it filled or gone and is dropped. The mutex is released before
 * the sender, a reply or the abandon hook runs, because these may lead back into methods that lock
 * it.
 */
#include "mcp/json_rpc.h"

namespace vek::mcp {
namespace {

constexpr int kMethodNotFound = -32601;

// Our own ids are integers, so a response whose id is a string, null or a fraction cannot belong
// to a request and yields nothing.
std::optional<std::int64_t> response_id(const Json& message) {
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    return id->get<std::int64_t>();
}

Json error_reply(const Json& id, int code, const std::string& text) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}};
}

}  // namespace

// An error with code -32601 and message "x" gives "Mcp error: -32601: x". Anything that is not an
// object gives "unknown" as the code and an empty message.
std::string rpc_error_text(const Json& error) {
    std::string code = "unknown";
    std::string text;
    if (error.is_object()) {
        auto c = error.find("code");
        if (c != error.end() && c->is_number()) code = c->dump();
        auto m = error.find("message");
        if (m != error.end() && m->is_string()) text = m->get<std::string>();
    }
    return "Mcp error: " + code + ": " + text;
}

RpcReply RpcCore::request(const std::string& method, const Json& params, Clock::time_point deadline,
                          const CancelTokenPtr& cancel) {
    std::int64_t id = 0;
    {
        // The closed test and the insert share one lock, so no slot can slip in after close has
        // failed the others. The slot must exist before the send, as the answer may arrive while
        // the sender is still running.
        std::lock_guard lock(mu_);
        if (closed_) return RpcReply{RpcOutcome::Failed, {}, "connection closed: " + close_reason_};
        id = next_id_++;
        pending_[id] = Slot{};
    }
    if (cancel) {
        // The token may outlive this core, hence the weak pointer. Taking the mutex before
        // notifying keeps the wake-up from falling between a waiter's cancel test and its sleep.
        std::weak_ptr<RpcCore> weak = weak_from_this();
        cancel->on_cancel([weak] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mu_);
                self->cv_.notify_all();
            }
        });
    }
    Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    bool sent = sender_(message, id);
    std::unique_lock lock(mu_);
    // If close ran during the send, the slot is already filled and the loop below returns that
    // reply with its reason.
    if (!sent && !pending_[id].reply) {
        pending_.erase(id);
        return RpcReply{RpcOutcome::Failed, {}, "connection closed: " + (closed_ ? close_reason_ : "the message could not be sent")};
    }
    for (;;) {
        auto& slot = pending_[id];
        // Tested before cancel and deadline, so an answer that has arrived is returned even when
        // the time is up.
        if (slot.reply) {
            RpcReply reply = std::move(*slot.reply);
            pending_.erase(id);
            return reply;
        }
        if (cancel && cancel->cancelled()) {
            pending_.erase(id);
            // abandon locks the mutex again through closed(), so it must be free here.
            lock.unlock();
            abandon(id, "cancelled by the client");
            return RpcReply{RpcOutcome::Cancelled, {}, {}};
        }
        if (Clock::now() >= deadline) {
            pending_.erase(id);
            lock.unlock();
            abandon(id, "the client's time limit passed");
            return RpcReply{RpcOutcome::TimedOut, {}, {}};
        }
        // A wake-up may be meant for another request or be spurious; the loop decides again from
        // the slot, the token and the clock.
        cv_.wait_until(lock, deadline);
    }
}

void RpcCore::abandon(std::int64_t id, const char* reason) {
    if (closed()) return;
    notify("notifications/cancelled", Json{{"requestId", id}, {"reason", reason}});
    if (abandon_) abandon_(id);
}

bool RpcCore::notify(const std::string& method, const Json& params) {
    Json message{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    // Id 0 tells the transport that no answer is expected; request ids start at 1.
    return sender_(message, 0);
}

void RpcCore::receive(const Json& message, const std::function<void(const Json&)>& reply) {
    if (!message.is_object()) return;
    auto method = message.find("method");
    if (method != message.end()) {
        auto id = message.find("id");
        if (id == message.end() || id->is_null()) return;  // a notification: nothing to answer
        // The client offers no capabilities, so it answers pings and refuses everything else.
        if (method->is_string() && method->get<std::string>() == "ping") {
            reply(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", Json::object()}});
        } else {
            reply(error_reply(*id, kMethodNotFound, "Method not found"));
        }
        return;
    }
    auto id = response_id(message);
    if (!id) return;
    std::lock_guard lock(mu_);
    auto it = pending_.find(*id);
    if (it == pending_.end() || it->second.reply) return;
    auto error = message.find("error");
    auto result = message.find("result");
    // An error wins when a response carries both members.
    if (error != message.end()) {
        it->second.reply = RpcReply{RpcOutcome::Failed, {}, rpc_error_text(*error)};
    } else if (result != message.end()) {
        it->second.reply = RpcReply{RpcOutcome::Answered, *result, {}};
    } else {
        it->second.reply = RpcReply{RpcOutcome::Failed, {}, "unexpected response: neither result nor error"};
    }
    cv_.notify_all();
}

void RpcCore::close(const std::string& reason) {
    std::lock_guard lock(mu_);
    // The first reason stays; replies already stored but not yet collected are kept below.
    if (closed_) return;
    closed_ = true;
    close_reason_ = reason;
    for (auto& [id, slot] : pending_) {
        if (!slot.reply) slot.reply = RpcReply{RpcOutcome::Failed, {}, "connection closed: " + reason};
    }
    cv_.notify_all();
}

bool RpcCore::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

std::string RpcCore::close_reason() const {
    std::lock_guard lock(mu_);
    return close_reason_;
}

}  // namespace vek::mcp
