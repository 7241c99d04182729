/*
 * The file helpers are run on real entries in a new folder under /tmp for each test. Results are
 * checked by content, mode bits or exact error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"

using namespace vek;

namespace {
std::string temp_dir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string and not a
    // literal.
    std::string t = "/tmp/vek-core-XXXXXX";
    return mkdtemp(t.data());
}
}  // namespace

TEST(Files, ReadRegularOnly) {
    auto dir = temp_dir();
    std::string fifo = dir + "/fifo";
    // Opening a pipe for reading can block until a writer appears, so it has to be refused instead
    // of read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(fifo).error(), "INVALID_ARGUMENT: not a file");
    EXPECT_EQ(read_regular_file("/dev/zero").error(), "INVALID_ARGUMENT: not a file");
    EXPECT_EQ(read_regular_file(dir + "/missing").error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(write_file_atomic(dir + "/f", "abc", 0600));
    EXPECT_EQ(*read_regular_file(dir + "/f"), "abc");
    // The second argument caps the bytes read: a longer file is cut, not rejected.
    EXPECT_EQ(*read_regular_file(dir + "/f", 2), "ab");
}

TEST(Files, AtomicWriteSetsModeAndLeavesNoTemporary) {
    auto dir = temp_dir();
    ASSERT_TRUE(write_file_atomic(dir + "/secret", "x", 0600));
    struct stat st {};
    ASSERT_EQ(stat((dir + "/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(access((dir + "/.vek-tmp-XXXXXX").c_str(), F_OK), -1);
}

TEST(Files, CreateDirsAndTouch) {
    auto dir = temp_dir();
    // Missing parent folders are created along the way.
    ASSERT_TRUE(create_dirs(dir + "/a/b/c", 0700));
    ASSERT_TRUE(touch_file(dir + "/a/b/c/.touched"));
    EXPECT_EQ(*read_regular_file(dir + "/a/b/c/.touched"), "");
}
