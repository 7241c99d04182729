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
        // Parameters empty between separators, sub-parameters after a separator and at the end,
        // and a position whose numbers end where a piece may end.
        {"a\x1b[1;;4mb\x1b[;:2mc\x1b[4::md\x1b[38:5:196:me\x1b[1;5Hf\x1b[0;1;31;42m\x1b[2;10Hg\x1b[3;0010Hh", "abcdf"},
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

namespace {

// Every cell of the history and the screen, field by field, and the cursor.
std::string cell_dump(const Terminal& t) {
    std::string out;
    auto color = [&](const Color& c) {
        out += std::to_string(static_cast<int>(c.kind)) + "." + std::to_string(c.index()) + "." + std::to_string(c.r()) +
               "." + std::to_string(c.g()) + "." + std::to_string(c.b()) + " ";
    };
    for (int line = -t.history_size(); line < t.screen_lines(); ++line) {
        const Row& row = t.row(line);
        out += "row " + std::to_string(line) + " of " + std::to_string(row.size()) + ":";
        for (const Cell& c : row) {
            out += " " + std::to_string(static_cast<std::uint32_t>(c.ch)) + "+" +
                   std::to_string(static_cast<std::uint32_t>(c.zero_width(0))) + "+" +
                   std::to_string(static_cast<std::uint32_t>(c.zero_width(1))) + " ";
            color(c.fg);
            color(c.bg);
            out += std::to_string(c.flags);
        }
        out += "\n";
    }
    out += "cursor " + std::to_string(t.cursor().line) + "," + std::to_string(t.cursor().col);
    return out;
}

// A seeded soup of text and of the sequences that write, erase and move cells.
std::string sequence_soup(std::uint32_t seed, std::size_t pieces) {
    std::uint32_t state = seed;
    auto next = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const char* fragments[] = {
        "\r\n", "\n", "\r", "\x1b[41m", "\x1b[44;1m", "\x1b[0m", "\x1b[m", "\x1b[7;4m", "\x1b[38;2;1;2;3;48;5;9m",
        "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[3X", "\x1b[2@", "\x1b[3P", "\x1b[L",
        "\x1b[2M", "\x1b[S", "\x1b[2T", "\x1b[2;5r", "\x1b[r", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
        "\x1bM", "\x1b" "D", "\x1b" "E", "\t", "\x08", "\x1b[3b", "\x1b[?1049h", "\x1b[?1049l", "\x1b#8",
        "\x1b(0qx\x1b(B", "\xe6\x97\xa5", "\xe6\x97\xa5\xe6\x9c\xac", "e\xcc\x81", "\xcc\x88", "\xc3\xa9",
        "\xf0\x9f\x98\x80", "\x1b[6n", "\x1b" "7", "\x1b" "8",
    };
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (next(4)) {
        case 0: {
            // A run of printable text, at times longer than a row.
            std::size_t n = 1 + next(next(3) == 0 ? 30 : 8);
            for (std::size_t k = 0; k < n; ++k) out += static_cast<char>('!' + next(94));
            break;
        }
        case 1:
            // Along the row as often as anywhere on the screen.
            if (next(2) == 0) out += "\x1b[" + std::to_string(1 + next(7)) + ";" + std::to_string(1 + next(14)) + "H";
            else out += "\x1b[" + std::to_string(1 + next(14)) + "G";
            break;
        default: out += fragments[next(std::size(fragments))]; break;
        }
    }
    return out;
}

}  // namespace

// The terminal keeps hints on each row (how far it was written, whether it may hold wide
// characters) that let it skip work; a row written from outside drops them. Forgetting every
// row's hints before each piece of output must never change a single cell: a hint that claims
// too little shows here as a stale cell, a lost wrap flag or a wide character half erased.
TEST(TerminalCore, RowHintsNeverChangeACell) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::string soup = sequence_soup(seed, 400);
        Terminal hinted(6, 14, 8, nullptr);
        Terminal plain(6, 14, 8, nullptr);
        std::uint32_t cut = seed;
        std::size_t pos = 0;
        int step = 0;
        while (pos < soup.size()) {
            cut = cut * 1103515245u + 12345u;
            std::size_t piece = 1 + (cut >> 16) % 23;
            auto part = std::string_view(soup).substr(pos, piece);
            pos += part.size();
            for (int line = -plain.history_size(); line < plain.screen_lines(); ++line) (void)plain.row_mut(line);
            hinted.feed(part);
            plain.feed(part);
            if (++step % 50 == 0) {
                // A resize now and then, to other widths and back.
                std::uint16_t cols = step % 100 == 0 ? 14 : 9 + step % 7;
                hinted.resize(6, cols);
                plain.resize(6, cols);
            }
            ASSERT_EQ(cell_dump(hinted), cell_dump(plain)) << "seed " << seed << " at byte " << pos;
        }
    }
}

