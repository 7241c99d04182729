/*
 * Checks the rules for a search path: the text check alone first, then resolution of an optional
 * path against a root, run on a temporary directory holding real and broken symlinks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "workspace/search_path.h"

using namespace vek;
using namespace vek::workspace;

TEST(SearchPath, CheckTable) {
    EXPECT_EQ(check_search_path("src/../x").error(), "INVALID_ARGUMENT: path must not contain '..': src/../x");
    // Dots are refused only as a whole ".." component; accepted text comes back unchanged, even
    // "a/./b".
    for (const char* ok : {"a/./b", "...", "a..b", ""}) EXPECT_EQ(*check_search_path(ok), ok);
}

TEST(SearchPath, TargetTable) {
    std::string t = "/tmp/vek-sp-XXXXXX";
    std::string w = mkdtemp(t.data());
    ASSERT_EQ(mkdir((w + "/src").c_str(), 0755), 0);
    ASSERT_EQ(symlink((w + "/src").c_str(), (w + "/link").c_str()), 0);
    // The link itself exists but its target doesn't, which must count as a missing path.
    ASSERT_EQ(symlink((w + "/none").c_str(), (w + "/dangling").c_str()), 0);
    struct Case {
        std::string root;
        std::optional<std::string> path;
        // Either the resolved path or the error text; when root and path both contain "..", the
        // root's error wins.
        std::string expected;
    } cases[] = {
        {w, std::nullopt, w},
        {w, "", w},
        {w, ".", w},
        {w, "./src", w + "/./src"},
        {w, "src", w + "/src"},
        {w + "/", "src", w + "/src"},
        {w, "/etc", "/etc"},
        {w, "link", w + "/link"},
        {w, "dangling", "NOT_FOUND: path does not exist: " + w + "/dangling"},
        {w + "/../v", "../bad", "INVALID_ARGUMENT: path must not contain '..': " + w + "/../v"},
        {w, "a/../b", "INVALID_ARGUMENT: path must not contain '..': a/../b"},
    };
    for (const auto& c : cases) {
        auto r = resolve_search_target(c.root, c.path);
        EXPECT_EQ(r ? *r : r.error(), c.expected) << c.root << " " << c.path.value_or("<none>");
    }
}
