// Terminal tasks through the command surface, with real shells in real pseudo-terminals:
// bytes from programs reach the answers as valid text, what a task leaves behind ends with
// it, and the main-thread commands never wait behind a terminal busy with output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>

#include "app/command_registry.h"
#include "core/base64.h"
#include "core/json.h"
#include "pty_test_support.h"
#include "shell/tasks/task_registry.h"
#include "shell_test_support.h"
#include "surface_fixture.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::shell;
using vek::test::RecordedEvent;
using vek::test::RecordingHost;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Answers of commands that read a task come well within this even on a loaded machine; the
// faults these tests guard against held them for tens of seconds.
constexpr auto kPrompt = std::chrono::seconds(8);

// Fixture for tasks started through the command surface. What a program printed is read back from
// the host's recorded events, and what the registry holds is read back through the commands, so a
// test can compare the two.
class TerminalTasks : public test::SurfaceTest {
protected:
    void spawn(const std::string& run_id, const std::string& command) {
        Json args = {{"runId", run_id}, {"command", command}, {"workspace", ws_.path()}, {"approvedRisk", "critical"}};
        EXPECT_EQ(ok("shell_task_spawn", args), Json(run_id));
    }
    // Rebuilds the raw output of one task by joining its decoded events in recorded order. A
    // payload that does not decode is skipped, so it shows up as missing text.
    std::string pty_stream(const std::string& run_id) {
        std::string all;
        for (const auto& e : host_->events()) {
            if (e.name != "pty-data" || e.payload["runId"] != run_id) continue;
            if (auto data = base64_decode(e.payload["data"].get<std::string>())) all += *data;
        }
        return all;
    }
    // Each poll searches the whole stream again from its start, so a needle split over two events
    // is still found.
    bool wait_output(const std::string& run_id, const std::string& needle) {
        return vek::test::eventually([&] { return pty_stream(run_id).find(needle) != std::string::npos; });
    }
    bool wait_exit(const std::string& run_id) {
        return host_->wait_for([&](const std::vector<RecordedEvent>& ev) {
            for (const auto& e : ev) {
                if (e.name == "shell-task-exit" && e.payload["runId"] == run_id) return true;
            }
            return false;
        });
    }
    // Gives a null value when the task is not listed, so a comparison with an expected field
    // fails.
    Json list_record(const std::string& run_id) {
        for (const auto& t : ok("shell_task_list", Json::object())) {
            if (t["runId"] == run_id) return t;
        }
        return Json();
    }
    // A sleep length that no other test process uses, so counting sleeps never sees theirs.
    static std::string unique_secs(int base) { return std::to_string(base) + "." + std::to_string(::getpid()); }

    // The directories are declared before the environment overrides because HOME takes its value
    // from home_. Destruction runs in reverse, so the environment is restored before the
    // directories go.
    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    ScopedEnv p_{"VEK_AGENT_NO_PTY", std::nullopt};
};

}  // namespace

TEST_F(TerminalTasks, TitleThatIsNotUtf8IsStoredConverted) {
    // The shell computes 6*7, so "ready-42" can only come from the command having run, not from an
    // echo of its text. The long sleep keeps the task alive for the commands below.
    spawn("tt-title", "printf '\\033]0;\\377\\376x\\007\\377 row\\n'; echo ready-$((6*7)); sleep 3150");
    ASSERT_TRUE(wait_output("tt-title", "ready-42"));
    // Each invalid byte becomes one replacement character: 0xFF and 0xFE give two, then the x
    // follows.
    const std::string converted = "\xEF\xBF\xBD\xEF\xBF\xBDx";
    EXPECT_EQ(list_record("tt-title")["title"], converted);
    auto out = ok("shell_task_output", {{"runId", "tt-title"}});
    EXPECT_EQ(out["title"], converted);
    ASSERT_FALSE(out["lines"].empty()) << out.dump();
    // The BEL closes the title, so the next 0xFF is the first character of the row itself.
    EXPECT_EQ(out["lines"][0]["text"], "\xEF\xBF\xBD row");
    EXPECT_EQ(ok("pty_attach", {{"runId", "tt-title"}})["title"], converted);
    EXPECT_EQ(ok("shell_task_kill", {{"runId", "tt-title"}}), true);
    EXPECT_TRUE(wait_exit("tt-title"));
}

