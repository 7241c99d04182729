#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/command_registry.h"
#include "app/gateway/gateway_registry.h"
#include "app/secrets/secret_store.h"
#include "fixtures/http_fixture.h"
#include "net/fetch_client.h"
#include "net/model_relay.h"
#include "net/proxy.h"
#include "support/calls.h"

using namespace vek;
using namespace std::chrono_literals;
using vek::testing::BodyPiece;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;
using vek::testing::Gate;
using vek::testing::HttpFixture;

namespace {

constexpr auto kWait = 10s;
const char* const kProxyVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
const std::string kKey = "fixture-key-0123456789";

// A loopback fixture behind the gateway "fx" (direct, key kKey), a clean relay registry and
// no proxy anywhere; secrets on the file fallback under a temporary folder.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-relay-XXXXXX";
        tmp_ = ::mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", tmp_.c_str(), 1);
        for (const char* v : kProxyVars) ::unsetenv(v);
        app::secrets_switch_to_file_store();
        app::gateway_registry_reset_for_test();
        net::reset_proxy_override_for_test();
        net::model_fetch_registry_reset_for_test();
        surface_ = make_command_surface();
        sync_gateway({fx.url("/")});
        ASSERT_EQ(call("gateway_key_set", {{"id", "fx"}, {"key", kKey}}).as_json()["present"], true);
    }
    void TearDown() override {
        net::model_fetch_registry_reset_for_test();
        net::reset_proxy_override_for_test();
        app::gateway_registry_reset_for_test();
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }

    void sync_gateway(std::vector<std::string> bases, Json proxy = {{"mode", "direct"}}) {
        Json routes = Json::array({{{"id", "fx"}, {"bases", bases}, {"proxy", proxy}}});
        ASSERT_EQ(call("gateway_sync", {{"routes", routes}}).body(), "null");
    }
    ipc::Answer call(const std::string& name, Json args, const std::string& label = "main") {
        return surface_->invoke_blocking(test::make_call(name, std::move(args), nullptr, label));
    }
    // model_fetch_start with a raw body (or a JSON payload when `json_payload` is given).
    ipc::Answer start(const Json& meta, const std::string& body = "", const std::string& label = "main",
                      std::optional<Json> json_payload = std::nullopt) {
        ipc::Call c;
        c.name = "model_fetch_start";
        c.label = label;
        c.headers["x-va-fetch"] = meta.dump(-1, ' ', true);  // escaped to ASCII, as the interface sends it
        if (json_payload) c.args = *json_payload;
        else c.body = ipc::Bytes(body.begin(), body.end());
        return surface_->invoke_blocking(std::move(c));
    }
    std::future<ipc::Answer> start_async(const Json& meta) {
        return std::async(std::launch::async, [this, meta] { return start(meta); });
    }
    ipc::Answer read(const std::string& id, const std::string& label = "main") {
        return call("model_fetch_read", {{"id", id}}, label);
    }
    std::future<ipc::Answer> read_async(const std::string& id) {
        return std::async(std::launch::async, [this, id] { return read(id); });
    }
    // Reads to the end: every reply but the last ends in 0x00, the last is the single byte 0x01.
    std::string read_all(const std::string& id) {
        std::string body;
        for (;;) {
            auto a = read(id);
            EXPECT_EQ(a.kind(), ipc::Answer::Kind::Bytes) << a.body();
            if (a.kind() != ipc::Answer::Kind::Bytes || a.body().empty()) return body;
            if (a.body() == "\x01") return body;
            EXPECT_EQ(a.body().back(), '\0');
            body += a.body().substr(0, a.body().size() - 1);
        }
    }
    static Json meta(const std::string& id, const std::string& url, const std::string& method = "POST",
                     Json headers = Json::array(), std::optional<std::string> gateway = "fx") {
        Json m = {{"id", id}, {"url", url}, {"method", method}, {"headers", std::move(headers)}};
        if (gateway) m["gateway"] = *gateway;
        return m;
    }

    HttpFixture fx;
    std::string tmp_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace

TEST_F(RelayTest, SseStreamIsRelayedHeadThenFramedChunksThenEnd) {
    fx.route("/v1/chat", [](const FixtureRequest&) {
        return FixtureResponse::sse({"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "data: [DONE]\n\n"}, 20ms);
    });
    auto head = start(meta("mf-1", fx.url("/v1/chat")), R"({"stream":true})");
    ASSERT_EQ(head.kind(), ipc::Answer::Kind::Json) << head.body();
    EXPECT_TRUE(head.body().starts_with(R"({"status":200,"statusText":"OK","headers":[)")) << head.body();
    auto headers = head.as_json()["headers"];
    EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"content-type", "text/event-stream"})),
              headers.end());

    EXPECT_EQ(read_all("mf-1"), "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(read("mf-1").body(), "Request cancelled");  // the entry is gone after the end
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.body, R"({"stream":true})");
    EXPECT_EQ(seen.header("user-agent"), "vek-agent/1.5.1");
}

TEST_F(RelayTest, EachReadDeliversTheChunkThatArrived) {
    auto second = std::make_shared<Gate>();
    auto third = std::make_shared<Gate>();
    fx.route("/gated", [&](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::sse({}, 0ms);
        r.pieces = {{"first", 0ms, nullptr}, {"second\x01", 0ms, second}, {"third", 0ms, third}};
        return r;
    });
    ASSERT_EQ(start(meta("g", fx.url("/gated"), "GET")).as_json()["status"], 200);
    EXPECT_EQ(read("g").body(), std::string("first\0", 6));
    second->open();
    // A chunk ending in 0x01 is still followed by the 0x00 framing byte.
    EXPECT_EQ(read("g").body(), std::string("second\x01\0", 8));
    third->open();
    EXPECT_EQ(read("g").body(), std::string("third\0", 6));
    EXPECT_EQ(read("g").body(), "\x01");
}

TEST_F(RelayTest, CancelEndsAPendingStartAndClosesTheConnection) {
    auto never = std::make_shared<Gate>();
    fx.route("/slow-head", [&](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(200, "late");
        r.head_gate = never;
        return r;
    });
    auto pending = start_async(meta("mf-slow", fx.url("/slow-head")));
    ASSERT_TRUE(fx.wait_for_requests(1, kWait));
    // A read while the head is awaited finds no response yet.
    EXPECT_EQ(read("mf-slow").body(), "response is not ready or is already being read");
    EXPECT_EQ(call("model_fetch_cancel", {{"id", "mf-slow"}}).body(), "null");
    ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pending.get().body(), "Request cancelled");
    EXPECT_TRUE(fx.wait_for_close(0, kWait));
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
}

TEST_F(RelayTest, CancelEndsAPendingReadAndClosesTheConnection) {
    fx.route("/stall", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::sse({"data: partial\n\n"}, 0ms);
        r.stall = true;
        return r;
    });
    ASSERT_EQ(start(meta("mf-stall", fx.url("/stall"))).as_json()["status"], 200);
    EXPECT_EQ(read("mf-stall").body(), std::string("data: partial\n\n\0", 16));
    auto pending = read_async("mf-stall");
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);  // waits for a chunk that never comes
    EXPECT_EQ(call("model_fetch_cancel", {{"id", "mf-stall"}}).body(), "null");
    ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pending.get().body(), "Request cancelled");
    EXPECT_TRUE(fx.wait_for_close(0, kWait));
    EXPECT_EQ(read("mf-stall").body(), "Request cancelled");
    EXPECT_EQ(call("model_fetch_cancel", {{"id", "never-started"}}).body(), "null");
}

TEST_F(RelayTest, DroppingAWebViewEndsOnlyItsOwnRequests) {
    fx.route("/stall", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::sse({"x"}, 0ms);
        r.stall = true;
        return r;
    });
    ASSERT_EQ(start(meta("mine", fx.url("/stall"))).as_json()["status"], 200);
    EXPECT_EQ(read("mine").body(), std::string("x\0", 2));
    auto pending = read_async("mine");
    net::drop_fetches_of_webview("settings");
    EXPECT_EQ(net::model_fetch_registry_size(), 1u);
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    net::drop_fetches_of_webview("main");
    ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pending.get().body(), "Request cancelled");
    EXPECT_TRUE(fx.wait_for_close(0, kWait));
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
}

