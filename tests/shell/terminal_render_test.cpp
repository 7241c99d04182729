/*
 * Feeds escape sequences to a small terminal and compares its grid, row by row, with the expected
 * plain text and SGR-coded text. The bytes go through fed() into cells, and the grid_render
 * functions read those cells back. CellsBuiltByHand writes the cells directly instead, and the
 * colour and display-row tables need no terminal.
 */
#include <gtest/gtest.h>

#include "shell/terminal/grid_render.h"
#include "shell/terminal/terminal.h"

using namespace vek::shell;
using namespace vek::shell::term;

namespace {

struct FedCase {
    std::string_view input;
    std::string_view text;
    std::string_view ansi;
};

Terminal fed(const std::string& input, std::uint16_t rows = 5, std::uint16_t cols = 20) {
    Terminal t(rows, cols, 100, nullptr);
    t.feed(input);
    return t;
}

}  // namespace

TEST(GridRender, RowsFromFedOutput) {
    // A style change opens with a reset and repeats the whole style, so a run does not lean on the
    // one before: J carries I's 38;5;208 again beside its own 48;5;17. Trailing blanks are dropped
    // even on a coloured background, while the same two blanks before X stay. The tab puts b in
    // column 8, hence seven spaces.
    const FedCase cases[] = {
        {"", "", ""},
        {"plain text", "plain text", "\x1b[0mplain text"},
        {"\x1b[31mred\x1b[0m  ", "red", "\x1b[0;31mred"},
        {"\x1b[1;92;48;2;1;2;3mX", "X", "\x1b[0;1;92;48;2;1;2;3mX"},
        {"\x1b[38;5;208mI\x1b[48;5;17mJ", "IJ", "\x1b[0;38;5;208mI\x1b[0;38;5;208;48;5;17mJ"},
        {"\x1b[38:2::10:20:30mC", "C", "\x1b[0;38;2;10;20;30mC"},
        {"\x1b[94;103mB", "B", "\x1b[0;94;103mB"},
        {"\x1b[2;31mD", "D", "\x1b[0;2;31mD"},
        {"\x1b[3;4;7;8;9mS", "S", "\x1b[0;3;4;7;8;9mS"},
        {"\x1b[21mU\x1b[4:3mV", "UV", "\x1b[0mU\x1b[0mV"},
        {"ab\x1b[0mcd", "abcd", "\x1b[0mabcd"},
        {"\x1b[41m  \x1b[0m", "", ""},
        {"\x1b[41m  \x1b[0mX  ", "  X", "\x1b[0;41m  \x1b[0mX"},
        {"日本", "日本", "\x1b[0m日本"},
        {"e\xcc\x81x", "e\xcc\x81x", "\x1b[0me\xcc\x81x"},
        {"a\tb", "a       b", "\x1b[0ma       b"},
    };
    for (const auto& c : cases) {
        auto t = fed(std::string(c.input));
        EXPECT_EQ(grid_row_text(t, 0), c.text) << c.input;
        EXPECT_EQ(grid_row_ansi(t, 0), c.ansi) << c.input;
    }
}

TEST(GridRender, WrappedRowsCarryTheWrapFlag) {
    // 25 letters in 20 columns: a to t fill row 0, and the last five end row 1 short of its edge.
    auto t = fed("abcdefghijklmnopqrstuvwxy");
    EXPECT_TRUE(row_wraps(t.row(0)));
    EXPECT_FALSE(row_wraps(t.row(1)));
    EXPECT_EQ(grid_row_text(t, 0), "abcdefghijklmnopqrst");
    EXPECT_EQ(grid_row_text(t, 1), "uvwxy");

    // A wide character that does not fit moves to the next row behind a leading spacer.
    std::string nineteen(19, 'x');
    nineteen += "日";
    auto w = fed(nineteen);
    EXPECT_TRUE(row_wraps(w.row(0)));
    EXPECT_TRUE(w.row(0)[19].flags & flag::kLeadingWideCharSpacer);
    EXPECT_EQ(grid_row_text(w, 0), std::string(19, 'x'));
    EXPECT_EQ(grid_row_text(w, 1), "日");
    EXPECT_TRUE(w.row(1)[1].flags & flag::kWideCharSpacer);

    // A wrapped row keeps its trailing blanks in the occupied length.
    auto s = fed("abc" + std::string(17, ' ') + "d");
    // 3 letters and 17 blanks fill the 20 columns and d wraps. The text is still trimmed, so the
    // two functions disagree on purpose.
    EXPECT_EQ(occupied_length(s.row(0)), 20u);
    EXPECT_EQ(grid_row_text(s, 0), "abc");
}

