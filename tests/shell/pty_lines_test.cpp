// Lines of a PTY session keep the cells of scrolled rows and are rendered when read. Their
// text, SGR form, numbering and ring bounds must be exactly those of rendering every row as
// it scrolls off, which the reference below does.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <random>

#include "core/base64.h"
#include "shell/pty/pty_session.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::RecordingHost;
using vek::test::TempDir;

namespace {

// Rows rendered as they scroll off, the way the session stored lines before.
struct EagerLines {
    std::deque<PtyLine> lines;
    std::uint64_t total = 0;
    std::uint64_t dropped = 0;

    void push(std::string text, std::string ansi) {
        if (char_count(text) > kPtyLineChars) text = truncate_chars(text, kPtyLineChars) + "\xE2\x80\xA6";
        lines.push_back({std::move(text), std::move(ansi)});
        ++total;
        while (lines.size() > kPtyMaxLines) {
            lines.pop_front();
            ++dropped;
        }
    }

    void collect(term::Terminal& t) {
        std::optional<PtyLine> pending;
        for (int line = -t.history_size(); line <= -1; ++line) {
            const auto& row = t.row(line);
            std::string text, ansi;
            row_text_and_ansi(row, &text, &ansi);
            bool wraps = term::row_wraps(row);
            if (pending) {
                pending->text += text;
                pending->ansi += ansi;
                if (wraps && char_count(pending->text) < kPtyLineChars) continue;
                push(std::move(pending->text), std::move(pending->ansi));
                pending.reset();
            } else if (wraps) {
                pending = PtyLine{std::move(text), std::move(ansi)};
            } else {
                push(std::move(text), std::move(ansi));
            }
        }
        if (pending) push(std::move(pending->text), std::move(pending->ansi));
        t.clear_history();
    }

    // The screen's rows down to the last with text, as a finished session adds them.
    void finish(const term::Terminal& t) {
        auto rows = grid_rows(t, 0, t.screen_lines());
        std::size_t keep = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!vek::shell::trim_unicode(rows[i].first).empty()) keep = i + 1;
        }
        for (std::size_t i = 0; i < keep; ++i) push(rows[i].first, rows[i].second);
    }
};

void expect_same_lines(const PtyTerminalState& st, const EagerLines& ref, const std::string& what) {
    ASSERT_EQ(st.total_lines, ref.total) << what;
    ASSERT_EQ(st.dropped_lines, ref.dropped) << what;
    ASSERT_EQ(st.lines.size(), ref.lines.size()) << what;
    std::size_t i = 0;
    for (const auto& line : st.lines) {
        ASSERT_EQ(line.text, ref.lines[i].text) << what << ", line " << i;
        ASSERT_EQ(line.ansi, ref.lines[i].ansi) << what << ", line " << i;
        ++i;
    }
}

// Words of mixed output: colours of every kind, wide and four-byte characters, combining
// marks, invalid UTF-8, CR rewrites, erased lines, tabs, trailing white space (plain, with a
// background colour, and no-break spaces).
const std::vector<std::string> kWords = {
    "plain", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "e\xcc\x81\xcc\x82", "\x1b[31m",
    "\x1b[1;38;5;208m", "\x1b[48;2;1;2;3m", "\x1b[0m", "\x1b[4:3m", "\x1b[7;9m", "\t", "\xff\xfe", "\xc3",
    "\xed\xa0\x80", "10%\r", "\x1b[2K", "\x1b[44m   \x1b[49m", "\xc2\xa0\xc2\xa0", "\xe3\x80\x80", "   "};

// Lines of up to `max_words` words; with `long_lines`, some lines far longer than any
// terminal row and than the line cut.
std::string mixed_output(unsigned seed, std::size_t bytes, int max_words, bool long_lines) {
    std::mt19937 rng(seed);
    std::string data;
    while (data.size() < bytes) {
        int n = 1 + static_cast<int>(rng() % max_words);
        if (long_lines && rng() % 10 == 0) n = 50 + static_cast<int>(rng() % 600);
        for (int i = 0; i < n; ++i) data += kWords[rng() % kWords.size()] + std::string(" ");
        data += rng() % 7 == 0 ? "\x1b[0m\r\n" : "\r\n";
    }
    return data;
}

}  // namespace

TEST(PtyLines, ScrolledRowsReadAsIfRenderedWhenTheyScrolled) {
    struct Case {
        std::string name;
        std::string data;
        std::uint16_t cols;
        std::vector<std::size_t> pieces;  // feed sizes, taken in turn
    };
    std::string wrapped = mixed_output(3, 300000, 8, true);
    std::string narrow = mixed_output(5, 60000, 6, false);
    // A wrapped line that ends exactly at the line cut, one that passes it by a wide character
    // at the row's edge, rows of white space only, and a line whose rows end in white space
    // (counted towards the cut without it).
    std::string edges = std::string(2000, 'x') + "\r\n" + std::string(1999, 'y') + "\xe6\x97\xa5\xe6\x97\xa5 tail\r\n" +
                        "\x1b[42m" + std::string(100, ' ') + "\x1b[0m\r\n" + std::string(70, ' ') + "\r\n\r\n" +
                        std::string(39, 'z') + "\xe6\x97\xa5" + "\xc2\xa0\r\n";
    for (int i = 0; i < 60; ++i) edges += std::string(38, 'w') + (i % 2 ? "  " : "\xc2\xa0 ");
    edges += "\r\n";
    // A wrapped line of blanks never reaches the cut (blanks at row ends are not counted) and
    // holds more cells than the store puts in one block, after lines that filled part of one.
    std::string long_blank = mixed_output(4, 20000, 8, false) + std::string(40000, ' ') + "end\r\n" +
                             mixed_output(6, 20000, 8, false);
    std::vector<Case> cases = {
        {"wrapped at 120", wrapped, 120, {65536, 4096, 16384}},
        {"wrapped at 20", wrapped, 20, {7, 4096, 1000}},
        {"wrapped at 80 in odd pieces", wrapped, 80, {1, 13, 257, 4095}},
        {"narrow at 80", narrow, 80, {1, 2, 3}},
        {"edges at 40", edges + edges, 40, {4096}},
        {"edges at 41 byte by byte", edges, 41, {1}},
        {"long blank line at 120", long_blank, 120, {65536}},
        {"long blank line at 300 in pieces", long_blank, 300, {4096, 30000}},
    };
    for (const auto& c : cases) {
        PtyTerminalState st;
        st.terminal = std::make_unique<term::Terminal>(24, c.cols, kPtyHistoryLimit, nullptr);
        term::Terminal eager_terminal(24, c.cols, kPtyHistoryLimit, nullptr);
        EagerLines ref;
        std::size_t pos = 0;
        for (std::size_t k = 0; pos < c.data.size(); ++k) {
            auto piece = std::string_view(c.data).substr(pos, c.pieces[k % c.pieces.size()]);
            pos += piece.size();
            st.terminal->feed(piece);
            collect_scrolled_lines(st);
            eager_terminal.feed(piece);
            ref.collect(eager_terminal);
            // Reading some lines early renders them in between; later ones stay cells.
            if (k % 5 == 0 && !st.lines.empty()) {
                ASSERT_EQ(st.lines.back().ansi, ref.lines.back().ansi) << c.name;
            }
        }
        expect_same_lines(st, ref, c.name);
    }
}