TEST_F(RelayTest, OnlyTheMainWindowMayRelay) {
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    EXPECT_EQ(start(meta("o", fx.url("/echo")), "", "settings").body(), "model_fetch is only available to the main window");
    // Checked before the descriptor is looked at.
    ipc::Call bare;
    bare.name = "model_fetch_start";
    bare.label = "preview";
    EXPECT_EQ(surface_->invoke_blocking(bare).body(), "model_fetch is only available to the main window");
    ASSERT_EQ(start(meta("m", fx.url("/echo"))).as_json()["status"], 200);
    EXPECT_EQ(read("m", "settings").body(), "model_fetch is only available to the main window");
    EXPECT_EQ(fx.request_count(), 1u);
}

TEST_F(RelayTest, GatewayKeyIsInjectedAndWebViewCredentialsDropped) {
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    Json web_headers = Json::array({{"Authorization", "Bearer from-webview"},
                                    {"X-Api-Key", "web"},
                                    {"x-VA-session", "s"},
                                    {"X-Custom", "1"},
                                    {"X-Custom", "2"},
                                    {"X-Empty", ""},
                                    {"Content-Length", "1"}});
    struct Case {
        std::optional<std::string> auth;
        const char* name;  // the credential header expected, nullptr: none
        std::string value;
    } cases[] = {{std::nullopt, "authorization", "Bearer " + kKey},
                 {"bearer", "authorization", "Bearer " + kKey},
                 {"x-api-key", "x-api-key", kKey},
                 {"x-goog-api-key", "x-goog-api-key", kKey},
                 {"none", nullptr, ""}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        Json m = meta("k" + std::to_string(n), fx.url("/echo"), "POST", web_headers);
        if (c.auth) m["auth"] = *c.auth;
        ASSERT_EQ(start(m, "{}").as_json()["status"], 200);
        read_all("k" + std::to_string(n));
        auto seen = fx.requests().at(n++);
        for (const char* cred : {"authorization", "x-api-key", "x-goog-api-key", "x-va-session"}) {
            auto values = seen.header_values(cred);
            if (c.name && std::string(cred) == c.name) {
                EXPECT_EQ(values, std::vector<std::string>{c.value}) << cred;
            } else {
                EXPECT_TRUE(values.empty()) << cred << " sent with auth " << c.auth.value_or("absent");
            }
        }
        EXPECT_EQ(seen.header_values("x-custom"), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(seen.header("x-empty"), "");
        EXPECT_EQ(seen.body, "{}");  // the caller's wrong length is not sent
        EXPECT_EQ(seen.header_values("content-length"), std::vector<std::string>{"2"});
    }
}

// A gateway that quotes the key it was sent in an error answer (whatever the shape, even split
// across pieces of the body) hands the page "***" instead; a successful answer stays as sent.
TEST_F(RelayTest, AGatewaysErrorAnswersNeverCarryItsKey) {
    auto pieces = [](int status, std::vector<std::string> parts, bool stall_after = false) {
        FixtureResponse r;
        r.status = status;
        r.chunked = true;
        for (auto& p : parts) r.pieces.push_back(BodyPiece{std::move(p), 5ms, nullptr});
        r.stall = stall_after;
        return r;
    };
    const std::string half_a = kKey.substr(0, 7);
    const std::string half_b = kKey.substr(7);
    struct Case {
        const char* name;
        FixtureResponse response;
        std::string expected;
    };
    const Case cases[] = {
        {"json message", FixtureResponse::text(401, R"({"error":{"message":"invalid api key: Bearer )" + kKey + R"("}})"),
         R"({"error":{"message":"invalid api key: Bearer ***"}})"},
        {"header quoted", FixtureResponse::text(403, "x-api-key: " + kKey + "\nAuthorization: Bearer " + kKey),
         "x-api-key: ***\nAuthorization: Bearer ***"},
        {"bare in a server error", FixtureResponse::text(500, kKey + " exceeded its quota; key=" + kKey),
         "*** exceeded its quota; key=***"},
        {"in a header", [&] {
             auto r = FixtureResponse::text(401, "refused");
             r.headers.emplace_back("x-debug-credential", "Bearer " + kKey);
             return r;
         }(),
         "refused"},
        {"split across pieces", pieces(429, {"slow down, " + half_a, half_b + " (rate limit)"}),
         "slow down, *** (rate limit)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/err" + std::to_string(n);
        const std::string id = "e" + std::to_string(n++);
        fx.route(path, [response = c.response](const FixtureRequest&) { return response; });
        auto head = start(meta(id, fx.url(path)), "{}");
        ASSERT_EQ(head.kind(), ipc::Answer::Kind::Json) << head.body();
        EXPECT_EQ(head.as_json()["status"], c.response.status);
        const Json answered = head.as_json();
        for (const auto& header : answered["headers"]) {
            EXPECT_EQ(header[1].get<std::string>().find(kKey), std::string::npos) << header[0];
        }
        std::string body = read_all(id);
        EXPECT_EQ(body, c.expected);
        EXPECT_EQ(body.find(kKey), std::string::npos);
        EXPECT_EQ(net::model_fetch_registry_size(), 0u);
    }

    // An error body that never ends is still ended by the caller's cancel.
    fx.route("/stalled", [&](const FixtureRequest&) { return pieces(502, {"key " + kKey}, true); });
    auto pending = start_async(meta("st", fx.url("/stalled")));
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    call("model_fetch_cancel", {{"id", "st"}});
    ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pending.get().body(), "Request cancelled");
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);

    // A successful answer is relayed byte for byte.
    fx.route("/ok", [&](const FixtureRequest&) { return FixtureResponse::text(200, "echo " + kKey); });
    ASSERT_EQ(start(meta("ok", fx.url("/ok")), "{}").as_json()["status"], 200);
    EXPECT_EQ(read_all("ok"), "echo " + kKey);
}

