// Whole-file rewrites of a user's file: writes, edits and baseline restores and captures
// leave the old or the new content when they fail half-way, keep the file's mode, owner and
// links, and an edit never overwrites what another writer added after the edit read the file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>

#include <set>
#include <thread>

#include "core/files.h"
#include "file_fixture.h"
#include "workspace/baselines.h"
#include "workspace/baseline_store.h"
#include "workspace/edit.h"
#include "workspace/writes.h"

using namespace vek;
using namespace vek::test;
using namespace vek::workspace;

namespace {

constexpr rlim_t kSizeLimit = 4096;
const std::string kTooLarge = "File too large (os error 27)";

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Compares whole contents without printing kilobytes of them.
::testing::AssertionResult holds(const std::string& path, const std::string& expected) {
    std::string actual = get(path);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes starting \""
                                         << actual.substr(0, 40) << "\", not the expected " << expected.size()
                                         << " bytes starting \"" << expected.substr(0, 40) << "\"";
}

template <class T>
std::string text_of(const Result<T>& r) {
    return r ? std::string("ok") : r.error();
}

EditRequest edit_of(const std::string& path, std::string old_s, std::string new_s) {
    EditRequest req;
    req.path = path;
    req.old_string = std::move(old_s);
    req.new_string = std::move(new_s);
    req.keep_chars = 100;
    req.preview_chars = 100;
    return req;
}

// A private HOME, so the baseline store lives in a temporary folder.
class WholeFileWrites : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    TempDir home, work;
};

}  // namespace

// Each write path runs in a child whose files may not pass 4 KiB; the new content does not fit.
TEST_F(WholeFileWrites, FailureHalfWayLeavesTheOldContent) {
    const std::string old_content = "old content KEY " + std::string(1000, 'o');
    const std::string big(3 * kSizeLimit, 'n');
    put(work / "snap-src", big);
    auto snapshot = baseline_capture_body("c1", std::nullopt, work / "snap-src", 0);
    ASSERT_TRUE(snapshot) << snapshot.error();
    struct Case {
        const char* name;
        std::string initial;
        std::function<std::string(const std::string& path)> write;
    } cases[] = {
        {"write bytes", old_content, [&](const std::string& p) { return text_of(write_bytes_body(p, big)); }},
        {"edit", old_content, [&](const std::string& p) { return text_of(edit_text_body(edit_of(p, "KEY", big))); }},
        {"edit creating over blanks", " \n\t\n",
         [&](const std::string& p) { return text_of(edit_text_body(edit_of(p, "", big))); }},
        {"baseline restore", old_content,
         [&](const std::string& p) { return text_of(baseline_restore_body(*snapshot->snapshot, p)); }},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string path = d / "user.txt";
        put(path, c.initial);
        ::chmod(path.c_str(), 0640);
        EXPECT_EQ(with_file_size_limit(kSizeLimit, [&] { return c.write(path); }), kTooLarge) << c.name;
        EXPECT_TRUE(holds(path, c.initial)) << c.name;
        EXPECT_EQ(mode_of(path), 0640u) << c.name;
        EXPECT_EQ(names_in(d.path()), std::set<std::string>{"user.txt"}) << c.name << ": a temporary file was left";
    }
}

TEST_F(WholeFileWrites, RecaptureThatFailsKeepsTheEarlierSnapshot) {
    const std::string file = work / "a.txt";
    put(file, "first version\n");
    auto first = baseline_capture_body("c1", std::nullopt, file, 0);
    ASSERT_TRUE(first) << first.error();
    const std::string snap = home / (".vek-agent/baselines/" + *first->snapshot);
    put(file, std::string(3 * kSizeLimit, 's'));
    EXPECT_EQ(with_file_size_limit(kSizeLimit,
                                   [&] { return text_of(baseline_capture_body("c1", std::nullopt, file, 0)); }),
              kTooLarge);
    EXPECT_TRUE(holds(snap, "first version\n"));
    EXPECT_EQ(names_in(home / ".vek-agent/baselines/c1/session"),
              std::set<std::string>{baseline_path_hash(file)});
}

// The rewritten file keeps what made it the user's: its mode, its owner, its links.
TEST_F(WholeFileWrites, KeepsModeOwnerAndLinks) {
    VEK_SKIP_UNLESS_ROOT();
    const std::string owned = work / "owned.txt";
    put(owned, "old");
    ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    ::chmod(owned.c_str(), 0604);
    ASSERT_TRUE(write_bytes_body(owned, "new"));
    struct stat st {};
    ::stat(owned.c_str(), &st);
    EXPECT_EQ(get(owned), "new");
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);

    put(work / "real.txt", "old a KEY");
    ::symlink("real.txt", (work / "link.txt").c_str());
    ASSERT_TRUE(edit_text_body(edit_of(work / "link.txt", "KEY", "VALUE")));
    EXPECT_EQ(get(work / "real.txt"), "old a VALUE");
    struct stat lst {};
    ::lstat((work / "link.txt").c_str(), &lst);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));

    ::symlink("sub/created.txt", (work / "dangling").c_str());
    ::mkdir((work / "sub").c_str(), 0755);
    ASSERT_TRUE(write_bytes_body(work / "dangling", "made"));
    EXPECT_EQ(get(work / "sub/created.txt"), "made");

    put(work / "one.txt", "shared");
    ::link((work / "one.txt").c_str(), (work / "two.txt").c_str());
    ASSERT_TRUE(write_bytes_body(work / "one.txt", "both see this"));
    EXPECT_EQ(get(work / "two.txt"), "both see this");

    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_bytes_body(work / "fresh.txt", "x"));
    ::umask(mask);
    EXPECT_EQ(mode_of(work / "fresh.txt"), 0644u);
}

// A writable file in a folder the user may not add files to is still written, in place.
TEST_F(WholeFileWrites, WritableFileInReadOnlyFolderAsUnprivilegedUser) {
    VEK_SKIP_UNLESS_ROOT();
    open_to_all(work.path());
    ::mkdir((work / "ro").c_str(), 0755);
    const std::string path = work / "ro/file.txt";
    put(path, "old content");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(as_nobody([&] { return text_of(write_bytes_body(path, "new")); }), "ok");
    EXPECT_EQ(get(path), "new");
    EXPECT_EQ(as_nobody([&] {
                  return with_file_size_limit(kSizeLimit, [&] { return text_of(write_bytes_body(path, std::string(3 * kSizeLimit, 'n'))); });
              }),
              kTooLarge);
    EXPECT_TRUE(holds(path, "new"));
}

// Another program appends to the file right after the edit has read it (the moment the edit
// closes its read is seen through inotify): the edit must not write over the appended line.
TEST_F(WholeFileWrites, EditRefusedWhenTheFileChangedAfterItWasRead) {
    const std::string path = work / "log.txt";
    std::string content = "KEY\n";
    while (content.size() < 20 * 1024 * 1024) content += "a line of the file that an edit reads whole\n";
    put(path, content);
    const std::string appended = "appended by another program\n";

    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_NOWRITE), 0);
    std::thread appender([&] {
        alignas(inotify_event) char buf[4096];
        if (::read(watch.get(), buf, sizeof buf) <= 0) return;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ssize_t n = ::write(fd.get(), appended.data(), appended.size());
        (void)n;
    });
    auto r = edit_text_body(edit_of(path, "KEY", "VALUE"));
    appender.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "INVALID_ARGUMENT: file changed after it was read: " + path +
                             "; read it again and retry the edit");
    EXPECT_TRUE(holds(path, content + appended));
}
