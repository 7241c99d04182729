/*
 * Runs workspace_list_dir against real temporary folders and compares each listing as one string,
 * so order, folder marks and error text are checked together. Separate cases pin how entry paths
 * join the argument and what a user without permission gets. The permission case calls
 * list_dir_body directly, because it runs in a forked child that has none of the parent's threads.
 */
#include <gtest/gtest.h>

#include "file_fixture.h"
#include "workspace/listing.h"

using namespace vek;
using namespace vek::test;

namespace {
// Errors give their body in place of a listing, so one table can hold both outcomes. An empty
// folder gives an empty string.
std::string names(const ipc::Answer& a) {
    if (a.is_error()) return a.body();
    std::string out;
    for (const auto& e : a.as_json()) {
        out += e["name"].get<std::string>() + (e["isDir"].get<bool>() ? "/" : "") + " ";
    }
    return out;
}
}  // namespace

TEST(Listing, OrderLinksAndCaps) {
    TempDir d;
    put(d / "b.txt", "");
    put(d / "A", "");
    ::mkdir((d / "c").c_str(), 0755);
    ::mkdir((d / ".git").c_str(), 0755);
    ::symlink((d / "c").c_str(), (d / "clink").c_str());
    // A lone 0xFF byte is not valid UTF-8; the listing is expected to show U+FFFD in its place.
    put(d / std::string("bad\xff"), "");
    TempDir many;
    for (int i = 0; i < 1200; ++i) put(many / ("f" + std::to_string(i)), "");
    struct Case {
        std::string path;
        Json extra;
        std::string expected;
    } cases[] = {
        {d.path(), Json::object(), ".git/ c/ A b.txt bad\uFFFD clink "},
        {d.path() + "/", {{"maxEntries", 0}}, ""},
        {d / "clink", Json::object(), ""},
        {d / "missing", {{"missingOk", true}}, ""},
        {d / "missing", Json::object(), "NOT_FOUND: not a directory: " + d / "missing"},
        {d / "A", {{"missingOk", true}}, "NOT_FOUND: not a directory: " + d / "A"},
        {d / "x/../c", Json::object(), "INVALID_ARGUMENT: path must not contain '..'"},
    };
    // Folders come first, and a link to a folder sorts among the files without a slash. missingOk
    // excuses only absence: A exists but is a file, so it still fails.
    for (const auto& c : cases) {
        Json args = c.extra;
        args["path"] = c.path;
        EXPECT_EQ(names(call("workspace_list_dir", args)), c.expected) << c.path;
    }
    // With 1200 files present, the default stops at 200 and a request for 5000 is held to 1000.
    EXPECT_EQ(call("workspace_list_dir", {{"path", many.path()}}).as_json().size(), 200u);
    EXPECT_EQ(call("workspace_list_dir", {{"path", many.path()}, {"maxEntries", 5000}}).as_json().size(), 1000u);
}

TEST(Listing, EntryPathsJoinTheArgument) {
    TempDir d;
    put(d / "f", "");
    auto slash = call("workspace_list_dir", {{"path", d.path() + "/"}}).as_json();
    EXPECT_EQ(slash[0]["path"], d / "f");
    std::string rel = d.path().substr(1);  // relative to "/"
    // This changes the working directory of the whole test process, and it stays changed
    // afterwards.
    ASSERT_EQ(::chdir("/"), 0);
    auto relative = call("workspace_list_dir", {{"path", rel}}).as_json();
    EXPECT_EQ(relative[0]["path"], rel + "/f");
}

TEST(Listing, UnexaminablePathAsUnprivilegedUser) {
    VEK_SKIP_UNLESS_ROOT();
    TempDir d;
    open_to_all(d.path());
    ::mkdir((d / "closed").c_str(), 0700);
    ::mkdir((d / "closed/inner").c_str(), 0755);
    ::mkdir((d / "unreadable").c_str(), 0311);
    std::string closed = d / "closed/inner", unreadable = d / "unreadable";
    // The 0700 parent hides inner, which then counts as missing: an empty list with missingOk,
    // NOT_FOUND without. Mode 0311 allows passing through but not reading, so opening that folder
    // fails with error 13. The 99 marks an unexpected failure.
    EXPECT_EQ(as_nobody([&] {
                  auto ok = workspace::list_dir_body(closed, std::nullopt, true);
                  auto refused = workspace::list_dir_body(closed, std::nullopt, false);
                  auto unread = workspace::list_dir_body(unreadable, std::nullopt, false);
                  return std::to_string(ok ? ok->size() : 99) + "|" + refused.error() + "|" + unread.error();
              }),
              "0|NOT_FOUND: not a directory: " + closed + "|Permission denied (os error 13)");
}
