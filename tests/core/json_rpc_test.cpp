// The JSON-RPC peer shared by the MCP and LSP clients, driven by hand: the "other side" is the
// test, reading what the sender wrote and answering through receive, from threads of its own.
#include <gtest/gtest.h>

#include <thread>

#include "core/json_rpc.h"

namespace vek::rpc {
namespace {

using namespace std::chrono_literals;

// Records what the peer sends; each request is answered by `answer` on a thread of its own.
struct Wire {
    std::mutex mu;
    std::vector<Message> sent;
    std::function<void(PeerPtr, Message)> answer;
    PeerPtr peer;

    PeerPtr make(Handlers handlers = {}) {
        Wording wording{"closed: ", [](const Message& e) { return "E" + e["code"].dump() + " " + e["message"].get<std::string>(); }};
        peer = std::make_shared<Peer>(
            [this](const Message& m, std::int64_t id) -> Result<void> {
                {
                    std::lock_guard lock(mu);
                    sent.push_back(m);
                }
                if (id > 0 && answer) std::thread(answer, peer, m).detach();
                return {};
            },
            std::move(handlers), std::move(wording));
        return peer;
    }
};

Message answer_to(const Message& request, const char* key, Message value) {
    Message out;
    out["jsonrpc"] = "2.0";
    out["id"] = request["id"];
    out[key] = std::move(value);
    return out;
}

TEST(JsonRpcPeer, RequestsEndInEachOfTheirOutcomes) {
    Wire wire;
    wire.answer = [](PeerPtr peer, Message request) {
        std::string method = request["method"];
        if (method == "echo") (void)peer->receive(answer_to(request, "result", Message::parse(R"({"z":1,"a":2})")));
        if (method == "refuse") (void)peer->receive(answer_to(request, "error", {{"code", -3}, {"message", "no"}}));
        // "silent" is never answered.
    };
    auto peer = wire.make();
    auto deadline = [] { return Clock::now() + 5s; };

    Reply echo = peer->request("echo", nullptr, deadline());
    ASSERT_EQ(echo.outcome, Outcome::Answered);
    EXPECT_EQ(echo.result.dump(), R"({"z":1,"a":2})") << "the other side's key order is kept";
    EXPECT_FALSE(wire.sent[0].contains("params"));

    Reply refused = peer->request("refuse", {{"x", 1}}, deadline());
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    EXPECT_EQ(refused.error, "E-3 no");

    EXPECT_EQ(peer->request("silent", nullptr, Clock::now() + 50ms).outcome, Outcome::TimedOut);

    auto token = cancel_token_new();
    std::thread([token] {
        std::this_thread::sleep_for(50ms);
        token->cancel();
    }).detach();
    EXPECT_EQ(peer->request("silent", nullptr, deadline(), token).outcome, Outcome::Cancelled);

    // The end of the connection fails a waiting request at once, and every later one.
    std::thread([peer] {
        std::this_thread::sleep_for(50ms);
        peer->close("the stream ended");
    }).detach();
    Reply cut = peer->request("silent", nullptr, deadline());
    EXPECT_EQ(cut.outcome, Outcome::Failed);
    EXPECT_EQ(cut.error, "closed: the stream ended");
    EXPECT_EQ(peer->request("echo", nullptr, deadline()).error, "closed: the stream ended");
    EXPECT_EQ(peer->notify("n", nullptr).error(), "closed: the stream ended");
}

TEST(JsonRpcPeer, MessagesOfTheOtherSideGoToTheHandlers) {
    Wire wire;
    std::vector<std::string> notes;
    Handlers handlers;
    handlers.on_request = [](const std::string& method, const Message& params) {
        if (method == "add") return Answer::success(params["a"].get<int>() + params["b"].get<int>());
        return Answer::failure(kMethodNotFound, "unhandled");
    };
    handlers.on_notification = [&](const std::string& method, const Message&) -> Result<void> {
        if (method == "bad") return bare_error("cannot read bad");
        notes.push_back(method);
        return {};
    };
    auto peer = wire.make(std::move(handlers));

    EXPECT_TRUE(peer->receive(Message::parse(R"({"jsonrpc":"2.0","id":"r1","method":"add","params":{"a":2,"b":3}})")).ok());
    EXPECT_TRUE(peer->receive(Message::parse(R"({"jsonrpc":"2.0","id":7,"method":"other"})")).ok());
    EXPECT_TRUE(peer->receive(Message::parse(R"({"jsonrpc":"2.0","method":"hello"})")).ok());
    EXPECT_TRUE(peer->receive(Message::parse(R"({"jsonrpc":"2.0","id":99,"result":1})")).ok()) << "an answer to nothing";
    EXPECT_EQ(peer->receive(Message::parse(R"({"jsonrpc":"2.0","method":"bad"})")).error(), "cannot read bad");
    EXPECT_FALSE(peer->receive(Message::parse("[1]")).ok());
    EXPECT_FALSE(peer->receive(Message::parse("42")).ok());

    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[0].dump(), R"({"jsonrpc":"2.0","id":"r1","result":5})");
    EXPECT_EQ(wire.sent[1].dump(), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"unhandled"}})");
    EXPECT_EQ(notes, std::vector<std::string>{"hello"});
}

TEST(JsonRpcPeer, ManyCallersShareOneConnection) {
    Wire wire;
    wire.answer = [](PeerPtr peer, Message request) {
        // Answers come back in any order.
        std::this_thread::sleep_for(std::chrono::milliseconds(request["params"]["n"].get<int>() % 7));
        (void)peer->receive(answer_to(request, "result", request["params"]["n"]));
    };
    auto peer = wire.make();
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int n = 0; n < 32; ++n) {
        callers.emplace_back([&, n] {
            Reply r = peer->request("n", {{"n", n}}, Clock::now() + 10s);
            if (r.outcome == Outcome::Answered && r.result == n) ++right;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(right, 32);
}

}  // namespace
}  // namespace vek::rpc