// A body goes out labelled only as the caller labelled it: the HTTP client adds no content
// type of its own (libcurl would say application/x-www-form-urlencoded).
TEST_F(RelayTest, BodyCarriesOnlyTheCallersContentType) {
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    struct Case {
        const char* method;
        Json headers;
        std::vector<std::string> content_types;
    } cases[] = {
        {"POST", Json::array(), {}},
        {"PUT", Json::array({{"X-Custom", "1"}}), {}},
        {"POST", Json::array({{"Content-Type", "application/json"}}), {"application/json"}},
        {"PATCH", Json::array({{"content-type", "text/plain; charset=utf-8"}}), {"text/plain; charset=utf-8"}},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        std::string id = "ct" + std::to_string(n);
        ASSERT_EQ(start(meta(id, fx.url("/echo"), c.method, c.headers), R"({"a":1})").as_json()["status"], 200);
        read_all(id);
        auto seen = fx.requests().at(n++);
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, R"({"a":1})");
        EXPECT_EQ(seen.header_values("content-type"), c.content_types) << c.method << " " << c.headers.dump();
        EXPECT_EQ(seen.header("authorization"), "Bearer " + kKey);  // the gateway's header still goes
    }
}

// A proxy address that fails only when used: the failure names the proxy without its user
// name and password.
TEST_F(RelayTest, ProxyFailuresNeverRepeatItsCredentials) {
    for (const char* proxy : {"http://user:s3 cret@127.0.0.1:1", "http://user:s3cret@127.0.0.1:1",
                              "http://user:s3cret@bad\x01host:1"}) {
        ::setenv("http_proxy", proxy, 1);
        auto answer = start(meta("px", "http://127.0.0.1:7001/v1/models", "GET", Json::array(), std::nullopt));
        ASSERT_TRUE(answer.is_error()) << proxy;
        EXPECT_EQ(answer.body().find("s3"), std::string::npos) << answer.body();
        EXPECT_EQ(answer.body().find("user:"), std::string::npos) << answer.body();
        ::unsetenv("http_proxy");
    }
}

