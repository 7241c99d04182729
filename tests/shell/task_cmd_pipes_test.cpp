// Background tasks through the surface and the pipes-mode runner: line storing, cutting and
// dropping, the flood stop of emitLines, exit events, kill, forget and output windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/command_registry.h"
#include "core/json.h"
#include "shell/tasks/pipes_task_runner.h"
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

// Forces pipes mode through VEK_AGENT_NO_PTY. Members are built in the order written, so home_
// must stand before h_, which takes its path.
class Tasks : public test::SurfaceTest {
protected:
    void spawn(const std::string& run_id, const std::string& command, Json extra = Json::object()) {
        // approvedRisk gets the command past the approval check that ChecksComeFirst runs into by
        // leaving it out. Keys in extra replace those of the same name.
        Json args = {{"runId", run_id}, {"command", command}, {"workspace", ws_.path()}, {"approvedRisk", "critical"}};
        args.update(extra);
        EXPECT_EQ(ok("shell_task_spawn", args), Json(run_id));
    }
    // Events stay recorded, so an exit that came before this call is still found. After 20 seconds
    // the test is marked failed and null comes back. The predicate runs with the host's mutex
    // held, so it must not call host_->events(), which would lock that mutex again.
    Json exit_event(const std::string& run_id) {
        Json found;
        EXPECT_TRUE(host_->wait_for([&](const std::vector<RecordedEvent>& ev) {
            for (const auto& e : ev) {
                if (e.name == "shell-task-exit" && e.payload["runId"] == run_id) {
                    found = e.payload;
                    return true;
                }
            }
            return false;
        })) << run_id;
        return found;
    }
    Json output(const std::string& run_id, std::uint64_t since = 0) {
        return ok("shell_task_output", {{"runId", run_id}, {"since", since}});
    }

    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    ScopedEnv p_{"VEK_AGENT_NO_PTY", "1"};
};

}  // namespace

TEST_F(Tasks, ExitCodeLinesAndRecords) {
    // Three lines over two streams: the carriage return before a line feed is taken off, one
    // inside a line stays, and the last piece counts as a line though no line feed ends it.
    spawn("t-exit", "printf 'a\\r\\nb\\n'; printf 'e\\rf' >&2; exit 3");
    auto ev = exit_event("t-exit");
    EXPECT_EQ(ev, (Json{{"exitCode", 3}, {"runId", "t-exit"}, {"stoppedReason", nullptr}}));
    auto out = OrderedJson::parse(call("shell_task_output", {{"runId", "t-exit"}}).body());
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "lines", "total", "dropped", "finished", "exitCode",
                                              "stoppedReason", "startedAt", "pty", "live", "waitingInput", "title"}));
    EXPECT_EQ(out["total"], 3);
    EXPECT_EQ(out["finished"], true);
    EXPECT_EQ(out["exitCode"], 3);
    // Stdout and stderr are separate pipes, so the order of their lines against each other is not
    // fixed. A multiset ignores order yet still notices a line stored twice.
    std::multiset<std::string> texts;
    for (const auto& l : out["lines"]) texts.insert(l["text"].get<std::string>());
    EXPECT_EQ(texts, (std::multiset<std::string>{"a", "b", "e\rf"}));
    EXPECT_EQ(out["lines"][0].begin().key(), "index");

    auto list = OrderedJson::parse(call("shell_task_list", Json::object()).body());
    bool seen = false;
    for (const auto& t : list) {
        if (t["runId"] != "t-exit") continue;
        seen = true;
        EXPECT_EQ(t["kind"], "background");
        EXPECT_EQ(t["pty"], false);
        EXPECT_EQ(t["description"], "");
        EXPECT_TRUE(t["pid"].is_null());
        EXPECT_EQ(t["cwd"], "");
    }
    EXPECT_TRUE(seen);
    // The three lines have indexes 0 to 2, so asking from index 3 leaves nothing.
    EXPECT_TRUE(call("shell_task_output", {{"runId", "t-exit"}, {"since", 3}}).as_json()["lines"].empty());
    EXPECT_EQ(call("shell_task_output", {{"runId", "nope"}}).body(), "NOT_FOUND: no task nope");
}

