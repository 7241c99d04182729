// The walk and the name searches against ripgrep's listing of the same fixture repository.
#include <gtest/gtest.h>

#include "search_fixture.h"
#include "workspace/search/ignore_rules.h"
#include "workspace/search/walker.h"

using namespace vek;
using namespace vek::search_test;
using namespace vek::workspace::search;

namespace {

// A repository with nested .gitignore files, re-includes, an anchored /build/, a .ignore,
// .git/info/exclude, the global excludes file, hidden files and links.
void build_repository(const TempTree& t) {
    t.file(".git/HEAD", "ref: refs/heads/main\n");
    t.file(".git/info/exclude", "excluded.txt\n");
    // Order matters here: the re-includes `!keep.log` and `!docs/README.md` must follow the
    // patterns they undo. The blanks after `trailing.txt` are deliberate, since the pattern must
    // still hide the file of that name.
    t.file(".gitignore", "# comment\n*.log\n!keep.log\n/build/\nnode_modules/\ndocs/*.md\n!docs/README.md\ntrailing.txt   \n");
    t.file(".ignore", "secret.txt\n!keep2.log\n");  // a .ignore re-include beats .gitignore
    t.file("keep2.log", "foo\n");
    t.file(".env", "TOKEN=foo\n");
    t.file("a.txt", "foo\nbar\nfoo bar\n");
    t.file("debug.log", "foo\n");
    t.file("keep.log", "foo\n");
    t.file("trailing.txt", "foo\n");
    t.file("build/out.txt", "foo\n");
    t.file("src/build/x.txt", "foo\n");  // /build/ is anchored to the top folder
    t.file("src/main.rs", "fn main() { foo(); }\n");
    t.file("src/.gitignore", "gen/\n*.tmp\n!important.tmp\n");
    t.file("src/gen/g.rs", "foo\n");
    t.file("src/a.tmp", "foo\n");
    t.file("src/important.tmp", "foo\n");
    t.file("src/sub/deep.txt", "deep foo\n");
    t.file("node_modules/pkg/index.js", "foo\n");
    t.file("docs/guide.md", "foo\n");
    t.file("docs/README.md", "foo\n");
    t.file("secret.txt", "foo\n");
    t.file("excluded.txt", "foo\n");
    t.file("x.globex", "foo\n");
    t.file("sub2/.ignore", "*.dat\n");
    t.file("sub2/x.dat", "foo\n");
    t.file("sub2/y.txt", "foo\nfoo\n");
    t.file("crlf.txt", "foo\r\nbar\r\n");
    // The length is given because the text holds NUL bytes, at which a plain C string would end: 2
    // bytes of byte order mark plus 8 UTF-16 units of 2 bytes make 18. The literal is split after
    // \xFE because the following `f` is a hex digit and would otherwise join the escape.
    t.file("utf16.txt", std::string("\xFF\xFE" "f\0o\0o\0\n\0b\0a\0r\0\n\0", 18));
    // Again an explicit length, 3 + 1 + 4 = 8, so that the part after the NUL is written.
    t.file("nul.bin", std::string("foo\0bar\n", 8));
    t.link(t.at("a.txt"), "link.txt");
    // A link to a folder that is itself listed: following it would show src's files a second time
    // under linkdir/.
    t.link(t.at("src"), "linkdir");
}

// HOME and XDG_CONFIG_HOME point into a temporary folder holding the global excludes file,
// for this process and for ripgrep, so the user's own configuration plays no part.
class SearchWalk : public ::testing::Test {
protected:
    void SetUp() override {
        build_repository(repo_);
    }
    // Returns the files in the order the call gave them, so callers that compare without sorting
    // also check the order. A failed call is reported with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    std::vector<std::string> index_files(const std::string& root) {
        auto a = call("workspace_file_index", {{"root", root}});
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.as_json()["files"].get<std::vector<std::string>>();
    }
    // Hides x.globex in the fixture. Declared before `home_`, which refers into it; members are
    // initialised in declaration order, so the two must not be swapped.
    IsolatedHome isolated_{"*.globex\n"};
    const TempTree& home_ = isolated_.tree();
    TempTree repo_;
};

}  // namespace

