/*
 * Checks the task registry and the stores behind a terminal task by filling them by hand and
 * reading back what is left. Entries go in through insert_task, which prunes old finished ones, or
 * straight into the map when pruning on the way would spoil the setup. Terminal tests feed bytes
 * to a detached session: rows that scroll off the screen become stored lines, and task_lines_since
 * returns those followed by the live screen. The registry outlives a single test, so the tests
 * that count entries clear it first.
 */
#include <gtest/gtest.h>

#include "shell/pty/pty_threads.h"
#include "shell/tasks/task_registry.h"
#include "shell/terminal/grid_render.h"
#include "pty_test_support.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::detached_session;

namespace {

void clear_registry() {
    (void)task_registry().with([](TaskMap& m) { m.clear(); });
}

std::size_t registry_size() {
    return *task_registry().with([](TaskMap& m) { return m.size(); });
}

// No session is passed, so the entry's own finished flag decides whether pruning may take it, and
// started_at decides how early its turn comes.
TaskEntryPtr pipes_entry(std::uint64_t started_at, bool finished) {
    auto e = make_task_entry("cmd", "", kTaskKindBackground, std::nullopt, started_at);
    (void)e->with([&](TaskEntry& t) { t.finished = finished; });
    return e;
}

// The order matters: the terminal must take the bytes before collect_scrolled_lines can find the
// rows they pushed off the screen.
void feed(PtySession& s, const std::string& bytes) {
    (void)s.state.with([&](PtyTerminalState& st) {
        st.terminal->feed(bytes);
        collect_scrolled_lines(st);
        append_raw_output(st, bytes);
    });
}

}  // namespace

TEST(TaskRegistry, PruningKeeps200FinishedTasks) {
    clear_registry();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(insert_task("f" + std::to_string(i), pipes_entry(1000 + i, true)));
    ASSERT_TRUE(insert_task("new", pipes_entry(5000, false)));
    EXPECT_EQ(registry_size(), 201u);  // 200 finished do not prune yet
    (void)find_task("new")->with([](TaskEntry& e) { e.finished = true; });
    // Now 201 tasks are finished, one over the limit, so this insert removes one and adds one.
    ASSERT_TRUE(insert_task("newer", pipes_entry(6000, false)));
    EXPECT_EQ(registry_size(), 201u);
    EXPECT_FALSE(find_task("f0"));  // the earliest started finished task went
    EXPECT_TRUE(find_task("f1"));
    EXPECT_TRUE(find_task("new"));
}

TEST(TaskRegistry, PruningCountsRunningTasksButRemovesOnlyFinishedOnes) {
    clear_registry();
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(insert_task("r" + std::to_string(i), pipes_entry(10 + i, false)));
    // Inserting finished tasks one by one prunes as it goes; put 201 in place directly.
    (void)task_registry().with([](TaskMap& m) {
        for (int i = 0; i < 201; ++i) m["f" + std::to_string(1000 + i)] = pipes_entry(1000 + i, true);
    });
    // The map holds 150 running and 201 finished tasks, 351 in all. Pruning goes down to 200
    // before x is added, so the 151 earliest finished ones go, f1000 to f1150. Running tasks count
    // towards the 200 but stay, though they started earlier.
    ASSERT_TRUE(insert_task("x", pipes_entry(9999, false)));
    EXPECT_EQ(registry_size(), 201u);
    EXPECT_FALSE(find_task("f1150"));
    EXPECT_TRUE(find_task("f1151"));
    EXPECT_TRUE(find_task("r0"));
}

TEST(TaskRegistry, TiesAreBrokenByRunIdAndExitedPtyTasksCountAsFinished) {
    clear_registry();
    (void)task_registry().with([](TaskMap& m) {
        for (int i = 0; i < 199; ++i) m["f" + std::to_string(1000 + i)] = pipes_entry(5000 + i, true);
        m["b"] = pipes_entry(1, true);
        m["a"] = pipes_entry(1, true);
    });
    auto session = detached_session("p");
    (void)session->state.with([&](PtyTerminalState& st) {
        // This test never sets the entry's own flag: the session tells that the task is over, so
        // its state is changed first and then published.
        st.finished = true;
        publish_summary(*session, st);
    });
    auto pty = make_task_entry("sh", "", kTaskKindForeground, std::nullopt, 0, session);
    (void)task_registry().with([&](TaskMap& m) { m["p"] = pty; });
    ASSERT_TRUE(insert_task("n", pipes_entry(9999, false)));
    // 202 finished, two go: the exited PTY task (earliest) and "a" ("a" < "b" at equal start).
    EXPECT_FALSE(find_task("p"));
    EXPECT_FALSE(find_task("a"));
    EXPECT_TRUE(find_task("b"));
    EXPECT_EQ(registry_size(), 201u);
}