TEST_F(RelayTest, WithoutAGatewayTheAllowedOriginsGoThroughTheProxy) {
    fx.fallback([](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    // The fixture stands in for the proxy the override names.
    ASSERT_EQ(call("net_proxy_set_override", {{"url", fx.url("")}}).as_json()["source"], "override");
    Json m = meta("p", "http://127.0.0.1:7001/v1/models", "GET",
                  Json::array({{"Authorization", "Bearer user-token"}}), std::nullopt);
    auto head = start(m, "", "main", Json(nullptr));
    ASSERT_EQ(head.as_json()["status"], 200) << head.body();
    read_all("p");
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.target, "http://127.0.0.1:7001/v1/models");
    EXPECT_EQ(seen.header("authorization"), "Bearer user-token");  // sent unchanged without a gateway
    EXPECT_EQ(seen.header("content-length"), std::nullopt);       // no body at all
}

TEST_F(RelayTest, GatewayCustomProxy) {
    fx.fallback([](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    sync_gateway({"http://gateway.invalid/api/"}, {{"mode", "custom"}, {"url", fx.url("")}});
    ASSERT_EQ(start(meta("c", "http://gateway.invalid/api/v1")).as_json()["status"], 200);
    read_all("c");
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.target, "http://gateway.invalid/api/v1");
    EXPECT_EQ(seen.header("authorization"), "Bearer " + kKey);
}

// A gateway on an internationalised host name: the request goes out to the URL as checked,
// with the host in its ASCII form (the fixture stands in for the route's proxy and sees it).
TEST_F(RelayTest, GatewayOnAnInternationalHostSendsTheCheckedUrl) {
    fx.fallback([](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    sync_gateway({"http://b\xC3\xBC" "cher.example/api"}, {{"mode", "custom"}, {"url", fx.url("")}});
    ASSERT_EQ(start(meta("idn", "http://B\xC3\x9C" "CHER.example/api/v1")).as_json()["status"], 200);
    read_all("idn");
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.target, "http://xn--bcher-kva.example/api/v1");
    EXPECT_EQ(seen.header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(start(meta("other", "http://bucher.example/api/v1")).body(),
              "INVALID_ARGUMENT: url is outside gateway fx: http://bucher.example/api/v1");
}

TEST_F(RelayTest, StartRefusalsLeaveNothingBehind) {
    struct Case {
        std::optional<std::string> header;
        std::string error;
    } cases[] = {
        {std::nullopt, "missing x-va-fetch header"},
        {R"({"id":"a","url":"https://api.vekagent.brumsko.com/\u00e9","method":"GET"})" "\xC3\xA9",
         "missing x-va-fetch header"},
        {"not json", "malformed x-va-fetch header"},
        {R"({"id":"a","url":"u"})", "malformed x-va-fetch header"},
        {R"({"id":"a","url":"u","method":"GET","headers":[["only-name"]]})", "malformed x-va-fetch header"},
        {R"({"id":"a","url":"u","method":"GET"} trailing)", "malformed x-va-fetch header"},
        {R"({"id":"a","url":"https://vekagent.brumsko.com","method":"GET"})",
         "url is not allowed: https://vekagent.brumsko.com"},
        {R"({"id":"a","url":"https://vekagent.brumsko.com.evil.example/x","method":"GET"})",
         "url is not allowed: https://vekagent.brumsko.com.evil.example/x"},
        {R"({"id":"a","url":"http://127.0.0.1:7001/x","method":"GE T"})", "invalid method"},
        {R"({"id":"a","url":"http://x/","method":"GET","gateway":"nope"})",
         "NOT_FOUND: gateway is not configured on this device: nope"},
        {R"({"id":"a","url":"http://elsewhere.example/","method":"GET","gateway":"fx"})",
         "INVALID_ARGUMENT: url is outside gateway fx: http://elsewhere.example/"},
        {R"(["a","http://127.0.0.1:)" + std::to_string(fx.port()) + R"(/","GET",[],"fx","Bearer"])",
         "INVALID_ARGUMENT: unknown gateway auth style: Bearer"},
    };
    for (const auto& c : cases) {
        ipc::Call call;
        call.name = "model_fetch_start";
        call.body = ipc::Bytes{};
        if (c.header) call.headers["x-va-fetch"] = *c.header;
        EXPECT_EQ(surface_->invoke_blocking(call).body(), c.error) << c.header.value_or("(none)");
    }
    EXPECT_EQ(start(meta("a", fx.url("/")), "", "main", Json{{"not", "bytes"}}).body(),
              "model_fetch_start expects a byte body");
    EXPECT_EQ(start(meta("a", fx.url("/")), "", "main", Json::array({1, 256})).body(),
              "model_fetch_start expects a byte body");
    // A header that would split the request never reaches the wire.
    EXPECT_EQ(start(meta("a", fx.url("/"), "GET", Json::array({{"X-A", "v\r\nX-Injected: 1"}}))).body(),
              "invalid HTTP header value for X-A");
    EXPECT_EQ(start(meta("a", fx.url("/"), "GET", Json::array({{"Bad Name", "v"}}))).body(),
              "invalid HTTP header name: Bad Name");
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
    EXPECT_EQ(fx.request_count(), 0u);
}

TEST_F(RelayTest, DescriptorFormsAndByteListBody) {
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    Json array_form = Json::array({"arr", fx.url("/echo"), "put", Json::array(), "fx"});
    ASSERT_EQ(start(array_form, "", "main", Json::array({104, 105})).as_json()["status"], 200);
    read_all("arr");
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.method, "put");  // sent as written
    EXPECT_EQ(seen.body, "hi");
}

TEST_F(RelayTest, RedirectsStayInsideTheGatewayAndDropCredentialsAcrossOrigins) {
    HttpFixture other;   // a second base of the gateway
    HttpFixture outside; // not a base
    sync_gateway({fx.url("/"), other.url("/")});
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    other.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    outside.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    fx.route("/same", [&](const FixtureRequest&) { return FixtureResponse::redirect(307, "/echo"); });
    fx.route("/see-other", [&](const FixtureRequest&) { return FixtureResponse::redirect(303, "/echo"); });
    fx.route("/cross", [&](const FixtureRequest&) { return FixtureResponse::redirect(307, other.url("/echo")); });
    fx.route("/out", [&](const FixtureRequest&) { return FixtureResponse::redirect(302, outside.url("/echo")); });
    fx.route("/loop", [&](const FixtureRequest&) { return FixtureResponse::redirect(302, "/loop"); });
    Json headers = Json::array({{"Content-Type", "application/json"}, {"X-Custom", "1"}});

    ASSERT_EQ(start(meta("s", fx.url("/same"), "POST", headers), "payload").as_json()["status"], 200);
    read_all("s");
    auto kept = fx.requests().back();
    EXPECT_EQ(kept.path, "/echo");
    EXPECT_EQ(kept.method, "POST");
    EXPECT_EQ(kept.body, "payload");
    EXPECT_EQ(kept.header("authorization"), "Bearer " + kKey);

    ASSERT_EQ(start(meta("g", fx.url("/see-other"), "POST", headers), "payload").as_json()["status"], 200);
    read_all("g");
    auto got = fx.requests().back();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.header("content-type"), std::nullopt);

    ASSERT_EQ(start(meta("x", fx.url("/cross"), "POST", headers), "payload").as_json()["status"], 200);
    read_all("x");
    auto crossed = other.requests().at(0);
    EXPECT_EQ(crossed.body, "payload");
    EXPECT_EQ(crossed.header("authorization"), std::nullopt);
    EXPECT_EQ(crossed.header("x-custom"), "1");

    EXPECT_EQ(start(meta("o", fx.url("/out"))).body(), "INVALID_ARGUMENT: url is outside gateway fx: " + outside.url("/echo"));
    EXPECT_EQ(outside.request_count(), 0u);
    EXPECT_EQ(start(meta("l", fx.url("/loop"), "GET")).body(), "Maximum (10) redirects followed");
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
}

TEST_F(RelayTest, ABodyCutOffIsAReadFailureAndEndsTheEntry) {
    fx.route("/cut", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(200, "part");
        r.cut = true;
        return r;
    });
    ASSERT_EQ(start(meta("cut", fx.url("/cut"), "GET")).as_json()["status"], 200);
    std::string got;
    ipc::Answer a = read("cut");
    while (a.kind() == ipc::Answer::Kind::Bytes) {
        got += a.body().substr(0, a.body().size() - 1);
        a = read("cut");
    }
    EXPECT_EQ(got, "part");
    EXPECT_FALSE(a.body().empty());
    EXPECT_NE(a.body(), "Request cancelled");
    EXPECT_EQ(read("cut").body(), "Request cancelled");
    EXPECT_EQ(net::model_fetch_registry_size(), 0u);
}

TEST_F(RelayTest, AStartUnderARegisteredIdReplacesIt) {
    fx.route("/stall", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::sse({"one"}, 0ms);
        r.stall = true;
        return r;
    });
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });
    ASSERT_EQ(start(meta("dup", fx.url("/stall"), "GET")).as_json()["status"], 200);
    ASSERT_EQ(start(meta("dup", fx.url("/echo"), "GET")).as_json()["status"], 200);
    EXPECT_TRUE(fx.wait_for_close(0, kWait));
    EXPECT_NE(read_all("dup").find("\"method\":\"GET\""), std::string::npos);
}