TEST(SearchIgnore, LineTable) {
    struct Case {
        // The whole text of an ignore file holding this one line, so that the rows cannot
        // influence each other.
        const char* line;
        // Relative to the folder the ignore file is taken to stand in.
        const char* path;
        // Decides patterns that end in a slash: `build/` matches the folder src/build but not a
        // plain file called build.
        bool is_dir;
        IgnoreMatch expected;
    } cases[] = {
        {"*.log", "a.log", false, IgnoreMatch::Ignore},
        {"*.log", "x/y/a.log", false, IgnoreMatch::Ignore},
        {"!*.log", "a.log", false, IgnoreMatch::Whitelist},
        {"/build", "build", true, IgnoreMatch::Ignore},
        {"/build", "src/build", true, IgnoreMatch::None},
        {"build/", "build", false, IgnoreMatch::None},
        {"build/", "src/build", true, IgnoreMatch::Ignore},
        {"doc/*.md", "doc/a.md", false, IgnoreMatch::Ignore},
        {"doc/*.md", "doc/x/a.md", false, IgnoreMatch::None},
        {"doc/*.md", "x/doc/a.md", false, IgnoreMatch::None},
        {"a/**/b", "a/x/y/b", false, IgnoreMatch::Ignore},
        {"a/**", "a/x", false, IgnoreMatch::Ignore},
        {"a/**", "a", true, IgnoreMatch::None},
        {"\\#hash", "#hash", false, IgnoreMatch::Ignore},
        {"\\!bang", "!bang", false, IgnoreMatch::Ignore},
        {"# comment", "# comment", false, IgnoreMatch::None},
        {"space\\ ", "space ", false, IgnoreMatch::Ignore},
        {"trail   ", "trail", false, IgnoreMatch::Ignore},
        {"Foo", "foo", false, IgnoreMatch::None},
    };
    for (const auto& c : cases) {
        auto file = IgnoreFile::parse(c.line);
        EXPECT_EQ(file.match(c.path, c.is_dir), c.expected) << c.line << " ~ " << c.path;
    }
}

TEST(SearchIgnore, LastMatchWins) {
    auto file = IgnoreFile::parse("*.tmp\n!important.tmp\n");
    EXPECT_EQ(file.match("a.tmp", false), IgnoreMatch::Ignore);
    EXPECT_EQ(file.match("important.tmp", false), IgnoreMatch::Whitelist);
    // The same two lines the other way round: the re-include is now overruled by the later
    // `*.tmp`.
    auto again = IgnoreFile::parse("!important.tmp\n*.tmp\n");
    EXPECT_EQ(again.match("important.tmp", false), IgnoreMatch::Ignore);
}

TEST_F(SearchWalk, FileIndexEqualsRipgrepListing) {
    auto ours = index_files(repo_.root());
    // ripgrep leaves out dot files unless told otherwise, and the index lists them, .git/HEAD
    // included, so `--hidden` is needed for the two to agree. Neither list is sorted here, so the
    // order has to match as well.
    auto theirs = rg_lines(repo_.root(), "--files --hidden");
    ASSERT_FALSE(theirs.empty()) << "rg produced no listing";
    EXPECT_EQ(ours, theirs);
    // The rows that make the fixture worth having, stated outright.
    for (const char* kept : {".env", "keep.log", "keep2.log", "src/build/x.txt", "src/important.tmp", "docs/README.md", ".git/HEAD",
                             "sub2/y.txt", "src/.gitignore"})
        EXPECT_NE(std::find(ours.begin(), ours.end(), kept), ours.end()) << kept;
    // Each name falls to a different part of the fixture: build/out.txt to the anchored pattern,
    // src/gen/g.rs to the nested .gitignore, excluded.txt to .git/info/exclude, x.globex to the
    // global excludes. linkdir/main.rs would appear only if the walk went through the link.
    for (const char* gone : {"debug.log", "build/out.txt", "src/gen/g.rs", "src/a.tmp", "node_modules/pkg/index.js",
                             "docs/guide.md", "secret.txt", "excluded.txt", "x.globex", "sub2/x.dat", "link.txt",
                             "linkdir/main.rs", "trailing.txt"})
        EXPECT_EQ(std::find(ours.begin(), ours.end(), gone), ours.end()) << gone;
}

