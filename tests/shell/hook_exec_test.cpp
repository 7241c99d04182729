// hook_exec through the command surface with real shells and process groups: the payload on
// standard input, exit codes, the time limit and its floor, the output cap, cancellation by
// run id, the working directory and environment rules, and a payload the hook never reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "surface_fixture.h"

using namespace vek;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// Sends real shell commands through hook_exec and checks the exit code, both output streams and
// the timedOut flag in the answer. Each test takes a complete request from args, changes the
// fields it is about, and passes it to call or ok. The fixture's private HOME holds the .vek-agent
// folder in which hooks run when no directory is given. The tests on time limits and cancellation
// also look at the process list, because an answer alone does not show that the hook's children
// are gone.
class HookExec : public test::SurfaceTest {
protected:
    void SetUp() override {
        // Without this folder each request that has no cwd would be refused, as the end of
        // WorkingDirectoryAndEnvironment shows.
        std::filesystem::create_directories(home_.path() + "/.vek-agent");
        SurfaceTest::SetUp();
    }
    Json args(const std::string& command, std::uint64_t timeout_ms = 20000) {
        // The counter gives each request of a test its own run id ("hook-1", "hook-2"), so a
        // cancellation can name exactly one run.
        return {{"runId", "hook-" + std::to_string(++runs_)}, {"command", command}, {"payload", ""},
                {"timeoutMs", timeout_ms}, {"env", Json::object()}};
    }
    // A sleep length unique to this test process, so counting sleeps never sees another run's.
    std::string secs(int base) const { return std::to_string(base) + "." + std::to_string(::getpid()); }

    TempDir home_;
    // Declared after home_ because it reads that path during construction.
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    int runs_ = 0;
};

TEST_F(HookExec, PayloadExitCodesAndKeyOrder) {
    struct Case {
        std::string command;
        std::string payload;
        int exit_code;
        std::string out;
        std::string err;
    };
    // Nonzero codes are results, not errors, and a shell ended by a signal reports -1 with
    // timedOut still false. Output that is not valid UTF-8 is repaired: the two bad bytes before
    // "ok" each become U+FFFD, written here as EF BF BD.
    const Case cases[] = {
        {"cat", "{\"hook_event_name\":\"PreToolUse\"}", 0, "{\"hook_event_name\":\"PreToolUse\"}", ""},
        {"cat >/dev/null; echo blocked >&2; exit 2", "x", 2, "", "blocked\n"},
        {"exit 7", "", 7, "", ""},
        {"kill -TERM $$", "", -1, "", ""},
        {"printf '\\xff\\xfeok'", "", 0, "\xEF\xBF\xBD\xEF\xBF\xBDok", ""},
        {"  cat  ", "\u00e9t\u00e9", 0, "\u00e9t\u00e9", ""},
    };
    for (const auto& c : cases) {
        auto a = args(c.command);
        a["payload"] = c.payload;
        auto answer = call("hook_exec", a);
        ASSERT_FALSE(answer.is_error()) << c.command << ": " << answer.body();
        auto r = answer.as_json();
        EXPECT_EQ(r["exitCode"], c.exit_code) << c.command;
        EXPECT_EQ(r["stdout"], c.out) << c.command;
        EXPECT_EQ(r["stderr"], c.err) << c.command;
        EXPECT_EQ(r["timedOut"], false) << c.command;
        auto body = answer.body();
        std::vector<std::size_t> at;
        for (const char* k : {"\"exitCode\"", "\"stdout\"", "\"stderr\"", "\"timedOut\"", "\"durationMs\""}) {
            at.push_back(body.find(k));
        }
        // Ascending offsets mean that the keys appear in the listed order.
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << body;
    }
}

TEST_F(HookExec, RefusalsBeforeAnythingStarts) {
    struct Case {
        Json patch;
        std::string error;
    };
    const Case cases[] = {
        {{{"command", "   "}}, "INVALID_ARGUMENT: hook command is empty"},
        {{{"command", ""}}, "INVALID_ARGUMENT: hook command is empty"},
        {{{"cwd", "/nonexistent/dir"}}, "NOT_FOUND: hook working directory does not exist: /nonexistent/dir"},
        {{{"cwd", "/etc/hostname"}}, "NOT_FOUND: hook working directory does not exist: /etc/hostname"},
    };
    for (const auto& c : cases) {
        auto a = args("echo ran");
        // The patch overwrites fields of a request that would otherwise run, so the patched field
        // alone causes the refusal.
        a.update(c.patch);
        auto answer = call("hook_exec", a);
        ASSERT_TRUE(answer.is_error()) << c.patch.dump();
        EXPECT_EQ(answer.body(), c.error);
    }
    // These keys are required, and the error must name the one that is absent; cwd is not in the
    // list because it may be left out.
    for (const char* key : {"runId", "command", "payload", "timeoutMs", "env"}) {
        auto a = args("echo ran");
        a.erase(key);
        auto answer = call("hook_exec", a);
        ASSERT_TRUE(answer.is_error()) << key;
        EXPECT_NE(answer.body().find(key), std::string::npos) << answer.body();
    }
}