TEST(TaskRegistry, PoisonedEntryCountsAsRunning) {
    auto e = pipes_entry(1, true);
    // The entry was marked finished, but once poisoned it gives no key, so pruning has no ground
    // to remove it.
    e->poison_for_test();
    EXPECT_FALSE(finished_task_key("x", *e));
    EXPECT_TRUE(finished_task_key("y", *pipes_entry(7, true)));
}

TEST(TaskRegistry, LinesOfAPtyTaskEndWithTheLiveScreen) {
    auto s = detached_session("l1");
    std::string out;
    for (int i = 1; i <= 8; ++i) out += "line " + std::to_string(i) + "\r\n";
    feed(*s, out + "prompt$ ");
    auto all = task_lines_since(*s, 0);
    EXPECT_EQ(all.total, 4u);
    EXPECT_EQ(all.dropped, 0u);
    EXPECT_EQ(all.live, 5u);
    ASSERT_EQ(all.lines.size(), 9u);
    EXPECT_EQ(all.lines[0].text, "line 1");
    EXPECT_EQ(all.lines[4].text, "line 5");
    EXPECT_EQ(all.lines[4].index, 4u);
    EXPECT_EQ(all.lines[8].text, "prompt$");
    auto beyond = task_lines_since(*s, 100);
    EXPECT_EQ(beyond.lines.size(), 5u);  // the live rows come whatever `since` is
    EXPECT_EQ(beyond.lines[0].index, 4u);

    auto blank = detached_session("l2");
    auto none = task_lines_since(*blank, 0);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.live, 0u);
}

TEST(TaskRegistry, AccessorsOfAPoisonedSession) {
    auto s = detached_session("z");
    (void)s->state.with([](PtyTerminalState& st) {
        st.title = "t";
        st.stopped_reason = "why";
        st.exit_code = 2;
        st.finished = true;
    });
    EXPECT_EQ(task_title(*s), "t");
    EXPECT_EQ(task_stopped_reason(*s), "why");
    auto st = task_exit_status(*s);
    EXPECT_EQ(st.state, TaskState::Exited);
    EXPECT_EQ(st.exit_code, 2);
    s->state.poison_for_test();
    EXPECT_EQ(task_exit_status(*s).state, TaskState::Unreadable);
    EXPECT_EQ(task_status_word(TaskState::Unreadable), "failed");
    EXPECT_EQ(task_title(*s), "");
    EXPECT_FALSE(task_stopped_reason(*s));
    EXPECT_FALSE(task_waiting_for_input(*s));
    EXPECT_TRUE(task_lines_since(*s, 0).lines.empty());
    EXPECT_EQ(exit_code_json(std::nullopt), Json(nullptr));
    EXPECT_EQ(exit_code_json(-1), Json(-1));
}

TEST(TaskRegistry, MarkTaskBackgroundMovesEntryAndSession) {
    clear_registry();
    auto s = detached_session("m");
    ASSERT_TRUE(insert_task("m", make_task_entry("sh", "", kTaskKindForeground, std::nullopt, 1, s)));
    // The kind is held twice, in the entry and in the session, and both must change. An unknown id
    // is passed over.
    mark_task_background("m");
    mark_task_background("unknown");
    (void)find_task("m")->with([](TaskEntry& e) { EXPECT_EQ(e.kind, kTaskKindBackground); });
    EXPECT_EQ(*s->kind.with([](PtyKind& k) { return k; }), PtyKind::Background);
}

TEST(PtyStores, LinesAreCappedAndCut) {
    PtyTerminalState st;
    for (int i = 0; i < 5001; ++i) push_pty_task_line(st, "l" + std::to_string(i), "");
    EXPECT_EQ(st.lines.size(), 5000u);
    EXPECT_EQ(st.dropped_lines, 1u);
    EXPECT_EQ(st.total_lines, 5001u);
    EXPECT_EQ(st.lines.front().text, "l1");
    std::string long_text(2500, 'y');
    push_pty_task_line(st, long_text, "\x1b[0m" + long_text);
    EXPECT_EQ(st.lines.back().text, std::string(2000, 'y') + "\xE2\x80\xA6");
    // The cut applies to the plain text alone: ansi keeps the 4-byte escape and all 2500 letters.
    EXPECT_EQ(st.lines.back().ansi.size(), 2504u);
    push_pty_task_line(st, std::string(2000, 'z'), "");
    EXPECT_EQ(st.lines.back().text, std::string(2000, 'z'));
}

