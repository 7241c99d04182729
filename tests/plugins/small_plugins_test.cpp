// The event, app, opener and deep-link plugins through the application's own surface.
#include <gtest/gtest.h>

#include "host/plugins/deep_link/deep_link_inbox.h"
#include "plugin_call.h"

namespace vek {
namespace {

// Sends plugin commands through one surface that the tests here share, passing a recording host
// only where emitted events are checked. The label stands for the calling window, `main` unless a
// test says otherwise. The deep-link tests also share one inbox for the whole process: the null
// answer holds only while no link is waiting, and the last test leaves the inbox drained.
ipc::Answer call(const std::string& name, Json args, AppHostPtr host = nullptr, std::string label = "main") {
    static auto surface = make_command_surface();
    return surface->invoke_blocking(test::make_call(name, std::move(args), std::move(host), std::move(label)));
}

TEST(EventPlugin, EmitReachesTheHostAndNamesAreChecked) {
    auto host = std::make_shared<test::RecordingHost>();
    EXPECT_EQ(call("plugin:event|emit", {{"event", "tray-action"}, {"payload", "new-chat"}}, host).as_json(), nullptr);
    // No payload is given, so the host receives null. The name shows that `/` and `:` are
    // accepted, while the space further down is not.
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "a/b:c"}}, host).as_json(), nullptr);
    EXPECT_EQ(host->events(), (std::vector<Json>{{{"event", "tray-action"}, {"payload", "new-chat"}},
                                                 {{"event", "a/b:c"}, {"payload", nullptr}}}));
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "bad name"}}, host).body().starts_with("INVALID_ARGUMENT: invalid event name"));
    auto first = call("plugin:event|listen", {{"event", "deep-link"}, {"target", "main"}}).as_json();
    auto second = call("plugin:event|listen", {{"event", "deep-link"}}).as_json();
    // Both listeners wait for the same event, so only their ids tell them apart; unlisten needs
    // the id for that reason.
    EXPECT_GT(second.get<std::uint64_t>(), first.get<std::uint64_t>());
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "deep-link"}, {"eventId", first}}).as_json(), nullptr);
}

TEST(AppPlugin, AnswersTheVersion) {
    EXPECT_EQ(call("plugin:app|version", Json::object()).as_json(), "1.5.1");
    EXPECT_EQ(call("plugin:app|name", Json::object()).as_json(), "Vek Agent");
}

TEST(OpenerPlugin, RefusesUrlsOutsideItsScope) {
    // The refusal repeats the URL unchanged, and it covers the `vekagent` scheme that the deep
    // links use.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "vekagent://auth", "smb://host/share"}) {
        EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}}).body(), std::string("Not allowed to open url ") + url);
    }
}

TEST(OpenerPlugin, OtherWindowsCannotCallPlugins) {
    // The answer is the access error and not the URL error, so the calling window is checked
    // before the URL is judged.
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com"}}, nullptr, "preview").body(),
              "Command plugin:opener|open_url not allowed by ACL");
}

TEST(DeepLinkPlugin, NoStartUrlsAnswersNull) {
    EXPECT_EQ(call("plugin:deep-link|get_current", Json::object()).as_json(), nullptr);
}

TEST(DeepLinkPlugin, LinksHandedOverBeforeThePageAsksAreKeptForIt) {
    auto& inbox = plugins::deep_link_inbox();
    std::vector<Json> sent;
    // Collects what the inbox sends out, so an empty list shows that the links were held back.
    auto emit = [&](std::string_view event, const Json& payload) {
        sent.push_back({{"event", event}, {"payload", payload}});
    };
    // The page is loading: links wait for its question instead of going out to no listener.
    inbox.page_loading();
    inbox.hand_over({"vekagent://a"}, emit);
    inbox.hand_over({"vekagent://b", "vekagent://c"}, emit);
    EXPECT_TRUE(sent.empty());
    // Two separate hand-overs come back as one flat list in order of arrival.
    EXPECT_EQ(call("plugin:deep-link|get_current", Json::object()).as_json(),
              Json::array({"vekagent://a", "vekagent://b", "vekagent://c"}));
    // Asked once: later links go out as events and are not answered again.
    inbox.hand_over({"vekagent://d"}, emit);
    // Even a single link is sent as an array, the same shape that get_current answers.
    EXPECT_EQ(sent, (std::vector<Json>{{{"event", "deep-link"}, {"payload", Json::array({"vekagent://d"})}}}));
    EXPECT_EQ(call("plugin:deep-link|get_current", Json::object()).as_json(), nullptr);
    // A page that loads again is kept for until it asks again.
    inbox.page_loading();
    inbox.hand_over({"vekagent://e"}, emit);
    EXPECT_EQ(sent.size(), 1u);
    // Answering also empties the inbox, so nothing is left over for other tests.
    EXPECT_EQ(call("plugin:deep-link|get_current", Json::object()).as_json(), Json::array({"vekagent://e"}));
}

}  // namespace
}  // namespace vek