TEST_F(HookExec, WorkingDirectoryAndEnvironment) {
    auto home_dir = home_.path() + "/.vek-agent";
    // cwd absent, null or blank: the application home directory.
    for (const Json& patch : {Json::object(), Json{{"cwd", nullptr}}, Json{{"cwd", "  "}}}) {
        auto a = args("pwd");
        a.update(patch);
        EXPECT_EQ(ok("hook_exec", a)["stdout"], home_dir + "\n") << patch.dump();
    }
    TempDir ws;
    auto a = args("pwd");
    a["cwd"] = ws.path();
    EXPECT_EQ(ok("hook_exec", a)["stdout"], ws.path() + "\n");

    a = args("printf '%s|%s' \"$VEK_HOOK_EVENT\" \"$PATH\"");
    // PATH is given explicitly to show that a request's env overrides the inherited value in the
    // hook's shell.
    a["env"] = {{"VEK_HOOK_EVENT", "Stop"}, {"PATH", "/usr/bin:/bin"}};
    EXPECT_EQ(ok("hook_exec", a)["stdout"], "Stop|/usr/bin:/bin");

    // With the default folder gone the run is refused; the folder is not created again and no
    // other directory is used instead.
    std::filesystem::remove_all(home_dir);
    auto missing = call("hook_exec", args("pwd"));
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.body(), "NOT_FOUND: hook working directory does not exist: " + home_dir);
}

TEST_F(HookExec, TimeLimitFloorKillsTheWholeGroup) {
    auto sleep_for = secs(317);
    // A limit of 1 ms is raised to a floor, which the check for at least 100 ms below relies on.
    // One sleep runs in the background and one in front. If only the front one were killed, the
    // shell would go on to print "never".
    auto a = args("sleep " + sleep_for + " & sleep " + sleep_for + "; echo never", 1);
    auto r = ok("hook_exec", a);
    EXPECT_EQ(r["timedOut"], true);
    EXPECT_EQ(r["exitCode"], -1);
    EXPECT_EQ(r["stdout"], "");
    EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 100u);
    // Far below the 317 seconds of the sleeps. The background sleep also holds the output pipes
    // open, so waiting for their end without killing it would take that long.
    EXPECT_LT(r["durationMs"].get<std::uint64_t>(), 10000u);
    EXPECT_TRUE(test::eventually([&] { return test::processes_running({"sleep", sleep_for}).empty(); }));

    // Output printed before the kill is kept (a limit long enough for a loaded machine to reach the echo).
    r = ok("hook_exec", args("echo early; sleep " + sleep_for, 3000));
    EXPECT_EQ(r["timedOut"], true);
    EXPECT_EQ(r["stdout"], "early\n");
}

TEST_F(HookExec, OutputIsCappedSilently) {
    // Each stream has its own cap of 524288 bytes, and both outputs exceed it. Exit code 0 shows
    // that the last writer could finish: had its pipe been closed at the cap, it would have died
    // of SIGPIPE.
    auto r = ok("hook_exec", args("head -c 1048576 /dev/zero | tr '\\0' a; head -c 600000 /dev/zero | tr '\\0' b >&2"));
    EXPECT_EQ(r["exitCode"], 0);
    EXPECT_EQ(r["stdout"].get<std::string>(), std::string(524288, 'a'));
    EXPECT_EQ(r["stderr"].get<std::string>(), std::string(524288, 'b'));
    // Unlike git_exec, the answer does not tell that output was dropped.
    EXPECT_FALSE(r.contains("truncated"));
}

TEST_F(HookExec, UnreadPayloadNeverSignalsTheApplication) {
    // SIGPIPE at its default: a write to the closed pipe would end this test process.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    // The three hooks exit without reading, read only 10 bytes, or close their input and keep
    // running. A payload of 1 MiB is larger than a default pipe buffer, so the writer is still
    // busy when the reading end closes.
    for (const char* command : {"exit 0", "head -c 10 >/dev/null; echo read", "exec 0<&-; sleep 0.2; echo closed"}) {
        auto a = args(command);
        a["payload"] = std::string(1048576, 'p');
        auto r = ok("hook_exec", a);
        EXPECT_EQ(r["exitCode"], 0) << command;
        EXPECT_EQ(r["timedOut"], false) << command;
    }
    // The counterpart: a hook that reads to the end receives all 1048576 bytes.
    auto a = args("wc -c");
    a["payload"] = std::string(1048576, 'p');
    EXPECT_EQ(ok("hook_exec", a)["stdout"], "1048576\n");
    std::signal(SIGPIPE, old);
}

TEST_F(HookExec, CancelByRunIdEndsTheRun) {
    auto sleep_for = secs(319);
    auto a = args("sleep " + sleep_for);
    a["runId"] = "hook-cancel-me";
    // The call blocks until the run ends, so it needs its own thread. It uses the request by
    // reference, so a must not change before pending.get() returns.
    auto pending = std::async(std::launch::async, [&] { return call("hook_exec", a); });
    // Cancelling before the run exists would find nothing, so this waits until the sleep is
    // visible. If the wait fails, the future's destructor still blocks until the call has
    // returned.
    ASSERT_TRUE(test::eventually([&] { return !test::processes_running({"sleep", sleep_for}).empty(); }));
    EXPECT_EQ(ok("shell_cancel", {{"runId", "hook-cancel-me"}}), true);
    auto answer = pending.get();
    ASSERT_FALSE(answer.is_error()) << answer.body();
    auto r = answer.as_json();
    EXPECT_EQ(r["exitCode"], -1);
    // A cancelled run reports -1 just as a timed-out one does; this flag tells them apart.
    EXPECT_EQ(r["timedOut"], false);
    // Below the default limit of 20000 ms, so the time limit cannot be what ended the run.
    EXPECT_LT(r["durationMs"].get<std::uint64_t>(), 15000u);
    // The run's entry is gone with it.
    EXPECT_EQ(ok("shell_cancel", {{"runId", "hook-cancel-me"}}), false);
}

}  // namespace