// Printable text takes a path of its own (a run written into a row at once); where it meets
// the margin, insert mode, no autowrap, wide characters, a pen that changes between runs and
// scroll regions, what it leaves is what writing the characters one by one leaves.
TEST(TerminalCore, RunsOfTextMeetTheMarginsAndModes) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> rows;  // history then screen
        CursorPos cursor;
        std::vector<std::string> ansi = {};  // the same in colour, where the pen matters
    };
    const Case cases[] = {
        {"a run across the right margin wraps", "0123456789abc", {"0123456789", "abc", "", ""}, {1, 3}},
        {"a run that ends on the margin waits to wrap", "0123456789", {"0123456789", "", "", ""}, {0, 9}},
        {"the pending wrap happens on the next character", "0123456789x", {"0123456789", "x", "", ""}, {1, 1}},
        {"the pending wrap is dropped by a return", "0123456789\rx", {"x123456789", "", "", ""}, {0, 1}},
        {"without autowrap the last column takes every overflow", "\x1b[?7l" "0123456789abc",
         {"012345678c", "", "", ""}, {0, 9}},
        {"autowrap again after it was off", "\x1b[?7l" "0123456789ab\x1b[?7h" "cd",
         {"012345678c", "d", "", ""}, {1, 1}},
        {"insert mode pushes the rest of the row right", "abcdef\r\x1b[4hXY\x1b[4l", {"XYabcdef", "", "", ""},
         {0, 2}},
        {"insert mode drops what is pushed past the margin", "0123456789\r\x1b[4hXYZ", {"XYZ0123456", "", "", ""},
         {0, 3}},
        {"a wide character after text that fills the row moves to the next", "012345678\xe6\x97\xa5",
         {"012345678", "\xe6\x97\xa5", "", ""}, {1, 2}},
        {"text over the second half of a wide character blanks the first", "\xe6\x97\xa5\xe6\x9c\xac\r\x1b[Cx",
         {" x\xe6\x9c\xac", "", "", ""}, {0, 2}},
        {"text over the first half blanks the second", "ab\xe6\x97\xa5z\x1b[3Gq", {"abq z", "", "", ""}, {0, 3}},
        {"wide characters moved right by an insertion are cleared under text", "\xe6\x97\xa5\xe6\x9c\xac\r\x1b[2@\x1b[5Gx\x1b[7Gy",
         {"    x y", "", "", ""}, {0, 7}},
        {"wide characters moved left by a deletion are cleared under text", "ab\xe6\x97\xa5\xe6\x9c\xac\r\x1b[2P\x1b[2Gx",
         {" x\xe6\x9c\xac", "", "", ""}, {0, 2}},
        {"wide characters moved by insert mode are cleared under text", "\xe6\x97\xa5\r\x1b[4hab\x1b[4l\x1b[3Gx\x1b[5Gy",
         {"abx y", "", "", ""}, {0, 5}},
        {"the pen changes between runs", "ab\x1b[31mcd\x1b[1;44mef\x1b[0mgh", {"abcdefgh", "", "", ""}, {0, 8},
         {"\x1b[0mab\x1b[0;31mcd\x1b[0;1;31;44mef\x1b[0mgh", "", "", ""}},
        {"a run that wraps keeps its pen on the next row", "\x1b[32m0123456789ab\x1b[m",
         {"0123456789", "ab", "", ""}, {1, 2}, {"\x1b[0;32m0123456789", "\x1b[0;32mab", "", ""}},
        {"a run wrapping at the bottom of a scroll region scrolls only the region",
         "top\x1b[2;3r\x1b[3;1H0123456789xy\x1b[r", {"top", "0123456789", "xy", ""}, {0, 0}},
        {"a run wrapping at the bottom of the screen scrolls into the history",
         "\x1b[4;1H0123456789xy", {"", "", "", "0123456789", "xy"}, {3, 2}},
        {"line drawing takes the characters one by one", "\x1b(0qqqqqqqqqqqq\x1b(B",
         {"\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
          "\xe2\x94\x80\xe2\x94\x80",
          "\xe2\x94\x80\xe2\x94\x80", "", ""},
         {1, 2}},
        {"a repeat of the run's last character", "ab\x1b[12b", {"abbbbbbbbb", "bbbb", "", ""}, {1, 4}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{3}}) {
            Terminal t(4, 10, 10, nullptr);
            for (std::size_t pos = 0; pos < c.input.size(); pos += piece) {
                t.feed(std::string_view(c.input).substr(pos, piece));
            }
            std::vector<std::string> rows, ansi;
            for (int line = -t.history_size(); line < t.screen_lines(); ++line) {
                rows.push_back(grid_row_text(t, line));
                ansi.push_back(grid_row_ansi(t, line));
            }
            EXPECT_EQ(rows, c.rows) << c.what << ", in pieces of " << piece;
            if (!c.ansi.empty()) EXPECT_EQ(ansi, c.ansi) << c.what << ", in pieces of " << piece;
            EXPECT_EQ(t.cursor().line, c.cursor.line) << c.what;
            EXPECT_EQ(t.cursor().col, c.cursor.col) << c.what;
        }
    }
}