TEST(GridRender, CellsBuiltByHand) {
    Terminal t(2, 4, 10, nullptr);
    auto& row = t.row_mut(0);
    row[0].ch = 'r';
    row[0].fg = Color::named(kNamedDimBlack + 1);
    EXPECT_EQ(grid_row_ansi(t, 0), "\x1b[0;2;31mr");
    // The dim red colour already yields 2;31 by itself. The flag adds its own 2 without looking at
    // the colour, so the code appears twice.
    row[0].flags = flag::kDim;
    EXPECT_EQ(grid_row_ansi(t, 0), "\x1b[0;2;2;31mr");
    row[1].ch = 'x';
    row[1].flags = flag::kDoubleUnderline;
    EXPECT_EQ(grid_row_ansi(t, 0), "\x1b[0;2;2;31mr\x1b[0mx");
}

TEST(GridRender, SgrColorParamTable) {
    struct Case {
        Color color;
        std::optional<std::string> fg, bg;
    } cases[] = {
        {Color::named(0), "30", "40"},
        {Color::named(7), "37", "47"},
        {Color::named(8), "90", "100"},
        {Color::named(15), "97", "107"},
        {Color::named(kNamedDimBlack), "2;30", "2;40"},
        {Color::named(kNamedDimBlack + 7), "2;37", "2;47"},
        {Color::named(kNamedForeground), std::nullopt, "49"},
        {Color::named(kNamedBackground), "39", std::nullopt},
        {Color::named(kNamedCursor), "39", "49"},
        {Color::named(kNamedBrightForeground), "39", "49"},
        {Color::indexed(0), "38;5;0", "48;5;0"},
        {Color::indexed(255), "38;5;255", "48;5;255"},
        {Color::rgb(1, 2, 3), "38;2;1;2;3", "48;2;1;2;3"},
    };
    // True asks for the foreground parameter, false for the background one. A default colour in
    // its own role gives no parameter, but in the other role it gives the plain reset, 39 or 49.
    for (const auto& c : cases) {
        EXPECT_EQ(sgr_color_param(c.color, true), c.fg);
        EXPECT_EQ(sgr_color_param(c.color, false), c.bg);
    }
}

TEST(GridRender, DisplayRowsTable) {
    // Escape sequences and combining marks take no columns and wide characters take two, so four
    // of them need 8 columns, or 2 rows of 4. A width of 0 counts as 1, which gives abcde 5 rows.
    struct Case {
        std::string text;
        std::size_t cols, rows;
    } cases[] = {
        {"", 4, 1},           {"abcdef", 4, 2},        {"\tx", 4, 1},         {"\x1b[31mabcd", 4, 1},
        {"日本語日", 4, 2},   {"abcd", 4, 1},          {"abcde", 0, 5},       {"e\xcc\x81", 1, 1},
        {"\x1b" "7abc", 3, 1}, {std::string(81, 'a'), 80, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(display_rows(c.text, c.cols), c.rows) << c.text << " @" << c.cols;
}

TEST(GridRender, GridRowsRange) {
    auto t = fed("one\r\ntwo\r\nthree");
    // The last argument is an exclusive end, not a count: 0 to 3 gives three rows, 2 to 2 none.
    auto rows = grid_rows(t, 0, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].first, "three");
    EXPECT_EQ(rows[1].second, "\x1b[0mtwo");
    EXPECT_TRUE(grid_rows(t, 2, 2).empty());
}
