/*
 * Checks the two commands that save tool output and web pages as snapshot files under HOME. The
 * tests send requests through call() and then look at the disk, so the answer, the file, its
 * folder and their modes are compared together. SetUp points HOME at the fixture's temporary
 * folder before each test body, and age_file backdates entries so that a later write finds
 * something old to remove.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "file_fixture.h"

using namespace vek;
using namespace vek::test;

namespace {

// A private HOME, so the snapshot folders live in a temporary folder.
class OutputSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    TempDir home;
};

// Sets both the access and the modification time back by the given seconds, so 8 * 24 * 3600 makes
// an entry eight days old without waiting.
void age_file(const std::string& path, std::time_t seconds) {
    std::time_t when = std::time(nullptr) - seconds;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

TEST_F(OutputSnapshotTest, WritesPrivateFilesInTheirFolderAndAnswersThePath) {
    struct Case {
        const char* command;
        const char* folder;
    };
    for (auto c : {Case{"tool_output_write_snapshot", "tool-output"}, Case{"webpage_write_snapshot", "webpages"}}) {
        auto answer = call(c.command, {{"filename", "tool-1.txt"}, {"contents", "# grep output\n\nline"}});
        ASSERT_FALSE(answer.is_error()) << c.command << " " << answer.body();
        std::string path = home / (std::string(".vek-agent/") + c.folder + "/tool-1.txt");
        // The answer is the path as a JSON string, quotes included, hence dump() and not the bare
        // path.
        EXPECT_EQ(answer.body(), Json(path).dump()) << c.command;
        EXPECT_EQ(get(path), "# grep output\n\nline");
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(home / (std::string(".vek-agent/") + c.folder)), 0700u);
    }
}

TEST_F(OutputSnapshotTest, RefusesBadNamesBeforeTouchingTheFolder) {
    for (const std::string& bad : std::vector<std::string>{"", "   ", "../x.txt", "a/b.txt", ".hidden", "..", "a..b",
                                                           std::string(201, 'a'), "a\nb", "a:b", "a|b"}) {
        auto answer = call("tool_output_write_snapshot", {{"filename", bad}, {"contents", "x"}});
        EXPECT_TRUE(answer.is_error()) << bad;
        // The message repeats the name as it was sent, so three blanks come back untrimmed.
        EXPECT_EQ(answer.body(), "INVALID_ARGUMENT: invalid attachment file name: " + bad);
    }
    EXPECT_FALSE(exists(home / ".vek-agent/tool-output"));
}

TEST_F(OutputSnapshotTest, StoresUnderTheTrimmedNameAndReplacesEarlierContents) {
    auto first = call("webpage_write_snapshot", {{"filename", "  page-1.md \t"}, {"contents", "first"}});
    ASSERT_FALSE(first.is_error()) << first.body();
    // Empty contents are a valid write: the file stays, with zero bytes.
    auto second = call("webpage_write_snapshot", {{"filename", "page-1.md"}, {"contents", ""}});
    ASSERT_FALSE(second.is_error()) << second.body();
    std::string path = home / ".vek-agent/webpages/page-1.md";
    EXPECT_EQ(first.body(), Json(path).dump());
    EXPECT_EQ(second.body(), Json(path).dump());
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(get(path), "");
}

TEST_F(OutputSnapshotTest, PurgesEntriesOlderThanAWeekInItsOwnFolderOnly) {
    ASSERT_FALSE(call("tool_output_write_snapshot", {{"filename", "old.txt"}, {"contents", "o"}}).is_error());
    ASSERT_FALSE(call("tool_output_write_snapshot", {{"filename", "recent.txt"}, {"contents", "r"}}).is_error());
    ASSERT_FALSE(call("webpage_write_snapshot", {{"filename", "old-page.md"}, {"contents", "p"}}).is_error());
    std::string dir = home / ".vek-agent/tool-output";
    std::string pages = home / ".vek-agent/webpages";
    ::mkdir((dir + "/sub").c_str(), 0700);
    age_file(dir + "/sub", 30 * 24 * 3600);
    age_file(dir + "/old.txt", 8 * 24 * 3600);
    age_file(dir + "/recent.txt", 6 * 24 * 3600);
    age_file(pages + "/old-page.md", 8 * 24 * 3600);
    // This write triggers the purge. The ageing must come before it but after the set-up writes,
    // since a write to the same folder could already have removed old.txt.
    ASSERT_FALSE(call("tool_output_write_snapshot", {{"filename", "new.txt"}, {"contents", "n"}}).is_error());
    EXPECT_FALSE(exists(dir + "/old.txt"));
    EXPECT_TRUE(exists(dir + "/recent.txt"));
    EXPECT_TRUE(exists(dir + "/new.txt"));
    // A folder stays even at thirty days old.
    EXPECT_TRUE(exists(dir + "/sub"));
    EXPECT_TRUE(exists(pages + "/old-page.md"));
}