TEST_F(Tasks, FloodOfLinesWithEmitLinesIsStopped) {
    // The loop has no end of its own, so the exit event depends on the runner stopping it.
    spawn("t-flood", "i=0; while true; do echo line $i; i=$((i+1)); done", {{"emitLines", true}});
    auto ev = exit_event("t-flood");
    EXPECT_TRUE(ev["exitCode"].is_null());
    EXPECT_EQ(ev["stoppedReason"],
              "output too dense (more than 200 lines within 10000ms); stopped automatically. Narrow the filter and "
              "start it again.");
    auto out = output("t-flood");
    EXPECT_GE(out["total"].get<std::uint64_t>(), 201u);
    int line_events = 0;
    for (const auto& e : host_->events()) {
        if (e.name != "shell-task-line" || e.payload["runId"] != "t-flood") continue;
        ++line_events;
        EXPECT_EQ(e.payload["line"]["index"].get<int>(), line_events - 1);
        EXPECT_EQ(e.payload["line"]["text"], "line " + std::to_string(line_events - 1));
    }
    EXPECT_GE(line_events, 201);
    for (const auto& t : ok("shell_task_list", Json::object())) {
        if (t["runId"] == "t-flood") {
            EXPECT_EQ(t["kind"], "monitor");
            EXPECT_EQ(t["emitLines"], true);
        }
    }
}

