/*
 * Checks the escape-sequence snapshot that redraws a session for an attaching client, and the
 * clamping done by a resize. The sessions have no process or PTY behind them, so output is fed
 * straight into the terminal and the results are exact strings. Rows that scroll off move from the
 * grid into the session's lines, and a snapshot joins those lines with what the screen still
 * holds. Finished and poisoned sessions cover the replies given without a live grid.
 */
#include <gtest/gtest.h>

#include "shell/pty/pty_commands.h"
#include "shell/terminal/grid_render.h"
#include "pty_test_support.h"

using namespace vek;
using namespace vek::shell;

namespace {

constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J";

// The descriptors are empty, so nothing reads or writes behind the test's back. Mind the argument
// order: the terminal takes rows first, while the session takes columns first.
PtySessionPtr session_with_banner(const std::string& banner, std::uint16_t rows = 40, std::uint16_t cols = 80) {
    PtySpawnRequest req;
    req.run_id = "a";
    auto queue = std::make_shared<TerminalEventQueue>("queue");
    auto terminal = std::make_unique<term::Terminal>(rows, cols, kPtyHistoryLimit, nullptr);
    return std::make_shared<PtySession>(req, banner, std::nullopt, UniqueFd(), UniqueFd(), std::nullopt, queue,
                                        std::move(terminal), cols, rows);
}

// Scrolled rows have to be collected after the feed and before the build, because the snapshot
// takes them from the state's lines.
std::string snapshot(PtySession& s, const std::string& output) {
    return *s.state.with([&](PtyTerminalState& st) {
        st.terminal->feed(output);
        collect_scrolled_lines(st);
        return build_attach_snapshot(s, st);
    });
}

}  // namespace

TEST(PtyAttach, ShortOutputIsRedrawnInPlaceWithARelativeCursor) {
    std::string banner = build_prompt_banner("/tmp", "ls");
    auto s = session_with_banner(banner);
    EXPECT_EQ(snapshot(*s, "a\r\nb\r\nc\r\n"),
              std::string(kClear) + banner + "\x1b[0ma\x1b[0m\r\n\x1b[0mb\x1b[0m\r\n\x1b[0mc\x1b[0m\r\n\x1b[0m\x1b[1G");
    auto p = session_with_banner("");
    // Trailing blanks are trimmed from the row, so the seven characters of "prompt>" are written
    // and the cursor is put in column 9, after the space that was dropped.
    EXPECT_EQ(snapshot(*p, "one\r\nprompt> "), std::string(kClear) + "\x1b[0mone\x1b[0m\r\n\x1b[0mprompt>\x1b[0m\x1b[9G");
    // The cursor above the last written row moves up.
    auto up = session_with_banner("");
    EXPECT_EQ(snapshot(*up, "x\r\ny\x1b[1;2H"), std::string(kClear) + "\x1b[0mx\x1b[0m\r\n\x1b[0my\x1b[0m\x1b[1A\x1b[2G");
}

TEST(PtyAttach, AlternateScreenAndModesUseAbsolutePositioning) {
    auto s = session_with_banner("", 5, 20);
    auto snap = snapshot(*s, "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\n\x1b[?1049h\x1b[3;4Hfull\x1b[?25l\x1b[?2004h\x1b[?1h");
    std::string expected(kClear);
    expected += "\x1b[0ml1\x1b[0m\r\n\x1b[0ml2\x1b[0m\r\n";  // the two rows that scrolled off became lines
    expected += "\x1b[?1049h\x1b[H\x1b[2J";
    // Five rows take four line breaks; one more after the last row would scroll the screen. Rows
    // l3 to l6 belong to the normal screen and are left out.
    expected += "\x1b[0m\r\n\x1b[0m\r\n\x1b[0m   full\x1b[0m\r\n\x1b[0m\r\n\x1b[0m";
    // "full" starts in column 4 and fills four cells, which leaves the cursor in column 8 of row
    // 3.
    expected += "\x1b[3;8H\x1b[?25l\x1b[?2004h\x1b[?1h";
    EXPECT_EQ(snap, expected);
}

TEST(PtyAttach, ContentThatDoesNotFitRedrawsTheWholeScreen) {
    auto s = session_with_banner("", 5, 20);
    auto snap = snapshot(*s, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nz");
    std::string expected(kClear);
    expected += "\x1b[0m1\x1b[0m\r\n\x1b[0m2\x1b[0m\r\n";
    expected += "\x1b[0m3\x1b[0m\r\n\x1b[0m4\x1b[0m\r\n\x1b[0m5\x1b[0m\r\n\x1b[0m6\x1b[0m\r\n\x1b[0mz\x1b[0m\x1b[5;2H";
    EXPECT_EQ(snap, expected);
}

TEST(PtyAttach, FinishedSessionReplaysItsLines) {
    std::string banner = build_prompt_banner("/", "make");
    auto s = session_with_banner(banner);
    auto snap = *s->state.with([&](PtyTerminalState& st) {
        push_pty_task_line(st, "done", "\x1b[0;32mdone");
        // Without a grid, the stored lines are the only source of output left for the snapshot.
        st.terminal.reset();
        st.finished = true;
        return build_attach_snapshot(*s, st);
    });
    EXPECT_EQ(snap, std::string(kClear) + banner + "\x1b[0;32mdone\x1b[0m\r\n\x1b[0m");
    auto reply = pty_attach("a", *s);
    EXPECT_EQ(reply["status"], "exited");
    EXPECT_EQ(reply.dump().rfind(R"({"runId":"a","snapshot":")", 0), 0u);
}

TEST(PtyAttach, PoisonedStateGivesTheFixedReplies) {
    auto s = session_with_banner("");
    s->state.poison_for_test();
    // The size here is a constant, not the session's own 80 columns.
    EXPECT_EQ(pty_attach("a", *s).dump(),
              R"({"runId":"a","snapshot":"","seq":0,"cols":120,"rows":40,"title":"","status":"failed","exitCode":null})");
    EXPECT_EQ(pty_read("a", *s, 0).dump(),
              R"({"runId":"a","data":"","seq":0,"reset":true,"status":"failed","exitCode":null})");
}

TEST(PtyResize, ClampsAndTurnsRowsPushedOffTheScreenIntoLines) {
    auto s = session_with_banner("", 40, 80);
    (void)s->state.with([](PtyTerminalState& st) {
        for (int i = 1; i <= 10; ++i) st.terminal->feed("row " + std::to_string(i) + "\r\n");
    });
    // No PTY behind this session: only the recorded size and the terminal change.
    ASSERT_TRUE(pty_resize(*s, 10, 1));
    (void)s->state.with([](PtyTerminalState& st) {
        EXPECT_EQ(st.cols, kPtyMinCols);
        EXPECT_EQ(st.rows, kPtyMinRows);
        EXPECT_EQ(st.terminal->columns(), 20);
        EXPECT_EQ(st.terminal->screen_lines(), 5);
        // Ten rows and the cursor's empty row make eleven; five stay, so six are pushed off.
        ASSERT_EQ(st.total_lines, 6u);
        EXPECT_EQ(st.lines.front().text, "row 1");
        EXPECT_EQ(st.lines.back().text, "row 6");
    });
    ASSERT_TRUE(pty_resize(*s, 1000, 1000));
    (void)s->state.with([](PtyTerminalState& st) {
        EXPECT_EQ(st.cols, kResizeMaxCols);
        EXPECT_EQ(st.rows, kResizeMaxRows);
    });
}
