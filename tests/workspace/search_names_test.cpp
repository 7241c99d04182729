// workspace_glob and workspace_file_index through the command surface: paths, order, limits,
// errors and cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/cancel.h"
#include "search_fixture.h"
#include "workspace/search/file_search.h"

using namespace vek;
using namespace vek::search_test;

namespace {

// An error answer records a failure and gives an empty list, so the caller's comparison can still
// run without reading a missing "files" key.
std::vector<std::string> files_of(const ipc::Answer& a) {
    EXPECT_FALSE(a.is_error()) << a.body();
    if (a.is_error()) return {};
    return a.as_json()["files"].get<std::vector<std::string>>();
}

// Sets access and modification time to whole seconds, so ordering tests need not wait for the
// clock. A failed ASSERT leaves only this helper; the calling test goes on.
void set_mtime(const std::string& path, long seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

Json glob_args(const std::string& root, const std::string& pattern) { return {{"root", root}, {"pattern", pattern}}; }

}  // namespace

TEST(SearchNames, GlobPathsAndPatterns) {
    TempTree t;
    t.file("src/main.rs", "");
    t.file("src/x/lib.rs", "");
    t.file("main.rs", "");
    t.file("web/a.ts", "");
    t.file("web/b.tsx", "");
    t.file("web/c.js", "");
    // The path narrows where the search starts, yet results stay relative to the root: "src" still
    // gives src/main.rs. A file named as the path must also match the pattern, so web/a.ts with
    // *.rs gives an empty list.
    struct Case {
        Json extra;
        std::string pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, "*.rs", {"main.rs", "src/main.rs", "src/x/lib.rs"}},
        {{}, "src/*.rs", {"src/main.rs", "src/x/lib.rs"}},
        {{}, "main.rs", {"main.rs", "src/main.rs"}},
        {{}, "*.{ts,tsx}", {"web/a.ts", "web/b.tsx"}},
        {{{"path", "."}}, "*.ts", {"web/a.ts"}},
        {{{"path", ""}}, "*.ts", {"web/a.ts"}},
        {{{"path", "src"}}, "*.rs", {"src/main.rs", "src/x/lib.rs"}},
        {{{"path", "./src"}}, "*.rs", {"src/main.rs", "src/x/lib.rs"}},
        {{{"path", "web/a.ts"}}, "*.ts", {"web/a.ts"}},
        {{{"path", "web/a.ts"}}, "*.rs", {}},
    };
    for (auto& c : cases) {
        Json args = glob_args(t.root(), c.pattern);
        for (auto& [k, v] : c.extra.items()) args[k] = v;
        // Sorted because results come newest first, and files created this quickly have no
        // dependable order by time.
        EXPECT_EQ(sorted(files_of(call("workspace_glob", args))), c.expected) << args.dump();
    }
}

TEST(SearchNames, AbsolutePathOutsideTheRootGivesFullPaths) {
    TempTree root, other;
    other.file("o.txt", "");
    auto files = files_of(call("workspace_glob", {{"root", root.root()}, {"pattern", "*.txt"}, {"path", other.root()}}));
    EXPECT_EQ(files, std::vector<std::string>{other.at("o.txt")});
}

TEST(SearchNames, GlobOrderNewestFirstThenPathAndLimit) {
    TempTree t;
    for (int i = 0; i < 101; ++i) {
        std::string name = "f" + std::to_string(1000 + i) + ".txt";
        t.file(name, "");
        // Later names get later times, so newest first is the reverse of name order. A result
        // sorted by name instead would fail the front and back checks.
        set_mtime(t.at(name), 1000000 + i);
    }
    t.file("same-b.md", "");
    t.file("same-a.md", "");
    set_mtime(t.at("same-a.md"), 5000);
    // Equal times leave the path to decide. same-b.md was created first, so creation order would
    // give the wrong result.
    set_mtime(t.at("same-b.md"), 5000);
    auto a = call("workspace_glob", glob_args(t.root(), "*.txt"));
    auto files = files_of(a);
    ASSERT_EQ(files.size(), 100u);
    EXPECT_TRUE(a.as_json()["truncated"].get<bool>());
    EXPECT_EQ(files.front(), "f1100.txt");
    EXPECT_EQ(files.back(), "f1001.txt");  // the oldest of 101 is the one left out

    std::filesystem::remove(t.at("f1000.txt"));
    auto exact = call("workspace_glob", glob_args(t.root(), "*.txt"));
    EXPECT_EQ(files_of(exact).size(), 100u);
    // Exactly 100 matches fill the limit without setting truncated; the flag needs a match that
    // was left out.
    EXPECT_FALSE(exact.as_json()["truncated"].get<bool>());

    EXPECT_EQ(files_of(call("workspace_glob", glob_args(t.root(), "same-*"))), (std::vector<std::string>{"same-a.md", "same-b.md"}));
}