// Combining marks are kept apart from their cells' bytes; wherever a cell goes (written over,
// erased, shifted along its row, scrolled into the history, cut by a resize) its marks go with
// it and no other cell gains them.
TEST(TerminalCore, CombiningMarksStayWithTheirCells) {
    const std::string acute = "\xcc\x81", circ = "\xcc\x82", tilde = "\xcc\x83";
    const std::string tremolo = "\xf0\x9d\x85\xa7";  // a mark beyond the basic plane
    const std::string sun = "\xe6\x97\xa5";          // a wide character
    struct Case {
        const char* what;
        int rows, cols;
        std::string input;
        std::vector<std::pair<int, int>> resizes;  // rows and columns, in turn
        std::vector<std::string> lines;  // every row from the oldest history row, "" for blank
    };
    const std::vector<Case> cases = {
        {"two marks kept, a third dropped", 2, 8, "e" + acute + circ + tilde + "x", {}, {"e" + acute + circ + "x", ""}},
        {"marks past the second cell's", 2, 8, "a" + acute + "b" + circ + tremolo + "c", {},
         {"a" + acute + "b" + circ + tremolo + "c", ""}},
        {"a mark over a wide character", 2, 8, sun + acute + "a" + sun + tremolo + circ, {},
         {sun + acute + "a" + sun + tremolo + circ, ""}},
        {"a mark after a wide character at the margin", 2, 4, "ab" + sun + circ + "z", {},
         {"ab" + sun + circ, "z"}},
        {"a mark on a space that ends the row", 2, 8, "a " + acute, {}, {"a " + acute, ""}},
        {"a mark at the margin before the wrap", 2, 3, "abc" + acute + "d", {}, {"abc" + acute, "d"}},
        {"erased line, then written again", 2, 8, "a" + acute + "b" + circ + "\x1b[1G\x1b[K" + "cd", {}, {"cd", ""}},
        {"erased characters", 2, 8, "a" + acute + "b" + circ + "c\x1b[1G\x1b[1X", {}, {" b" + circ + "c", ""}},
        {"erased display", 2, 8, "a" + acute + "\r\nb" + circ + "\x1b[2J\x1b[Hxy\r\nz", {}, {"xy", "z"}},
        {"overwritten by a character beyond ASCII", 2, 8, "a" + acute + "\x1b[1G\xc3\xa9", {}, {"\xc3\xa9", ""}},
        {"overwritten by plain text", 2, 8, "a" + acute + "b" + circ + "\x1b[1Gxy", {}, {"xy", ""}},
        {"overwritten by a run of text", 2, 8, "\x1b[31ma" + acute + "b" + circ + "\x1b[1G\x1b[32mxyz", {},
         {"xyz", ""}},
        {"inserted cells", 2, 8, "a" + acute + "b" + circ + "c\x1b[1;2H\x1b[2@", {}, {"a" + acute + "  b" + circ + "c", ""}},
        {"deleted cells", 2, 8, "a" + acute + "b" + circ + "c\x1b[1;1H\x1b[P", {}, {"b" + circ + "c", ""}},
        {"inserted into a full row", 2, 4, "abc" + acute + "d" + tilde + "\x1b[1;1H\x1b[@", {},
         {" abc" + acute, ""}},
        {"insert mode", 2, 8, "a" + acute + "b" + circ + "\x1b[1;1H\x1b[4hx" + tilde + "\x1b[4l", {},
         {"x" + tilde + "a" + acute + "b" + circ, ""}},
        {"scrolled into the history", 2, 8, "x" + acute + "\r\ny" + circ + "\r\nz" + tremolo + "\r\nw", {},
         {"x" + acute, "y" + circ, "z" + tremolo, "w"}},
        {"scroll region", 3, 8, "a" + acute + "\r\nb" + circ + "\r\nc" + tilde + "\x1b[2;3r\x1b[3;1H\n\x1b[r", {},
         {"a" + acute, "c" + tilde, ""}},
        {"inserted lines", 3, 8, "a" + acute + "\r\nb" + circ + "\x1b[1;1H\x1b[L", {}, {"", "a" + acute, "b" + circ}},
        {"narrower, then wider", 2, 8, "ab" + acute + "cdef" + circ + "g" + tilde, {{2, 3}, {2, 8}},
         {"ab" + acute + "c", ""}},
        {"cut by a narrower screen", 2, 8, "ab" + acute + "cdef" + circ + "g" + tilde + "\r\nx" + tremolo, {{2, 3}},
         {"ab" + acute + "c", "x" + tremolo}},
        {"fewer rows push marks into the history", 4, 8, "a" + acute + "\r\nb" + circ + "\r\nc" + tilde + "\r\nd", {{2, 8}},
         {"a" + acute, "b" + circ, "c" + tilde, "d"}},
        {"more rows keep them", 2, 8, "a" + acute + "\r\nb" + circ, {{4, 10}}, {"a" + acute, "b" + circ, "", ""}},
        {"alternate screen", 2, 8, "a" + acute + "\x1b[?1049h" + "b" + circ + "\x1b[?1049l", {}, {"a" + acute, ""}},
        {"repeated character", 2, 8, "a" + acute + "\x1b[3b", {}, {"a" + acute + "aaa", ""}},
    };
    for (const auto& c : cases) {
        Terminal t(static_cast<std::uint16_t>(c.rows), static_cast<std::uint16_t>(c.cols), 100, nullptr);
        t.feed(c.input);
        for (auto [rows, cols] : c.resizes) t.resize(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols));
        std::vector<std::string> lines;
        for (int line = -t.history_size(); line < t.screen_lines(); ++line) lines.push_back(grid_row_text(t, line));
        EXPECT_EQ(lines, c.lines) << c.what;
        // No cell holds a mark it does not show, and every mark is one that was written.
        for (int line = -t.history_size(); line < t.screen_lines(); ++line) {
            for (const Cell& cell : t.row(line)) {
                EXPECT_EQ(cell.has_zero_width(), cell.zero_width(0) != 0) << c.what;
                if (cell.zero_width(0) == 0) EXPECT_EQ(cell.zero_width(1), 0u) << c.what;
            }
        }
    }
}

