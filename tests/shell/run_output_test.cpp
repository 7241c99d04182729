// Result pieces of run_shell: clipping at character boundaries, the full-output file (name,
// content, private modes, 7-day purge), the sandbox-event log and the background notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/json.h"
#include "shell/runner/command_runner.h"
#include "shell/runner/run_output.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
// After a failed stat the zeroed struct gives 0, so the caller's comparison fails too.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Binary mode keeps the bytes as written. A file that can't be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The limit is 200000 bytes, and a text of exactly that size is left whole.
TEST(RunOutput, ClipCutsBackToACharacterBoundary) {
    auto [whole, clipped] = clip_output_text(std::string(200000, 'a'));
    EXPECT_EQ(whole.size(), 200000u);
    EXPECT_FALSE(clipped);
    // The three-byte character takes up offsets 199998 to 200000, so a cut at 200000 would split
    // it. The clip steps back to 199998 and drops the whole character.
    std::string text = std::string(199998, 'a') + "\xE2\x82\xAC";  // 200001 bytes
    auto [kept, cut] = clip_output_text(text);
    EXPECT_TRUE(cut);
    EXPECT_EQ(kept, std::string(199998, 'a'));
}

// Replacement goes by character and not by byte: the two bytes of é become one underscore.
TEST(RunOutput, LogNameReplacesEachOtherCharacter) {
    EXPECT_EQ(command_log_name("run/1 x"), "run_1_x.txt");
    EXPECT_EQ(command_log_name("a\xC3\xA9-Z9"), "a_-Z9.txt");
}

TEST(RunOutput, FullOutputFileIsPrivateAndOldFilesArePurged) {
    TempDir tmp;
    auto dir = tmp.file("home/.vek-agent/shell-output");
    std::filesystem::create_directories(dir);
    auto old_file = tmp.write("home/.vek-agent/shell-output/old.txt", "x");
    auto recent = tmp.write("home/.vek-agent/shell-output/recent.txt", "x");
    auto now = std::filesystem::file_time_type::clock::now();
    // One file lies a day past the 7-day limit and the other a day inside it. Age is taken from
    // the modification time, and the purge happens during the write below.
    std::filesystem::last_write_time(old_file, now - std::chrono::hours(24 * 8));
    std::filesystem::last_write_time(recent, now - std::chrono::hours(24 * 6));

    auto path = write_command_log(dir, "r 1", "echo hi", "out", "err");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir + "/r_1.txt");
    EXPECT_EQ(slurp(*path),
              "# command: echo hi\n# stdout: 3 bytes\n# stderr: 3 bytes\n\n===== stdout =====\nout\n\n"
              "===== stderr =====\nerr\n");
    EXPECT_EQ(mode_of(*path), 0600u);
    // The folder existed before the call, so this checks that writing also tightens the mode of a
    // folder it did not create.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_TRUE(std::filesystem::exists(recent));
}

TEST(RunOutput, UnwritableFolderGivesNoPath) {
    TempDir tmp;
    // A regular file stands where the parent folder should be, so creating the subfolder fails
    // even for root, which removed permissions would not ensure.
    auto blocker = tmp.write("file", "x");
    EXPECT_FALSE(write_command_log(blocker + "/sub", "r", "c", "a", "b"));
}

TEST(RunOutput, SandboxEventLineIsPrivateWithSortedKeys) {
    TempDir home;
    // The log's location comes from HOME, so the override must be in place before the first event
    // is logged.
    ScopedEnv h("HOME", home.path());
    std::string long_command(450, 'c');
    log_sandbox_event("r1", long_command, "  cp: Operation not permitted \n", false);
    log_sandbox_event("r2", "x", "y", true);
    auto path = home.file(".vek-agent/sandbox-events.jsonl");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(home.file(".vek-agent")), 0700u);
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("{\"command\":", 0), 0u) << line;
    auto first = Json::parse(line);
    std::vector<std::string> keys;
    // The parse into OrderedJson keeps the keys in the order the line has them, which is what the
    // comparison is about.
    auto ordered = OrderedJson::parse(line);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "enforced", "runId", "stderr", "ts"}));
    EXPECT_EQ(first["command"], std::string(400, 'c') + "\u2026");
    EXPECT_EQ(first["stderr"], "cp: Operation not permitted");
    EXPECT_EQ(first["enforced"], false);
    // The second event must follow on its own line, which shows that the log is appended to and
    // not rewritten.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(Json::parse(line)["runId"], "r2");
}