// Rows are packed into runs of cells alike but for their character, a whole cell compared in
// one step where the processor can, two cells a step inside a run. Each way writes the same
// bytes, and unpacking gives back every byte of every cell: runs of every length around the
// two-cell steps, split by a difference in each byte of a cell but the character's, and
// characters that differ inside a run.
TEST(PtyLines, PackedRunsAreTheSameEitherWay) {
    const std::vector<std::vector<int>> layouts = {
        {}, {1}, {2}, {3}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {1, 1, 1, 1, 1}, {7, 1, 4}, {8, 8}, {5, 2, 9, 1}, {120}};
    term::Cell base;
    base.fg = term::Color::indexed(3);
    std::size_t checked = 0;
    for (std::size_t byte = sizeof(char32_t); byte < sizeof(term::Cell); ++byte) {
        for (const auto& runs : layouts) {
            // Written byte by byte, padding included: the packing compares every byte.
            std::size_t total = 0;
            for (int len : runs) total += static_cast<std::size_t>(len);
            std::vector<term::Cell> row(total);
            std::size_t at = 0;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                for (int k = 0; k < runs[r]; ++k) {
                    unsigned char raw[sizeof(term::Cell)] = {};
                    std::memcpy(raw + offsetof(term::Cell, fg), &base.fg, sizeof base.fg);  // a style of some bytes set
                    raw[offsetof(term::Cell, flags)] = static_cast<unsigned char>(term::flag::kBold);
                    auto ch = static_cast<char32_t>(k % 3 == 0 ? 'a' + r : 0x65E5 + k);  // varies inside a run
                    std::memcpy(raw, &ch, sizeof ch);
                    raw[byte] = static_cast<unsigned char>(raw[byte] ^ (r % 2 == 0 ? 0 : 0x5A) ^ (r % 4 == 3 ? 0x81 : 0));
                    std::memcpy(static_cast<void*>(&row[at++]), raw, sizeof raw);
                }
            }
            std::string what = "byte " + std::to_string(byte) + ", " + std::to_string(runs.size()) + " runs of " +
                               std::to_string(row.size()) + " cells";
            constexpr std::size_t kHead = sizeof(std::uint32_t) + sizeof(term::Cell);  // a run's count and first cell
            std::vector<std::byte> wide(row.size() * kHead + 64), narrow(row.size() * kHead + 64);
            std::size_t n_wide = detail::pack_cells(wide.data(), row.data(), row.size(), true);
            std::size_t n_narrow = detail::pack_cells(narrow.data(), row.data(), row.size(), false);
            ASSERT_EQ(n_wide, n_narrow) << what;
            ASSERT_EQ(std::memcmp(wide.data(), narrow.data(), n_wide), 0) << what;
            // Runs alternate, so each is a run of its own: its head and the others' characters.
            std::size_t expected = 0;
            for (int len : runs) expected += kHead + 4 * static_cast<std::size_t>(len - 1);
            ASSERT_EQ(n_wide, expected) << what;
            std::vector<term::Cell> back;
            detail::unpack_cells(wide.data(), n_wide, back);
            ASSERT_EQ(back.size(), row.size()) << what;
            for (std::size_t i = 0; i < row.size(); ++i) {
                ASSERT_EQ(back[i].ch, row[i].ch) << what << ", cell " << i;
                ASSERT_EQ(back[i].zero_width(0), row[i].zero_width(0)) << what << ", cell " << i;
                ASSERT_EQ(back[i].zero_width(1), row[i].zero_width(1)) << what << ", cell " << i;
                ASSERT_EQ(back[i].marks, row[i].marks) << what << ", cell " << i;
                ASSERT_TRUE(back[i].fg == row[i].fg && back[i].bg == row[i].bg) << what << ", cell " << i;
                ASSERT_EQ(back[i].flags, row[i].flags) << what << ", cell " << i;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, (sizeof(term::Cell) - sizeof(char32_t)) * layouts.size());
}

// Unread lines wait as cells only up to a bound; past it the oldest are rendered, and every
// line still reads as the reference's.
TEST(PtyLines, UnreadCellsStayBounded) {
    PtyTerminalState st;
    st.terminal = std::make_unique<term::Terminal>(24, 100, kPtyHistoryLimit, nullptr);
    term::Terminal eager_terminal(24, 100, kPtyHistoryLimit, nullptr);
    EagerLines ref;
    std::string line = "\x1b[32m" + std::string(1500, 'g') + "\x1b[0m\r\n";
    std::size_t most = 0;
    for (int i = 0; i < 800; ++i) {
        std::string chunk;
        for (int k = 0; k < 10; ++k) chunk += line;
        st.terminal->feed(chunk);
        collect_scrolled_lines(st);
        most = std::max(most, st.lines.unrendered_cells());
        eager_terminal.feed(chunk);
        ref.collect(eager_terminal);
    }
    EXPECT_LE(most, kPtyUnrenderedCells);
    EXPECT_GT(most, kPtyUnrenderedCells / 2);  // lines did wait unrendered
    EXPECT_EQ(st.lines.size(), kPtyMaxLines);
    expect_same_lines(st, ref, "flood of long lines");
    EXPECT_EQ(st.lines.unrendered_cells(), 0u);  // every line was read above
}

// A real session: output read through the PTY in whatever pieces the reads bring, the lines
// it stores against rendering the same output as it scrolls, the title it sets, and the
// window's byte stream.
TEST(PtyLines, SessionLinesMatchRenderingAsRowsScroll) {
    // Lines narrower than the terminal: a wrapped line is cut where a read ends.
    std::string data = "\x1b]0;caf\xc3\xa9 \xff title\x07" + mixed_output(9, 600000, 5, false);
    TempDir dir;
    auto file = dir.write("mixed", data);
    auto host = std::make_shared<RecordingHost>();
    PtySpawnRequest req;
    req.run_id = "lz";
    req.command = "stty -opost; cat " + file;
    req.program = "/bin/sh";
    req.args = {"-c", req.command};
    req.cwd = "/";
    req.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    req.cols = 80;
    req.rows = 24;
    auto session = spawn_pty_session(host, req);
    ASSERT_TRUE(session);
    auto& s = **session;

    bool exited = host->wait_for([&](const std::vector<vek::test::RecordedEvent>& ev) {
        for (const auto& e : ev) {
            if (e.name == "shell-task-exit" && e.payload["runId"] == "lz") return true;
        }
        return false;
    });
    ASSERT_TRUE(exited);
    std::string stream;
    vek::test::eventually([&] {
        stream.clear();
        for (const auto& e : host->events()) {
            if (e.name == "pty-data" && e.payload["runId"] == "lz") stream += *base64_decode(e.payload["data"].get<std::string>());
        }
        return stream.size() == s.prompt_banner.size() + data.size();
    });
    EXPECT_EQ(stream, s.prompt_banner + data);

    term::Terminal eager_terminal(24, 80, kPtyHistoryLimit, nullptr);
    EagerLines ref;
    for (std::size_t pos = 0; pos < data.size(); pos += 65536) {
        eager_terminal.feed(std::string_view(data).substr(pos, 65536));
        ref.collect(eager_terminal);
    }
    ref.finish(eager_terminal);
    ASSERT_GT(ref.dropped, 0u);  // the ring's bound is passed

    (void)s.state.with([&](PtyTerminalState& st) {
        EXPECT_EQ(st.title, "caf\xc3\xa9 \xef\xbf\xbd title");
        expect_same_lines(st, ref, "session");
    });
}
