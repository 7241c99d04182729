/*
 * Drives the skill folder and board trash commands end to end: a test sends named arguments
 * through call(), compares the answer's text or JSON, then looks at the disk to see what was
 * written, moved or left alone. HOME points at a temporary folder during a test, so expected paths
 * can be worked out here and compared with what the commands answer. Within a test the order of
 * calls matters, because later steps act on the folders that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "core/files.h"
#include "core/text.h"
#include "file_fixture.h"

using namespace vek;
using namespace vek::test;

namespace {

// A private HOME, so the skills root lives in a temporary folder.
class SkillsStoreTest : public ::testing::Test {
protected:
    // The final 1 makes setenv replace a HOME that is already set. This has to happen before a
    // test's first command, because the skills root is looked up under HOME.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    // Only computes the path and creates nothing, so a test can still assert that a command left
    // the root absent.
    std::string root() const { return home / ".vek-agent/skills"; }
    std::string skill(const std::string& rel) const { return root() + "/" + rel; }
    TempDir home;
};

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. An error
// answer is recorded as a failure and yields a null Json, so a later is_null() check may hold but
// the test still fails.
Json ok_json(const ipc::Answer& answer) {
    EXPECT_FALSE(answer.is_error()) << answer.body();
    return answer.is_error() ? Json() : answer.as_json();
}

// Sets access and modification time to the given number of seconds ago. AT_SYMLINK_NOFOLLOW
// changes a link's own time instead of its target's, which matters for a link that points at "/".
void age(const std::string& path, std::time_t seconds) {
    std::time_t when = std::time(nullptr) - seconds;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST_F(SkillsStoreTest, WritesUnderTheLowerCaseIdAndReadsBackInAnyCase) {
    // The id is trimmed and lower-cased before it names a folder: "  Demo_1 " ends up as demo_1.
    ok_json(call("skills_write_file", {{"skillId", "  Demo_1 "}, {"filename", "SKILL.md"}, {"content", "---\nname: demo\n---\n"}}));
    EXPECT_EQ(get(skill("demo_1/SKILL.md")), "---\nname: demo\n---\n");
    EXPECT_EQ(ok_json(call("skills_read_file", {{"skillId", "DEMO_1"}, {"filename", "SKILL.md"}})), "---\nname: demo\n---\n");

    ok_json(call("skills_write_bytes", {{"skillId", "demo_1"}, {"filename", "assets/logo.bin"}, {"contents", {0, 255, 10, 0}}}));
    // The explicit length 4 is needed because the content starts with a zero byte; without it the
    // expected string would be empty.
    EXPECT_EQ(get(skill("demo_1/assets/logo.bin")), std::string("\0\xff\n\0", 4));
    // Overwriting leaves exactly the new content.
    ok_json(call("skills_write_file", {{"skillId", "demo_1"}, {"filename", "SKILL.md"}, {"content", "short"}}));
    EXPECT_EQ(get(skill("demo_1/SKILL.md")), "short");
    EXPECT_EQ(ok_json(call("skills_ensure_root")), root());
}

TEST_F(SkillsStoreTest, RefusesBadIdsShowingTheArgumentUnchanged) {
    // The ids cover one character too many, an inner space, a non-ASCII letter, blanks, a dot and
    // a path. The message repeats the argument untrimmed, so two spaces come back as two spaces.
    for (const std::string& bad : {std::string(65, 'a'), std::string("my skill"), std::string("\xc3\xa4x"), std::string(""),
                                   std::string("  "), std::string("a.b"), std::string("../x")}) {
        auto answer = call("skills_write_file", {{"skillId", bad}, {"filename", "SKILL.md"}, {"content", "x"}});
        EXPECT_TRUE(answer.is_error()) << bad;
        EXPECT_EQ(answer.body(), "INVALID_ARGUMENT: invalid skill id: " + bad);
    }
    // A refused id must not create even the root folder. This check has to stay ahead of the valid
    // writes below, which do create it.
    EXPECT_FALSE(exists(root()));
    // 64 characters is the longest id; the Kelvin sign lower-cases to an ASCII k.
    ok_json(call("skills_write_file", {{"skillId", std::string(64, 'z')}, {"filename", "SKILL.md"}, {"content", "x"}}));
    // The three bytes are the Kelvin sign, so the id becomes "kit". It passes only if lower-casing
    // comes before the ASCII check. The hex escape ends at the "i" because that is not a hex
    // digit.
    ok_json(call("skills_write_file", {{"skillId", "\xe2\x84\xaait"}, {"filename", "SKILL.md"}, {"content", "x"}}));
    EXPECT_TRUE(exists(skill("kit/SKILL.md")));
}

TEST_F(SkillsStoreTest, FileNamesStayInsideTheSkill) {
    // a/b/c/d.txt has four parts and is accepted, while a/b/c/d/e below has five and is refused.
    for (const std::string& good : {"references/x.md", "a/b/c/d.txt", "SKILL.md"}) {
        ok_json(call("skills_write_file", {{"skillId", "s"}, {"filename", good}, {"content", "x"}}));
        EXPECT_TRUE(exists(skill("s/" + good))) << good;
    }
    // Reading and writing must refuse the same names with the same text, so each bad name goes
    // through both commands.
    for (const std::string& bad : {"../x", "a/../b", "./x", "a//b", "/abs", "trail/", "a\\b", "c:x", "a/b/c/d/e", ""}) {
        auto answer = call("skills_write_file", {{"skillId", "s"}, {"filename", bad}, {"content", "x"}});
        EXPECT_EQ(answer.body(), "INVALID_ARGUMENT: invalid file name: " + bad);
        auto read = call("skills_read_file", {{"skillId", "s"}, {"filename", bad}});
        EXPECT_EQ(read.body(), "INVALID_ARGUMENT: invalid file name: " + bad);
    }
    EXPECT_FALSE(exists(home / ".vek-agent/x"));
}

TEST_F(SkillsStoreTest, ReadsAnswerNullForMissingFilesAndRefuseNonUtf8) {
    // A missing skill and a missing file in an existing skill both answer null, so absence can be
    // told apart from a failed read.
    EXPECT_TRUE(ok_json(call("skills_read_file", {{"skillId", "none"}, {"filename", "SKILL.md"}})).is_null());
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The byte writer takes them as they are,
    // and only the text read refuses them.
    ok_json(call("skills_write_bytes", {{"skillId", "s"}, {"filename", "bad.txt"}, {"contents", {0xff, 0xfe}}}));
    EXPECT_TRUE(ok_json(call("skills_read_file", {{"skillId", "s"}, {"filename", "gone.md"}})).is_null());
    EXPECT_EQ(call("skills_read_file", {{"skillId", "s"}, {"filename", "bad.txt"}}).body(), "stream did not contain valid UTF-8");
    // A parent that is a file cannot be examined: null, not an error.
    EXPECT_TRUE(ok_json(call("skills_read_file", {{"skillId", "s"}, {"filename", "bad.txt/x"}})).is_null());
    // Writing over a folder fails with the system's text and changes nothing.
    ok_json(call("skills_write_file", {{"skillId", "s"}, {"filename", "dir/x.md"}, {"content", "x"}}));
    // Error 21 is EISDIR on Linux. Only that part of the message is searched for, so the wording
    // around it may vary.
    auto over = call("skills_write_file", {{"skillId", "s"}, {"filename", "dir"}, {"content", "x"}});
    EXPECT_TRUE(over.is_error());
    EXPECT_NE(over.body().find("os error 21"), std::string::npos) << over.body();
    EXPECT_EQ(get(skill("s/dir/x.md")), "x");
}

TEST_F(SkillsStoreTest, ListsIdsAndReferences) {
    // No skill has been written yet, and listing answers an empty array instead of an error.
    EXPECT_EQ(ok_json(call("skills_list_ids")), Json::array());
    for (auto id : {"beta", "alpha"}) ok_json(call("skills_write_file", {{"skillId", id}, {"filename", "SKILL.md"}, {"content", "x"}}));
    ::mkdir(skill("Caps").c_str(), 0755);
    ::mkdir(skill("bad name").c_str(), 0755);
    ::mkdir(skill(".trash").c_str(), 0755);
    put(skill("loose"), "file");
    ::symlink(skill("alpha").c_str(), skill("linked").c_str());
    // The loose file, the name with a space and the dot folder are left out, while a link to a
    // folder counts. A folder made by hand keeps its capitals in the list, and byte order puts
    // "Caps" before "alpha".
    EXPECT_EQ(ok_json(call("skills_list_ids")), Json({"Caps", "alpha", "beta", "linked"}));

    EXPECT_EQ(ok_json(call("skills_list_references", {{"skillId", "alpha"}})), Json::array());
    for (auto name : {"b.md", "a.md", "UP.MD", "c.txt", "sub/d.md", ".md"}) {
        ok_json(call("skills_write_file", {{"skillId", "alpha"}, {"filename", std::string("references/") + name}, {"content", "x"}}));
    }
    // Only files directly in references with a lower-case .md ending count, which drops UP.MD,
    // c.txt and sub/d.md. The ending is cut off, so a file named just ".md" gives an empty name,
    // sorted first.
    EXPECT_EQ(ok_json(call("skills_list_references", {{"skillId", "ALPHA"}})), Json({"", "a", "b"}));
}

TEST_F(SkillsStoreTest, TrashTwiceWithinASecondKeepsBoth) {
    // Trashing a skill that does not exist answers null and does not create the trash folder.
    EXPECT_TRUE(ok_json(call("skills_trash_dir", {{"skillId", "demo"}})).is_null());
    EXPECT_FALSE(exists(skill(".trash")));

    ok_json(call("skills_write_file", {{"skillId", "demo"}, {"filename", "SKILL.md"}, {"content", "first"}}));
    std::string first = ok_json(call("skills_trash_dir", {{"skillId", "demo"}}));
    ok_json(call("skills_write_file", {{"skillId", "demo"}, {"filename", "SKILL.md"}, {"content", "second"}}));
    std::string second = ok_json(call("skills_trash_dir", {{"skillId", "demo"}}));
    // Both fall in one second unless the clock ticked in between; the second name always
    // differs from the first and both keep their own content.
    ASSERT_EQ(first.rfind(skill(".trash/demo-"), 0), 0u) << first;
    // Names end in a timestamp, so the second is two characters longer only when "-2" was
    // appended. If the clock ticked, the lengths match and this check is skipped.
    if (second.size() == first.size() + 2) EXPECT_EQ(second, first + "-2");
    EXPECT_NE(first, second);
    EXPECT_EQ(get(first + "/SKILL.md"), "first");
    EXPECT_EQ(get(second + "/SKILL.md"), "second");
    EXPECT_FALSE(exists(skill("demo")));
    EXPECT_EQ(ok_json(call("skills_list_ids")), Json::array());
}

TEST_F(SkillsStoreTest, TrashNamesWithinOneSecondUseCounters) {
    // Pin the second by pre-creating every plausible first candidate around now.
    ok_json(call("skills_write_file", {{"skillId", "x"}, {"filename", "SKILL.md"}, {"content", "1"}}));
    std::time_t now = std::time(nullptr);
    // The mkdir calls below do not create parent folders, so the trash folder must exist first.
    std::filesystem::create_directories(skill(".trash"));
    // Takes the plain name and the "-2" name for three seconds. If the command reads second 100,
    // x-100 and x-100-2 exist and the next free name is x-100-3. This holds as long as the move
    // happens within two seconds of now.
    for (std::time_t s = now; s <= now + 2; ++s) {
        ::mkdir(skill(".trash/x-" + std::to_string(s)).c_str(), 0755);
        ::mkdir(skill(".trash/x-" + std::to_string(s) + "-2").c_str(), 0755);
    }
    std::string moved = ok_json(call("skills_trash_dir", {{"skillId", "x"}}));
    EXPECT_EQ(moved.substr(moved.size() - 2), "-3") << moved;
}

TEST_F(SkillsStoreTest, PurgeDeletesOldTrashFoldersOnly) {
    // With no trash folder yet, purging counts 0 and is not an error.
    EXPECT_EQ(ok_json(call("skills_purge_trash", {{"keepDays", 30}})), 0);
    std::string trash = skill(".trash");
    std::filesystem::create_directories(trash);
    ::mkdir((trash + "/old-1").c_str(), 0755);
    put(trash + "/old-1/SKILL.md", "x");
    ::mkdir((trash + "/recent-1").c_str(), 0755);
    put(trash + "/oldfile", "x");
    ::symlink("/", (trash + "/oldlink").c_str());
    // Ages are set after everything is in place, since adding a file to a folder renews its
    // modification time. With 30 days kept, the limit is 2592000 seconds: 31 days is 2678400 and
    // falls outside, 29 days is 2505600 and stays.
    age(trash + "/old-1", 31 * 86400);
    age(trash + "/recent-1", 29 * 86400);
    age(trash + "/oldfile", 31 * 86400);
    age(trash + "/oldlink", 31 * 86400);
    // The answer counts deleted folders. The file and the link are just as old as old-1 but are
    // neither removed nor counted.
    EXPECT_EQ(ok_json(call("skills_purge_trash", {{"keepDays", 30}})), 1);
    EXPECT_FALSE(exists(trash + "/old-1"));
    EXPECT_TRUE(exists(trash + "/recent-1"));
    EXPECT_TRUE(exists(trash + "/oldfile"));
    EXPECT_TRUE(exists(trash + "/oldlink"));
    // keepDays 0 deletes every folder modified before now.
    age(trash + "/recent-1", 1);
    EXPECT_EQ(ok_json(call("skills_purge_trash", {{"keepDays", 0}})), 1);
    // The widest span whose cut-off still fits a signed count of seconds is accepted.
    EXPECT_EQ(ok_json(call("skills_purge_trash", {{"keepDays", std::uint64_t{100000000000000}}})), 0);
    // In seconds, 150000000000000 days is about 1.3e19, beyond the signed 64-bit maximum of about
    // 9.2e18, whereas the accepted 1e14 days is 8.64e18. UINT64_MAX days would wrap even an
    // unsigned product, so the range has to be judged without relying on the multiplied value.
    for (std::uint64_t days : {std::uint64_t{150000000000000}, UINT64_MAX}) {
        EXPECT_EQ(call("skills_purge_trash", {{"keepDays", days}}).body(), "INVALID_ARGUMENT: retention days out of range");
    }
}

TEST_F(SkillsStoreTest, RemoveDirDeletesTheFolderButNotALinksTarget) {
    // Removing a skill that does not exist succeeds.
    ok_json(call("skills_remove_dir", {{"skillId", "none"}}));
    ok_json(call("skills_write_file", {{"skillId", "gone"}, {"filename", "a/b.md"}, {"content", "x"}}));
    ok_json(call("skills_remove_dir", {{"skillId", "GONE"}}));
    EXPECT_FALSE(exists(skill("gone")));

    TempDir outside;
    put(outside / "keep.md", "keep");
    ::symlink(outside.path().c_str(), skill("link").c_str());
    // Only the link goes; following it would delete the contents of the outside folder.
    ok_json(call("skills_remove_dir", {{"skillId", "link"}}));
    EXPECT_FALSE(exists(skill("link")));
    EXPECT_EQ(get(outside / "keep.md"), "keep");
}

TEST_F(SkillsStoreTest, BoardTrashChecksItsArguments) {
    TempDir ws;
    std::string boards = ws / ".vek-agent/skills";
    EXPECT_TRUE(ok_json(call("board_trash_dir", {{"root", ws.path()}, {"id", "b1"}})).is_null());
    EXPECT_FALSE(exists(boards + "/.trash"));
    std::filesystem::create_directories(boards + "/b1");
    put(boards + "/b1/board.json", "{}");
    // Root and id are both trimmed, and the board moves into a trash folder under its own
    // workspace root, not under HOME.
    std::string moved = ok_json(call("board_trash_dir", {{"root", " " + ws.path() + " "}, {"id", " b1 "}}));
    EXPECT_EQ(moved.rfind(boards + "/.trash/b1-", 0), 0u) << moved;
    EXPECT_EQ(get(moved + "/board.json"), "{}");

    // Unlike skill ids, a refused board id is shown trimmed, so a single space leaves nothing
    // after the colon.
    for (const std::string& bad : {std::string(".hidden"), std::string("a/b"), std::string("a\\b"), std::string(129, 'b'), std::string(" ")}) {
        EXPECT_EQ(call("board_trash_dir", {{"root", ws.path()}, {"id", bad}}).body(),
                  "INVALID_ARGUMENT: invalid board id: " + trim(bad));
    }
    for (const std::string& root : {"relative/path", "   ", ""}) {
        EXPECT_EQ(call("board_trash_dir", {{"root", root}, {"id", "b1"}}).body(),
                  "INVALID_ARGUMENT: workspace root must be absolute");
    }
}

// Reads are bounded: a file at the limit reads back whole, one byte more is refused without
// being read (the larger files are sparse, so their size costs nothing here).
TEST_F(SkillsStoreTest, ReadsAreBoundedBySize) {
    ok_json(call("skills_write_file", {{"skillId", "s"}, {"filename", "SKILL.md"}, {"content", "m"}}));
    // The limit is 8 * 1024 * 1024 = 8388608 bytes, so the first two cases sit on either side of
    // it. The third is 512 MB, shifted as off_t.
    struct Case {
        const char* name;
        off_t size;
        bool refused;
    } cases[] = {{"at.txt", 8388608, false}, {"over.txt", 8388609, true}, {"huge.txt", off_t{512} << 20, true}};
    for (const auto& c : cases) {
        const std::string path = skill(std::string("s/") + c.name);
        if (c.refused) {
            // ftruncate extends the file with zero bytes, which are valid UTF-8, so the refusal
            // can only come from the size.
            UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            ASSERT_EQ(::ftruncate(fd.get(), c.size), 0);
        } else {
            put(path, std::string(static_cast<std::size_t>(c.size), 'a'));
        }
        auto answer = call("skills_read_file", {{"skillId", "s"}, {"filename", c.name}});
        if (c.refused) {
            EXPECT_EQ(answer.body(), std::string("INVALID_ARGUMENT: skill file is larger than the limit of 8 MB: ") +
                                         c.name + "; open it from the skill folder instead")
                << c.name;
        } else {
            // Must be fatal, because the next line parses the body as JSON and an error text would
            // not parse.
            ASSERT_FALSE(answer.is_error()) << answer.body();
            EXPECT_EQ(answer.as_json().get<std::string>().size(), static_cast<std::size_t>(c.size)) << c.name;
        }
    }
}
