/*
 * Drives the terminal commands through the command surface against a real bash in a real PTY. Text
 * goes in through pty_write and comes back twice, as numbered "pty-data" events and as the byte
 * window pty_read serves, and the tests hold the two against each other. Attach snapshots are
 * judged by replaying them into a second terminal and comparing grids. Because the shell runs on
 * its own, each step waits for expected output before the next one relies on it. The last test
 * calls the session opener directly, in a child process.
 */
#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "core/base64.h"
#include "shell/pty/pty_commands.h"
#include "shell/tasks/task_registry.h"
#include "shell/terminal/grid_render.h"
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

class UserShell : public test::SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        // The prompt must be fixed before a shell starts, since the tests wait for exactly this
        // text to know that bash is ready.
        home_.write(".profile", "PS1='vek$ '\nexport PS1\n");
    }

    void write(const std::string& run_id, const std::string& text) {
        EXPECT_TRUE(ok("pty_write", {{"runId", run_id}, {"data", base64_encode(text)}}).is_null());
    }
    // The data of every "pty-data" event of the run, in order, checked for contiguous numbering.
    std::string event_stream(const std::string& run_id, std::uint64_t* last_seq = nullptr) {
        std::string all;
        std::uint64_t seq = 0;
        for (const auto& e : host_->events()) {
            if (e.name != "pty-data" || e.payload["runId"] != run_id) continue;
            auto data = base64_decode(e.payload["data"].get<std::string>());
            EXPECT_TRUE(data);
            std::uint64_t skipped = e.payload["skipped"];
            std::uint64_t end = e.payload["seq"];
            // An event's seq is the stream position after its last byte, and skipped bytes count
            // too. If the previous batch ended at 50 and 10 bytes were skipped before 20 new ones,
            // seq is 80, and 80 - 20 - 10 gives 50 again.
            EXPECT_EQ(end - data->size() - skipped, seq) << "gap before a batch";
            seq = end;
            all += *data;
        }
        if (last_seq) *last_seq = seq;
        return all;
    }
    // The whole stream is rebuilt on each poll, so a needle split across two batches is still
    // found. Older output matches as well, so a needle has to be text that has not appeared
    // before.
    bool wait_output(const std::string& run_id, const std::string& needle) {
        return vek::test::eventually([&] { return event_stream(run_id).find(needle) != std::string::npos; });
    }
    // Replays an attach snapshot into a fresh terminal of the session's size.
    std::unique_ptr<term::Terminal> replay(const Json& attach) {
        auto t = std::make_unique<term::Terminal>(attach["rows"].get<std::uint16_t>(), attach["cols"].get<std::uint16_t>(), 100, nullptr);
        auto bytes = base64_decode(attach["snapshot"].get<std::string>());
        EXPECT_TRUE(bytes);
        if (bytes) t->feed(*bytes);
        return t;
    }

    // This member has to stay above h_, whose initializer uses its path; members are built in
    // declaration order.
    TempDir home_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
};

}  // namespace

