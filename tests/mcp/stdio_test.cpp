// Servers over standard streams, run for real: the reference server and the SDK test server
// in its failure modes; calls, cancels, time limits, logs, restarts and reconnections.
#include "mcp/mcp_test_support.h"

#include "core/cancel.h"

namespace vek::mcp {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

class McpStdio : public McpHome {};

// Keeps the server's order and its duplicates, which the test of the "pages" server relies on.
std::vector<std::string> tool_names(const Json& server) {
    std::vector<std::string> names;
    for (const auto& t : server["tools"]) names.push_back(t["name"]);
    return names;
}

TEST_F(McpStdio, ReferenceServerListsCallsCancelsAndRestarts) {
    auto policy = configure({{"every", node_server({everything(), "stdio"})}});
    Json s = settled(policy, "every");
    ASSERT_EQ(s["state"], "ready") << s.dump();
    auto names = tool_names(s);
    EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "get-tiny-image"), names.end());
    EXPECT_EQ(s["transport"], "stdio");
    EXPECT_TRUE(s["detail"].is_null());

    auto echoed = call(policy, "every", "echo", {{"message", "hi"}});
    ASSERT_FALSE(echoed.is_error()) << echoed.body();
    Json result = Json::parse(echoed.body());
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("hi"), std::string::npos);

    auto image = call(policy, "every", "get-tiny-image", Json::object());
    ASSERT_FALSE(image.is_error()) << image.body();
    Json blocks = Json::parse(image.body())["content"];
    // The image is searched for by type because the result may hold other blocks before it.
    auto img = std::find_if(blocks.begin(), blocks.end(), [](const Json& b) { return b["type"] == "image"; });
    ASSERT_NE(img, blocks.end());
    EXPECT_EQ((*img)["mimeType"], "image/png");
    EXPECT_FALSE((*img)["data"].get<std::string>().empty());

    // A long call ends at once with "cancelled" when its id is cancelled.
    std::thread canceller([] {
        // Half a second lets the call reach the server first, so this covers a cancel in mid-call;
        // CallChecksAndResults covers one that comes before.
        std::this_thread::sleep_for(milliseconds(500));
        native_cancel("long-1");
    });
    auto started = std::chrono::steady_clock::now();
    auto cancelled = call(policy, "every", "trigger-long-running-operation", {{"duration", 30}, {"steps", 3}}, "long-1");
    canceller.join();
    EXPECT_TRUE(cancelled.is_error());
    EXPECT_EQ(cancelled.body(), "cancelled");
    // The operation would take 30 seconds by itself, so this bound shows that the cancel ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A leftover id would do harm: a cancel recorded beforehand ends the next call that carries
    // the same id.
    EXPECT_FALSE(cancel_registry_contains("long-1"));

    // The same connection serves on after the cancel.
    EXPECT_FALSE(call(policy, "every", "echo", {{"message", "again"}}).is_error());

    // Taken before the restart, because the registry lists live groups only and the old ids could
    // not be asked for later.
    auto groups_before = mcp_live_server_groups();
    restart("every");
    // The copy with connect off shows the state between the stop and the next start. "starting"
    // here means approved but not yet launched.
    EXPECT_EQ(server_of(catalog([&] { auto p = policy; p.connect = false; return p; }()), "every")["state"], "starting");
    // Signal 0 delivers nothing and only tests whether the group exists. A zombie still counts as
    // a member, so the old server must have been reaped by the time restart() returns.
    for (int group : groups_before) EXPECT_NE(::kill(-group, 0), 0) << "the restarted server's group is gone";
    EXPECT_EQ(settled(policy, "every")["state"], "ready");
}

