// The headless reader against Debian's chromium and a real loopback server: the page's scripts
// run, while a redirect, a subresource and a frame that lead to a loopback address never reach
// it, because every request of the render browser passes the public-address rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "browser/headless_render.h"
#include "browser_test_support.h"
#include "fixtures/http_fixture.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::browser;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;

namespace {

bool served(const vek::testing::HttpFixture& server, const std::string& path) {
    for (const auto& r : server.requests()) {
        if (r.path == path) return true;
    }
    return false;
}

std::vector<std::string> render_profiles_left() {
    std::vector<std::string> left;
    const std::string prefix = "vek-agent-render-" + std::to_string(::getpid()) + "-";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (e.path().filename().string().starts_with(prefix)) left.push_back(e.path());
    }
    return left;
}

class HeadlessRender : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            no_proxy_.emplace_back(std::make_unique<vek::test::ScopedEnv>(v, std::nullopt));
        }
        if (test::system_chromium().empty()) GTEST_SKIP() << "chromium is not installed";
        const std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
        server_.route("/page", [local](const FixtureRequest&) {
            return FixtureResponse::text(200,
                                         "<html><body><p id=t>static</p>"
                                         "<img src='" + local + "/pixel'>"
                                         "<iframe src='" + local + "/frame'></iframe>"
                                         "<script>document.getElementById('t').textContent='rendered by script'"
                                         "</script></body></html>",
                                         "text/html");
        });
        server_.route("/hop", [local](const FixtureRequest&) { return FixtureResponse::redirect(302, local + "/secret"); });
        for (const char* p : {"/secret", "/pixel", "/frame"}) {
            server_.route(p, [](const FixtureRequest&) { return FixtureResponse::text(200, "SECRET-CONTENT", "text/html"); });
        }
    }
    // The allowed first address: a localhost name under the tests' local exception.
    std::string allowed(const std::string& path) const { return "http://localhost:" + std::to_string(server_.port()) + path; }
    vek::testing::HttpFixture server_;
    std::vector<std::unique_ptr<vek::test::ScopedEnv>> no_proxy_;
};

}  // namespace

TEST_F(HeadlessRender, ScriptsRunButLoopbackSubresourcesAndFramesAreNeverFetched) {
    auto dom = web_render_dom(allowed("/page"), {.allow_local = true});
    ASSERT_TRUE(dom.ok()) << dom.error();
    EXPECT_NE(dom->find("rendered by script"), std::string::npos) << *dom;
    EXPECT_TRUE(served(server_, "/page"));
    EXPECT_FALSE(served(server_, "/pixel"));
    EXPECT_FALSE(served(server_, "/frame"));
    EXPECT_TRUE(render_profiles_left().empty());
}

TEST_F(HeadlessRender, ARedirectToALoopbackAddressIsRefused) {
    auto dom = web_render_dom(allowed("/hop"), {.allow_local = true});
    if (dom.ok()) EXPECT_EQ(dom->find("SECRET-CONTENT"), std::string::npos) << *dom;
    EXPECT_TRUE(served(server_, "/hop"));
    EXPECT_FALSE(served(server_, "/secret"));
    EXPECT_TRUE(render_profiles_left().empty());
}

TEST_F(HeadlessRender, AddressesRefusedBeforeAnyBrowserStarts) {
    struct Case {
        std::string url;
        const char* error_start;
    } cases[] = {
        {"http://user@localhost:" + std::to_string(server_.port()) + "/page", "INVALID_ARGUMENT: "},
        {"http://127.0.0.1:" + std::to_string(server_.port()) + "/page", "SANDBOX_DENIED: "},
        {"http://192.168.1.1/", "SANDBOX_DENIED: "},
        {"ftp://example.com/", "INVALID_ARGUMENT: "},
    };
    for (const auto& c : cases) {
        auto dom = web_render_dom(c.url, {.allow_local = true});
        ASSERT_FALSE(dom.ok()) << c.url;
        EXPECT_TRUE(dom.error().starts_with(c.error_start)) << c.url << " → " << dom.error();
    }
    // Without the local exception even a localhost name is refused.
    auto local = web_render_dom(allowed("/page"));
    ASSERT_FALSE(local.ok());
    EXPECT_TRUE(local.error().starts_with("SANDBOX_DENIED: ")) << local.error();
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HeadlessRender, BehindAProxyNothingIsRenderedUnchecked) {
    vek::test::ScopedEnv proxy("https_proxy", "http://user:secret@127.0.0.1:9");
    auto dom = web_render_dom("https://example.com/");
    ASSERT_FALSE(dom.ok());
    EXPECT_TRUE(dom.error().starts_with("NOT_SUPPORTED: headless rendering is not available while a proxy is set"))
        << dom.error();
    EXPECT_EQ(dom.error().find("secret"), std::string::npos);
}