TEST_F(Tasks, ManyLinesWithoutEmitLinesAreCountedAndCut) {
    // seq gives 6000 lines, the run of x one and the last printf two: 6003. With 5000 kept, 1003
    // are dropped, and the first kept line has index 1003 because indexes are not renumbered.
    spawn("t-many", "seq 1 6000; head -c 2500 /dev/zero | tr '\\0' x; echo; printf 'bad \\377 byte\\nafter\\n'");
    auto ev = exit_event("t-many");
    EXPECT_EQ(ev["exitCode"], 0);
    auto out = output("t-many");
    EXPECT_EQ(out["total"], 6003);
    EXPECT_EQ(out["dropped"], 1003);
    EXPECT_EQ(out["lines"].size(), 5000u);
    EXPECT_EQ(out["lines"][0]["index"], 1003);
    auto n = out["lines"].size();
    EXPECT_EQ(out["lines"][n - 3]["text"], std::string(2000, 'x') + "\u2026");
    // Octal 377 is the byte 0xFF, which is never valid in UTF-8; it is stored as the replacement
    // character U+FFFD.
    EXPECT_EQ(out["lines"][n - 2]["text"], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(out["lines"][n - 1]["text"], "after");
    for (const auto& e : host_->events()) EXPECT_NE(e.name, "shell-task-line");
}

// A line without a line feed is held only as far as it is stored: 128 MiB of it pass
// through at the pipe's pace, never rescanned from its start.
TEST_F(Tasks, EndlessLineIsHeldOnlyAsFarAsItIsStored) {
    // The line ending arrives long after the 2000 characters that are kept. It must still close
    // the long line, so that "end" becomes a line of its own.
    spawn("t-endless", "head -c 134217728 /dev/zero | tr '\\0' x; printf '\\r\\nend'");
    auto ev = exit_event("t-endless");
    EXPECT_EQ(ev["exitCode"], 0);
    auto out = output("t-endless");
    ASSERT_EQ(out["lines"].size(), 2u) << out["total"];
    EXPECT_EQ(out["lines"][0]["text"], std::string(2000, 'x') + "\u2026");
    EXPECT_EQ(out["lines"][1]["text"], "end");
}

TEST_F(Tasks, KillTwiceAndForget) {
    spawn("t-kill", "echo up; sleep 3144");
    ASSERT_TRUE(vek::test::eventually([&] { return output("t-kill")["total"] == 1; }));
    EXPECT_EQ(ok("shell_task_kill", {{"runId", "t-kill"}}), true);
    auto ev = exit_event("t-kill");
    EXPECT_TRUE(ev["exitCode"].is_null());
    EXPECT_EQ(ev["stoppedReason"], "stopped by request");
    // The task has ended, so there is nothing left to stop and the answer is false. An unknown id
    // gets false as well, where shell_task_output answers with an error.
    EXPECT_EQ(ok("shell_task_kill", {{"runId", "t-kill"}}), false);
    EXPECT_EQ(output("t-kill")["stoppedReason"], "stopped by request");
    EXPECT_EQ(ok("shell_task_forget", {{"runId", "t-kill"}}), true);
    EXPECT_EQ(ok("shell_task_forget", {{"runId", "t-kill"}}), false);
    EXPECT_EQ(ok("shell_task_kill", {{"runId", "unknown-task"}}), false);
}

TEST_F(Tasks, ChecksComeFirst) {
    auto a = call("shell_task_spawn", {{"runId", "t-w"}, {"command", "touch x"}, {"workspace", ws_.path()}});
    EXPECT_EQ(a.body().rfind("APPROVAL_REQUIRED: ", 0), 0u) << a.body();
    EXPECT_EQ(call("shell_task_output", {{"runId", "t-w"}}).body(), "NOT_FOUND: no task t-w");
    // The command is blank and no approval is given, so the answer shows that the command is
    // checked before the approval.
    EXPECT_EQ(call("shell_task_spawn", {{"runId", "t-b"}, {"command", "  "}, {"workspace", "/nowhere"}}).body(),
              "INVALID_ARGUMENT: command is empty");
}

TEST_F(Tasks, ProgramThatCannotStart) {
    auto entry = make_task_entry("x", "", kTaskKindBackground, std::nullopt, 0);
    // The runner is called directly, without the surface, so the test registers the entry itself;
    // shell_task_output later looks it up by this id.
    ASSERT_TRUE(insert_task("t-nostart", entry));
    TaskCommandSpec spec{"/nonexistent/shell", {"-c", "true"}, ws_.path(), {}};
    shell_task_runner("t-nostart", spec, host_, entry);
    auto ev = exit_event("t-nostart");
    EXPECT_TRUE(ev["exitCode"].is_null());
    EXPECT_EQ(ev["stoppedReason"], "failed to start: No such file or directory (os error 2)");
    EXPECT_EQ(output("t-nostart")["finished"], true);
}

TEST(TaskCmdTerminal, SpawnWithoutEmitLinesIsATerminalTask) {
    TempDir home, ws;
    // Unlike the fixture, this test unsets VEK_AGENT_NO_PTY, so the task gets a terminal. The
    // variables are set before the surface is made and outlive it.
    ScopedEnv h("HOME", home.path()), s("SHELL", "/bin/bash"), p("VEK_AGENT_NO_PTY", std::nullopt);
    auto host = std::make_shared<RecordingHost>();
    auto surface = make_command_surface();
    auto invoke = [&](const std::string& name, Json args) {
        return surface->invoke_blocking(test::make_call(name, std::move(args), host));
    };
    auto a = invoke("shell_task_spawn", {{"runId", "tt"}, {"command", "echo hello; sleep 3145"}, {"workspace", ws.path()},
                                         {"approvedRisk", "critical"}, {"description", "d"}});
    ASSERT_FALSE(a.is_error()) << a.body();
    ASSERT_TRUE(vek::test::eventually([&] {
        auto out = invoke("shell_task_output", {{"runId", "tt"}}).as_json();
        for (const auto& l : out["lines"]) if (l["text"] == "hello") return true;
        return false;
    }));
    for (const auto& t : invoke("shell_task_list", Json::object()).as_json()) {
        if (t["runId"] != "tt") continue;
        EXPECT_EQ(t["pty"], true);
        EXPECT_EQ(t["emitLines"], false);
        EXPECT_EQ(t["kind"], "background");
        EXPECT_EQ(t["description"], "d");
        EXPECT_TRUE(t["pid"].is_number());
    }
    EXPECT_EQ(invoke("shell_task_kill", {{"runId", "tt"}}).as_json(), true);
    // Polls, because the test does not count on the task being finished as soon as kill answers.
    ASSERT_TRUE(vek::test::eventually([&] { return invoke("shell_task_output", {{"runId", "tt"}}).as_json()["finished"] == true; }));
    EXPECT_EQ(invoke("shell_task_output", {{"runId", "tt"}}).as_json()["stoppedReason"], "stopped by request");
    EXPECT_EQ(invoke("shell_task_kill", {{"runId", "tt"}}).as_json(), false);
}

TEST_F(Tasks, ProcessThatLeftTheGroupCannotKeepTheTaskOpen) {
    // setsid puts the long sleep in a new session, outside the shell's process group, while it
    // still holds the output pipes open. Waiting for end of file would take 3147 seconds, far
    // beyond the 20 of exit_event. The one-second sleep gives setsid time to detach before the
    // shell ends.
    spawn("t-setsid", "setsid sleep 3147 & sleep 1; echo hi");
    auto ev = exit_event("t-setsid");
    EXPECT_EQ(ev["exitCode"], 0);
    EXPECT_EQ(output("t-setsid")["lines"][0]["text"], "hi");
    // It left the group, not the task's tree: it ends with the task.
    EXPECT_TRUE(vek::test::eventually([] { return vek::test::processes_running({"sleep", "3147"}).empty(); },
                                      std::chrono::seconds(5)));
    // Clean-up for when the check above fails: a sleep left behind would run for about 52 minutes
    // and be found by the next run of this test, since the search covers all of /proc.
    for (pid_t pid : vek::test::processes_running({"sleep", "3147"})) kill(pid, SIGKILL);
}
