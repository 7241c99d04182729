#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/paths.h"
#include "support/scoped_env.h"

using namespace vek;

using vek::test::ScopedEnv;

TEST(Paths, HomeAndDerivedDirectories) {
    struct Case {
        std::optional<std::string> home, userprofile;
        std::string home_dir, app_home, workspace;
    } cases[] = {
        {"/home/u", std::nullopt, "/home/u", "/home/u/.vek-agent", "/home/u/Documents/VekAgent"},
        {"/home/u/", std::nullopt, "/home/u/", "/home/u/.vek-agent", "/home/u/Documents/VekAgent"},
        {std::nullopt, "/win/u", "/win/u", "/win/u/.vek-agent", "/win/u/Documents/VekAgent"},
        {"", std::nullopt, "", ".vek-agent", "Documents/VekAgent"},
    };
    for (const auto& c : cases) {
        ScopedEnv h("HOME", c.home), u("USERPROFILE", c.userprofile);
        EXPECT_EQ(*home_dir(), c.home_dir);
        EXPECT_EQ(*app_home_dir(), c.app_home);
        EXPECT_EQ(*default_workspace_dir(), c.workspace);
    }
}

TEST(Paths, NoHomeIsABareError) {
    ScopedEnv h("HOME", std::nullopt), u("USERPROFILE", std::nullopt);
    EXPECT_EQ(home_dir().error(), "failed to resolve the user home directory");
    EXPECT_EQ(app_home_dir().error(), "failed to resolve the user home directory");
    EXPECT_EQ(default_workspace_dir().error(), "failed to resolve the user home directory");
    EXPECT_EQ(dev_secrets_dir().error(), "app_data_dir: failed to resolve the user home directory");
}

TEST(Paths, ParentComponentRule) {
    struct Case {
        std::string path;
        bool parent;
    } cases[] = {
        {"..", true},          {"../a", true},  {"a/..", true},  {"a/../b", true},    {"/a//../b", true},
        {"", false},           {".", false},    {"./a/./b", false}, {"...", false},  {"..a", false},
        {"a..", false},        {"..\\a", false}, {"a/.../b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_parent_component(c.path), c.parent) << c.path;
    EXPECT_EQ(check_no_parent("/x/../y").error(), "INVALID_ARGUMENT: path must not contain '..'");
}

TEST(Paths, DisplayPath) {
    EXPECT_EQ(display_path("/plain/path"), "/plain/path");
    EXPECT_EQ(display_path("/bad\xff/x"), "/bad\xEF\xBF\xBD/x");
    EXPECT_EQ(display_path("\\\\?\\UNC\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(display_path("\\\\?\\C:\\x"), "C:\\x");
}

TEST(Paths, OsErrorText) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }
