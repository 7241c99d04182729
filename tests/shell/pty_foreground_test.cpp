// What receives the keyboard of a terminal task, read through shell_task_output with real
// programs in real pseudo-terminals: the program that reads, the line discipline's mode and
// the alternate screen; and the pieces it is judged from (/proc lines, waiting parents).
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/base64.h"
#include "core/json.h"
#include "shell/pty/group_members.h"
#include "shell/pty/pty_foreground.h"
#include "shell_test_support.h"
#include "surface_fixture.h"

using namespace vek;
using namespace vek::shell;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

TEST(ProcStatLine, FieldsAreReadAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        std::optional<std::string> name;
        char state;
        pid_t parent;
        pid_t group;
        std::uint64_t started;
    };
    // cutime cstime priority nice num_threads itrealvalue starttime, and two more.
    const std::string tail = " 0 0 20 0 1 0 123456 0 0\n";
    const Case cases[] = {
        {"41 (bash) S 40 41 41 34816 41 4194560 0 0 0 0 0 0" + tail, "bash", 'S', 40, 41, 123456},
        {"42 (a b) c) R 41 41 41 0 -1 0 0 0 0 0 0 0" + tail, "a b) c", 'R', 41, 41, 123456},
        {"43 (() T 1 43 43 0 -1 0 0 0 0 0 0 0" + tail, "(", 'T', 1, 43, 123456},
        {"44 (short) S 1 44", std::nullopt, '?', 0, 0, 0},
        {"45 no name S 1 45 45 0 -1 0 0 0 0 0 0 0" + tail, std::nullopt, '?', 0, 0, 0},
        {"46 (x) S one 46 46 0 -1 0 0 0 0 0 0 0" + tail, std::nullopt, '?', 0, 0, 0},
        {"47 (x) SS 1 47 47 0 -1 0 0 0 0 0 0 0" + tail, std::nullopt, '?', 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto m = parse_proc_stat(7, c.line);
        ASSERT_EQ(m.has_value(), c.name.has_value()) << c.line;
        if (!m) continue;
        EXPECT_EQ(m->pid, 7);
        EXPECT_EQ(m->name, *c.name) << c.line;
        EXPECT_EQ(m->state, c.state) << c.line;
        EXPECT_EQ(m->parent, c.parent) << c.line;
        EXPECT_EQ(m->group, c.group) << c.line;
        EXPECT_EQ(m->started, c.started) << c.line;
    }
}

GroupMember member(pid_t pid, pid_t parent, std::string name, bool waiting) {
    GroupMember m;
    m.pid = pid;
    m.parent = parent;
    m.group = 10;
    m.name = std::move(name);
    m.state = 'S';
    m.waiting_for_child = waiting;
    return m;
}

