// The browser lifecycle through the real command surface against Debian's chromium: open,
// reuse, reconnect to an earlier run's browser, tabs, navigation and its refusals, close;
// attaching to the user's own browser over its debugging port.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "app/command_registry.h"
#include "browser/browser_process.h"
#include "browser/browser_session.h"
#include "browser/connector_pairing.h"
#include "browser/discovery.h"
#include "browser_test_support.h"
#include "fixtures/http_fixture.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::browser;

namespace {

class BrowserLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::system_chromium().empty()) GTEST_SKIP() << "chromium is not installed";
        set_connector_pairing_secret_for_test(std::string(64, 'b'));
        host_ = std::make_shared<test::HomeHost>(dir_.path() + "/app");
        surface_ = make_command_surface();
        server_.route("/page", [](const vek::testing::FixtureRequest&) {
            return vek::testing::FixtureResponse::text(200, "<title>Fixture page</title><p>hi</p>", "text/html");
        });
    }
    void TearDown() override {
        if (surface_) call("browser_close");
    }
    ipc::Answer call(const std::string& name, Json args = Json::object()) {
        return surface_->invoke_blocking(test::make_call(name, std::move(args), host_));
    }
    Json json(const std::string& name, Json args = Json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.is_error()) << name << ": " << a.body();
        return a.is_error() ? Json() : Json::parse(a.body());
    }
    test::TempDir dir_;
    test::ScopedEnv home_{"HOME", dir_.path()};
    std::shared_ptr<test::HomeHost> host_;
    std::unique_ptr<CommandSurface> surface_;
    vek::testing::HttpFixture server_;
};

}  // namespace

TEST_F(BrowserLifecycle, OpenReuseTabsNavigateAndClose) {
    auto status = json("browser_status");
    EXPECT_FALSE(status["connected"]);
    EXPECT_FALSE(status["profile_exists"]);
    EXPECT_EQ(status["browsers"], Json::parse(R"(["chromium"])"));
    EXPECT_EQ(status["extension_folder"], dir_.path() + "/app/chrome-extension");

    auto opened = json("browser_open", {{"headless", true}});
    EXPECT_TRUE(opened["connected"]);
    EXPECT_TRUE(opened["headless"]);
    EXPECT_FALSE(opened["attached"]);
    EXPECT_TRUE(opened["profile_exists"]);
    EXPECT_EQ(opened["note"], "Ready");
    // A second open reuses the running browser, whatever mode it asks for.
    auto again = json("browser_open", {{"headless", false}});
    EXPECT_EQ(again["port"], opened["port"]);
    EXPECT_TRUE(again["headless"]);

    auto tabs = json("browser_tabs");
    ASSERT_TRUE(tabs.is_array());
    for (const auto& t : tabs) EXPECT_FALSE(t.contains("mine"));

    const std::string local = server_.url("/page");
    auto refused = call("browser_navigate", {{"args", {{"url", local}}}});
    EXPECT_TRUE(refused.body().starts_with("APPROVAL_REQUIRED: opening 127.0.0.1 ")) << refused.body();
    for (const char* bad : {"file:///etc/passwd", "chrome://settings", "view-source:https://example.com/"}) {
        auto denied = call("browser_navigate", {{"args", {{"url", bad}}}});
        EXPECT_TRUE(denied.body().starts_with("SANDBOX_DENIED: refusing to open ")) << bad << denied.body();
    }
    EXPECT_EQ(server_.request_count(), 0u);
    auto nav = json("browser_navigate", {{"args", {{"url", local}, {"approved_hosts", {"127.0.0.1"}}}}});
    EXPECT_TRUE(nav["message"].get<std::string>().starts_with("opened (page settled in ")) << nav;
    EXPECT_EQ(nav["title"], "Fixture page");
    auto mode = call("browser_navigate", {{"args", {{"url", ""}, {"mode", "Back"}}}});
    EXPECT_EQ(mode.body(), "INVALID_ARGUMENT: unknown navigation mode Back; expected back or reload");

    auto tab = json("browser_new_tab");
    ASSERT_TRUE(tab.contains("id"));
    EXPECT_FALSE(tab.contains("mine"));
    auto closed = json("browser_close_tab", {{"tab", tab["id"]}});
    EXPECT_EQ(closed, "closed tab " + tab["id"].get<std::string>());

    EXPECT_EQ(json("browser_close"), "browser closed");
    EXPECT_EQ(json("browser_close"), "the browser was not open");
    EXPECT_FALSE(json("browser_status")["connected"]);
    auto none = call("browser_tabs");
    EXPECT_EQ(none.body(), "UNAVAILABLE: the browser is not running; run open first");
}

TEST_F(BrowserLifecycle, ReconnectsToTheManagedBrowserOfAnEarlierRun) {
    auto profile = *managed_profile_dir(*host_);
    std::filesystem::create_directories(profile);
    // An earlier run's browser: started, then let go of without being ended.
    auto earlier = start_browser(test::system_chromium(), managed_browser_args(profile, true));
    ASSERT_TRUE(earlier.ok());
    pid_t pid = (*earlier)->pid();
    ASSERT_TRUE(wait_for_devtools_port(**earlier, profile, std::chrono::seconds(25)).ok());
    auto opened = json("browser_open", {{"headless", true}});
    EXPECT_TRUE(opened["connected"]);
    EXPECT_FALSE(opened["headless"]);  // a reconnected browser's mode is not known
    EXPECT_EQ(json("browser_close"), "browser closed");
    // Browser.close ended it; the handle of the earlier run reaps it.
    auto exited = false;
    for (int i = 0; i < 200 && !exited; ++i) {
        exited = (*earlier)->exit_description().has_value();
        if (!exited) ::usleep(50 * 1000);
    }
    EXPECT_TRUE(exited) << pid;
}

TEST_F(BrowserLifecycle, HeadedBrowserUnderTheDisplay) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    auto opened = json("browser_open");
    EXPECT_TRUE(opened["connected"]);
    EXPECT_FALSE(opened["headless"]);
    EXPECT_EQ(json("browser_close"), "browser closed");
}

TEST_F(BrowserLifecycle, AttachesToTheUsersBrowserOverItsDebuggingPort) {
    auto missing = call("browser_attach");
    EXPECT_TRUE(missing.body().starts_with("NOT_FOUND: remote debugging is not enabled")) << missing.body();

    // The user's own chromium, with remote debugging on in its own profile.
    auto user_profile = dir_.path() + "/.config/chromium";
    std::filesystem::create_directories(user_profile);
    auto user = start_browser(test::system_chromium(), managed_browser_args(user_profile, true));
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(wait_for_devtools_port(**user, user_profile, std::chrono::seconds(25)).ok());

    auto status = json("browser_attach");
    EXPECT_TRUE(status["attached"]);
    EXPECT_FALSE(status["extension"]);
    EXPECT_EQ(status["user_chrome"], user_profile);
    auto tabs = json("browser_tabs");
    int mine = 0;
    for (const auto& t : tabs) {
        ASSERT_TRUE(t.contains("mine"));
        mine += t["mine"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(mine, 1);  // the tab the attach opened; the user's own tab is not the agent's
    EXPECT_GE(tabs.size(), 2u);
    // Attaching again changes nothing.
    EXPECT_EQ(json("browser_attach")["port"], status["port"]);
    EXPECT_EQ(json("browser_close"),
              "disconnected from the user's Chrome (it keeps running; tabs Vek Agent opened stay open)");
    EXPECT_FALSE((*user)->exit_description().has_value());
}