TEST(PtyStores, WrappedHistoryRowsJoinIntoOneLine) {
    auto s = detached_session("w");
    // The letters fill rows of 20, 20 and 10 columns. The extra line feeds push them off the
    // five-row screen into the history.
    feed(*s, std::string(50, 'a') + "\r\nshort\r\n" + "\r\n\r\n\r\n\r\n\r\n");
    auto lines = task_lines_since(*s, 0);
    ASSERT_GE(lines.total, 2u);
    EXPECT_EQ(lines.lines[0].text, std::string(50, 'a'));  // three 20-column rows, one line
    EXPECT_EQ(lines.lines[1].text, "short");

    auto wide = detached_session("w2", 5, 500);
    // Five full rows of 500 columns hold 2500 characters. Joining stops at 2000 and goes on in a
    // new line, so no text is lost and no ellipsis is added, unlike one overlong push.
    feed(*wide, std::string(2500, 'c') + "\r\n\r\n\r\n\r\n\r\n\r\n");
    auto cut = task_lines_since(*wide, 0);
    EXPECT_EQ(cut.lines[0].text, std::string(2000, 'c'));
    EXPECT_EQ(cut.lines[1].text, std::string(500, 'c'));
}

TEST(PtyStores, RawRingAccounting) {
    PtyTerminalState st;
    append_raw_output(st, std::string(kPtyRawCapacity, 'a'));
    append_raw_output(st, "b");
    EXPECT_EQ(st.raw_dropped, 1u);
    EXPECT_EQ(st.raw_total, kPtyRawCapacity + 1);
    // copy_from counts from the oldest byte held, not from the first ever written: after the drop,
    // offset capacity - 2 is the last a and capacity - 1 is the b.
    EXPECT_EQ(st.raw_output.copy_from(kPtyRawCapacity - 2), "ab");
    append_raw_output(st, std::string(kPtyRawCapacity + 5, 'c'));
    // capacity + 1 bytes before and capacity + 5 now make 2 * capacity + 6. A write larger than
    // the ring leaves just its own last bytes.
    EXPECT_EQ(st.raw_total, 2 * kPtyRawCapacity + 6);
    EXPECT_EQ(st.raw_dropped, st.raw_total - kPtyRawCapacity);
    EXPECT_EQ(st.raw_output.copy_from(0), std::string(kPtyRawCapacity, 'c'));
}

TEST(PtyStores, RawRingHoldsMemoryForWhatItWasGiven) {
    PtyTerminalState st;
    append_raw_output(st, std::string(100, 'a'));
    EXPECT_LT(st.raw_output.allocated(), 4096u) << "a short run's terminal reserved the whole ring";
    // 100 + (capacity - 101) leaves one byte free, so the two bytes of "cd" push out one a.
    append_raw_output(st, std::string(kPtyRawCapacity - 101, 'b'));
    append_raw_output(st, "cd");
    EXPECT_EQ(st.raw_output.allocated(), kPtyRawCapacity);
    EXPECT_EQ(st.raw_dropped, 1u);
    EXPECT_EQ(st.raw_output.copy_from(0).substr(0, 100), std::string(99, 'a') + "b");
    EXPECT_EQ(st.raw_output.copy_from(kPtyRawCapacity - 3), "bcd");
}

// Besides a fitting ending and silence, the cursor must stand at the end of the text: after "abc>
// " the escape moves it from column 5 back to column 1, so that case does not fire.
TEST(PromptDetection, Table) {
    struct Case {
        std::string screen;
        bool silent;
        bool fires;
    } cases[] = {
        {"vek$ ", true, true},
        {"vek$ ", false, false},
        {"Continue? (y/N)", true, true},
        {"Overwrite [Y/n]", true, true},
        {"Password:", true, true},
        {"Enter Passphrase: ", true, true},
        {"Enter value", true, false},
        {"root# ", true, true},
        {"ok (yes/no/[fingerprint])? ", true, true},
        {"abc> \x1b[4D", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        PtyTerminalState st;
        st.terminal = std::make_unique<term::Terminal>(5, 40, 10, nullptr);
        st.terminal->feed(c.screen);
        // Moves the last output back past the silence limit instead of waiting for it to pass.
        if (c.silent) st.last_output_at -= kPromptSilence + std::chrono::seconds(1);
        EXPECT_EQ(looks_like_prompt(st), c.fires) << c.screen;
        // A finished session waits for no input, even with a prompt still on its screen.
        st.finished = true;
        EXPECT_FALSE(looks_like_prompt(st));
    }
}
