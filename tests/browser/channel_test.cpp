// The DevTools channel against a real headless Chromium: calls, answers, errors, limits, the
// end of a connection and the slots.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser/browser_session.h"
#include "browser/chromium_fixture.h"
#include "fixtures/http_fixture.h"

namespace vek::browser {
namespace {

using namespace std::chrono_literals;

// The tests share one browser, but each opens its own connection, so a test can stop its session
// without disturbing the next one.
class ChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chromium_ = new test::Chromium(); }
    static void TearDownTestSuite() {
        delete chromium_;
        chromium_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(chromium_->started()) << chromium_->why(); }

    // Assertions that end a function work only in functions returning void, so a failed connection
    // is recorded here and null is returned. Callers must check the pointer before they use it.
    SessionPtr connect() {
        auto session = cdp_ws_connect(chromium_->ws_url(), {.port = chromium_->port()});
        EXPECT_TRUE(session.ok()) << session.error();
        return session.ok() ? *session : nullptr;
    }

    // Opens a blank tab and answers its flattened CDP session id.
    std::string open_tab(BrowserSession& session) {
        auto created = session.call("Target.createTarget", Json{{"url", "about:blank"}});
        EXPECT_TRUE(created.ok()) << created.error();
        // With flatten set, messages for the tab travel over the same connection and are marked
        // with the session id. That id is what evaluate passes to call as sid.
        auto attached = session.call("Target.attachToTarget", Json{{"targetId", (*created)["targetId"]}, {"flatten", true}});
        EXPECT_TRUE(attached.ok()) << attached.error();
        return (*attached)["sessionId"].get<std::string>();
    }

    // A failed call comes back as a Json string with the error text, so a comparison in the test
    // fails and prints the reason. An expression without a value, such as undefined, gives null.
    static Json evaluate(BrowserSession& session, const std::string& sid, const std::string& expression,
                         std::chrono::milliseconds deadline = kCdpCallDeadline) {
        auto answer = session.call("Runtime.evaluate",
                                   Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                                   sid, deadline);
        if (!answer.ok()) return Json(answer.error());
        return answer->at("result").value("value", Json());
    }

    static test::Chromium* chromium_;
};

test::Chromium* ChannelTest::chromium_ = nullptr;

TEST_F(ChannelTest, CallsAreAnsweredWithTheirResultsOrTheBrowsersErrorText) {
    auto session = connect();
    ASSERT_TRUE(session);
    auto targets = session->call("Target.getTargets", Json::object());
    ASSERT_TRUE(targets.ok()) << targets.error();
    EXPECT_TRUE((*targets)["targetInfos"].is_array());

    auto unknown = session->call("No.suchMethod", Json::object());
    ASSERT_FALSE(unknown.ok());
    // Only a fragment of the browser's sentence is compared, since the rest of the wording belongs
    // to Chromium.
    EXPECT_NE(unknown.error().find("wasn't found"), std::string::npos) << unknown.error();
    EXPECT_EQ(unknown.error().find("INTERNAL"), std::string::npos) << "the browser's text passes unchanged";

    std::string sid = open_tab(*session);
    EXPECT_EQ(evaluate(*session, sid, "6 * 7"), Json(42));
}

TEST_F(ChannelTest, ManyCallsAtOnceEachGetTheirOwnAnswer) {
    auto session = connect();
    ASSERT_TRUE(session);
    std::string sid = open_tab(*session);
    std::vector<std::thread> callers;
    // The vector has its full size before the threads start, and each thread writes only its own
    // element, so no lock is needed. The elements are read after the joins.
    std::vector<Json> answers(16);
    for (int i = 0; i < 16; ++i) {
        // Each caller has a different right answer: caller 5 sends "5 * 2" and must get 10, so a
        // reply handed to the wrong caller is noticed. The index is captured by value because the
        // loop changes it while threads run.
        callers.emplace_back([&, i] { answers[i] = evaluate(*session, sid, std::to_string(i) + " * 2"); });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i], Json(i * 2));
}

TEST_F(ChannelTest, AMessageLargerThanSixteenMebibytesArrivesWhole) {
    // A full-page screenshot is one message; the library's default limit (16 MiB) would end
    // the whole connection.
    auto session = connect();
    ASSERT_TRUE(session);
    std::string sid = open_tab(*session);
    // The string has 17 * 1024 * 1024 = 17,825,792 one-byte characters, which is 1 MiB over the
    // 16,777,216 byte limit even before the JSON around it.
    Json big = evaluate(*session, sid, "'x'.repeat(17 * 1024 * 1024)");
    ASSERT_TRUE(big.is_string());
    EXPECT_EQ(big.get<std::string>().size(), 17u * 1024 * 1024);
    EXPECT_TRUE(session->connected());
}

