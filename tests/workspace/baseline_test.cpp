/*
 * Checks the baseline store, which keeps copies of files per conversation so that they can be
 * restored later. The tests drive it by tool name through call() and also through its own
 * functions, then look at the resulting files on disk. A snapshot key is
 * conversation/session/hash, or conversation/turns/message/hash when a message id is given, and
 * the tests rebuild the hash from the path to find the copy. Besides the folders there is one
 * cached pair of store root and byte count, which captures, purges and prunes must keep in step
 * with the disk. Several expected totals depend on the exact order of calls within a test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "file_fixture.h"
#include "workspace/baseline_store.h"
#include "workspace/baselines.h"

using namespace vek;
using namespace vek::test;
using namespace vek::workspace;

namespace {

// A private HOME, so the store lives in a temporary folder.
class BaselineTest : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with a fresh HOME. The store folder itself is not
    // created here: some tests check that it is still absent after a call that saves nothing.
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        root = home / ".vek-agent/baselines";
    }
    TempDir home, work;
    std::string root;
};

// Sets both access and modification time, in whole seconds. A link would be stamped itself, not
// its target.
void set_mtime(const std::string& path, time_t sec) {
    struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Builds a conversation whose measured size is exactly `bytes`, since the marker file is empty.
// The times are set after both writes, because writing would move them back to now.
void make_conversation(const std::string& dir, std::size_t bytes, time_t touched) {
    std::filesystem::create_directories(dir + "/session");
    put(dir + "/session/x", std::string(bytes, 'x'));
    put(dir + "/.touched", "");
    set_mtime(dir + "/session/x", touched);
    set_mtime(dir + "/.touched", touched);
}

// Returns the raw body: JSON on success, the plain error text on failure, so a test can compare
// either with one string. Without a message the copy goes under session, with one under
// turns/<message>.
std::string capture(const std::string& conv, const std::string& path, std::uint64_t budget,
                    std::optional<std::string> message = std::nullopt) {
    Json args = {{"conversationId", conv}, {"path", path}, {"budgetBytes", budget}};
    if (message) args["messageId"] = *message;
    return call("baseline_capture", args).body();
}

}  // namespace

TEST(BaselineStore, IdsKeysAndHash) {
    // Both ends of the allowed length, 1 and 128, must pass; 129 and the empty id below must fail.
    for (std::string ok : {std::string("a"), std::string("A-9_z"), std::string(128, 'q')}) EXPECT_TRUE(check_baseline_id(ok).ok()) << ok;
    for (std::string bad : {std::string(), std::string(129, 'q'), std::string("a b"), std::string("a.b"), std::string("a/b"), std::string("\u00e9")}) {
        EXPECT_EQ(check_baseline_id(bad).error(), "INVALID_ARGUMENT: id must be 1-128 chars of [A-Za-z0-9_-]") << bad;
    }
    // SHA-256 of the path's bytes as given, first 16 bytes in lower-case hex.
    EXPECT_EQ(baseline_path_hash("/w/src/main.rs"), "7cab63fdf4fa188d5155119caf13803d");
    // The path is hashed unnormalised, so two spellings of the same file give two different keys.
    EXPECT_EQ(baseline_path_hash("/w/src/../src/main.rs"), "5554d989dac6363fed11aaca221e2854");
    EXPECT_EQ(*baseline_snapshot_path("/r", "c1/session/0123456789abcdef0123456789abcdef"),
              "/r/c1/session/0123456789abcdef0123456789abcdef");
    // An empty key is accepted and names the store root itself.
    EXPECT_EQ(*baseline_snapshot_path("/r", ""), "/r");
    // Absolute keys, `..` anywhere and a leading `.` are refused, so a key cannot lead out of the
    // root.
    for (const char* bad : {"/c1/session/x", "../x", "c1/../x", "./c1/x"}) {
        EXPECT_EQ(baseline_snapshot_path("/r", bad).error(), "INVALID_ARGUMENT: bad snapshot key") << bad;
    }
}

TEST_F(BaselineTest, DirSizeCountsLinksWithoutFollowing) {
    std::filesystem::create_directories(work / "d/sub");
    put(work / "d/a", "abc");
    put(work / "d/b", "abcde");
    put(work / "d/sub/c", "abcdefg");
    put(work / "big", std::string(1000, 'x'));
    ::symlink((work / "big").c_str(), (work / "d/link").c_str());
    struct stat lst {};
    ::lstat((work / "d/link").c_str(), &lst);
    // The files give 3 + 5 + 7 = 15. The link adds only its own lstat size, not the 1000 bytes it
    // points to.
    EXPECT_EQ(dir_size_bytes(work / "d").bytes, 15u + static_cast<std::uint64_t>(lst.st_size));
    EXPECT_EQ(dir_size_bytes(work / "missing").bytes, 0u);
}

TEST_F(BaselineTest, CaptureEditRestoreBringsBytesAndModeBack) {
    std::string file = work / "src/a.txt";
    std::filesystem::create_directories(work / "src");
    // Two lines of 8 characters plus CR LF make the 20 bytes expected below.
    put(file, "line one\r\nline two\r\n");
    ::chmod(file.c_str(), 0640);
    std::string key = "c1/session/" + baseline_path_hash(file);
    EXPECT_EQ(capture("c1", file, 0), R"({"status":"saved","bytes":20,"snapshot":")" + key + R"(","evicted":0})");
    EXPECT_EQ(get(root + "/" + key), "line one\r\nline two\r\n");
    EXPECT_EQ(mode_of(root + "/" + key), 0640u);
    EXPECT_TRUE(exists(root + "/c1/.touched"));

    // The old string has a bare line feed while the file uses CR LF, so the edit must match across
    // that difference and still write CR LF back.
    auto edit = call("workspace_edit_text", {{"path", file}, {"oldString", "one\nline two"}, {"newString", "1\nline 2"},
                                            {"replaceAll", false}, {"dryRun", false}, {"keepChars", 4000},
                                            {"previewChars", 4000}});
    EXPECT_EQ(edit.as_json()["status"], "ok");
    EXPECT_EQ(get(file), "line 1\r\nline 2\r\n");
    ::chmod(file.c_str(), 0600);

    // The mode was changed to 0600 just before, so finding 0640 afterwards shows that the restore
    // sets the mode as well as the bytes.
    EXPECT_EQ(call("baseline_restore", {{"snapshot", key}, {"path", file}}).body(), "20");
    EXPECT_EQ(get(file), "line one\r\nline two\r\n");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_TRUE(exists(root + "/" + key));  // the snapshot stays

    // Neither parent folder exists yet; the restore has to create both.
    std::string gone = work / "new/deeper/a.txt";
    EXPECT_EQ(call("baseline_restore", {{"snapshot", key}, {"path", gone}}).body(), "20");
    EXPECT_EQ(get(gone), "line one\r\nline two\r\n");
}

TEST_F(BaselineTest, CaptureTable) {
    put(work / "a.txt", "abc");
    std::string hash = baseline_path_hash(work / "a.txt");
    EXPECT_EQ(capture("c1", work / "missing", 0), R"({"status":"missing","bytes":0,"snapshot":null,"evicted":0})");
    // A capture that finds nothing to save must not create the store as a side effect. Folders and
    // devices are reported as missing too, because only regular files are captured.
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(capture("c1", work.path(), 0), R"({"status":"missing","bytes":0,"snapshot":null,"evicted":0})");
    EXPECT_EQ(capture("c1", "/dev/null", 0), R"({"status":"missing","bytes":0,"snapshot":null,"evicted":0})");
    EXPECT_FALSE(exists(root));
    auto turn = R"({"status":"saved","bytes":3,"snapshot":"c1/turns/m7/)" + hash + R"(","evicted":0})";
    EXPECT_EQ(capture("c1", work / "a.txt", 0, "m7"), turn);
    // Capturing again for the same message replaces the earlier copy under the same key, so 4
    // bytes are left rather than the first 3.
    put(work / "a.txt", "abcd");
    EXPECT_EQ(capture("c1", work / "a.txt", 0, "m7"),
              R"({"status":"saved","bytes":4,"snapshot":"c1/turns/m7/)" + hash + R"(","evicted":0})");
    EXPECT_EQ(get(root + "/c1/turns/m7/" + hash), "abcd");
    const std::string id_error = "INVALID_ARGUMENT: id must be 1-128 chars of [A-Za-z0-9_-]";
    EXPECT_EQ(capture("c.1", work / "a.txt", 0), id_error);
    EXPECT_EQ(capture("c1", work / "a.txt", 0, "m/7"), id_error);
}

TEST_F(BaselineTest, ReadTextTable) {
    std::filesystem::create_directories(root + "/c1/session");
    // One byte for h, two for the accented letter and one invalid byte make 4. The text shows
    // U+FFFD for the invalid byte, but the count stays that of the stored bytes, and a limit of
    // exactly 4 still passes.
    put(root + "/c1/session/t", "h\xc3\xa9" "\xff");
    // The explicit length keeps the zero byte in the string; that byte is what makes the content
    // count as binary.
    put(root + "/c1/session/bin", std::string("a\0b", 3));
    struct Case {
        std::string key;
        std::uint64_t max;
        std::string expected;
    } cases[] = {
        {"c1/session/t", 4, R"({"status":"ok","text":"hé�","bytes":4})"},
        {"c1/session/t", 3, R"({"status":"too_large","text":null,"bytes":4})"},
        {"c1/session/bin", 10, R"({"status":"binary","text":null,"bytes":3})"},
        {"c1/session/none", 10, R"({"status":"missing","text":null,"bytes":0})"},
        {"../x", 10, "INVALID_ARGUMENT: bad snapshot key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("baseline_read_text", {{"snapshot", c.key}, {"maxBytes", c.max}}).body(), c.expected) << c.key;
    }
}

TEST_F(BaselineTest, RestoreFailures) {
    put(work / "f", "x");
    // A folder where the snapshot should be is answered like a missing snapshot.
    std::filesystem::create_directories(root + "/c1/session/dir");
    struct Case {
        std::string key, path, expected;
    } cases[] = {
        {"c1/session/none", work / "f", "NOT_FOUND: baseline snapshot is gone"},
        {"c1/session/dir", work / "f", "NOT_FOUND: baseline snapshot is gone"},
        {"/etc/passwd", work / "f", "INVALID_ARGUMENT: bad snapshot key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("baseline_restore", {{"snapshot", c.key}, {"path", c.path}}).body(), c.expected) << c.key;
    }
    // This snapshot does exist, so the refusal can only come from the `..` in the target path.
    put(root + "/c1/session/ok", "snap");
    EXPECT_EQ(call("baseline_restore", {{"snapshot", "c1/session/ok"}, {"path", work / "a/../f"}}).body(),
              "INVALID_ARGUMENT: path must not contain '..'");
    EXPECT_EQ(get(work / "f"), "x");
}

TEST_F(BaselineTest, PurgeAndUsage) {
    EXPECT_EQ(call("baseline_usage").body(), "0");
    for (const char* m : {"m1", "m2", "m3"}) {
        std::filesystem::create_directories(root + "/c1/turns/" + m);
        put(root + "/c1/turns/" + m + "/h", "12345");
    }
    make_conversation(root + "/c2", 7, 1000);
    // Three turns of 5 bytes plus the 7 of c2 give 22.
    EXPECT_EQ(call("baseline_usage").body(), "22");
    // A malformed id in the list is skipped instead of failing the call: m1 and m2 are removed, 5
    // + 5 = 10.
    EXPECT_EQ(call("baseline_purge", {{"conversationId", "c1"}, {"messageIds", {"m1", "bad.id", "m2"}}}).body(), "10");
    EXPECT_FALSE(exists(root + "/c1/turns/m1"));
    EXPECT_TRUE(exists(root + "/c1/turns/m3"));
    // Even an empty list of messages needs a conversation; it must not be taken as a request to
    // purge everything.
    EXPECT_EQ(call("baseline_purge", {{"messageIds", Json::array()}}).body(),
              "INVALID_ARGUMENT: message_ids requires a conversation_id");
    EXPECT_EQ(call("baseline_purge", {{"conversationId", "c/2"}}).body(),
              "INVALID_ARGUMENT: id must be 1-128 chars of [A-Za-z0-9_-]");
    EXPECT_EQ(call("baseline_purge", {{"conversationId", "c2"}}).body(), "7");
    // Without arguments the whole store goes, including its root. Only m3 is left by now, hence 5.
    EXPECT_EQ(call("baseline_purge").body(), "5");
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(call("baseline_purge").body(), "0");
}

TEST_F(BaselineTest, CapturePrunesOldestConversationsButNeverItsOwn) {
    make_conversation(root + "/A", 80, 1000);
    make_conversation(root + "/B", 60, 2000);
    put(work / "c.txt", std::string(50, 'c'));
    // The total is 80 + 60 + 50 = 190 against a budget of 100. Dropping A leaves 110, still too
    // much, so B goes as well and 50 remain.
    EXPECT_EQ(capture("C", work / "c.txt", 100),
              R"({"status":"saved","bytes":50,"snapshot":"C/session/)" + baseline_path_hash(work / "c.txt") +
                  R"(","evicted":2})");
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_FALSE(exists(root + "/B"));
    EXPECT_EQ(cached_baseline_usage(), std::make_pair(root, std::uint64_t{50}));
    // The capturing conversation alone is over the budget: it stays.
    EXPECT_EQ(capture("C", work / "c.txt", 10).find(R"("evicted":0)") != std::string::npos, true);
    EXPECT_TRUE(exists(root + "/C"));
}

TEST_F(BaselineTest, PruneOrderWithoutMarkers) {
    make_conversation(root + "/old", 10, 3000);
    std::filesystem::create_directories(root + "/nomarker");
    put(root + "/nomarker/f", std::string(10, 'n'));
    set_mtime(root + "/nomarker/f", 2000);  // ordered by its newest file
    std::filesystem::create_directories(root + "/empty");  // time 0: the oldest of all
    put(root + "/keep", "not a folder");
    // Dropping the empty folder frees nothing and leaves 20 bytes; dropping nomarker leaves 10,
    // which meets the budget exactly, so old stays. The 12 bytes of the plain file do not count,
    // or old would have gone too.
    EXPECT_EQ(prune_baselines(root, 10, "none"), 2u);
    EXPECT_FALSE(exists(root + "/empty"));
    EXPECT_FALSE(exists(root + "/nomarker"));
    EXPECT_TRUE(exists(root + "/old"));
    EXPECT_TRUE(exists(root + "/keep"));
}

TEST_F(BaselineTest, PruningRemovesLinksNeverTheirTargets) {
    std::filesystem::create_directories(work / "outside/deep");
    put(work / "outside/deep/precious", std::string(100, 'p'));
    put(work / "outside-file", std::string(100, 'q'));
    std::filesystem::create_directories(root);
    // A conversation entry that is a link to a folder, and a link inside a conversation.
    ::symlink((work / "outside").c_str(), (root + "/linked").c_str());
    make_conversation(root + "/inner", 10, 1500);
    ::symlink((work / "outside-file").c_str(), (root + "/inner/session/link").c_str());
    ::symlink((work / "outside").c_str(), (root + "/inner/session/dirlink").c_str());
    make_conversation(root + "/newest", 10, 9000);
    // The protected conversation alone exceeds the budget of 1, so both others are removed: the
    // link itself counts as one conversation, inner as the other.
    EXPECT_EQ(prune_baselines(root, 1, "newest"), 2u);
    EXPECT_FALSE(exists(root + "/linked"));
    EXPECT_FALSE(exists(root + "/inner"));
    EXPECT_EQ(get(work / "outside/deep/precious"), std::string(100, 'p'));
    EXPECT_EQ(get(work / "outside-file"), std::string(100, 'q'));
    // The same for a purge of a conversation that is a link.
    ::symlink((work / "outside").c_str(), (root + "/viapurge").c_str());
    EXPECT_FALSE(call("baseline_purge", {{"conversationId", "viapurge"}}).is_error());
    EXPECT_FALSE(exists(root + "/viapurge"));
    EXPECT_TRUE(exists(work / "outside/deep/precious"));
}

TEST_F(BaselineTest, RemovingAMissingFolderKeepsTheCache) {
    set_baseline_usage(root, 42);
    // Both removals in this test return 0 bytes, yet only the second one deletes a folder, and
    // only that one clears the cached usage.
    EXPECT_EQ(*remove_baseline_dir(root + "/nothing"), 0u);
    EXPECT_EQ(cached_baseline_usage(), std::make_pair(root, std::uint64_t{42}));
    std::filesystem::create_directories(root + "/x");
    EXPECT_EQ(*remove_baseline_dir(root + "/x"), 0u);
    EXPECT_EQ(cached_baseline_usage().first, "");
}

TEST_F(BaselineTest, ReadOnlyFileCapturedTwiceAsUnprivilegedUser) {
    // Root ignores permission bits, so the captures must run as another user, and only root can
    // switch to one.
    VEK_SKIP_UNLESS_ROOT();
    open_to_all(home.path());
    open_to_all(work.path());
    put(work / "ro.txt", "v1");
    ::chmod((work / "ro.txt").c_str(), 0444);
    std::string file = work / "ro.txt";
    EXPECT_EQ(as_nobody([&] {
                  auto first = baseline_capture_body("c1", std::nullopt, file, 0);
                  // The first snapshot has taken over mode 0444, so the second capture has to
                  // replace a file that its own owner may not open for writing.
                  auto second = baseline_capture_body("c1", std::nullopt, file, 0);
                  if (!first) return first.error();
                  if (!second) return second.error();
                  return std::string(second->saved ? "saved" : "missing");
              }),
              "saved");
    EXPECT_EQ(mode_of(root + "/c1/session/" + baseline_path_hash(file)), 0444u);
}

TEST_F(BaselineTest, UsageCacheGrowsBetweenMeasurements) {
    put(work / "f", std::string(30, 'f'));
    capture("c1", work / "f", 0);
    EXPECT_EQ(cached_baseline_usage(), std::make_pair(root, std::uint64_t{30}));
    // Replacing the same key adds the new copy without subtracting the old one: an estimate
    // until the next measurement.
    put(work / "f", std::string(20, 'f'));
    capture("c1", work / "f", 0);
    EXPECT_EQ(cached_baseline_usage(), std::make_pair(root, std::uint64_t{50}));
    // This call measures the folder again instead of reporting the running sum of 50, so it sees
    // the one 20-byte copy.
    EXPECT_EQ(call("baseline_usage").body(), "20");
}