TEST(ForegroundReaders, OnlyAParentWaitingForAChildOfTheGroupIsLeftOut) {
    struct Case {
        const char* what;
        std::vector<GroupMember> members;
        std::vector<std::string> readers;
    };
    const Case cases[] = {
        {"a shell alone", {member(10, 1, "bash", false)}, {"bash"}},
        {"a shell waiting for its command", {member(10, 1, "bash", true), member(11, 10, "cat", false)}, {"cat"}},
        {"a shell that is not waiting beside its background child",
         {member(10, 1, "bash", false), member(11, 10, "sleep", false)},
         {"bash", "sleep"}},
        {"a waiter whose child left the group", {member(10, 1, "bash", true)}, {"bash"}},
        {"a pipeline under a waiting shell",
         {member(10, 1, "sh", true), member(11, 10, "cat", false), member(12, 10, "less", false)},
         {"cat", "less"}},
        {"waiting parents down a chain",
         {member(10, 1, "make", true), member(11, 10, "sh", true), member(12, 11, "python3", false)},
         {"python3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& m : possible_readers(c.members)) names.push_back(m.name);
        EXPECT_EQ(names, c.readers) << c.what;
    }
}

TEST(GroupMembers, ListsTheLiveProcessesOfAGroup) {
    auto mine = group_members(::getpgrp());
    ASSERT_TRUE(mine.has_value());
    auto self = std::find_if(mine->begin(), mine->end(), [](const GroupMember& m) { return m.pid == ::getpid(); });
    ASSERT_NE(self, mine->end());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->program, "test_shell");
    EXPECT_EQ(self->state, 'R');  // it reads its own stat while it runs
    EXPECT_GT(self->started, 0u);
    EXPECT_FALSE(group_members(0).has_value());
    // A group nobody is in has no members.
    auto none = group_members(0x3ffffff0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

class ForegroundOfTasks : public test::SurfaceTest {
protected:
    void spawn(const std::string& run_id, const std::string& command, bool emit_lines = false) {
        Json args = {{"runId", run_id},       {"command", command},         {"workspace", ws_.path()},
                     {"approvedRisk", "critical"}, {"emitLines", emit_lines}};
        EXPECT_EQ(ok("shell_task_spawn", args), Json(run_id));
    }
    Json output(const std::string& run_id) { return ok("shell_task_output", {{"runId", run_id}}); }
    // The foreground once its program is the one expected (programs take a moment to start).
    Json foreground_of(const std::string& run_id, const std::string& program) {
        Json last;
        bool seen = vek::test::eventually([&] {
            last = output(run_id);
            return last.contains("foreground") && last["foreground"]["program"] == program;
        });
        EXPECT_TRUE(seen) << run_id << ": " << last.dump();
        return last.value("foreground", Json());
    }
    void type(const std::string& run_id, const std::string& bytes) {
        ok("pty_write", {{"runId", run_id}, {"data", base64_encode(bytes)}});
    }
    void stop(const std::string& run_id) {
        ok("shell_task_kill", {{"runId", run_id}});
        EXPECT_TRUE(vek::test::eventually([&] { return output(run_id)["finished"] == true; })) << run_id;
    }

    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    ScopedEnv p_{"VEK_AGENT_NO_PTY", std::nullopt};
};

TEST_F(ForegroundOfTasks, TheReceiverAndItsModesAreReported) {
    std::string long_file;
    for (int i = 0; i < 200; ++i) long_file += "row " + std::to_string(i) + "\n";
    auto file = ws_.write("long.txt", long_file);
    struct Case {
        std::string run_id;
        std::string command;
        std::string program;
        bool line_mode;
        bool alternate_screen;
    };
    const Case cases[] = {
        // Readline edits the line itself: the discipline is raw while the prompt waits.
        {"fg-bash", "bash --norc --noprofile -i", "bash", false, false},
        // An empty LESS drops the task environment's -X, which keeps less off the alternate screen.
        {"fg-less", "LESS= less " + file, "less", false, true},
        {"fg-cat", "cat", "cat", true, false},
        // The shell running the command waits for it: the command is what reads.
        {"fg-cat-under-shell", "cd / && cat; true", "cat", true, false},
    };
    for (const auto& c : cases) spawn(c.run_id, c.command);
    for (const auto& c : cases) {
        foreground_of(c.run_id, c.program);
        // A program sets its terminal modes after it starts: wait for them, within the bound.
        Json fg;
        vek::test::eventually([&] {
            fg = output(c.run_id).value("foreground", Json());
            return fg.is_object() && fg["lineMode"] == c.line_mode && fg["alternateScreen"] == c.alternate_screen;
        });
        EXPECT_EQ(fg["lineMode"], c.line_mode) << c.run_id << ": " << fg.dump();
        EXPECT_EQ(fg["alternateScreen"], c.alternate_screen) << c.run_id << ": " << fg.dump();
        ASSERT_TRUE(fg["programs"].is_array()) << fg.dump();
        EXPECT_NE(std::find(fg["programs"].begin(), fg["programs"].end(), Json(c.program)), fg["programs"].end())
            << fg.dump();
    }
    // The shell of the last task is not among the readers while it waits.
    auto waiting = output("fg-cat-under-shell")["foreground"]["programs"];
    EXPECT_EQ(std::find(waiting.begin(), waiting.end(), Json("bash")), waiting.end()) << waiting.dump();
    for (const auto& c : cases) stop(c.run_id);
}

TEST_F(ForegroundOfTasks, AnInteractiveShellHandsTheTerminalToItsJobAndBack) {
    spawn("fg-job", "bash --norc --noprofile -i");
    foreground_of("fg-job", "bash");
    type("fg-job", "cat\r");
    auto job = foreground_of("fg-job", "cat");
    EXPECT_EQ(job["programs"], Json::array({"cat"})) << job.dump();
    EXPECT_EQ(job["lineMode"], true);
    type("fg-job", "\x04");
    foreground_of("fg-job", "bash");
    // Back in the foreground, bash sets its line editor's raw mode again before the prompt.
    EXPECT_TRUE(vek::test::eventually([&] { return output("fg-job")["foreground"]["lineMode"] == false; }))
        << output("fg-job").dump();
    stop("fg-job");
}

TEST_F(ForegroundOfTasks, AbsentForPipeTasksAndFinishedOnes) {
    spawn("fg-pipes", "sleep 30", true);
    spawn("fg-done", "echo done-$((6*7))");
    EXPECT_TRUE(vek::test::eventually([&] { return output("fg-done")["finished"] == true; }));
    EXPECT_FALSE(output("fg-done").contains("foreground"));
    auto pipes = output("fg-pipes");
    EXPECT_EQ(pipes["pty"], false);
    EXPECT_FALSE(pipes.contains("foreground")) << pipes.dump();
    stop("fg-pipes");
}

}  // namespace