TEST_F(ChannelTest, ACallPastItsDeadlineTimesOutAndLeavesNoPendingEntry) {
    auto session = connect();
    ASSERT_TRUE(session);
    std::string sid = open_tab(*session);
    // The promise never settles and awaitPromise holds the reply back, so only the 300 ms deadline
    // can end this call.
    auto answer = session->call("Runtime.evaluate",
                                Json{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, sid, 300ms);
    ASSERT_FALSE(answer.ok());
    // rfind with position 0 tests for a prefix, which leaves the text after the bracket open.
    EXPECT_EQ(answer.error().rfind("TIMEOUT: Runtime.evaluate timed out (", 0), 0u) << answer.error();
    // The entry of a timed-out call has to go, yet the connection must stay usable for other
    // calls.
    EXPECT_EQ(session->pending_calls(), 0u);
    EXPECT_TRUE(session->connected());
}

TEST_F(ChannelTest, StoppingFailsWaitingCallsAndLaterCallsAndEmptiesTheSlot) {
    auto session = connect();
    ASSERT_TRUE(session);
    install_browser_session(session);
    std::string sid = open_tab(*session);
    // Carries the reply from the caller thread to the test thread.
    std::promise<CdpReply> waiting;
    std::thread caller([&] {
        waiting.set_value(session->call("Runtime.evaluate",
                                        Json{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, sid));
    });
    // Waits up to 10 seconds (500 times 20 ms) until the call is registered, so that stop() meets
    // a call that is really waiting. The calls made by open_tab have returned by now, so a count
    // above zero means this one.
    for (int i = 0; i < 500 && session->pending_calls() == 0; ++i) std::this_thread::sleep_for(20ms);
    session->stop();
    auto first = waiting.get_future().get();
    caller.join();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "UNAVAILABLE: browser connection closed");
    // The slot is polled because it may be emptied on another thread shortly after stop() returns.
    for (int i = 0; i < 500 && browser_session(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(browser_session(), nullptr);
    // Three states have three different texts: a call that was waiting when the connection closed,
    // a call made later on the dead session, and a request for a session when the slot is empty.
    auto later = session->call("Target.getTargets", Json::object());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "UNAVAILABLE: browser connection lost; run open again and retry");
    auto none = require_browser_session();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "UNAVAILABLE: the browser is not running; run open first");
}

// Ending a session may clear the slot only when the slot holds that same session. Otherwise a late
// end of an old connection would throw out the one that replaced it.
TEST_F(ChannelTest, AnOldSessionsEndLeavesANewerSessionInTheSlot) {
    auto old_session = connect();
    auto new_session = connect();
    ASSERT_TRUE(old_session && new_session);
    install_browser_session(new_session);
    old_session->stop();
    // The old session's end must have been noticed before the slot is checked; a check made too
    // early could pass without testing anything.
    for (int i = 0; i < 500 && old_session->connected(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(old_session->connected());
    EXPECT_EQ(browser_session(), new_session);
    // Empties the slot so the next test does not start with this session as the current one.
    take_browser_session();
}

TEST(ChannelConnect, NothingListeningIsAConnectError) {
    std::string address = "ws://127.0.0.1:1/devtools/browser/x";
    auto session = cdp_ws_connect(address, {});
    ASSERT_FALSE(session.ok());
    // Only the prefix with the full address is fixed; the reason after it comes from the system.
    EXPECT_EQ(session.error().rfind("failed to connect to the debugging port (ws://127.0.0.1:1/devtools/browser/x): ", 0), 0u)
        << session.error();
}

TEST(ChannelConnect, ARefusedUpgradeNamesItsStatusAndTheRequestCarriesNoOrigin) {
    testing::HttpFixture server;
    // The fallback answers whatever path is asked for with 403, so the upgrade is refused but the
    // request is still recorded for the checks below.
    server.fallback([](const testing::FixtureRequest&) { return testing::FixtureResponse::text(403, "no"); });
    std::string address = "ws://127.0.0.1:" + std::to_string(server.port()) + "/devtools/browser/x";
    auto session = cdp_ws_connect(address, {});
    ASSERT_FALSE(session.ok());
    EXPECT_NE(session.error().find("403"), std::string::npos) << session.error();
    auto requests = server.requests();
    // Exactly one request also shows that a refusal is not retried.
    ASSERT_EQ(requests.size(), 1u);
    // Chromium turns away DevTools sockets that carry an Origin it was not told to allow, so the
    // client must send none.
    EXPECT_FALSE(requests[0].header("Origin").has_value());
    EXPECT_FALSE(requests[0].header("User-Agent").has_value());
    EXPECT_EQ(requests[0].header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(requests[0].path, "/devtools/browser/x");
}

}  // namespace
}  // namespace vek::browser