TEST_F(TerminalTasks, WhatTheShellLeftRunningEndsWithIt) {
    struct Case {
        std::string run_id;
        std::string call;
        std::string sleep;
    };
    const Case cases[] = {
        {"tt-nohup-task", "shell_task_spawn", unique_secs(3152)},
        {"tt-nohup-handoff", "run_shell", unique_secs(3153)},
    };
    for (const auto& c : cases) {
        // The task outlives its left-behind child by a few seconds, so a busy machine still sees the
        // child before the task's end takes it down.
        std::string command = "nohup sleep " + c.sleep + " >/dev/null 2>&1 & sleep 4";
        Json args = {{"runId", c.run_id}, {"command", command}, {"workspace", ws_.path()}, {"approvedRisk", "critical"}};
        // 300 ms is far shorter than the command's four seconds, so run_shell answers with a
        // background run id while the shell still runs.
        if (c.call == "run_shell") args["timeoutMs"] = 300;
        auto started = ok(c.call, args);
        if (c.call == "run_shell") EXPECT_EQ(started["backgroundRunId"], c.run_id) << started.dump();
        // The child must be seen running first; otherwise the check that it is gone would pass
        // even if it had never started.
        ASSERT_TRUE(vek::test::eventually([&] { return !vek::test::processes_running({"sleep", c.sleep}).empty(); }))
            << c.run_id;
        ASSERT_TRUE(wait_exit(c.run_id)) << c.run_id;
        EXPECT_TRUE(vek::test::eventually([&] { return vek::test::processes_running({"sleep", c.sleep}).empty(); },
                                          std::chrono::seconds(5)))
            << c.run_id;
        // Finds nothing when the check above held; after a failure it keeps a sleep of nearly an
        // hour from outliving the test.
        for (pid_t pid : vek::test::processes_running({"sleep", c.sleep})) kill(pid, SIGKILL);
    }
}

TEST_F(TerminalTasks, ListingNeverWaitsForTheSessionLock) {
    auto session = vek::test::detached_session("tt-held");
    ASSERT_TRUE(insert_task("tt-held", make_task_entry("held", "", kTaskKindBackground, std::nullopt, 1, session)));
    std::promise<void> listed;
    auto released = listed.get_future();
    std::promise<void> holding;
    // Needs a thread of its own: a deferred call would not start before holder.wait(), and the
    // wait on holding would never return.
    auto holder = std::async(std::launch::async, [&] {
        (void)session->state.with([&](PtyTerminalState&) {
            holding.set_value();
            // The cap frees the session after 30 seconds if listing does block on it, so the test
            // fails against the 8 second limit instead of hanging.
            released.wait_for(std::chrono::seconds(30));
        });
    });
    holding.get_future().wait();
    auto start = Clock::now();
    auto record = list_record("tt-held");
    auto took = Clock::now() - start;
    // Must come before holder.wait(), which would otherwise sit out the full 30 seconds.
    listed.set_value();
    holder.wait();
    EXPECT_LT(took, kPrompt);
    EXPECT_EQ(record["pty"], true);
    EXPECT_EQ(record["finished"], false);
    EXPECT_EQ(ok("shell_task_forget", {{"runId", "tt-held"}}), true);
}

TEST_F(TerminalTasks, RepeatFloodDoesNotHoldTheTaskCommands) {
    // The x gives the repeats a character to copy. "%.0s" prints nothing for its argument, so each
    // pass writes 2000 eight-byte sequences, together asking for about 131 million cells.
    spawn("tt-rep", "printf x; while :; do printf '\\033[65535b%.0s' {1..2000}; done");
    ASSERT_TRUE(wait_output("tt-rep", "x\x1b[65535b"));
    for (int round = 0; round < 3; ++round) {
        for (const char* name : {"shell_task_list", "shell_task_output", "pty_attach"}) {
            Json args = std::string(name) == "shell_task_list" ? Json::object() : Json{{"runId", "tt-rep"}};
            auto start = Clock::now();
            auto answer = call(name, args);
            EXPECT_LT(Clock::now() - start, kPrompt) << name;
            EXPECT_FALSE(answer.is_error()) << name << ": " << answer.body();
        }
    }
    EXPECT_EQ(ok("shell_task_kill", {{"runId", "tt-rep"}}), true);
    EXPECT_TRUE(wait_exit("tt-rep"));
}
