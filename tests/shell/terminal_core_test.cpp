#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <unistd.h>

#include "shell/terminal/grid_render.h"
#include "shell/terminal/terminal.h"
#include "shell/terminal/unicode.h"
#include "shell_test_support.h"

using namespace vek::shell;
using namespace vek::shell::term;
using vek::test::TempDir;

namespace {

constexpr int kRows = 10;
constexpr int kCols = 40;

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// The screen tmux shows after the bytes were written into a fresh pane of kRows x kCols.
std::vector<std::string> tmux_screen(const std::string& bytes) {
    static int counter = 0;
    TempDir dir;
    auto file = dir.write("input", bytes);
    std::string sock = "vek-term-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::string tmux = "tmux -L " + sock + " -f /dev/null ";
    std::string inner = "stty raw -echo; cat " + file + "; tmux -L " + sock + " wait-for -S done; exec sleep 100";
    run(tmux + "new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) + " \"" + inner + "\"");
    run("timeout 20 " + tmux + "wait-for done");
    std::string captured = run(tmux + "capture-pane -p -t 0");
    run(tmux + "kill-server 2>/dev/null");
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < captured.size()) {
        auto nl = captured.find('\n', pos);
        lines.push_back(captured.substr(pos, nl - pos));
        pos = nl == std::string::npos ? captured.size() : nl + 1;
    }
    lines.resize(kRows);
    for (auto& l : lines) l = trim_end_unicode(l);
    return lines;
}

std::vector<std::string> our_screen(const std::string& bytes) {
    Terminal t(kRows, kCols, 100, nullptr);
    t.feed(bytes);
    std::vector<std::string> lines;
    for (int i = 0; i < kRows; ++i) lines.push_back(grid_row_text(t, i));
    return lines;
}

std::string many_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

}  // namespace

TEST(TerminalCore, PlainScreensMatchTmux) {
    const std::string cases[] = {
        // plain lines, scrolling and wrapping
        many_lines(25) + std::string(95, 'w'),
        // cursor addressing and erasing
        "abcdefghij\r\nklmnopqrst\r\n\x1b[1;5HXY\x1b[2;3H\x1b[K\x1b[5;10Hmid\x1b[1J\x1b[7;1Hrow7\x1b[3D\x1b[1K",
        "fill\r\nfill2\r\nfill3\x1b[2;2H\x1b[0J\x1b[H\x1b[2C\x1b[1B!\x1b[10;40Hz\x1b[A\x1b[Dy",
        // scroll region, index and reverse index, insert and delete lines
        many_lines(10) + "\x1b[3;7r\x1b[7;1H\n\nnew\x1b[3;1H\x1bM\x1bMtop\x1b[r\x1b[9;1Hafter",
        many_lines(9) + "\x1b[4;1H\x1b[2L\x1b[8;1H\x1b[M\x1b[1;1H\x1b[3S\x1b[2T",
        // insert, delete and erase characters, insert mode
        "0123456789\x1b[1;3H\x1b[2@\x1b[1;8H\x1b[3P\x1b[2;1Habcdef\x1b[2;2H\x1b[2X\x1b[3;1Hxyz\x1b[3;2H\x1b[4hIN\x1b[4l",
        // tabs, backspace, carriage return
        "a\tb\tc\r\n\tx\x08y\r\n1234\rab\r\n\x1b[3g\tnotab\x1bH",
        // wide and combining characters, wrapping of a wide character
        "日本語テキスト\r\ne\xcc\x81t\xc3\xa9\r\n" + std::string(39, '-') + "漢字",
        // repeat of the last character
        "ok\r\nz\x1b[5b",
        // save and restore cursor, origin mode
        "\x1b" "7\x1b[5;5Hmoved\x1b" "8saved\x1b[s\x1b[8;1Hxx\x1b[uback\x1b[3;6r\x1b[?6h\x1b[1;1Horigin\x1b[?6l\x1b[r",
        // alternate screen kept while active, primary restored afterwards
        "primary\r\n\x1b[?1049h\x1b[Halt one\r\nalt two",
        "primary\r\n\x1b[?1049halt\x1b[?1049lback",
        // no autowrap
        "\x1b[?7l" + std::string(45, 'n') + "\x1b[?7h",
    };
    for (const auto& input : cases) {
        EXPECT_EQ(our_screen(input), tmux_screen(input)) << input;
    }
}

