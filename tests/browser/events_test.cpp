// Event capture: log lines, redaction, the bounded logs and their queries, the network
// bookkeeping of the readiness wait, and the argument records.
#include <gtest/gtest.h>

#include "browser/browser_args.h"
#include "browser/browser_test_support.h"
#include "browser/event_capture.h"
#include "browser/page_eval.h"
#include "browser/page_report.h"
#include "browser/snapshot.h"

namespace vek::browser {
namespace {

using test_support::BrowserSuite;

TEST(Redaction, SecretsAreReplacedAndLookalikesKept) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET /a?x=1&access_token=abc#frag", "GET /a?x=1&access_token=[REDACTED]#frag"},
        {"Authorization: Bearer eyJhbGciOi.x", "Authorization: Bearer [REDACTED]"},
        {"key sk-abcdefghijklmnopqrst end", "key sk-[REDACTED] end"},
        {"key sk-short end", "key sk-short end"},
        {"/a?mytoken=keep", "/a?mytoken=keep"},
        {"{\"password=hunter2\"}", "{\"password=[REDACTED]\"}"},
        {"PASSWORD=Hunter2 rest", "PASSWORD=[REDACTED] rest"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(SnapshotDiff, SmallChangesGiveADiffAndLargeOnesTheFullText) {
    auto diff = diff_page_snapshots("button \"A\" #e1\n  text \"x\"", "button \"A\" #e1\n  link \"B\" #e7");
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(diff->added, std::vector<std::string>{"link \"B\" #e7"});
    EXPECT_EQ(diff->removed, std::vector<std::string>{"text \"x\""});
    EXPECT_EQ(diff->prev_max_ref, 1u);
    std::string ten;
    std::string changed;
    for (int i = 0; i < 10; ++i) {
        ten += "line " + std::to_string(i) + "\n";
        changed += (i < 4 ? "new " : "line ") + std::to_string(i) + "\n";
    }
    EXPECT_FALSE(diff_page_snapshots(ten, changed).has_value()) << "8 changes of 10 lines";
}

TEST(SnapshotTruncation, CutsAtALineAndACharacterAndSaysBytes) {
    EXPECT_EQ(truncate_snapshot("aaaa\nbbbb\ncccc", 12),
              "aaaa\nbbbb\n\u2026 truncated (full size 14 bytes). Raise max_chars, or scroll to the target area before "
              "taking a snapshot.");
    std::string cut = truncate_snapshot("ab\u00e9cd", 3);
    EXPECT_EQ(cut.rfind("ab\n", 0), 0u);
}

TEST(Args, RecordsDecodeByNameAndSayWhatIsMissing) {
    Json args{{"tab", "X"}, {"bogus", {1, 2}}};
    SnapshotArgs snap;
    EXPECT_FALSE(ipc::ArgDecoder<SnapshotArgs>::decode(args, snap).has_value());
    EXPECT_EQ(snap.tab, "X");
    PointArgs point;
    EXPECT_EQ(ipc::ArgDecoder<PointArgs>::decode(Json{{"x", 10}}, point), "missing field `y`");
    ActArgs act;
    EXPECT_TRUE(ipc::ArgDecoder<ActArgs>::decode(Json{{"action", "click"}, {"ref", nullptr}}, act).has_value());
    TextArgs text;
    EXPECT_TRUE(ipc::ArgDecoder<TextArgs>::decode(Json{{"max_chars", 4.5}}, text).has_value());
    EXPECT_TRUE(ipc::ArgDecoder<TextArgs>::decode(Json{{"max_chars", -1}}, text).has_value());
    EXPECT_TRUE(ipc::ArgDecoder<TextArgs>::decode(Json("x"), text).has_value());
}

class Events : public BrowserSuite {};

TEST_F(Events, LogsKeepTheNewestTwoHundredLinesAndCountThemAll) {
    for (int i = 1; i <= 201; ++i) {
        capture_cdp_event(*session_, "Log.entryAdded", Json{{"entry", {{"level", "info"}, {"text", "line " + std::to_string(i)}}}},
                          std::nullopt);
    }
    auto log = session_->console_log.get();
    EXPECT_EQ(log.lines.size(), kLogCapacity);
    EXPECT_EQ(log.lines.front(), "[info] line 2");
    EXPECT_EQ(log.appended, 201u);
    EXPECT_EQ(query_event_log(session_->console_log, {}).size(), 100u);
    EXPECT_EQ(query_event_log(session_->console_log, {.limit = 500}).size(), 200u);
    EXPECT_EQ(query_event_log(session_->console_log, {.pattern = "LINE 20", .limit = 3}),
              (std::vector<std::string>{"[info] line 20", "[info] line 200", "[info] line 201"}));
    auto reported = log_entries_since(session_->console_log, 201, 150);
    EXPECT_EQ(reported.size(), kReportLogLines);
    EXPECT_EQ(reported.back(), "[info] line 201");
}

TEST_F(Events, ConsoleAndNetworkEventsBecomeLines) {
    capture_cdp_event(*session_, "Runtime.consoleAPICalled",
                      Json{{"type", "log"}, {"args", {{{"value", "a"}}, {{"value", 3}}, {{"description", "Object"}}}}}, std::nullopt);
    capture_cdp_event(*session_, "Network.responseReceived", Json::object(), std::nullopt);
    capture_cdp_event(*session_, "Network.loadingFailed", Json{{"errorText", "net::ERR"}, {"requestId", "9"}}, std::nullopt);
    EXPECT_EQ(session_->console_log.get().lines.back(), "[log] a 3 Object");
    auto network = session_->network_log.get().lines;
    ASSERT_EQ(network.size(), 2u);
    EXPECT_EQ(network[0], "0  ");
    EXPECT_EQ(network[1], "FAILED net::ERR (req 9)");
}

TEST_F(Events, OldRequestsNoLongerHoldTheReadinessWaitAndArePruned) {
    auto now = std::chrono::steady_clock::now();
    session_->requests_in_flight.set({{"old", now - std::chrono::seconds(3)}});
    session_->last_network_event.set(now - std::chrono::seconds(1));
    EXPECT_TRUE(network_idle(*session_));
    EXPECT_TRUE(session_->requests_in_flight.get().empty());
    session_->requests_in_flight.set({{"young", now - std::chrono::milliseconds(1500)}});
    EXPECT_FALSE(network_idle(*session_));
    EXPECT_EQ(session_->requests_in_flight.get().size(), 1u);
    capture_cdp_event(*session_, "Network.requestWillBeSent", Json{{"requestId", "ws"}, {"type", "WebSocket"}}, std::nullopt);
    EXPECT_FALSE(session_->requests_in_flight.get().contains("ws"));
}

}  // namespace
}  // namespace vek::browser