TEST_F(RelayTest, StatusTextIsTheStandardPhrase) {
    fx.route("/teapot", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(404, "nope");
        r.reason = "Custom Words";
        r.headers.emplace_back("X-Bin", "caf\xC3\xA9");
        return r;
    });
    auto head = start(meta("t", fx.url("/teapot"), "GET")).as_json();
    EXPECT_EQ(head["status"], 404);
    EXPECT_EQ(head["statusText"], "Not Found");
    for (const auto& h : head["headers"]) EXPECT_NE(h[0], "x-bin");
    EXPECT_EQ(call("model_fetch_cancel", {{"id", "t"}}).body(), "null");
}

TEST(FetchClientCache, NinthProxyEmptiesTheCacheAndBadProxiesAreRefused) {
    net::fetch_client_cache_clear_for_test();
    std::vector<std::shared_ptr<const net::FetchClient>> held;
    for (int i = 0; i < 8; ++i) {
        auto c = net::build_fetch_client("http://cache-" + std::to_string(i) + ".invalid:1");
        ASSERT_TRUE(c.ok());
        held.push_back(*c);
    }
    EXPECT_EQ(net::fetch_client_cache_size(), 8u);
    EXPECT_EQ(net::build_fetch_client("http://cache-0.invalid:1").value(), held[0]);  // reused
    ASSERT_TRUE(net::build_fetch_client("http://cache-8.invalid:1").ok());
    EXPECT_EQ(net::fetch_client_cache_size(), 1u);
    EXPECT_EQ(held[3]->proxy(), "http://cache-3.invalid:1");  // still usable by its holder
    EXPECT_EQ(net::build_fetch_client("ftp://p.invalid").error(),
              "proxy address is unusable (ftp://p.invalid): unsupported proxy scheme ftp");
}