// tmux keeps line-drawing cells as their ASCII letters in a capture; ours are Unicode.
TEST(TerminalCore, DecLineDrawingBecomesBoxCharacters) {
    auto screen = our_screen("\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B ok");
    EXPECT_EQ(screen[0], "┌──┐");
    EXPECT_EQ(screen[1], "│  │");
    EXPECT_EQ(screen[2], "└──┘ ok");
}

TEST(TerminalCore, HistoryReceivesScrolledRowsUpToTheLimit) {
    Terminal t(5, 20, 3, nullptr);
    t.feed(many_lines(10));
    EXPECT_EQ(t.history_size(), 3);
    EXPECT_EQ(grid_row_text(t, -1), "line 6");
    EXPECT_EQ(grid_row_text(t, -3), "line 4");
    t.clear_history();
    EXPECT_EQ(t.history_size(), 0);
    // The alternate screen has no history.
    t.feed("\x1b[?1049h" + many_lines(10));
    EXPECT_EQ(t.history_size(), 0);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(grid_row_text(t, 0), "line 7");
}

TEST(TerminalCore, ModesTitleAndReplies) {
    std::vector<TerminalEvent> events;
    Terminal t(5, 20, 10, [&](TerminalEvent e) { events.push_back(std::move(e)); });
    EXPECT_TRUE(t.cursor_visible());
    t.feed("\x1b[?25l\x1b[?2004h\x1b[?1h\x1b[?1049h");
    EXPECT_FALSE(t.cursor_visible());
    EXPECT_TRUE(t.bracketed_paste());
    EXPECT_TRUE(t.app_cursor_keys());
    EXPECT_TRUE(t.alt_screen());
    t.feed("\x1b]0;my title\x07\x1b]2;other\x1b\\\x1b[3;4H\x1b[6n\x1b[c\x1b[5n");
    t.feed("\x1b" "c");
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, TerminalEvent::Kind::TitleSet);
    EXPECT_EQ(events[0].text, "my title");
    EXPECT_EQ(events[1].text, "other");
    EXPECT_EQ(events[2].kind, TerminalEvent::Kind::PtyWrite);
    EXPECT_EQ(events[2].text, "\x1b[3;4R");
    EXPECT_EQ(events[3].text, "\x1b[?6c");
    EXPECT_EQ(events[4].text, "\x1b[0n");
    EXPECT_EQ(events[5].kind, TerminalEvent::Kind::TitleReset);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_TRUE(t.cursor_visible());
}

TEST(TerminalCore, SequencesSplitAcrossFeedsAreWhole) {
    std::string input = "\x1b[31mr\xe6\x97\xa5\x1b]2;t\x07\x1b[2;3Hz";
    Terminal whole(5, 20, 10, nullptr);
    whole.feed(input);
    Terminal split(5, 20, 10, nullptr);
    for (char c : input) split.feed(std::string(1, c));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(grid_row_ansi(split, i), grid_row_ansi(whole, i));
    EXPECT_EQ(grid_row_ansi(whole, 0), "\x1b[0;31mr日");
    EXPECT_EQ(split.cursor().line, 1);
    EXPECT_EQ(split.cursor().col, 3);
}

TEST(TerminalCore, ResizePushesRowsAboveTheCursorIntoHistory) {
    Terminal t(10, 20, 100, nullptr);
    t.feed(many_lines(8));
    t.resize(5, 10);
    EXPECT_EQ(t.screen_lines(), 5);
    EXPECT_EQ(t.columns(), 10);
    EXPECT_EQ(t.history_size(), 4);
    EXPECT_EQ(grid_row_text(t, -1), "line 4");
    EXPECT_EQ(grid_row_text(t, 0), "line 5");
    EXPECT_EQ(t.cursor().line, 4);
    t.resize(8, 30);
    EXPECT_EQ(t.screen_lines(), 8);
    EXPECT_EQ(grid_row_text(t, 7), "");
}

// A repeat never writes past the end of the screen: eight bytes cannot make a terminal write
// tens of thousands of cells (or scroll them into history).
TEST(TerminalCore, RepeatStopsAtTheEndOfTheScreen) {
    struct Case {
        std::string input;
        std::vector<std::string> screen;
    };
    const std::string full(20, 'x');
    const Case cases[] = {
        {"x\x1b[65535b", {full, full, full, full, full}},
        {"\x1b[4;1Hab\x1b[65535b", {"", "", "", "ab" + std::string(18, 'b'), std::string(20, 'b')}},
        {"\x1b[?7l\x1b[2;15Hq\x1b[65535b", {"", std::string(14, ' ') + "qqqqqq", "", "", ""}},
    };
    for (const auto& c : cases) {
        Terminal t(5, 20, 100, nullptr);
        t.feed(c.input);
        EXPECT_EQ(t.history_size(), 0) << c.input;
        std::vector<std::string> screen;
        for (int i = 0; i < 5; ++i) screen.push_back(grid_row_text(t, i));
        EXPECT_EQ(screen, c.screen) << c.input;
    }
}