TEST_F(McpStdio, CallChecksAndResults) {
    auto policy = configure({{"t", node_server({test_server(), "ok"})}, {"off", node_server({test_server(), "ok", "x"})}});
    // "off" is in the trusted list too, since configure() approves all it writes; being disabled
    // has to win over that.
    policy.disabled = {"off"};
    struct Refused {
        std::string server;
        std::string tool;
        Json args;
        std::string error;
    };
    McpPolicy unapproved = policy;
    unapproved.trusted.clear();
    // The first four cases are refused before a tool is reached. The last one gets through to the
    // server, whose own JSON-RPC error is passed on behind the name of the call.
    const Refused refused[] = {
        {"missing", "echo", nullptr, "NOT_FOUND: no MCP server named \"missing\""},
        {"off", "echo", nullptr, "UNAVAILABLE: MCP server \"off\" is disabled"},
        {"t", "echo", Json::array({1}), "INVALID_ARGUMENT: arguments must be an object, got an array"},
        {"t", "echo", "x", "INVALID_ARGUMENT: arguments must be an object, got a string"},
        {"t", "nope", Json::object(), "calling t\xC2\xB7nope failed: Mcp error: -32603: unknown tool nope"},
    };
    // Nothing has waited for "t" to be ready, so the "nope" case also shows that a call waits for
    // the start of its server.
    for (const auto& r : refused) {
        auto answer = call(policy, r.server, r.tool, r.args);
        ASSERT_TRUE(answer.is_error()) << r.server << r.tool;
        EXPECT_EQ(answer.body(), r.error);
    }
    // By now "t" is running from the loop above. The refusal shows that approval is checked on
    // each call against the policy sent with it, not just at launch.
    auto not_approved = call(unapproved, "t", "echo", nullptr);
    EXPECT_EQ(not_approved.body(), "UNAVAILABLE: the configuration of MCP server \"t\" has not been approved to run yet");

    // Null arguments are left out of the request, while an empty object is sent as it is; the tool
    // reports the difference in "has". The body is parsed twice because the text block inside the
    // result is itself JSON.
    auto without = call(policy, "t", "args", nullptr);
    ASSERT_FALSE(without.is_error()) << without.body();
    EXPECT_EQ(Json::parse(Json::parse(without.body())["content"][0]["text"].get<std::string>())["has"], false);
    auto empty = call(policy, "t", "args", Json::object());
    EXPECT_EQ(Json::parse(Json::parse(empty.body())["content"][0]["text"].get<std::string>())["has"], true);

    auto tool_error = call(policy, "t", "fails", Json::object());
    ASSERT_FALSE(tool_error.is_error()) << "a tool's own failure is a result";
    EXPECT_EQ(Json::parse(tool_error.body())["isError"], true);

    // The limit drops to one second against a sleep of five. The message still says 120 seconds,
    // as its text does not follow the limit set here. TearDown restores the limit.
    mcp_set_call_limit_for_test(1);
    auto slow = call(policy, "t", "sleep", {{"ms", 5000}});
    EXPECT_EQ(slow.body(), "TIMEOUT: calling t\xC2\xB7sleep exceeded 120 seconds");
    // A cancel that came before the call wins at once.
    native_cancel("early");
    // The one-second limit still holds, so if the earlier cancel had been forgotten this call
    // would end with the TIMEOUT text.
    auto early = call(policy, "t", "sleep", {{"ms", 5000}}, "early");
    EXPECT_EQ(early.body(), "cancelled");
}