TEST(ModelRelayRegistry, PoisonedLockIsAnErrorNotACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        net::model_fetch_registry_poison_for_test();
        auto surface = make_command_surface();
        ipc::Call c;
        c.name = "model_fetch_start";
        c.body = ipc::Bytes{};
        c.headers["x-va-fetch"] = R"({"id":"a","url":"http://127.0.0.1:7001/","method":"GET"})";
        bool ok = surface->invoke_blocking(c).body() == "poisoned lock: another task failed inside";
        ipc::Call r;
        r.name = "model_fetch_read";
        r.args = Json::object();
        r.args["id"] = "a";
        ok = ok && surface->invoke_blocking(r).body() == "poisoned lock: another task failed inside";
        net::drop_fetches_of_webview("main");
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(ModelRelayHelpers, CredentialHeaderNames) {
    for (const char* yes : {"Authorization", "X-API-KEY", "x-goog-api-key", "x-va-", "X-Va-Session"}) {
        EXPECT_TRUE(net::is_credential_header(yes)) << yes;
    }
    for (const char* no : {"x-va", "x-vax", " authorization", "authorization2", "x-custom"}) {
        EXPECT_FALSE(net::is_credential_header(no)) << no;
    }
}

TEST(CancelSignal, FiresWhenSetOrWhenTheSenderIsDestroyed) {
    {
        net::CancelSender sender;
        net::CancelReceiver receiver(sender.state());
        EXPECT_FALSE(receiver.fired());
        auto waiter = std::async(std::launch::async, [&] { net::wait_fetch_cancelled(receiver); });
        EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
        sender.cancel();
        EXPECT_EQ(waiter.wait_for(kWait), std::future_status::ready);
    }
    auto sender = std::make_unique<net::CancelSender>();
    net::CancelReceiver receiver(sender->state());
    auto waiter = std::async(std::launch::async, [&] { net::wait_fetch_cancelled(receiver); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    sender.reset();
    EXPECT_EQ(waiter.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(receiver.fired());
}

TEST_F(RelayTest, TwoReadsAtOnceOneWaitsTheOtherIsRefused) {
    fx.route("/stall", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::sse({}, 0ms);
        r.stall = true;
        return r;
    });
    ASSERT_EQ(start(meta("two", fx.url("/stall"), "GET")).as_json()["status"], 200);
    auto a = read_async("two");
    auto b = read_async("two");
    // Whichever read took the response waits; the other is refused at once.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (a.wait_for(10ms) != std::future_status::ready && b.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    bool a_first = a.wait_for(0ms) == std::future_status::ready;
    auto& refused = a_first ? a : b;
    auto& waiting = a_first ? b : a;
    ASSERT_EQ(refused.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(refused.get().body(), "response is not ready or is already being read");
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    call("model_fetch_cancel", {{"id", "two"}});
    EXPECT_EQ(waiting.get().body(), "Request cancelled");
}

TEST_F(RelayTest, ALargeBodyArrivesWholeThroughPausedReads) {
    std::string big;
    big.reserve(4 << 20);
    for (std::uint32_t i = 0; big.size() < (4u << 20); ++i) big += std::to_string(i * 2654435761u) + ",";
    fx.route("/big", [&](const FixtureRequest&) { return FixtureResponse::text(200, big, "application/octet-stream"); });
    ASSERT_EQ(start(meta("big", fx.url("/big"), "GET")).as_json()["status"], 200);
    std::string got;
    for (;;) {
        auto a = read("big");
        ASSERT_EQ(a.kind(), ipc::Answer::Kind::Bytes) << a.body();
        if (a.body() == "\x01") break;
        // A waiting chunk grows while no read takes it, but never past its cap.
        ASSERT_LE(a.body().size(), net::kMaxChunkBytes + 1);
        got += a.body().substr(0, a.body().size() - 1);
    }
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(RelayTest, PiecesThatArriveWhileNoReadWaitsJoinOneChunk) {
    std::vector<std::string> events;
    std::string all;
    for (int i = 0; i < 40; ++i) {
        events.push_back("data: {\"n\":" + std::to_string(i) + "}\n\n");
        all += events.back();
    }
    fx.route("/burst", [&](const FixtureRequest&) { return FixtureResponse::sse(events, 0ms); });
    ASSERT_EQ(start(meta("burst", fx.url("/burst"), "GET")).as_json()["status"], 200);
    std::this_thread::sleep_for(500ms);  // the whole burst arrives while nobody reads
    auto first = read("burst");
    ASSERT_EQ(first.kind(), ipc::Answer::Kind::Bytes) << first.body();
    EXPECT_GT(first.body().size(), events[0].size() + 1);
    EXPECT_EQ(first.body().back(), '\0');
    EXPECT_EQ(first.body().substr(0, first.body().size() - 1) + read_all("burst"), all);
}

TEST_F(RelayTest, BodiesAreNotDecodedAndCurlReadsNoProxyVariables) {
    // A direct route must stay direct even with proxy variables that point nowhere.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8\x01\x00\x00\x00", 21);
    fx.route("/gz", [&](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(200, gz, "text/plain");
        r.headers.emplace_back("Content-Encoding", "gzip");
        return r;
    });
    auto head = start(meta("gz", fx.url("/gz"), "GET"));
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    ASSERT_EQ(head.kind(), ipc::Answer::Kind::Json) << head.body();
    auto headers = head.as_json()["headers"];
    EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"content-encoding", "gzip"})), headers.end());
    EXPECT_EQ(read_all("gz"), gz);
    auto seen = fx.requests().at(0);
    EXPECT_EQ(seen.target, "/gz");
    EXPECT_EQ(seen.header("accept-encoding"), std::nullopt);
}
