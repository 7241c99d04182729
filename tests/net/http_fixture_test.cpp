// The loopback fixture itself, driven by a plain libcurl client: what later network tests
// rely on (scripted heads, delays, keep-alive, the request log and close detection).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "fixtures/http_fixture.h"

using namespace std::chrono_literals;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;
using vek::testing::HttpFixture;

namespace {

struct Fetched {
    long status = 0;
    std::string head;
    std::string body;
};

size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

Fetched fetch(CURL* curl, const std::string& url, const char* post = nullptr) {
    Fetched f;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.head);
    if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    return f;
}

}  // namespace

TEST(HttpFixture, ScriptedAnswersLogAndClose) {
    HttpFixture fx;
    fx.route("/slow", [](const FixtureRequest&) {
        FixtureResponse r = FixtureResponse::text(201, "made", "text/x-test");
        r.head_delay = 100ms;
        return r;
    });
    fx.route("/events", [](const FixtureRequest&) { return FixtureResponse::sse({"data: a\n\n", "data: b\n\n"}, 10ms); });
    fx.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::echo(r); });

    CURL* curl = curl_easy_init();
    auto before = std::chrono::steady_clock::now();
    auto slow = fetch(curl, fx.url("/slow?x=1"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_EQ(slow.status, 201);
    EXPECT_NE(slow.head.find("Content-Type: text/x-test"), std::string::npos);
    EXPECT_EQ(slow.body, "made");
    auto events = fetch(curl, fx.url("/events"));
    EXPECT_NE(events.head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(events.body, "data: a\n\ndata: b\n\n");
    auto echo = fetch(curl, fx.url("/echo"), "payload");
    EXPECT_NE(echo.body.find("\"body\":\"payload\""), std::string::npos);
    EXPECT_EQ(fetch(curl, fx.url("/nothing")).status, 404);

    auto log = fx.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].target, "/slow?x=1");
    EXPECT_EQ(log[0].path, "/slow");
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].body, "payload");
    EXPECT_EQ(log[3].connection, log[0].connection);  // one kept-alive connection
    EXPECT_FALSE(fx.wait_for_close(0, 50ms));
    curl_easy_cleanup(curl);
    EXPECT_TRUE(fx.wait_for_close(0, 5s));
}