namespace {

struct Picture {
    std::vector<std::string> rows;  // history then screen, text and ansi of each
    CursorPos cursor;
    std::vector<std::string> events;
};

Picture picture_after(const std::string& input, std::size_t piece) {
    Picture p;
    Terminal t(4, 12, 100, [&](TerminalEvent e) { p.events.push_back(std::to_string(static_cast<int>(e.kind)) + e.text); });
    for (std::size_t pos = 0; pos < input.size(); pos += piece) t.feed(std::string_view(input).substr(pos, piece));
    for (int line = -t.history_size(); line < t.screen_lines(); ++line) {
        p.rows.push_back(grid_row_text(t, line) + "|" + grid_row_ansi(t, line));
    }
    p.cursor = t.cursor();
    return p;
}

}  // namespace

// Whole runs of text, characters and sequence parameters take quicker paths than single
// bytes do; where a feed ends must never change what the terminal shows.
TEST(TerminalCore, AnyPiecesOfTheOutputGiveTheSamePicture) {
    struct Case {
        std::string input;
        std::string first_row;  // text of the oldest row, history included
    } cases[] = {
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80!", "été 日本 😀!"},
        {"overlong \xc0\xaf", "overlong \xEF\xBF\xBD"},
        {"surrogate \xed\xa0\x80.", "surrogate \xEF\xBF\xBD."},
        {"too high \xf4\x90\x80\x80.", "too high \xEF\xBF\xBD."},
        {"cut \xe6\x97x", "cut \xEF\xBF\xBDx"},
        {"lone \x80 \xbf b", "lone \xEF\xBF\xBD \xEF\xBF\xBD b"},
        {"esc in \xe6\x1b[31mred", "esc in \xEF\xBF\xBDred"},
        {"\x1b[1;38;2;10;20;30;48;5;200mrgb\x1b[4:3mcurl\x1b[0m pl", "rgbcurl pl"},
        {"\x1b[38:2::1:2:3mcolon\x1b[99999999999;1mbig\x1b[;;;m\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;31me", "colonbige"},
        {"\x1b[12;3Hx\x1b[2;5Hy\x1b[1;1H\x1b[3@ins", "ins"},
        {"a\x18" "b\x1b[3\x18" "1mc\x1b[31\x1a" "d", "ab1mcd"},
        {"\x1b]2;ti\xc3\xa9tle\x07\x1b[6n\x1b[c", ""},
        {"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix 1234567 wraps here", "one"},
        {"wide \xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5 at the edge", "wide 日日日"},
        {"e\xcc\x81 and trailing spaces \xe3\x80\x80\xc2\xa0", "e\xcc\x81 and traili"},
        // Runs longer than a block of the printable scan, stopped by DEL, a high byte, a control.
        {"0123456\x7f" "789abcdefghijklmnopq\x80rstuvwxyz0123456789\x07" "ABCDEFGHIJKLMNOP", "0123456789ab"},
        // Text written over both halves of wide characters, from the first half and from the second.
        {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\r x yz\r\n\xe6\x97\xa5\xe6\x97\xa5\r\x1b[2Gab", " x yz"},
        // Private markers, an intermediate after the digits, a sequence without parameters, and
        // numbers past the largest parameter.
        {"\x1b[?25l\x1b[?2004hx\x1b[2 qy\x1b[mz\x1b[70000;1;65536;99999mw\x1b[?1;2$pv", "xyzwv"},
    };
    for (const auto& c : cases) {
        auto whole = picture_after(c.input, c.input.size());
        ASSERT_FALSE(whole.rows.empty());
        EXPECT_EQ(whole.rows[0].substr(0, whole.rows[0].find('|')), c.first_row) << c.input;
        for (std::size_t piece : {1u, 2u, 3u, 5u}) {
            auto split = picture_after(c.input, piece);
            EXPECT_EQ(split.rows, whole.rows) << c.input << " in pieces of " << piece;
            EXPECT_EQ(split.cursor.line, whole.cursor.line) << c.input;
            EXPECT_EQ(split.cursor.col, whole.cursor.col) << c.input;
            EXPECT_EQ(split.events, whole.events) << c.input;
        }
    }
}