TEST_F(McpStdio, FailedStartsEndInTheirStatesAndTexts) {
    // Five seconds for the handshake and two for listing tools; the two shows up in the detail
    // expected of "hang".
    mcp_set_start_limits_for_test(5, 2);
    auto policy = configure({
        {"crash", node_server({test_server(), "crash"})},
        {"hang", node_server({test_server(), "hang-list"})},
        {"pages", node_server({test_server(), "pages"})},
        {"nosuch", Json{{"command", "/nonexistent/vek-mcp-server"}}},
    });
    struct Expect {
        std::string name;
        std::string detail;
    };
    // The bytes around the crash text are full-width parentheses in UTF-8. They stand in literals
    // of their own because the E of Error is a hex digit and would be taken into the escape before
    // it.
    const Expect failures[] = {
        {"crash", "MCP handshake failed: connection closed: the server process exited"
                  "\xEF\xBC\x88" "Error: cannot open the database" "\xEF\xBC\x89"},
        {"hang", "failed to list tools: the server did not answer tools/list within 2 seconds"},
        {"nosuch", "failed to start: No such file or directory (os error 2)"},
    };
    // One request sets off all four starts, so their waits overlap and do not add up.
    catalog(policy);
    for (const auto& f : failures) {
        Json s = settled(policy, f.name, std::chrono::seconds(20));
        EXPECT_EQ(s["state"], "error") << f.name;
        EXPECT_EQ(s["detail"], f.detail) << f.name;
        EXPECT_TRUE(s["tools"].empty());
        // A call to a failed server does not retry it; the answer repeats the stored detail behind
        // a fixed prefix.
        auto answer = call(policy, f.name, "echo", Json::object());
        EXPECT_EQ(answer.body(), "UNAVAILABLE: MCP server \"" + f.name + "\" is unavailable: " + f.detail);
    }
    Json pages = settled(policy, "pages");
    ASSERT_EQ(pages["state"], "ready");
    // Two tools with the same name both stay in the list; entries are not merged by name.
    EXPECT_EQ(tool_names(pages), (std::vector<std::string>{"echo", "noop", "noop", "two_images"}));
    EXPECT_EQ(pages["tools"][1]["description"], "");
    EXPECT_EQ(pages["tools"][0]["inputSchema"]["properties"]["text"]["type"], "string");
    // A failed server is not started again until it is restarted.
    auto groups = mcp_live_server_groups();
    // This policy has connect set, so it would launch "crash" again if failed servers were
    // eligible. The unchanged number of groups shows that no new process appeared.
    catalog(policy);
    EXPECT_EQ(settled(policy, "crash")["state"], "error");
    EXPECT_EQ(mcp_live_server_groups().size(), groups.size());
}

TEST_F(McpStdio, LinesThatAreNotJsonRpcAreSkippedWhileCallsGoOn) {
    auto policy = configure({{"g", node_server({test_server(), "garbage"})}});
    Json s = settled(policy, "g");
    ASSERT_EQ(s["state"], "ready") << s.dump();
    // Stray lines (text, a JSON object that is no message, an array of numbers) come while
    // the call is in flight.
    auto chatty = call(policy, "g", "chatty", Json::object());
    ASSERT_FALSE(chatty.is_error()) << chatty.body();
    EXPECT_EQ(Json::parse(chatty.body())["content"][0]["text"], "done");
    // The stray lines must neither end the connection nor mark the server as failed.
    EXPECT_EQ(server_of(catalog(policy), "g")["state"], "ready");
    EXPECT_FALSE(call(policy, "g", "echo", {{"text", "still here"}}).is_error());
}

TEST_F(McpStdio, SchemasAndResultsKeepTheServersKeyOrder) {
    auto policy = configure({{"o", node_server({test_server(), "ok"})}});
    ASSERT_EQ(settled(policy, "o")["state"], "ready");
    // The raw body is searched because the order of the bytes is what counts. "zeta" before
    // "alpha" is not alphabetical, so a step that sorts keys anywhere on the way would break the
    // match.
    auto raw_catalog = surface_->invoke_blocking(vek::test::make_call("mcp_catalog", Json{{"policy", policy_json(policy)}}));
    EXPECT_NE(raw_catalog.body().find(R"("inputSchema":{"type":"object","properties":{"zeta":{"type":"string"},)"
                                      R"("alpha":{"type":"number"}},"required":["zeta"]})"),
              std::string::npos)
        << raw_catalog.body();
    auto result = call(policy, "o", "ordered", Json::object());
    ASSERT_FALSE(result.is_error()) << result.body();
    // Compared whole, so the order is checked at the top level and inside the nested object, where
    // "yak" comes before "bee".
    EXPECT_EQ(result.body(), R"({"content":[{"type":"text","text":"z"}],)"
                             R"("structuredContent":{"zeta":1,"alpha":{"yak":true,"bee":false}}})");
}

