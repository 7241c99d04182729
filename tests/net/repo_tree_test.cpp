// Names resolved and opened beneath a tree's root, on a real tree of links: the kernel's
// RESOLVE_BENEATH and the component-by-component fallback must agree on every name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/web/repo_tree.h"

using namespace vek;
using namespace vek::net;
namespace fs = std::filesystem;

namespace {

// root/tree is the tree; root/secret.txt and root/outside/ lie outside it.
class RepoTreeTest : public ::testing::Test {
protected:
    // mkdtemp writes the finished name over the X's in place, so the template has to be a writable
    // local array. The descriptor is opened last, once every link stands.
    void SetUp() override {
        char tmpl[] = "/tmp/vek-tree-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        tree_ = root_ + "/tree";
        fs::create_directories(tree_ + "/dir/sub");
        fs::create_directories(root_ + "/outside");
        std::ofstream(root_ + "/secret.txt") << "secret";
        std::ofstream(tree_ + "/dir/f.txt") << "inside";
        link(".", "s");
        link("s/..", "up1");               // the tree's parent, through s
        link("up1/tree/dir/f.txt", "back");  // out and in again: out is out
        link("up1/secret.txt", "README.md");
        // Here s is the tree itself, so s/s/dir is plain dir. The link passes through two others
        // and still stays inside.
        link("s/s/dir", "docs");
        // A link's target counts from the folder holding the link: from dir, ".." is the tree, and
        // docs leads back to dir/f.txt.
        link("../docs/f.txt", "dir/rel");
        // Read as text this comes to dir/f.txt, yet no real lookup gets past missing. Hence the
        // resolver is expected to say Inside with exists false, and an open must fail.
        link("missing/../dir/f.txt", "through-missing");
        // After s and missing, the first ".." returns to the tree and the second leaves it, so the
        // answer is Outside although a component on the way doesn't exist.
        link("s/missing/../../secret.txt", "dangling-out");
        link("/etc/passwd", "absolute");
        link("loop2", "loop1");
        link("loop1", "loop2");
        fd_ = ::open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        ::close(fd_);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        // remove_all deletes symbolic links without following them, so up1 and absolute don't lead
        // it elsewhere.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void link(const char* target, const std::string& name) { fs::create_symlink(target, tree_ + "/" + name); }

    std::string root_;
    std::string tree_;
    int fd_ = -1;
};

}  // namespace

TEST_F(RepoTreeTest, EveryHopIsJudgedAgainstTheRoot) {
    struct Case {
        const char* name;
        BeneathOutcome outcome;
        // The path from the root after links and dots are worked out; an empty string is the root
        // itself, as for "s".
        const char* relative;  // for Inside
        bool exists;
    } cases[] = {
        {"dir/f.txt", BeneathOutcome::Inside, "dir/f.txt", true},
        {"s", BeneathOutcome::Inside, "", true},
        {"s/s/dir/sub/..", BeneathOutcome::Inside, "dir", true},
        {"docs/f.txt", BeneathOutcome::Inside, "dir/f.txt", true},
        {"dir/rel", BeneathOutcome::Inside, "dir/f.txt", true},
        {"through-missing", BeneathOutcome::Inside, "dir/f.txt", false},
        {"new/file", BeneathOutcome::Inside, "new/file", false},
        {"up1", BeneathOutcome::Outside, "", false},
        {"back", BeneathOutcome::Outside, "", false},
        {"README.md", BeneathOutcome::Outside, "", false},
        {"dangling-out", BeneathOutcome::Outside, "", false},
        {"absolute", BeneathOutcome::Outside, "", false},
        {"../tree/dir", BeneathOutcome::Outside, "", false},
        {"/etc", BeneathOutcome::Outside, "", false},
        {"loop1", BeneathOutcome::LinkLoop, "", false},
    };
    for (const auto& c : cases) {
        BeneathPath got = resolve_beneath(fd_, c.name, true);
        EXPECT_EQ(got.outcome, c.outcome) << c.name;
        // The other two fields are compared only when both sides say Inside; a wrong outcome has
        // already been reported above.
        if (c.outcome != BeneathOutcome::Inside || got.outcome != BeneathOutcome::Inside) continue;
        EXPECT_EQ(got.relative, c.relative) << c.name;
        EXPECT_EQ(got.exists, c.exists) << c.name;
    }
    // Without following the last link, the link itself is the answer, wherever it points.
    BeneathPath link_itself = resolve_beneath(fd_, "dir/../README.md", false);
    // The leading "dir/.." is still worked out, but README.md as the last component is not
    // followed. With following, the same link is Outside in the table above.
    EXPECT_EQ(link_itself.outcome, BeneathOutcome::Inside);
    EXPECT_EQ(link_itself.relative, "README.md");
    EXPECT_TRUE(link_itself.exists);
}

TEST_F(RepoTreeTest, TheKernelAndTheWalkOpenTheSameNames) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: the open fails
    } cases[] = {
        {"dir/f.txt", "inside"}, {"docs/f.txt", "inside"},  {"dir/rel", "inside"},
        {"s/s/s/dir/f.txt", "inside"}, {"README.md", nullptr},  {"back", nullptr},
        {"up1/secret.txt", nullptr},   {"dangling-out", nullptr}, {"absolute", nullptr},
        {"../secret.txt", nullptr},    {"loop1", nullptr},        {"through-missing", nullptr},
    };
    using Opener = Result<UniqueFd> (*)(int, std::string_view, int);
    // Both openers share one signature, so a single table of expectations runs against each, and a
    // name they treat differently fails in one of the two rounds.
    for (Opener open : {static_cast<Opener>(&open_beneath), static_cast<Opener>(&open_beneath_by_walk)}) {
        for (const auto& c : cases) {
            auto fd = open(fd_, c.name, O_RDONLY);
            // This has to stop the test: an open that wrongly succeeds would otherwise reach the
            // comparison below with a null content.
            ASSERT_EQ(fd.ok(), c.content != nullptr) << c.name;
            if (!fd) continue;
            char buf[32] = {};
            ssize_t n = ::read(fd->get(), buf, sizeof buf - 1);
            // read returns -1 on failure, which would turn into a huge length if cast unchecked.
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), c.content) << c.name;
        }
        // The root itself, and a folder reached through links.
        EXPECT_TRUE(open(fd_, "s", O_RDONLY | O_DIRECTORY).ok());
        EXPECT_TRUE(open(fd_, "docs/", O_RDONLY | O_DIRECTORY).ok());
        // up1 does lead to an existing folder, so O_DIRECTORY is no reason to fail; leaving the
        // tree is.
        EXPECT_FALSE(open(fd_, "up1", O_RDONLY | O_DIRECTORY).ok());
    }
    EXPECT_EQ(*read_file_beneath(fd_, "docs/f.txt", 100), "inside");
    // The limit cuts the content without making it an error: three bytes of "inside" are "ins".
    EXPECT_EQ(*read_file_beneath(fd_, "docs/f.txt", 3), "ins");
    EXPECT_FALSE(read_file_beneath(fd_, "README.md", 100).ok());
    EXPECT_EQ(read_file_beneath(fd_, "dir", 100).error(), "INVALID_ARGUMENT: not a file");
}
