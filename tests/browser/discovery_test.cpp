// Discovery against real folders: executables on PATH, DevToolsActivePort files, the
// preference merge and the profile folders of the application.
#include <gtest/gtest.h>

#include <filesystem>

#include "browser/discovery.h"
#include "browser_test_support.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::browser;

TEST(BrowserDiscovery, GoogleChromeWinsOverChromiumWhateverTheFolderOrder) {
    test::TempDir dir;
    auto chromium = dir.write("a/chromium", "#!/bin/sh\n", 0755);
    auto chrome = dir.write("b/google-chrome", "#!/bin/sh\n", 0755);
    dir.sub("c/chromium-browser");  // a directory of that name is passed over
    for (auto order : {dir.path() + "/a:" + dir.path() + "/b", dir.path() + "/b:" + dir.path() + "/a"}) {
        test::ScopedEnv path("PATH", order + ":" + dir.path() + "/c:/usr/bin:/bin");
        EXPECT_EQ(find_browser_executable(), chrome);
        auto found = installed_browser_executables();
        ASSERT_GE(found.size(), 2u);
        EXPECT_EQ(found[0], chrome);
        EXPECT_EQ(found[1], chromium);
    }
}

TEST(BrowserDiscovery, FamiliesNameChromiumEdgeAndBrave) {
    struct Case {
        const char* path;
        std::optional<std::string> label;
    } cases[] = {
        {"/usr/bin/chromium", "chromium"},
        {"/usr/bin/chromium-browser", "chromium"},
        {"/usr/bin/google-chrome-stable", "chrome"},
        {"/opt/google/chrome/google-chrome", "chrome"},
        {"/usr/bin/microsoft-edge", "edge"},
        {"/usr/bin/brave-browser", "brave"},
        {"/usr/bin/firefox", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_family_label(c.path), c.label) << c.path;

    test::TempDir dir;
    dir.write("bin/google-chrome", "x", 0755);
    dir.write("bin/google-chrome-stable", "x", 0755);
    dir.write("bin/chromium", "x", 0755);
    dir.write("bin/microsoft-edge", "x", 0755);
    test::ScopedEnv path("PATH", dir.path() + "/bin");
    auto families = installed_browser_families();
    // Debian's chromium is a browser of its own; Chrome found under two names counts once.
    ASSERT_GE(families.size(), 3u);
    EXPECT_EQ(families[0], "chrome");
    EXPECT_EQ(families[1], "chromium");
    EXPECT_EQ(families[2], "edge");
}

TEST(BrowserDiscovery, DevToolsActivePortLines) {
    struct Case {
        const char* content;
        std::optional<std::uint16_t> port;
        const char* path;
    } cases[] = {
        {"9222\n", std::nullopt, ""},
        {"9222", std::nullopt, ""},
        {"9222\n/devtools/browser/abc", 9222, "/devtools/browser/abc"},
        {"+9222\n/p\n", 9222, "/p"},
        {"  9222  \r\n/p\r\nignored\n", 9222, "/p"},
        {"70000\n/p", std::nullopt, ""},
        {"-1\n/p", std::nullopt, ""},
        {"+\n/p", std::nullopt, ""},
        {"92a2\n/p", std::nullopt, ""},
        {"\n/p", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("DevToolsActivePort", c.content);
        auto got = read_devtools_active_port(dir.path());
        ASSERT_EQ(got.has_value(), c.port.has_value()) << c.content;
        if (got) {
            EXPECT_EQ(got->port, *c.port);
            EXPECT_EQ(got->ws_path, c.path);
        }
    }
    test::TempDir empty;
    EXPECT_FALSE(read_devtools_active_port(empty.path()));
}

TEST(BrowserDiscovery, UserBrowserIsTheFirstProfileWithAPortFile) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path());
    EXPECT_FALSE(user_browser_profile_dirs());
    home.write(".config/chromium/DevToolsActivePort", "9333\n/devtools/browser/c\n");
    home.write(".config/google-chrome-beta/DevToolsActivePort", "9444\n/devtools/browser/b\n");
    home.write(".config/google-chrome/DevToolsActivePort", "broken\n/x\n");
    auto found = user_browser_profile_dirs();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->profile_dir, home.path() + "/.config/google-chrome-beta");
    EXPECT_EQ(found->endpoint.port, 9444);
    test::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(user_browser_profile_dirs());
}

TEST(BrowserDiscovery, MergeJsonMergesObjectsAndReplacesEverythingElse) {
    auto base = Json::parse(R"({"a":{"b":1,"c":2},"d":[1]})");
    struct Case {
        const char* patch;
        const char* want;
    } cases[] = {
        {R"({"a":{"b":3}})", R"({"a":{"b":3,"c":2},"d":[1]})"},
        {R"({"d":[2]})", R"({"a":{"b":1,"c":2},"d":[2]})"},
        {R"({"a":5})", R"({"a":5,"d":[1]})"},
        {R"({"c":null})", R"({"a":{"b":1,"c":2},"c":null,"d":[1]})"},
        {R"([1,2])", R"([1,2])"},
    };
    for (const auto& c : cases) {
        Json target = base;
        merge_json(target, Json::parse(c.patch));
        EXPECT_EQ(target, Json::parse(c.want)) << c.patch;
    }
}

TEST(BrowserDiscovery, ProfileAndShotsFoldersComeFromTheApplicationHome) {
    test::TempDir dir;
    test::HomeHost host(dir.path() + "/home");
    EXPECT_EQ(*managed_profile_dir(host), dir.path() + "/home/browser-profile");
    browser_shots_dir(host);
    test::HomeHost other(dir.path() + "/elsewhere");
    browser_shots_dir(other);
    ASSERT_TRUE(recorded_browser_shots_dir());
    EXPECT_TRUE(recorded_browser_shots_dir()->ends_with("/browser-shots"));
    EXPECT_EQ(recorded_browser_shots_dir()->find("/elsewhere"), std::string::npos);
}