TEST_F(SearchWalk, GlobEqualsRipgrepFilteredListing) {
    auto a = call("workspace_glob", {{"root", repo_.root()}, {"pattern", "*.txt"}});
    ASSERT_FALSE(a.is_error()) << a.body();
    // Sorted first, so this test makes no demand on the order in which the glob call returns its
    // files.
    auto ours = sorted(a.as_json()["files"].get<std::vector<std::string>>());
    std::vector<std::string> theirs;
    // The suffix test looks at the whole path, so the expected list includes files in subfolders
    // such as src/build/x.txt: a pattern without a slash has to match at every depth. The size
    // check comes first because `f.size() - 4` would wrap around for shorter names.
    for (auto& f : rg_lines(repo_.root(), "--files --hidden"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".txt") theirs.push_back(f);
    EXPECT_EQ(ours, theirs);
}

TEST_F(SearchWalk, StartBelowTheRepositoryHonoursAncestorIgnoreFiles) {
    // src's listing still applies the top-level .gitignore, .ignore and the repository's excludes.
    repo_.file("src/sub/secret.txt", "x\n");
    // Hidden by the top `*.log`, as src/sub/secret.txt is by the top .ignore. Both rules stand two
    // folders above the start.
    repo_.file("src/sub/x.log", "x\n");
    auto a = call("workspace_glob", {{"root", repo_.root()}, {"pattern", "**"}, {"path", "src/sub"}});
    ASSERT_FALSE(a.is_error()) << a.body();
    // Paths stay relative to `root` even when the search starts at `path`. ripgrep is started in
    // src/sub itself, so the same file is plain deep.txt there.
    EXPECT_EQ(sorted(a.as_json()["files"].get<std::vector<std::string>>()), std::vector<std::string>{"src/sub/deep.txt"});
    auto theirs = rg_lines(repo_.at("src/sub"), "--files --hidden");
    EXPECT_EQ(theirs, std::vector<std::string>{"deep.txt"});
}

TEST_F(SearchWalk, GitignoreOutsideARepositoryHasNoEffect) {
    TempTree plain;
    plain.file(".gitignore", "*.log\n");
    plain.file(".ignore", "secret.txt\n");
    plain.file("a.log", "x\n");
    plain.file("secret.txt", "x\n");
    plain.file("b.txt", "x\n");
    auto ours = index_files(plain.root());
    // The folder has no .git, so a.log stays although .gitignore names it, while .ignore needs no
    // repository and still removes secret.txt.
    EXPECT_EQ(ours, (std::vector<std::string>{".gitignore", ".ignore", "a.log", "b.txt"}));
    EXPECT_EQ(ours, rg_lines(plain.root(), "--files --hidden"));
}

TEST_F(SearchWalk, CoreExcludesFileFromGitConfig) {
    // `~/` has to resolve against the temporary home, where my-excludes is written next.
    home_.file(".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n");
    home_.file("my-excludes", "*.mine\n");
    repo_.file("a.mine", "x\n");
    auto ours = index_files(repo_.root());
    EXPECT_EQ(std::find(ours.begin(), ours.end(), "a.mine"), ours.end());
    EXPECT_NE(std::find(ours.begin(), ours.end(), "x.globex"), ours.end());  // the configured file replaces the default
    EXPECT_EQ(ours, rg_lines(repo_.root(), "--files --hidden"));
}

TEST_F(SearchWalk, WalkOrderIsDepthFirstWithFolderContentsAfterTheFolder) {
    std::vector<std::string> seen;
    walk(repo_.at("src"), {}, [&](const WalkEntry& e) {
        seen.push_back(e.path);
        return WalkStep::Continue;
    });
    ASSERT_FALSE(seen.empty());
    // The start folder is itself the first entry, and entries carry the full path rather than one
    // relative to the start.
    EXPECT_EQ(seen.front(), repo_.at("src"));
    auto sub = std::find(seen.begin(), seen.end(), repo_.at("src/sub"));
    // Must be an ASSERT, as the next line reads the element after `sub`. deep.txt is the only
    // thing in that folder, so it has to follow directly.
    ASSERT_NE(sub, seen.end());
    EXPECT_EQ(*(sub + 1), repo_.at("src/sub/deep.txt"));
}

TEST_F(SearchWalk, StopEndsTheWalk) {
    int visits = 0;
    // The third visit answers Stop. A count of exactly 3 shows that the callback is not run again
    // afterwards, not even for the remaining entries of the same folder.
    walk(repo_.root(), {}, [&](const WalkEntry&) { return ++visits == 3 ? WalkStep::Stop : WalkStep::Continue; });
    EXPECT_EQ(visits, 3);
}

TEST_F(SearchWalk, RepositoryBoundaries) {
    // Above a repository's top folder only .ignore applies; a nested repository stops the
    // outer repository's .gitignore files; .ignore keeps applying everywhere.
    TempTree outer;
    outer.file(".gitignore", "*.txt\n");
    outer.file(".ignore", "*.skip\n");
    // A .git folder is what marks a repository top; `outer` has none, but repo and repo/inner do.
    outer.file("repo/.git/HEAD", "x\n");
    outer.file("repo/.gitignore", "*.log\n");
    outer.file("repo/a.txt", "x\n");
    outer.file("repo/a.log", "x\n");
    outer.file("repo/a.skip", "x\n");
    outer.file("repo/inner/.git/HEAD", "x\n");
    outer.file("repo/inner/b.log", "x\n");
    outer.file("repo/inner/b.skip", "x\n");
    auto ours = index_files(outer.at("repo"));
    // a.txt stays because outer's .gitignore lies above the repository top. a.log falls to repo's
    // own .gitignore, but inner/b.log stays because inner is a repository of its own. Both .skip
    // files are gone, as outer's .ignore crosses both boundaries.
    EXPECT_EQ(ours, (std::vector<std::string>{".git/HEAD", ".gitignore", "a.txt", "inner/.git/HEAD", "inner/b.log"}));
    EXPECT_EQ(ours, rg_lines(outer.at("repo"), "--files --hidden"));
}