// Every different set of marks keeps its own number: hundreds of sets over the rows of one
// terminal, each read back from its cell, in the history and on the screen.
TEST(TerminalCore, ManySetsOfMarksReadBack) {
    Terminal t(30, 40, 1000, nullptr);
    std::vector<std::pair<char32_t, char32_t>> written;
    std::string out;
    auto utf8 = [](char32_t c) {
        std::string s;
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
        return s;
    };
    for (char32_t a = 0x300; a < 0x300 + 30; ++a) {
        for (char32_t b = 0x340; b < 0x340 + 20; ++b) {
            out += "x" + utf8(a) + utf8(b);
            written.emplace_back(a, b);
        }
        out += "y" + utf8(a) + "\r\n";
        written.emplace_back(a, 0);
    }
    t.feed(out);
    std::size_t k = 0;
    for (int line = -t.history_size(); line < t.screen_lines() && k < written.size(); ++line) {
        for (const Cell& cell : t.row(line)) {
            if (cell.ch != 'x' && cell.ch != 'y') continue;
            ASSERT_LT(k, written.size());
            EXPECT_EQ(cell.zero_width(0), written[k].first) << "cell " << k;
            EXPECT_EQ(cell.zero_width(1), written[k].second) << "cell " << k;
            ++k;
        }
    }
    EXPECT_EQ(k, written.size());
    // The same marks, the same number: a cell's bytes tell its marks apart.
    Terminal again(2, 40, 10, nullptr);
    again.feed("x" + utf8(0x305) + utf8(0x341) + "y" + utf8(0x305));
    EXPECT_EQ(again.row(0)[0].marks, t.row(-t.history_size() + 5)[1].marks);
    EXPECT_NE(again.row(0)[0].marks, again.row(0)[1].marks);
    EXPECT_EQ(grid_row_text(again, 0), "x\xcc\x85\xcd\x81y\xcc\x85");
}