// The page writes a tool's arguments in an order of its own (a schema's, or the model's); the
// server gets that line, not one with the keys sorted.
TEST_F(McpStdio, ToolArgumentsReachTheServerInTheCallersOrder) {
    auto policy = configure({{"o", node_server({test_server(), "ok"})}});
    ASSERT_EQ(settled(policy, "o")["state"], "ready");
    // The keys are out of alphabetical order at each depth: zeta, alpha, mid, then yak, bee, then
    // y, b inside the array.
    const std::string args = R"({"zeta":"z","alpha":{"yak":1,"bee":[{"y":true,"b":false}]},"mid":null})";
    // The request is put together as text, so the arguments don't pass through a Json value on the
    // test's side that might reorder them.
    std::string text = R"({"policy":)" + policy_json(policy).dump() + R"(,"server":"o","tool":"args","args":)" + args + "}";
    auto answer = surface_->invoke_blocking(vek::test::make_text_call("mcp_call", text));
    ASSERT_FALSE(answer.is_error()) << answer.body();
    // The outer parse yields the tool result and the inner one the report in its text block, whose
    // "raw" holds the line as the server received it.
    auto shown = Json::parse(Json::parse(answer.body())["content"][0]["text"].get<std::string>());
    std::string raw = shown["raw"].get<std::string>();
    EXPECT_NE(raw.find(R"("arguments":)" + args), std::string::npos) << raw;
}