TEST_F(UserShell, OpenWriteReadAttachAndExit) {
    EXPECT_EQ(ok("pty_open_user_shell", {{"runId", "t1"}}), Json("t1"));
    ASSERT_TRUE(wait_output("t1", "vek$ "));
    // The terminal echoes what is typed, so the arithmetic keeps the awaited "hello-42" out of the
    // echo: only the command's output can match.
    write("t1", "echo hello-$((6*7))\n");
    // Waiting for the next prompt too, with readline's bracketed paste switch before it, shows
    // that the command is done and the shell is reading again.
    ASSERT_TRUE(wait_output("t1", "hello-42\r\n\x1b[?2004hvek$ ")) << ::testing::PrintToString(event_stream("t1"));

    // pty_read returns the same numbered byte stream as the events.
    std::uint64_t last_seq = 0;
    std::string events = event_stream("t1", &last_seq);
    auto read = ok("pty_read", {{"runId", "t1"}});
    EXPECT_EQ(read["reset"], false);
    EXPECT_EQ(read["status"], "running");
    EXPECT_TRUE(read["exitCode"].is_null());
    auto raw = base64_decode(read["data"].get<std::string>());
    ASSERT_TRUE(raw);
    // The size equals the end position only while the window still starts at byte 0, which the
    // substr offsets below depend on.
    EXPECT_EQ(raw->size(), read["seq"].get<std::uint64_t>());
    // The events were gathered before the read, so they may be shorter and are compared as a
    // prefix.
    EXPECT_EQ(raw->substr(0, events.size()), events);
    auto tail = ok("pty_read", {{"runId", "t1"}, {"since", last_seq}});
    EXPECT_EQ(*base64_decode(tail["data"].get<std::string>()), raw->substr(last_seq));
    // A position one past the end cannot be continued from, so the reply tells the client to start
    // over.
    EXPECT_EQ(ok("pty_read", {{"runId", "t1"}, {"since", read["seq"].get<std::uint64_t>() + 1}})["reset"], true);

    // The attach snapshot redraws the plain screen, cursor included.
    auto attach = ok("pty_attach", {{"runId", "t1"}});
    EXPECT_EQ(attach["cols"], 120);
    EXPECT_EQ(attach["rows"], 40);
    // The snapshot carries the stream position it stands for, so a client can go on reading from
    // there.
    EXPECT_EQ(attach["seq"], read["seq"]);
    auto screen = replay(attach);
    auto session = *find_terminal_task("t1");
    (void)session->state.with([&](PtyTerminalState& st) {
        for (int i = 0; i < 40; ++i) EXPECT_EQ(grid_row_text(*screen, i), grid_row_text(*st.terminal, i)) << i;
        EXPECT_EQ(screen->cursor().line, st.terminal->cursor().line);
        EXPECT_EQ(screen->cursor().col, st.terminal->cursor().col);
    });
    // Row 0 holds the prompt with the typed command, so the output is on row 1.
    EXPECT_EQ(grid_row_text(*screen, 1), "hello-42");

    // A full-screen program in the alternate screen is redrawn there.
    write("t1", "printf '\\033[?1049h\\033[H\\033[2J\\033[5;3Hin the alt screen'; read x\n");
    ASSERT_TRUE(wait_output("t1", "in the alt screen"));
    auto alt = replay(ok("pty_attach", {{"runId", "t1"}}));
    EXPECT_TRUE(alt->alt_screen());
    // The program moved to row 5, column 3, counted from one: index 4 here, with two blanks before
    // the text.
    EXPECT_EQ(grid_row_text(*alt, 4), "  in the alt screen");
    EXPECT_EQ(alt->cursor().line, 4);
    // The first newline answers the pending read; the printf then runs and leaves the alternate
    // screen.
    write("t1", "\nprintf '\\033[?1049l'\n");

    write("t1", "exit 3\n");
    ASSERT_TRUE(host_->wait_for([](const std::vector<RecordedEvent>& ev) {
        for (const auto& e : ev) {
            if (e.name == "shell-task-exit") return true;
        }
        return false;
    }));
    for (const auto& e : host_->events()) {
        if (e.name == "shell-task-exit") {
            EXPECT_EQ(e.payload, (Json{{"exitCode", 3}, {"runId", "t1"}, {"stoppedReason", nullptr}}));
        }
        // The shell sat at its prompt and in a read, yet a user's own terminal must not be
        // reported as waiting for input.
        EXPECT_NE(e.name, "pty-waiting-input");
    }
    auto done = ok("pty_attach", {{"runId", "t1"}});
    EXPECT_EQ(done["status"], "exited");
    EXPECT_EQ(done["exitCode"], 3);
    auto finished = *base64_decode(done["snapshot"].get<std::string>());
    EXPECT_NE(finished.find("hello-42"), std::string::npos);
    EXPECT_EQ(finished.substr(finished.size() - 4), "\x1b[0m");
    EXPECT_EQ(call("pty_write", {{"runId", "t1"}, {"data", "eA=="}}).body(), "terminal has exited");
    // After the exit the size is only recorded.
    EXPECT_TRUE(ok("pty_resize", {{"runId", "t1"}, {"cols", 10}, {"rows", 1000}}).is_null());
    auto resized = ok("pty_attach", {{"runId", "t1"}});
    // The limits hold after the exit too: 10 columns are raised to 20 and 1000 rows cut to 300.
    EXPECT_EQ(resized["cols"], 20);
    EXPECT_EQ(resized["rows"], 300);
}