TEST(SearchNames, FileIndexLimit) {
    TempTree t;
    // open creates a file but not its parent folder, so the folder has to exist before the loop.
    t.dir("d");
    for (int i = 0; i < 20000; ++i) {
        std::string p = t.at("d/" + std::to_string(i));
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto exact = call("workspace_file_index", {{"root", t.root()}});
    EXPECT_EQ(files_of(exact).size(), 20000u);
    EXPECT_FALSE(exact.as_json()["truncated"].get<bool>());
    // This is file 20001, one over the limit. The list stays at 20000 entries and truncated turns
    // true.
    t.file("one-more", "");
    auto over = call("workspace_file_index", {{"root", t.root()}});
    auto files = files_of(over);
    EXPECT_EQ(files.size(), 20000u);
    EXPECT_TRUE(over.as_json()["truncated"].get<bool>());
    // Order is by string and not by number, so d/10 comes before d/2. It has to hold for a cut
    // list as well.
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST(SearchNames, EmptyFolderAndErrors) {
    TempTree t;
    // The raw body is compared, which also fixes the key order and requires an empty array rather
    // than null or a missing key.
    EXPECT_EQ(call("workspace_file_index", {{"root", t.root()}}).body(), R"({"files":[],"truncated":false})");
    EXPECT_EQ(call("workspace_glob", glob_args(t.root(), "*")).body(), R"({"files":[],"truncated":false})");
    // The messages differ in what they quote: a ".." error repeats the argument as given, while a
    // missing path is shown joined to the root.
    struct Case {
        std::string name;
        Json args;
        std::string expected;
    } cases[] = {
        {"workspace_glob", {{"root", t.root() + "/../x"}, {"pattern", "*"}, {"path", "ok"}},
         "INVALID_ARGUMENT: path must not contain '..': " + t.root() + "/../x"},
        {"workspace_glob", {{"root", t.root()}, {"pattern", "*"}, {"path", "a/../b"}},
         "INVALID_ARGUMENT: path must not contain '..': a/../b"},
        {"workspace_glob", {{"root", t.root()}, {"pattern", "*"}, {"path", "missing"}},
         "NOT_FOUND: path does not exist: " + t.root() + "/missing"},
        {"workspace_glob", glob_args(t.root(), "[a"),
         "INVALID_ARGUMENT: invalid glob: error parsing glob '[a': unclosed character class; missing ']'"},
        {"workspace_file_index", {{"root", t.root() + "/missing"}}, "NOT_FOUND: path does not exist: " + t.root() + "/missing"},
        {"workspace_glob", {{"root", t.root()}}, "command workspace_glob missing required key pattern"},
    };
    for (auto& c : cases) {
        auto a = call(c.name, c.args);
        EXPECT_TRUE(a.is_error()) << c.args.dump();
        EXPECT_NE(a.body().find(c.expected), std::string::npos) << a.body();
    }
}

TEST(SearchNames, CancelBeforeTheCallWinsOverEverything) {
    TempTree t;
    t.file("a.txt", "");
    // The cancel arrives before any call has used this id, so it must be remembered until that
    // call starts. The root and the pattern are both invalid as well, and neither error may appear
    // in place of "cancelled".
    native_cancel("names-cancel-1");
    EXPECT_EQ(call("workspace_glob", {{"root", t.root() + "/../bad"}, {"pattern", "["}, {"cancelId", "names-cancel-1"}}).body(),
              "cancelled");
    native_cancel("names-cancel-2");
    EXPECT_EQ(call("workspace_file_index", {{"root", t.root()}, {"cancelId", "names-cancel-2"}}).body(), "cancelled");
    // The registration is released after the call; the same id is free again.
    EXPECT_FALSE(cancel_registry_contains("names-cancel-2"));
    // The earlier cancel was used up by the previous call, so a second call with the same id runs
    // normally.
    EXPECT_EQ(files_of(call("workspace_file_index", {{"root", t.root()}, {"cancelId", "names-cancel-2"}})),
              std::vector<std::string>{"a.txt"});
}

TEST(SearchNames, CancelledTokenStopsTheWalkAtTheFirstItem) {
    TempTree t;
    for (int i = 0; i < 50; ++i) t.file("d/" + std::to_string(i), "");
    auto token = cancel_token_new();
    token->cancel();
    // Called directly under a token that is already cancelled, the function returns a value with
    // an empty list, not an error. The 50 files make sure that an empty list can only come from
    // the early stop.
    auto index = with_cancel_token(token, [&] { return workspace::search::file_index_body(t.root()); });
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->files.empty());
    auto glob = with_cancel_token(token, [&] { return workspace::search::glob_body(t.root(), "*", std::nullopt); });
    ASSERT_TRUE(glob);
    EXPECT_TRUE(glob->files.empty());
}