TEST_F(McpStdio, LogsKeepTheLast200Lines) {
    auto policy = configure({{"noisy", node_server({test_server(), "ok"}, {{"STDERR_LINES", "250"}})}});
    ASSERT_EQ(settled(policy, "noisy")["state"], "ready");
    Json lines;
    // Standard error is read independently of the handshake, so "ready" can come before the last
    // line. The loop waits up to 50 times 50 ms, or 2.5 seconds.
    for (int i = 0; i < 50; ++i) {
        lines = logs("noisy");
        // The emptiness check must come first, as back() on an empty array is undefined.
        if (!lines.empty() && lines.back() == "line 250") break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(lines.size(), 200u);
    // Of 250 lines the oldest 50 are dropped, which leaves 51 to 250.
    EXPECT_EQ(lines.front(), "line 51");
    EXPECT_EQ(lines.back(), "line 250");
    // A name that was never started gives an empty list, not an error.
    EXPECT_EQ(logs("never-started"), Json::array());
    restart("noisy");
    // A restart empties the log, and since no catalog call follows, no new process has filled it
    // again.
    EXPECT_EQ(logs("noisy"), Json::array());
}

TEST_F(McpStdio, LostConnectionsReconnectThreeTimesThenStay) {
    auto policy = configure({{"brief", node_server({test_server(), "exit-after-ready"})}});
    // The two policies split the work: asking with "policy" brings the server back, while asking
    // with "watch" sees the loss without setting off the next reconnection.
    McpPolicy watch = policy;
    watch.connect = false;
    // The bound is inclusive because round 0 is the first connection and not a reconnection. With
    // a limit of three there are four rounds, 0 to 3.
    for (std::uint32_t round = 0; round <= kMaxReconnects; ++round) {
        ASSERT_EQ(settled(policy, "brief")["state"], "ready") << round;
        Json lost;
        for (int i = 0; i < 100; ++i) {
            lost = server_of(catalog(watch), "brief");
            if (lost["state"] == "error") break;
            std::this_thread::sleep_for(milliseconds(50));
        }
        EXPECT_EQ(lost["detail"], "connection lost (the server process exited). Click Restart to try again");
        auto record = mcp_lookup("brief");
        ASSERT_TRUE(record);
        // The count belongs to the record that was just lost: 0 after the first connection, then
        // one more for each reconnection.
        EXPECT_EQ(record->reconnects, round);
    }
    // The record made by the third reconnection is left alone after its loss.
    catalog(policy);
    // The catalog call above had connect set and would have brought the server back in an earlier
    // round. The error now stays because the limit is used up.
    EXPECT_EQ(server_of(catalog(watch), "brief")["state"], "error");
    EXPECT_EQ(mcp_lookup("brief")->reconnects, kMaxReconnects);
    restart("brief");
    ASSERT_EQ(settled(policy, "brief")["state"], "ready");
    // A restart by hand sets the count back to zero, so the full number of reconnections is
    // available again.
    EXPECT_EQ(mcp_lookup("brief")->reconnects, 0u);
}

TEST_F(McpStdio, WorkspaceServerWaitsForApprovalOfItsExactConfiguration) {
    fs::create_directories(fs::path(dir_) / "ws");
    McpPolicy policy;
    policy.workspace = dir_ + "/ws";
    policy.connect = true;
    // The policy that configure() returns is not used. The test's own policy trusts nothing yet,
    // so the project server has to wait.
    configure({{"proj", node_server({test_server(), "ok"})}}, "ws/.vek-agent/mcp.json");
    Json s = server_of(catalog(policy), "proj");
    EXPECT_EQ(s["state"], "needs_approval");
    EXPECT_EQ(s["source"], "project");
    EXPECT_EQ(s["detail"], "this configuration has not been approved to run yet");
    EXPECT_FALSE(mcp_lookup("proj")) << "nothing runs before approval";

    // Approval means sending back the fingerprint the catalog reported, which ties it to this
    // exact configuration.
    policy.trusted = {s["fingerprint"].get<std::string>()};
    EXPECT_EQ(settled(policy, "proj")["state"], "ready");

    // One changed argument is a new configuration: the running server stops and approval is asked again.
    configure({{"proj", node_server({test_server(), "ok", "--changed"})}}, "ws/.vek-agent/mcp.json");
    // This single catalog call has to notice the change and stop the old process; the checks below
    // do not wait or poll.
    Json changed = server_of(catalog(policy), "proj");
    EXPECT_EQ(changed["state"], "needs_approval");
    EXPECT_NE(changed["fingerprint"], s["fingerprint"]);
    EXPECT_FALSE(mcp_lookup("proj"));
    EXPECT_TRUE(mcp_live_server_groups().empty());
}

TEST_F(McpStdio, SecretsNeverLeaveThroughTheCatalog) {
    auto policy = configure({
        {"s", node_server({test_server(), "ok"}, {{"API_TOKEN", "s3cret-env"}, {"A", "x"}})},
        {"h", Json{{"url", "http://127.0.0.1:9/mcp"}, {"headers", {{"Authorization", "Bearer s3cret-header"}, {"Accept", "a"}}}}},
    });
    // With connect off, neither server is started, so the catalog is built from the configuration
    // alone.
    policy.connect = false;
    Json cat = catalog(policy);
    std::string text = cat.dump();
    // Both values contain "s3cret", so one search of the whole answer covers the environment and
    // the headers.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // Names are shown without their values, and sorted: API_TOKEN was written before A.
    EXPECT_EQ(server_of(cat, "s")["envKeys"], Json::array({"A", "API_TOKEN"}));
    Json h = server_of(cat, "h");
    EXPECT_EQ(h["headerKeys"], Json::array({"Accept", "Authorization"}));
    // Fields that belong to a stdio server are still present for an http one, as null or an empty
    // array.
    EXPECT_TRUE(h["command"].is_null());
    EXPECT_TRUE(h["cwd"].is_null());
    EXPECT_EQ(h["args"], Json::array());
    EXPECT_EQ(h["envKeys"], Json::array());
    EXPECT_EQ(h["state"], "starting") << "approved, never started, connect false";
    EXPECT_FALSE(mcp_lookup("h"));
    // No workspace is set in this policy, so the global file is the one path listed.
    ASSERT_EQ(cat["configPaths"].size(), 1u);
    EXPECT_EQ(cat["configPaths"][0]["kind"], "global");
    EXPECT_EQ(cat["configPaths"][0]["exists"], true);
}

}  // namespace
}  // namespace vek::mcp