TEST(RunOutput, DenialTextsAndShortening) {
    EXPECT_TRUE(is_sandbox_denial("rm: Operation not permitted"));
    EXPECT_TRUE(is_sandbox_denial("sandbox-exec: failed"));
    // The match is case-sensitive: the same words with a small "o" are not a denial.
    EXPECT_FALSE(is_sandbox_denial("operation not permitted"));
    // The kernel sandbox's refusals, counted only for a run it confined.
    EXPECT_TRUE(is_sandbox_denial("touch: cannot touch '/x': Permission denied", true));
    EXPECT_TRUE(is_sandbox_denial("ln: failed to create hard link 'a': Invalid cross-device link", true));
    EXPECT_FALSE(is_sandbox_denial("touch: cannot touch '/x': Permission denied", false));
    EXPECT_EQ(shorten_display_text(std::string(400, 'a')), std::string(400, 'a'));
    std::string four_hundred_one;
    // 401 two-byte characters make 802 bytes, yet only the last one is cut, because the limit of
    // 400 counts characters.
    for (int i = 0; i < 401; ++i) four_hundred_one += "\xC3\xA9";
    std::string expect;
    for (int i = 0; i < 400; ++i) expect += "\xC3\xA9";
    EXPECT_EQ(shorten_display_text(four_hundred_one), expect + "\u2026");
}

TEST(RunOutput, StillRunningNotice) {
    auto n = still_running_notice("r1", 31, 12, false);
    EXPECT_EQ(n.rfind("Still running after 31s; ", 0), 0u);
    EXPECT_NE(n.find("task_id=\"r1\", since=12, wait_ms="), std::string::npos);
    EXPECT_EQ(n.find("keyboard input"), std::string::npos);
    auto p = still_running_notice("r1", 31, 12, true);
    // The keyboard hint is only added at the end: the terminal notice starts with the complete
    // plain notice.
    EXPECT_EQ(p.substr(0, n.size()), n);
    EXPECT_NE(p.find("waiting for keyboard input"), std::string::npos);
    EXPECT_TRUE(p.ends_with("or kill_task it if it is not needed."));
}

TEST(RunOutput, ForegroundWindowBounds) {
    struct Case {
        std::optional<std::uint64_t> given;
        // No value gives the default of 30000, while a given 0 is raised to the lower bound of
        // 100. Anything above 300000 is lowered to that.
        std::uint64_t window;
    } cases[] = {{std::nullopt, 30000}, {0, 100}, {50, 100}, {1000, 1000}, {999999, 300000}, {10000000, 300000}};
    for (const auto& c : cases) EXPECT_EQ(foreground_window_ms(c.given), c.window) << c.given.value_or(0);
}

// Both optionals set here appear at their fixed places among the keys, while the ones left unset
// are missing altogether and not written as null. An untouched result reports the risk "read".
TEST(RunOutput, ResultKeysLeaveOutAbsentOptionals) {
    ShellRunResult r;
    r.background_run_id = "b";
    r.output_path = "/p";
    auto j = serialize_shell_run_result(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exitCode", "backgroundRunId", "durationMs", "truncated",
                                              "outputPath", "stdoutBytes", "stderrBytes", "stdoutClipped",
                                              "stderrClipped", "timedOut", "shell", "cwd", "risk", "sandboxed", "pty"}));
    EXPECT_EQ(j["risk"], "read");
}
