/*
 * Checks how skill folders are collected, scanned, imported and unpacked from archives, against
 * real files in temporary folders. A test lays out a source tree or archive, runs the walk
 * directly or calls a command by name, then compares the answer and what is on disk. HOME points
 * into a temporary folder first, since installed skills, the trash and unpacked archives are all
 * expected under its .vek-agent folder. What a walk leaves out for a limit or a link comes back as
 * a note in `skipped`, so many tests compare that list as well as the files. The archive tests
 * build their own tar and zip files, including ones with forged sizes and escaping paths.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file_fixture.h"
#include "workspace/skills/skill_archive.h"
#include "workspace/skills/skill_walk.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// `home` stands for the user's home and `src` for the place skills come from. They are separate
// folders, so a test can count what lands in one without seeing the other.
class SkillWalkTest : public ::testing::Test {
protected:
    // The last argument makes setenv replace a value that is already there. Without it the
    // commands would work on the real home folder.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    std::string skills() const { return home / ".vek-agent/skills"; }
    // A file of the given size, written sparse so large sizes cost nothing.
    static void sized(const std::string& path, off_t size) {
        fs::create_directories(fs::path(path).parent_path());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    static void file(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        put(path, text);
    }
    TempDir home;
    TempDir src;
};

// Keeps the order of the walk, so comparing the result checks the order as well as the selection.
std::vector<std::string> rels(const workspace::SkillWalk& w) {
    std::vector<std::string> out;
    for (const auto& f : w.files) out.push_back(f.rel);
    return out;
}

using Strings = std::vector<std::string>;

// For calls that are expected to succeed. An error is recorded with its text and a null value is
// returned, so that an error answer is not read as JSON.
Json ok_json(const ipc::Answer& answer) {
    EXPECT_FALSE(answer.is_error()) << answer.body();
    return answer.is_error() ? Json() : answer.as_json();
}

}  // namespace

TEST_F(SkillWalkTest, WalkOrderLinksAndHeavyFolders) {
    file(src / "SKILL.md", "m");
    file(src / "b.txt", "bb");
    file(src / "A/x.md", "xxx");
    file(src / ".git/config", "c");
    file(src / "node_modules/p/index.js", "c");
    file(src / ".DS_Store", "c");
    ::symlink((src / "b.txt").c_str(), (src / "link-file").c_str());
    ::symlink((src / "A").c_str(), (src / "link-dir").c_str());
    ::mkfifo((src / "pipe").c_str(), 0644);
    // Uppercase sorts before lowercase, hence A/x.md, SKILL.md, b.txt. The .git and node_modules
    // folders and .DS_Store vanish without a note, while links are noted. The pipe is listed, as
    // the walk does not settle whether a file can be copied.
    auto w = workspace::collect_skill_files(src.path());
    EXPECT_EQ(rels(w), (Strings{"A/x.md", "SKILL.md", "b.txt", "pipe"}));
    EXPECT_EQ(w.skipped, (Strings{"link-dir (symbolic link)", "link-file (symbolic link)"}));
    // 3 for A/x.md, 1 for SKILL.md and 2 for b.txt; the pipe adds nothing.
    EXPECT_EQ(w.bytes, 6u);
}

TEST_F(SkillWalkTest, SizeLimitsAreExactAtTheEdge) {
    sized(src / "a-exact.bin", 8388608);
    sized(src / "b-over.bin", 8388609);
    sized(src / "c-fill.bin", 8388608);
    sized(src / "d-fill.bin", 8388608);
    sized(src / "e-crosses.bin", 8388607);
    sized(src / "f-last.bin", 8388608);
    sized(src / "g-small.bin", 1);
    // The limits are 8388608 bytes per file and 33554432 in total, and both may be reached
    // exactly. a, c and d make 25165824, and e brings that to 33554431. f would cross the total
    // and is noted, but the walk goes on, and the single byte of g still fits.
    auto w = workspace::collect_skill_files(src.path());
    EXPECT_EQ(rels(w), (Strings{"a-exact.bin", "c-fill.bin", "d-fill.bin", "e-crosses.bin", "g-small.bin"}));
    // The size in the note is rounded down: 8388609 / 1024 gives 8192, the same figure as a file
    // exactly at the limit.
    EXPECT_EQ(w.skipped, (Strings{"b-over.bin (8192KB, exceeds the per-file limit)", "f-last.bin (total size limit reached)"}));
    EXPECT_EQ(w.bytes, 33554432u);
}

TEST_F(SkillWalkTest, FileCountLimitNotedOnceEvenInsideASubfolder) {
    // Starting at 1000 keeps the numbers at four digits, so name order equals number order, and
    // all 399 files come before `sub`.
    for (int i = 0; i < 399; ++i) file(src / ("a" + std::to_string(1000 + i)), "");
    for (int i = 0; i < 5; ++i) file(src / ("sub/f" + std::to_string(i)), "");
    file(src / "zz/later", "");
    auto w = workspace::collect_skill_files(src.path());
    EXPECT_EQ(w.files.size(), 400u);
    // sub/f0 is the 400th file and the last one taken. The limit is hit inside `sub`, and neither
    // its other files nor the later zz folder may add a second note.
    EXPECT_EQ(w.files.back().rel, "sub/f0");
    EXPECT_EQ(w.skipped, (Strings{"(file count limit reached; the rest were not included)"}));
}

TEST_F(SkillWalkTest, DepthLimitDropsDeeperFoldersSilently) {
    file(src / "1/2/3/4/5/five.md", "x");
    file(src / "1/2/3/4/5/6/six.md", "x");
    auto w = workspace::collect_skill_files(src.path());
    // A file five folders down is kept. The sixth folder is not entered, and unlike the size and
    // count limits this leaves no note.
    EXPECT_EQ(rels(w), (Strings{"1/2/3/4/5/five.md"}));
    EXPECT_TRUE(w.skipped.empty());
}

TEST_F(SkillWalkTest, ScanFindsSkillsInNameOrderAndStopsInsideOne) {
    file(src / "b/SKILL.md", "B");
    file(src / "a/s1/SKILL.md", "S1");
    file(src / "a/s1/inner/SKILL.md", "nested");
    // 262145 is one byte more than 256 KiB. A manual of that size does not make its folder a
    // skill, so the scan carries on below it and finds big/deeper.
    file(src / "big/SKILL.md", std::string(262145, 'x'));
    file(src / "big/deeper/SKILL.md", "deeper");
    file(src / "node_modules/x/SKILL.md", "dep");
    file(src / "1/2/3/4/5/6/SKILL.md", "six");
    file(src / "1/2/3/4/5/6/7/SKILL.md", "seven");
    auto entries = ok_json(call("skills_scan_dir", {{"path", src.path()}}));
    Strings found;
    for (const auto& e : entries) found.push_back(e["rel"]);
    // The scan reaches a skill six folders down but not seven. a/s1/inner has no entry of its own,
    // since a folder found to be a skill is not searched for further ones.
    EXPECT_EQ(found, (Strings{"1/2/3/4/5/6", "a/s1", "b", "big/deeper"}));
    const auto& s1 = entries[1];
    // The inner manual counts as an ordinary file of a/s1, so the bytes are 2 for "S1" plus 6 for
    // "nested".
    EXPECT_EQ(s1, Json({{"dir", src / "a/s1"}, {"rel", "a/s1"}, {"manual", "S1"},
                         {"files", {"SKILL.md", "inner/SKILL.md"}}, {"skipped", Json::array()}, {"bytes", 8}}));
    // A folder that is itself a skill, or a path to its SKILL.md, gives one entry with an empty rel.
    for (auto path : {src / "b", src / "b/SKILL.md"}) {
        auto one = ok_json(call("skills_scan_dir", {{"path", path}}));
        ASSERT_EQ(one.size(), 1u) << path;
        EXPECT_EQ(one[0]["rel"], "");
        EXPECT_EQ(one[0]["manual"], "B");
    }
}

TEST_F(SkillWalkTest, SourcePathsAndTheirErrors) {
    file(home / "x/SKILL.md", "home skill");
    // Blanks around the path are dropped before the leading ~ is replaced by HOME.
    EXPECT_EQ(ok_json(call("skills_scan_dir", {{"path", " ~/x "}}))[0]["dir"], home / "x");
    // Here the scan starts at the home folder itself, so the same skill now has the rel "x".
    EXPECT_EQ(ok_json(call("skills_scan_dir", {{"path", "~"}}))[0]["rel"], "x");
    EXPECT_EQ(call("skills_scan_dir", {{"path", "  "}}).body(), "INVALID_ARGUMENT: path is empty");
    EXPECT_EQ(call("skills_scan_dir", {{"path", src / "missing"}}).body(), "NOT_FOUND: path does not exist: " + src / "missing");
    // A folder that exists but holds no skill is a success with an empty list; a missing path is
    // an error.
    EXPECT_EQ(ok_json(call("skills_scan_dir", {{"path", src.path()}})), Json::array());
}

TEST_F(SkillWalkTest, ImportWithoutManualLeavesTheOldSkillUntouched) {
    file(skills() + "/demo/SKILL.md", "old");
    file(src / "notes.md", "no manual here");
    // Three refusals in a row: no manual in the source, a source that is a file, and an id that is
    // not valid. The old skill is checked after all of them, so each must fail before it touches
    // the target.
    EXPECT_EQ(call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "demo"}}).body(),
              "NOT_FOUND: this directory has no SKILL.md");
    EXPECT_EQ(call("skills_import_dir", {{"sourceDir", src / "notes.md"}, {"skillId", "demo"}}).body(),
              "INVALID_ARGUMENT: not a directory: " + src / "notes.md");
    EXPECT_EQ(call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "Bad Id"}}).body(),
              "INVALID_ARGUMENT: invalid skill id: Bad Id");
    EXPECT_EQ(get(skills() + "/demo/SKILL.md"), "old");
    EXPECT_EQ(ok_json(call("skills_list_files", {{"skillId", "demo"}})), Json({"SKILL.md"}));
    // Listing an unknown skill gives an empty list, not an error.
    EXPECT_EQ(ok_json(call("skills_list_files", {{"skillId", "nothing"}})), Json::array());
}

TEST_F(SkillWalkTest, ImportReplacesTheSkillCompletely) {
    file(skills() + "/demo/SKILL.md", "old");
    file(skills() + "/demo/stale.md", "old only");
    file(src / "SKILL.md", "new");
    file(src / "references/r.md", "ref");
    file(src / "run.sh", "#!/bin/sh\n");
    ::chmod((src / "run.sh").c_str(), 0755);
    ::symlink("/etc/passwd", (src / "leak").c_str());
    // The id is given as "Demo", but the skill is stored and reported under demo.
    auto answer = call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "Demo"}});
    // The raw text is compared, so the order of the keys counts too. The bytes are 3 for "new", 3
    // for "ref" and 10 for the script; the link adds none.
    EXPECT_EQ(answer.body(), OrderedJson({{"dir", skills() + "/demo"}, {"files", {"SKILL.md", "references/r.md", "run.sh"}},
                                          {"skipped", {"leak (symbolic link)"}}, {"bytes", 16}})
                                 .dump());
    EXPECT_EQ(get(skills() + "/demo/SKILL.md"), "new");
    EXPECT_FALSE(exists(skills() + "/demo/stale.md"));
    EXPECT_FALSE(exists(skills() + "/demo/leak"));
    // All three execute bits must survive the copy, or an imported script could no longer be run.
    EXPECT_EQ(mode_of(skills() + "/demo/run.sh") & 0111, 0111u);
    // No staging or set-aside folders stay behind.
    EXPECT_EQ(ok_json(call("skills_list_ids")), Json({"demo"}));
    size_t entries = 0;
    // Reads the folder directly, because the id list could leave out helper folders such as
    // .trash. One entry means that a plain replacement from outside leaves no trash either.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(skills())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A re-import that keeps what is there: the new files win, files only the old folder had (the
// user's own) stay in the skill, and the old folder as it was waits in the trash.
TEST_F(SkillWalkTest, ImportKeepingExistingFilesCarriesThemOverAndTrashesTheOldFolder) {
    file(skills() + "/demo/SKILL.md", "old manual");
    file(skills() + "/demo/references/r.md", "old ref");
    file(skills() + "/demo/notes/mine.md", "the user's notes");
    file(src / "SKILL.md", "new manual");
    file(src / "references/r.md", "new ref");
    auto result = ok_json(call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "demo"}, {"keepExisting", true}}));
    // Reports just what came from the source. notes/mine.md was carried over and is not listed
    // here, although it is in the skill.
    EXPECT_EQ(result["files"], Json({"SKILL.md", "references/r.md"}));
    EXPECT_EQ(get(skills() + "/demo/SKILL.md"), "new manual");
    EXPECT_EQ(get(skills() + "/demo/references/r.md"), "new ref");
    EXPECT_EQ(get(skills() + "/demo/notes/mine.md"), "the user's notes");
    Strings trashed;
    // The name of the trashed folder is not fixed, so it is read from disk.
    for (const auto& e : fs::directory_iterator(skills() + "/.trash")) trashed.push_back(e.path().filename());
    // Must stop the test on a mismatch, since trashed[0] is used below.
    ASSERT_EQ(trashed.size(), 1u);
    // The trash holds the old text even of the files that were replaced, so the old folder was set
    // aside whole and not picked apart for the merge.
    EXPECT_EQ(get(skills() + "/.trash/" + trashed[0] + "/SKILL.md"), "old manual");
    EXPECT_EQ(get(skills() + "/.trash/" + trashed[0] + "/references/r.md"), "old ref");
    // .trash stands among the skill folders but must not be taken for a skill.
    EXPECT_EQ(ok_json(call("skills_list_ids")), Json({"demo"}));

    // Without an old folder there is nothing to keep and nothing goes to the trash.
    auto fresh = ok_json(call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "fresh"}, {"keepExisting", true}}));
    EXPECT_EQ(fresh["files"], Json({"SKILL.md", "references/r.md"}));
    EXPECT_EQ(ok_json(call("skills_list_files", {{"skillId", "fresh"}})), Json({"SKILL.md", "references/r.md"}));
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(skills() + "/.trash")) ++count;
    // Still the one folder from the first import.
    EXPECT_EQ(count, 1u);
}

TEST_F(SkillWalkTest, ImportingASkillOverItselfOrFromInsideKeepsTheSource) {
    file(skills() + "/self/SKILL.md", "self");
    file(skills() + "/self/.git/HEAD", "ref");
    ::symlink("SKILL.md", (skills() + "/self/alias.md").c_str());
    // Source and target are the same folder. The walk passes over .git and the link, so the new
    // copy lacks them; if the old folder were simply deleted, they would be lost for good.
    auto same = ok_json(call("skills_import_dir", {{"sourceDir", skills() + "/self"}, {"skillId", "self"}}));
    EXPECT_EQ(same["files"], Json({"SKILL.md"}));
    EXPECT_EQ(get(skills() + "/self/SKILL.md"), "self");

    file(skills() + "/outer/SKILL.md", "outer");
    file(skills() + "/outer/inner/SKILL.md", "inner");
    file(skills() + "/outer/inner/ref.md", "inner ref");
    // The source lies inside the folder being replaced, so its files must be secured before that
    // folder goes. Afterwards inner's files stand at the top of the skill, and outer's own manual
    // remains only in the trash.
    auto nested = ok_json(call("skills_import_dir", {{"sourceDir", skills() + "/outer/inner"}, {"skillId", "outer"}}));
    EXPECT_EQ(nested["files"], Json({"SKILL.md", "ref.md"}));
    EXPECT_EQ(get(skills() + "/outer/SKILL.md"), "inner");
    EXPECT_EQ(get(skills() + "/outer/ref.md"), "inner ref");
    // The replaced folders, with everything the walk left out, wait in the trash.
    Strings trashed;
    for (const auto& e : fs::directory_iterator(skills() + "/.trash")) trashed.push_back(e.path().filename());
    // Directory order is not fixed. Once sorted, index 0 is expected to be the folder replaced for
    // outer and index 1 the one for self.
    std::sort(trashed.begin(), trashed.end());
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_EQ(get(skills() + "/.trash/" + trashed[1] + "/.git/HEAD"), "ref");
    EXPECT_EQ(get(skills() + "/.trash/" + trashed[0] + "/inner/SKILL.md"), "inner");
}

TEST_F(SkillWalkTest, ImportedFileThatCannotBeCopiedBecomesANote) {
    file(src / "SKILL.md", "m");
    ::mkfifo((src / "pipe").c_str(), 0644);
    // The walk lists the pipe, but copying refuses it. The import still succeeds, drops the pipe
    // from `files` and puts the reason in the note.
    auto result = ok_json(call("skills_import_dir", {{"sourceDir", src.path()}, {"skillId", "p"}}));
    EXPECT_EQ(result["files"], Json({"SKILL.md"}));
    EXPECT_EQ(result["skipped"], Json({"pipe (INVALID_ARGUMENT: not a file)"}));
}

namespace {

// One entry to be written. `body` is used for regular files and `link` for symbolic links; a
// folder needs just its name and type.
struct ArchiveItem {
    std::string name;
    std::string body;
    unsigned type = AE_IFREG;
    std::string link;
    std::int64_t declared = -1;
};

// Writes a tar.gz or zip with the given entries, as another program could.
void write_archive(const std::string& path, const std::vector<ArchiveItem>& items, bool zip) {
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& it : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        archive_entry_set_filetype(e, it.type);
        archive_entry_set_perm(e, 0644);
        if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.link.c_str());
        // The size belongs to the header, so it has to be set before the header is written, and
        // the data that follows must have that length. Entries other than regular files carry no
        // data and get 0.
        archive_entry_set_size(e, it.type == AE_IFREG ? static_cast<la_int64_t>(it.body.size()) : 0);
        archive_write_header(a, e);
        if (it.type == AE_IFREG) archive_write_data(a, it.body.data(), it.body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace

TEST_F(SkillWalkTest, ArchivesUnpackOnlyInsideTheirFolder) {
    // The same content goes through both formats, as they must give the same result. big.bin is
    // one byte over the per-file limit, and the link points outside the folder; neither may show
    // up among the files.
    for (bool zip : {false, true}) {
        std::string path = src / (zip ? "skills.zip" : "skills.tar.gz");
        write_archive(path,
                      {{"pack/", "", AE_IFDIR},
                       {"pack/SKILL.md", "---\nname: packed\n---\nbody\n"},
                       {"pack/references/r.md", "ref"},
                       {"pack/escape", "", AE_IFLNK, "/etc/passwd"},
                       {"pack/big.bin", std::string(8388609, 'b')}},
                      zip);
        auto entries = ok_json(call("skills_scan_dir", {{"path", path}}));
        ASSERT_EQ(entries.size(), 1u) << path;
        EXPECT_EQ(entries[0]["files"], Json({"SKILL.md", "references/r.md"})) << path;
        std::string dir = entries[0]["dir"];
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        EXPECT_EQ(dir.rfind(home / ".vek-agent/skill-imports/", 0), 0u) << dir;
        // Only the owner may enter the folder that holds unpacked archives.
        EXPECT_EQ(mode_of(home / ".vek-agent/skill-imports"), 0700u);
        // The folder named by the scan must still exist for a later import. In the second round
        // this replaces the skill installed by the first.
        auto imported = ok_json(call("skills_import_dir", {{"sourceDir", dir}, {"skillId", "packed"}}));
        EXPECT_EQ(get(skills() + "/packed/references/r.md"), "ref");
    }

    struct Bad {
        const char* label;
        ArchiveItem item;
    };
    // Three ways out: straight up, down one folder and then up two, and an absolute path. The
    // middle one begins with a normal folder name, so looking at the first part of the path is not
    // enough.
    for (const auto& bad : {Bad{"parent", {"../evil.md", "x"}}, Bad{"inner parent", {"a/../../evil.md", "x"}},
                            Bad{"absolute", {"/tmp/evil.md", "x"}}}) {
        std::string path = src / "bad.tar.gz";
        // A good entry comes first, so something may already be unpacked when the bad one is met;
        // that must be cleared away as well.
        write_archive(path, {{"ok/SKILL.md", "m"}, bad.item}, false);
        auto answer = call("skills_scan_dir", {{"path", path}});
        EXPECT_TRUE(answer.is_error()) << bad.label;
        EXPECT_EQ(answer.body().rfind("INVALID_ARGUMENT: archive refused: entry leaves the folder", 0), 0u) << answer.body();
        EXPECT_FALSE(exists(src / "../evil.md"));
    }
    // Nothing of the refused archives stays unpacked.
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home / ".vek-agent/skill-imports")) ++left;
    // One folder for the tar.gz and one for the zip from the loop above.
    EXPECT_EQ(left, 2u);
}

TEST_F(SkillWalkTest, ArchiveTotalIsBounded) {
    std::vector<ArchiveItem> items{{"SKILL.md", "m"}};
    // Each file is under the per-file limit of 8388608, so only the total can refuse the archive.
    // With the manual, four files make 32000001 bytes, still below 33554432; the fifth crosses it.
    for (int i = 0; i < 5; ++i) items.push_back({"f" + std::to_string(i), std::string(8000000, 'a' + i)});
    std::string path = src / "huge.tar.gz";
    write_archive(path, items, false);
    TempDir out;
    auto r = workspace::unpack_skill_archive_into(path, out.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "INVALID_ARGUMENT: archive refused: larger than the import limit of 32 MB");
}

namespace {

// Sets the size field of one ustar header to `size` (octal, eleven digits) and mends its checksum.
void declare_size(std::string& tar, const std::string& name, std::uint64_t size) {
    // Positions fixed by the tar format: blocks of 512 bytes, with the size field at 124 and the
    // checksum at 148 of a header.
    constexpr std::size_t kBlock = 512, kSizeAt = 124, kSumAt = 148;
    for (std::size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
        // A header begins with the entry's name. The closing NUL is compared too, so a name that
        // merely starts the same way does not match. Data blocks are looked at as well, so no body
        // may begin with the name and a NUL.
        if (tar.compare(at, name.size() + 1, std::string(name.c_str(), name.size() + 1)) != 0) continue;
        char field[13];
        std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
        // Eleven digits and the NUL fill the 12 bytes. 4 GiB is 40000000000 in octal, which just
        // fits.
        tar.replace(at + kSizeAt, 12, std::string(field, 12));
        // The format defines the checksum as the sum of the header's bytes with the checksum field
        // itself read as blanks, so the blanks must be in place before the summing.
        tar.replace(at + kSumAt, 8, std::string(8, ' '));
        unsigned sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(tar[at + i]);
        char sum_field[8];
        std::snprintf(sum_field, sizeof sum_field, "%06o", sum);
        // Six digits, a NUL and a blank make the 8 bytes. The sum is at most 512 * 255 = 130560,
        // octal 377000, so six digits are enough.
        tar.replace(at + kSumAt, 8, std::string(sum_field, 7) + " ");
        return;
    }
    ADD_FAILURE() << "no header for " << name;
}

// Builds an uncompressed tar in memory, so that declare_size can alter a header before write_gzip
// packs the result.
std::string ustar_of(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_ustar(a);
    // Turns off the filling of the last output block, so the string ends with the archive itself.
    archive_write_set_bytes_in_last_block(a, 1);
    // The writer hands its output to the callback, which appends it to `out`. Closing still
    // flushes data, so `out` is complete only after archive_write_close.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* sink, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& [name, body] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_write_header(a, e);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Compresses the bytes as they are: the raw format adds no headers of its own, so a forged tar
// header reaches the reader unchanged. That format takes a single entry, whose name and size are
// not needed.
void write_gzip(const std::string& path, const std::string& bytes) {
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace

// An entry of a gzip stream that declares 4 GiB would have to be decompressed whole to be
// passed over: the scan stops reading there and says so, and still offers what came before.
TEST_F(SkillWalkTest, ArchiveStopsAtAnEntryTooLargeToPassOver) {
    std::string tar = ustar_of({{"pack/SKILL.md", "---\nname: packed\n---\n"},
                                {"pack/links.txt", "l"},
                                {"pack/huge.bin", "h"},
                                {"zz/SKILL.md", "---\nname: after\n---\n"}});
    // Only the header changes; the body is still the one byte "h". A reader that believed the size
    // would have to pass over 4 GiB to reach the next entry.
    declare_size(tar, "pack/huge.bin", std::uint64_t{4} << 30);
    std::string path = src / "huge.tar.gz";
    write_gzip(path, tar);
    auto entries = ok_json(call("skills_scan_dir", {{"path", path}}));
    // zz/SKILL.md comes after the huge entry, so that skill must not appear.
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["rel"], "pack");
    EXPECT_EQ(entries[0]["files"], Json({"SKILL.md", "links.txt"}));
    // 4 GiB is 4194304 KB. The first note names the file relative to its skill; the second gives
    // the full path inside the archive, as it concerns everything that follows.
    EXPECT_EQ(entries[0]["skipped"],
              Json({"huge.bin (4194304KB, exceeds the per-file limit)",
                    "(the rest of the archive was not read after pack/huge.bin, which is over the per-file limit)"}));
}

// Entries an archive holds but the unpacking leaves out are listed with the skill they belong to.
TEST_F(SkillWalkTest, ArchiveEntriesLeftOutAreNoted) {
    std::string path = src / "notes.tar.gz";
    write_archive(path,
                  {{"pack/SKILL.md", "m"},
                   {"pack/escape", "", AE_IFLNK, "/etc/passwd"},
                   {"pack/big.bin", std::string(8388609, 'b')},
                   {"pack/after.md", "a"},
                   {"loose.bin", std::string(8388609, 'c')}},
                  false);
    auto entries = ok_json(call("skills_scan_dir", {{"path", path}}));
    ASSERT_EQ(entries.size(), 1u);
    // after.md follows big.bin and is still found: a file slightly over the limit is passed over
    // and reading continues, unlike the 4 GiB entry.
    EXPECT_EQ(entries[0]["files"], Json({"SKILL.md", "after.md"}));
    // The notes keep the order of the archive. loose.bin is too large as well, but it lies outside
    // pack and so is not noted with this skill.
    EXPECT_EQ(entries[0]["skipped"],
              Json({"escape (symbolic link)", "big.bin (8192KB, exceeds the per-file limit)"}));
}