TEST_F(UserShell, ArgumentAndLookupErrors) {
    EXPECT_EQ(call("pty_attach", {{"runId", "nope"}}).body(), "NOT_FOUND: no terminal for nope");
    EXPECT_EQ(call("pty_read", {{"runId", "nope"}}).body(), "NOT_FOUND: no terminal for nope");
    EXPECT_EQ(call("pty_resize", {{"runId", "nope"}, {"cols", 80}, {"rows", 24}}).body(), "NOT_FOUND: no terminal for nope");
    EXPECT_EQ(call("pty_write", {{"runId", "nope"}, {"data", "aGk="}}).body(), "NOT_FOUND: no terminal for nope");
    // The padding is missing and the run is unknown; the argument error wins, so data is decoded
    // before the lookup.
    auto bad = call("pty_write", {{"runId", "nope"}, {"data", "aGk"}});
    EXPECT_EQ(bad.body().rfind("INVALID_ARGUMENT: data is not base64: ", 0), 0u) << bad.body();
    // A pipes task is not a terminal.
    ASSERT_TRUE(insert_task("pipes-task", make_task_entry("ls", "", kTaskKindBackground, std::nullopt, 1)));
    EXPECT_EQ(call("pty_attach", {{"runId", "pipes-task"}}).body(), "NOT_FOUND: no terminal for pipes-task");
    EXPECT_TRUE(call("pty_open_user_shell", {{"runId", 5}}).is_error());
}

TEST_F(UserShell, MissingCwdStartsInHomeAndSizeIsKept) {
    EXPECT_EQ(ok("pty_open_user_shell", {{"runId", "t2"}, {"cwd", home_.file("missing")}, {"cols", 90}, {"rows", 30},
                                         {"sessionId", "s1"}}),
              Json("t2"));
    ASSERT_TRUE(wait_output("t2", "vek$ "));
    write("t2", "echo \"at:$(pwd)\" size:$(stty size)\n");
    // stty prints rows before columns, so 90 columns by 30 rows reads "30 90".
    ASSERT_TRUE(wait_output("t2", "at:" + home_.path() + " size:30 90"));
    auto entry = find_task("t2");
    ASSERT_TRUE(entry);
    (void)entry->with([](TaskEntry& e) {
        EXPECT_EQ(e.kind, kTaskKindUser);
        EXPECT_EQ(e.session_id, "s1");
        EXPECT_EQ(e.command, "/bin/bash");
        EXPECT_TRUE(e.description.empty());
    });
    EXPECT_TRUE(ok("pty_resize", {{"runId", "t2"}, {"cols", 100}, {"rows", 20}}).is_null());
    write("t2", "echo now:$(stty size)\n");
    // stty asks the kernel, so this shows the resize reached the PTY and not just the recorded
    // size.
    ASSERT_TRUE(wait_output("t2", "now:20 100"));
    write("t2", "exit\n");
}

TEST(UserShellRegistry, PoisonedRegistryRefusesNewTerminals) {
    // This style runs the test binary afresh for the child, which avoids forking a process that
    // may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Poisoning the registry would spoil it for every later test in the process, so it happens in
    // a child whose exit code carries the verdict: 0 only if the opener gave the expected error
    // and left no entry behind.
    EXPECT_EXIT(
        {
            TempDir home;
            ScopedEnv h("HOME", home.path());
            ScopedEnv s("SHELL", "/bin/bash");
            task_registry().poison_for_test();
            auto r = open_user_shell_session(nullptr, "t9", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            bool refused = !r && r.error() == "task registry is unavailable";
            std::exit(refused && !find_task("t9") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
