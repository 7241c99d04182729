// Shared pieces of the browser tests: an application home in a private folder, a PATH of
// fake executables, Debian's chromium when it is installed, and a suite with one real headless
// Chromium, its session installed as the current one, the page commands in a table, and a
// loopback server for the test pages.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "browser/browser_session.h"
#include "browser/chromium_fixture.h"
#include "browser/tabs.h"
#include "core/app_host.h"
#include "fixtures/http_fixture.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "support/calls.h"

namespace vek::test {

// Owns one folder from mkdtemp for the life of the object. Copying is deleted because a second
// owner would remove the same tree while the first still uses it.
class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path() / "vek-browser-XXXXXX";
        std::string tmpl = base.string();
        // mkdtemp overwrites the trailing XXXXXX in the buffer it gets, so the pattern has to be a
        // writable string, and afterwards tmpl holds the real folder name.
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports a failed removal in ec instead of throwing out
        // of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const {
        std::filesystem::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }
    // Creates the parent folders of rel first and replaces a file that is already there. Passing
    // 0755 as mode gives an executable, which is how a fake program for PATH can be made.
    std::string write(const std::string& rel, const std::string& content, unsigned mode = 0644) const {
        auto p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the mode changes and before the caller gets the path.
        std::ofstream(p, std::ios::binary) << content;
        ::chmod(p.c_str(), mode);
        return p.string();
    }

private:
    std::string path_;
};

// An application whose home directory is a test folder.
class HomeHost : public AppHost {
public:
    explicit HomeHost(std::string home) : home_(std::move(home)) {}
    Result<std::string> app_home_dir() const override { return home_; }
    // Drops the event, so code that emits can run without an interface behind it.
    void emit(std::string_view, const Json&) override {}

private:
    std::string home_;
};

// Gives the first of the two paths that the current user may execute, or an empty string when
// neither is, so callers test the result with empty().
inline std::string system_chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

}  // namespace vek::test

namespace vek {
void register_browser_page_commands(ipc::CommandTable& table, ipc::PluginRouter& plugins);
}

namespace vek::browser::test_support {

// Browser, server and command table are built once per suite because starting Chromium is slow,
// while each test gets a fresh session. A test normally calls open_page first and then talks to
// that tab through call, ok, err or page.
class BrowserSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chromium_ = new vek::test::Chromium();
        server_ = new testing::HttpFixture();
        table_ = new ipc::CommandTable();
        // A function-local static is built once and outlives table_, so a reference that the
        // registered commands keep to the router stays valid when a later suite registers them
        // again.
        static ipc::PluginRouter plugins{ipc::Capability{}};
        register_browser_page_commands(*table_, plugins);
    }
    static void TearDownTestSuite() {
        // The slot is emptied before the browser is deleted, so no current session is left that
        // belongs to a dead process.
        take_browser_session();
        delete table_;
        delete server_;
        delete chromium_;
        // These statics are shared by the suites that derive from this class, so they go back to
        // null rather than dangle until the next SetUpTestSuite.
        table_ = nullptr;
        server_ = nullptr;
        chromium_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(chromium_->started()) << chromium_->why();
        auto session = cdp_ws_connect(chromium_->ws_url(), {.port = chromium_->port()});
        ASSERT_TRUE(session.ok()) << session.error();
        session_ = *session;
        install_browser_session(session_);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, and session_ is still
        // null then.
        if (session_) session_->stop();
        take_browser_session();
    }

    // Serves html at path and opens it in a new agent tab, which becomes the default tab.
    std::string open_page(const std::string& path, const std::string& html) {
        // The handler runs later, when the browser asks for the page, so it captures its own copy
        // of html.
        server_->route(path, [html](const testing::FixtureRequest&) {
            return testing::FixtureResponse::text(200, html, "text/html; charset=utf-8");
        });
        auto created = cdp_create_target(*session_);
        EXPECT_TRUE(created.ok()) << created.error();
        // The new tab exists before the others are closed, so the browser is never left without a
        // tab here.
        close_other_tabs(*created);
        auto sid = cdp_attach_target(*session_, *created);
        EXPECT_TRUE(sid.ok()) << sid.error();
        (void)session_->call("Page.navigate", Json{{"url", server_->url(path)}}, *sid);
        wait_ready(*sid);
        return *created;
    }

    // Leaves only `keep` open, so it is the default tab.
    void close_other_tabs(const std::string& keep) {
        auto tabs = cdp_get_targets(*session_);
        if (!tabs) return;
        for (const auto& tab : *tabs) {
            if (tab.id != keep) (void)session_->call("Target.closeTarget", Json{{"targetId", tab.id}});
        }
    }

    // Polls at most 200 times with 25 ms between tries, about 5 seconds plus the calls themselves.
    // A failed call counts as not ready, and running out of tries is not reported, so a page that
    // never loads shows up in the test's later checks.
    void wait_ready(const std::string& sid) {
        for (int i = 0; i < 200; ++i) {
            auto state = session_->call("Runtime.evaluate", Json{{"expression", "document.readyState"}, {"returnByValue", true}}, sid);
            if (state.ok() && (*state)["result"].value("value", "") == "complete") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ipc::Answer call(const std::string& name, Json args) { return table_->call_blocking(vek::test::make_call(name, std::move(args))); }
    // Records a failure without ending the test and then returns a null Json; err is the mirror
    // image and returns the error text.
    Json ok(const std::string& name, Json args) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.is_error()) << name << ": " << a.body();
        return a.is_error() ? Json() : a.as_json();
    }
    std::string err(const std::string& name, Json args) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.is_error()) << name << ": " << a.body();
        return a.is_error() ? a.body() : std::string();
    }
    // Evaluates in the tab through the command, as the interface does.
    Json page(const std::string& expression, const std::string& tab = "") {
        // The tab key is left out when no tab is given, so the command picks the default tab, the
        // one open_page left open.
        Json args{{"expression", expression}};
        if (!tab.empty()) args["tab"] = tab;
        auto a = call("browser_eval", Json{{"args", args}});
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.as_json();
    }
    // Polls a page expression until it answers `want` (bounded).
    bool page_becomes(const std::string& expression, const std::string& want) {
        // Makes at most 100 tries, 50 ms apart. The comparison is between Json values, so want "3"
        // matches the string "3" but not the number 3; expressions that give numbers must convert
        // them first.
        for (int i = 0; i < 100; ++i) {
            if (page(expression) == Json(want)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static vek::test::Chromium* chromium_;
    static testing::HttpFixture* server_;
    static ipc::CommandTable* table_;
    SessionPtr session_;
};

// Inline definitions let several test files include this header without defining the statics
// twice.
inline vek::test::Chromium* BrowserSuite::chromium_ = nullptr;
inline testing::HttpFixture* BrowserSuite::server_ = nullptr;
inline ipc::CommandTable* BrowserSuite::table_ = nullptr;

}  // namespace vek::browser::test_support
