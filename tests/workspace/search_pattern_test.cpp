// The pattern translator and the line searcher, on bytes in memory.
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <optional>

#include "workspace/search/line_searcher.h"
#include "workspace/search/literal_scan.h"
#include "workspace/search/output_writer.h"
#include "workspace/search/pattern.h"
#include "workspace/search/regex_prefilter.h"

using namespace vek::workspace::search;

namespace {

bool line_matches(const std::string& pattern, const std::string& line, bool ci = false) {
    auto m = Matcher::build(pattern, {ci, false});
    EXPECT_TRUE(m) << pattern << ": " << m.error();
    return m && m->line_matches(line);
}

// Records what the searcher reports, as "<n>:<text>" / "<n>-<text>".
class Recorder : public LineSink {
public:
    bool on_match(std::uint64_t n, std::string_view b) override { return add(n, ':', b); }
    bool on_context(std::uint64_t n, std::string_view b) override { return add(n, '-', b); }
    std::vector<std::string> lines;

private:
    bool add(std::uint64_t n, char sep, std::string_view b) {
        lines.push_back(std::to_string(n) + sep + format_line_text(b));
        return true;
    }
};

std::vector<std::string> search(const std::string& pattern, const std::string& text, bool multiline = false,
                                ContextLines ctx = {}, bool ci = false) {
    auto m = Matcher::build(pattern, {ci, multiline});
    EXPECT_TRUE(m) << m.error();
    Recorder r;
    if (m) search_bytes(text, *m, ctx, r);
    return r.lines;
}

std::vector<std::string> sorted_copy(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(SearchPattern, SyntaxTable) {
    struct Case {
        const char* pattern;
        const char* line;
        bool expected;
    } cases[] = {
        {"\\d", "\xD9\xA3", true},  // Unicode digit
        {"(?-u)\\d", "\xD9\xA3", false},
        {"\\w+$", "n\xC3\xA4me", true},
        {"^\\w+$", "a-b", false},
        {"\\W", "a-b", true},
        {"\\W", "\xC3\xA4", false},
        {"[\\W]", "\xC3\xA4", false},
        {"[^\\W]", "\xC3\xA4", true},
        {"\\s", "a\xE3\x80\x80" "b", true},  // ideographic space
        {"\\S", " \xE3\x80\x80 ", false},
        {"[\\s]x", "\xC2\xA0x", true},
        {"(?x) a b c # comment", "abc", true},
        {"(?x) a \\  b", "a b", true},
        {"(?x)[a b]", " ", false},
        {"(?x: a b )c", "abc", true},
        {"(?x:a b) c", "ab c", true},
        {"(?i)abc", "ABC", true},
        {"(?i:a)b", "AB", false},
        {"(?<word>foo)bar", "foobar", true},
        {"(?P<w>foo)", "foo", true},
        {"\\Qa.b\\E", "a.b", true},
        {"\\Qa.b\\E", "axb", false},
        {"(?s)a.b", "a\nb", true},
        {"[[:alpha:]]+", "abc", true},
        {"", "anything", true},
        {"\\x{263A}", "\xE2\x98\xBA", true},
        {"\\pL", "\xC3\xA4", true},
    };
    for (const auto& c : cases) EXPECT_EQ(line_matches(c.pattern, c.line), c.expected) << c.pattern << " ~ " << c.line;
}

TEST(SearchPattern, Refusals) {
    const std::string deep_ok = std::string(250, '(') + "a" + std::string(250, ')');
    const std::string deep_bad = std::string(251, '(') + "a" + std::string(251, ')');
    EXPECT_TRUE(translate_pattern(deep_ok));
    struct Case {
        std::string pattern;
        std::string reason;
    } cases[] = {
        {"(a)\\1", "backreferences are not supported"},
        {"(?P<n>a)(?P=n)", "backreferences are not supported"},
        {"(?<n>a)\\k<n>", "backreferences are not supported"},
        {"a(?=b)", "look-around, including look-ahead and look-behind, is not supported"},
        {"a(?!b)", "look-around, including look-ahead and look-behind, is not supported"},
        {"(?<=a)b", "look-around, including look-ahead and look-behind, is not supported"},
        {"(?<!a)b", "look-around, including look-ahead and look-behind, is not supported"},
        {deep_bad, "pattern nests more than 250 levels deep"},
        {"(?z)a", "unrecognized flag 'z'"},
    };
    for (const auto& c : cases) {
        auto m = Matcher::build(c.pattern, {});
        ASSERT_FALSE(m) << c.pattern;
        EXPECT_EQ(m.error(), c.reason);
    }
    for (const char* bad : {"(", "a)", "[a", "a{2,1}", "\\"}) EXPECT_FALSE(Matcher::build(bad, {})) << bad;
}

TEST(SearchPattern, AnchorsAtTextEndsMatchPerLine) {
    EXPECT_EQ(search("\\Afoo", "foo\nxfoo\nfoo\n"), (std::vector<std::string>{"1:foo", "3:foo"}));
    EXPECT_EQ(search("foo\\z", "foo\nfoox\nfoo"), (std::vector<std::string>{"1:foo", "3:foo"}));
    EXPECT_EQ(search("(?-m)^b", "a\nb\n"), std::vector<std::string>{"2:b"});
    EXPECT_EQ(search("^$", "a\n\nb\n"), std::vector<std::string>{"2:"});
    EXPECT_EQ(search("b$", "ab\r\nab\n"), std::vector<std::string>{"2:ab"});
}

TEST(SearchPattern, CandidatesThatSpanLinesAreConfirmedOnTheirLine) {
    // Over the whole text "a\sb" would match across the line feed; per line it must not.
    EXPECT_EQ(search("a\\sb", "xa\nb\na b\n"), std::vector<std::string>{"3:a b"});
    EXPECT_EQ(search("[^x]+z", "q\nz\n"), std::vector<std::string>{});
}

TEST(SearchPattern, MultilineBlocksMergeWhenTheyShareALine) {
    EXPECT_EQ(search("a\\nb", "1\na\nb\nb\n", true), std::vector<std::string>{"2:a\nb"});
    EXPECT_EQ(search("x|y", "xy\nz\nx\n", true), (std::vector<std::string>{"1:xy", "3:x"}));
    EXPECT_EQ(search("b\\nc", "a\nb\nc\nd\ne\n", true, {1, 1}), (std::vector<std::string>{"1-a", "2:b\nc", "4-d"}));
}

TEST(SearchPattern, ByteOrderMarks) {
    EXPECT_EQ(decode_byte_order("\xEF\xBB\xBF" "abc"), "abc");
    EXPECT_EQ(decode_byte_order(std::string("\xFF\xFE" "a\0\xAC\x20", 6)), "a\xE2\x82\xAC");
    EXPECT_EQ(decode_byte_order(std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8)), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_byte_order(std::string("\xFF\xFE\x00\xD8" "a", 5)), "\xEF\xBF\xBD\xEF\xBF\xBD");  // lone surrogate, stray byte
    EXPECT_EQ(decode_byte_order("plain"), "plain");
}

TEST(SearchPattern, InvalidUtf8DoesNotStopTheSearch) {
    EXPECT_EQ(search("foo", "\xFF\xFE\xFD\nfoo\xFF\n"), std::vector<std::string>{"2:foo\xEF\xBF\xBD"});
}

TEST(SearchPattern, FileReadInPiecesMatchesTheWholeText) {
    // Lines of varied length put matches and their context on both sides of the 64 KiB reads;
    // one line is longer than a read, so the buffer has to grow to hold it.
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        text += (i % 97 == 0) ? "needle " : "hay ";
        text += std::string(static_cast<std::size_t>(i % 13), 'x');
        if (i == 15001) text += std::string(200000, 'y') + " needle";
        text += (i % 5 == 0) ? "\r\n" : "\n";
    }
    text += "needle without a final line feed";
    std::string path = "/tmp/vek-search-pieces-" + std::to_string(::getpid());
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    for (ContextLines ctx : {ContextLines{0, 0}, ContextLines{3, 2}, ContextLines{0, 200}, ContextLines{150, 0}}) {
        for (const char* pattern : {"needle", "^needle", "y needle$", "\\Ahay x{12}$"}) {
            auto m = Matcher::build(pattern, {});
            ASSERT_TRUE(m);
            Recorder whole, pieces;
            search_bytes(text, *m, ctx, whole);
            ASSERT_EQ(search_file(path, *m, ctx, pieces), SearchOutcome::Finished);
            EXPECT_EQ(pieces.lines, whole.lines) << pattern << " before " << ctx.before << " after " << ctx.after;
            EXPECT_FALSE(whole.lines.empty()) << pattern;
        }
    }
    std::remove(path.c_str());
}

TEST(SearchPattern, Utf16AndBomFilesAreDecodedBeforeSearching) {
    std::string path = "/tmp/vek-search-bom-" + std::to_string(::getpid());
    auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    auto m = Matcher::build("^foo", {});
    ASSERT_TRUE(m);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"\xEF\xBB\xBF" "foo\nbar\n", {"1:foo"}},
        {std::string("\xFF\xFE" "f\0o\0o\0\n\0", 10), {"1:foo"}},
        {std::string("\xFE\xFF\0b\0\n\0f\0o\0o", 12), {"2:foo"}},
        {"fo", {}},
        {"", {}},
    };
    for (const auto& [bytes, expected] : cases) {
        write(bytes);
        Recorder r;
        EXPECT_EQ(search_file(path, *m, {}, r), SearchOutcome::Finished);
        EXPECT_EQ(r.lines, expected);
    }
    std::remove(path.c_str());
    Recorder none;
    EXPECT_EQ(search_file(path, *m, {}, none), SearchOutcome::ReadFailed);
}

TEST(SearchPattern, UnicodeWordBoundaries) {
    struct Case {
        const char* pattern;
        const char* line;
        bool expected;
    } cases[] = {
        {"\\bcaf\xC3\xA9\\b", "caf\xC3\xA9 latte", true},
        {"\\bcaf\xC3\xA9\\b", "caf\xC3\xA9s", false},
        {"\\bcaf\\b", "caf\xC3\xA9", false},
        {"\\bfoo\\b", "\xC3\xA9" "foo", false},
        {"\\bfoo\\b", "\xC2\xAB" "foo\xC2\xBB", true},  // guillemets are not word characters
        {"\\Bfoo", "\xC3\xA9" "foo", true},
        {"foo\\B", "foo\xC3\xA9", true},
        {"(?-u:\\b)foo", "\xC3\xA9" "foo", true},  // the ASCII boundary on request
        {"(?-u)\\bfoo", "\xC3\xA9" "foo", true},
        {"\\bfoo\\b", "\xE2\x85\xAB" "foo", false},  // a letter number is a word character
        {"\\b\\w+\\b", "\xE2\x80\x94", false},
        {"(?i)\\bCAF\xC3\x89\\b", "un caf\xC3\xA9.", true},
        {"\\bx\\b.*\\by", "\xC3\xA9x y", false},
        {"x\\b.*\\by", "x \xC3\xA9y", false},
        {"x\\b.*\\by", "x \xC3\xA9 y", true},
        {"\\bfoo\\b", "foo", true},
        {"\\bfoo\\b", "foo_bar", false},
    };
    for (const auto& c : cases) EXPECT_EQ(line_matches(c.pattern, c.line), c.expected) << c.pattern << " ~ " << c.line;
    // The same through the searcher, line by line and in multi-line mode, and in text with invalid bytes.
    const std::string text = "\xC3\xA9" "foo\nfoo\xFF\ncaf\xC3\xA9 latte\n\xFF" "foo bar\n";
    EXPECT_EQ(search("\\bfoo\\b", text), (std::vector<std::string>{"2:foo\xEF\xBF\xBD", "4:\xEF\xBF\xBD" "foo bar"}));
    EXPECT_EQ(search("\\bfoo\\b", text, true), (std::vector<std::string>{"2:foo\xEF\xBF\xBD", "4:\xEF\xBF\xBD" "foo bar"}));
    EXPECT_EQ(search("caf\xC3\xA9\\b\\s+\\blatte", text, true), std::vector<std::string>{"3:caf\xC3\xA9 latte"});
    EXPECT_EQ(search("\\Bfoo\\b", text, false, {}, true), std::vector<std::string>{"1:\xC3\xA9" "foo"});
}

TEST(SearchPattern, NegatedClassesNeverMatchInvalidUtf8) {
    for (const char* pattern : {"a[^x]b", "a.b", "a\\Wb", "a\\Sb", "a\\Db", "a[^\\w]b", "a\\P{L}b", "\\ba[^x]b\\b"})
        for (const char* line : {"a\xFF" "b", "a\x80" "b", "a\xC3" "b", "a\xED\xA0\x80" "b", "\xC3\xA9 a\xFF" "b"})
            EXPECT_EQ(search(pattern, std::string(line) + "\n"), std::vector<std::string>{}) << pattern << " ~ " << line;
    EXPECT_TRUE(line_matches("a[^x]b", "a\xC3\xA9" "b"));
    EXPECT_TRUE(line_matches("\\ba[^x]b\\b", "\xC3\xA9 a\xC3\xA9" "b"));
    // Through the searcher as well, where an encoded surrogate (invalid UTF-8) is never matched, and
    // the line is still written as read.
    const std::string text = "a\xED\xA0\x80" "b\nx\xED\xA0\x80" "y.\na\xC3\xA9" "b\n";
    for (bool multiline : {false, true}) {
        EXPECT_EQ(search("a.b|a[^x]b|a\\Wb|a\\Db|a\\PLb", text, multiline), std::vector<std::string>{"3:a\xC3\xA9" "b"});
        EXPECT_EQ(search("y\\.$", text, multiline), std::vector<std::string>{"2:x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "y."});
    }
}

TEST(SearchPattern, PrefilterLiterals) {
    using Literals = std::vector<std::string>;
    struct Case {
        const char* pattern;
        bool case_insensitive;
        std::optional<Literals> literals;  // none: the regex engine scans alone
    } cases[] = {
        {"EINVAL", false, Literals{"einval"}},
        {"struct \\w+_t\\b", false, Literals{"struct "}},  // the longest literal every match needs
        {"^#define\\s+\\w+\\s+0x[0-9a-f]+", false, Literals{"#define"}},
        {"foo|bar", false, Literals{"foo", "bar"}},
        {"\\w+", false, std::nullopt},
        {"a|bc", false, std::nullopt},  // one branch has no literal worth scanning for
        {"", false, std::nullopt},
        // KELVIN SIGN folds to k and LONG S to s: those letters are cut out when case folds.
        {"kelvin", false, Literals{"kelvin"}},
        {"kelvin", true, Literals{"elvin"}},
        {"(?i)struct", false, Literals{"truct"}},
        {"(?i:is)lands", false, Literals{"land"}},
        // Bytes beyond ASCII are cut out: lower-cased literals cannot find their upper case.
        {"\xC3\x89" "COLE", false, Literals{"cole"}},
        {"\xC3\xA9", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = Matcher::build(c.pattern, {c.case_insensitive, false});
        ASSERT_TRUE(m) << c.pattern;
        const LiteralScan* scan = m->literal_scan();
        ASSERT_EQ(scan != nullptr, c.literals.has_value()) << c.pattern;
        if (scan) EXPECT_EQ(sorted_copy(scan->literals()), sorted_copy(*c.literals)) << c.pattern;
    }
    auto m = Matcher::build("foo|bar", {});
    ASSERT_TRUE(m && m->literal_scan());
    const LiteralScan& scan = *m->literal_scan();
    // Each line once, in order, case not compared; the first and last lines have no line feed around them.
    std::vector<std::size_t> starts;
    scan.lines_with_literals("foo\nxx\nBAR foo bar\n\nfo\nob\nbarfoo", starts);
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 7, 26}));
    EXPECT_TRUE(scan.any("xxBaRxx"));
    EXPECT_FALSE(scan.any("fo\nob\nba\nr"));
    EXPECT_FALSE(scan.any(""));
}

TEST(SearchPattern, PrefilteredSearchKeepsEveryMatch) {
    // Texts where a naive literal scan would lose a line: folded letters outside ASCII, upper case
    // beyond ASCII, a literal at the very start and end, and lines that hold it without matching.
    EXPECT_EQ(search("(?i)kelvin", "\xE2\x84\xAA" "ELVIN\nkelvin\nkelvi\n"), (std::vector<std::string>{"1:\xE2\x84\xAA" "ELVIN", "2:kelvin"}));
    EXPECT_EQ(search("struct", "\xC5\xBFTRUCT\nstruct\n", false, {}, true), (std::vector<std::string>{"1:\xC5\xBFTRUCT", "2:struct"}));
    EXPECT_EQ(search("\xC3\x89" "COLE", "\xC3\x89" "COLE\n\xC3\xA9" "cole\nECOLE\n"), std::vector<std::string>{"1:\xC3\x89" "COLE"});
    // KELVIN SIGN and CAPITAL I WITH DOT ABOVE lower-case to ASCII letters, case-sensitive or not.
    for (bool ci : {false, true}) {
        EXPECT_EQ(search("\xE2\x84\xAA" "elvin", "\xE2\x84\xAA" "elvin\n", false, {}, ci), std::vector<std::string>{"1:\xE2\x84\xAA" "elvin"});
        EXPECT_EQ(search("\\x{212A}elvin", "\xE2\x84\xAA" "elvin\n", false, {}, ci), std::vector<std::string>{"1:\xE2\x84\xAA" "elvin"});
        EXPECT_EQ(search("\xC4\xB0stanbul", "\xC4\xB0stanbul\n", false, {}, ci), std::vector<std::string>{"1:\xC4\xB0stanbul"});
        EXPECT_EQ(search("[\\x{130}]stanbul", "\xC4\xB0stanbul\n", false, {}, ci), std::vector<std::string>{"1:\xC4\xB0stanbul"});
    }
    EXPECT_EQ(search("^#define\\s+X", "#define X\n #define X\n#define\tX\n#define Y\n#define X"),
              (std::vector<std::string>{"1:#define X", "3:#define\tX", "5:#define X"}));
    EXPECT_EQ(search("EINVAL", "einval\nEINVAL\n", false, {1, 1}), (std::vector<std::string>{"1-einval", "2:EINVAL"}));
    EXPECT_EQ(search("a\\nb", "xa\nb\n"), std::vector<std::string>{});
    EXPECT_EQ(search("foo\\s+bar", "foo\nbar\nfoo  bar\n", true), (std::vector<std::string>{"1:foo\nbar", "3:foo  bar"}));
}

TEST(SearchPattern, SingleLiteralScanFindsEveryLine) {
    // One required literal is scanned for sixteen bytes at a time: hits on both sides of each
    // sixteen-byte edge, at the very start and end, case variants, and bytes that differ from a
    // letter only in its case bit must all come out as a plain line-by-line check sees them.
    auto m = Matcher::build("\\w+_t\\b", {});
    ASSERT_TRUE(m && m->literal_scan());
    ASSERT_EQ(m->literal_scan()->literals(), std::vector<std::string>{"_t"});
    const LiteralScan& scan = *m->literal_scan();
    auto naive = [](std::string_view text) {
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = std::min(text.find('\n', at), text.size());
            std::string line(text.substr(at, end - at));
            for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (line.find("_t") != std::string::npos) starts.push_back(at);
            at = end + 1;
        }
        return starts;
    };
    std::vector<std::string> texts = {"", "_", "_t", "_T", "x_t\n", "\x7F\x54", "_\x74", "\x7FT\n_\x14\n", "\n\n_t\n\n", "_t_t_t\n_T"};
    for (std::size_t edge = 12; edge < 40; ++edge) {
        std::string t(edge, 'a');
        t += "_t";  // straddles or follows a sixteen-byte edge
        texts.push_back(t);
        texts.push_back(t + "\n" + std::string(edge, 'b') + "\n_T");
        texts.push_back(std::string(edge, '\n') + "_" + std::string(3, '\n') + "t_");
    }
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        std::string t;
        for (int j = 0; j < 1 + i; ++j) {
            seed = seed * 1664525u + 1013904223u;
            static constexpr char kBytes[] = {'_', 't', 'T', '\n', 'a', '\x7F', '\x54', '\xC3', '\x9F'};
            t += kBytes[(seed >> 16) % sizeof kBytes];
        }
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        std::vector<std::size_t> starts;
        scan.lines_with_literals(t, starts);
        EXPECT_EQ(starts, naive(t)) << t;
        EXPECT_EQ(scan.any(t), !naive(t).empty()) << t;
    }
}

TEST(SearchPattern, LinesWithoutContextMatchAsEachLineAlone) {
    // Without context lines are numbered as found, not indexed; with context the indexed path
    // runs. Both must report what matching each line alone reports, and a counter the same count.
    const std::vector<std::string> patterns = {
        "foo",                        // one literal
        "foo|bar",                    // several literals
        "\\w+_t\\b",                  // a literal on most lines
        "\\Afoo",                     // matched one line at a time
        "\\b[A-Z][a-z]+[A-Z]\\w*\\b",  // no literal: the regex over the whole region
        "a\\sb",                      // candidates across a line feed
        "[^x]+z",
        "\\bcaf\xC3\xA9\\b",          // Unicode boundary beyond ASCII
        "^$",
        "o\\r$",
        // Shapes of the whole-pattern prefilter of ASCII text: ends of lines, flags, classes,
        // case folding, and patterns it must leave to the regex engine.
        "struct \\w+_t\\b",
        "(?i)[a-z]+_(?:lock|unlock)\\b",
        "\\w+",                      // a match at almost every place
        "x$",
        "^\\s*#",
        "\\s",
        "(?s)a.b",
        "a\\vb",
        "(?P<n>foo)\\b",
        "\\Qa.b\\E",
        "(?U)\\w+_t",
        "(?i)\\x{212A}elvin",       // KELVIN SIGN folds to the ASCII k
        "(?i)[[:upper:]]x",
        "(?i)\\p{Lu}x",
        "\\p{Lu}\\p{Ll}+",
        "[^\\W\\d]_t",
        "(?i)[^\\W\\d]_t",          // KELVIN SIGN is no \W: folding must not take k out
        "a{2,3}b",
        "x*\\b$",                    // only an empty match, at the line's end
        "",
    };
    std::string longline;
    for (int i = 0; i < 70; ++i) longline += (i % 17 == 0) ? "size_t foo " : "ab ";
    const std::vector<std::string> texts = {
        "",
        "foo",
        "foo\n",
        "\nfoo\n\nbar\n",
        "foo\r\nx\r\nfoo\r",                        // CRLF, a last line without a line feed
        "a\nb\nxa\nb\na b\nq\nz\n",
        "caf\xC3\xA9 latte\n\xC3\xA9" "caf\xC3\xA9\ncaf\xC3\xA9s\n",
        "\xFF\xFE" "foo\n\xC3(size_t\n\x80",        // invalid UTF-8
        std::string("bin\0foo\0\nuint8_t\0x\n", 19),  // binary: NUL bytes
        longline + "\n" + longline + "\nCamelCase xx_t\nfoo",
        "\n\n\n",
        "Kelvin kelvin\nKELVIN\nmutex_lock(x) Spin_Unlock\nax\nAx x\n",
        "a.b\naxb\na\x0b" "b\na\nb\n  # if\n#x\nfoo_t z_T _t\naab aaab\nmask_t Ss_T\n",
        "struct a_t {\nstruct  b_t\nstruct c_t_x\nStruct D_t\n",
    };
    for (const auto& p : patterns) {
        auto m = Matcher::build(p, {});
        ASSERT_TRUE(m) << p;
        for (const auto& t : texts) {
            std::vector<std::string> expected;
            std::uint64_t n = 0;
            for (std::size_t at = 0; at < t.size();) {
                std::size_t end = std::min(t.find('\n', at), t.size());
                ++n;
                if (m->line_matches(std::string_view(t).substr(at, end - at)))
                    expected.push_back(std::to_string(n) + ":" + format_line_text(t.substr(at, end - at)));
                at = end + 1;
            }
            Recorder plain, with_context;
            search_bytes(t, *m, {}, plain);
            search_bytes(t, *m, {0, 1}, with_context);
            std::erase_if(with_context.lines, [](const std::string& l) { return l.find(':') == std::string::npos || l.find('-') < l.find(':'); });
            MatchCounter counter(false);
            search_bytes(t, *m, {}, counter);
            EXPECT_EQ(plain.lines, expected) << p << " in " << t;
            EXPECT_EQ(with_context.lines, expected) << p << " in " << t;
            EXPECT_EQ(counter.count(), expected.size()) << p << " in " << t;
        }
    }
}

TEST(SearchPattern, WholePatternPrefilterStandsOnlyForPatternsItMeansAlike) {
    struct Case {
        const char* pattern;
        bool case_insensitive;
        bool multiline;
        bool prefiltered;
    };
    const Case cases[] = {
        {"\\w+_t\\b", false, false, true},
        {"EINVAL|ENOMEM", false, false, true},
        {"struct \\w+_t\\b", false, false, false},  // one long literal: its own scan is quicker
        {"EINVAL", false, false, false},
        {"\\b[A-Z][a-z]+[A-Z]\\w*\\b", false, false, true},  // no literal at all
        {"(?i)stop", false, false, true},
        {"stop", true, false, true},
        {"\\p{Lu}x", false, false, true},
        {"a{2,64}", false, false, true},
        {"\xC3\xA9" "_t", false, false, true},  // beyond ASCII, with case as written
        {"\\w+_t\\b", false, true, false},      // multi-line mode
        {"\\Afoo", false, false, false},          // anchored at the text's ends
        {"(?-m)^foo", false, false, false},
        {"(?i)\\x{212A}elvin", false, false, false},
        {"\\x{212A}elvin", true, false, false},
        {"(?i)\\p{Lu}", false, false, false},
        {"(?i)[[:upper:]]", false, false, false},
        {"(?i)\xC3\xA9" "_t", false, false, false},
        {"a{65}", false, false, false},
        {"a{1,100}", false, false, false},
        {"", false, false, true},  // matches where nothing is: every line is a candidate
    };
    for (const auto& c : cases) {
        auto m = Matcher::build(c.pattern, {c.case_insensitive, c.multiline});
        ASSERT_TRUE(m) << c.pattern;
        EXPECT_EQ(m->regex_prefilter() != nullptr, c.prefiltered) << c.pattern;
    }
    // The ASCII form: classes spelled small, everything else as in the RE2 form.
    const std::pair<const char*, const char*> forms[] = {
        {"\\w+_t\\b", "[0-9A-Za-z_]+_t\\b"},
        {"[\\d\\s]\\W\\D\\S", "[0-9\\t-\\r\\x{20}][^0-9A-Za-z_][^0-9][^\\t-\\r\\x{20}]"},
        {"[^\\W]\\v", "[^\\x{0}-/:-@\\[-\\^`\\{-\\x{7F}]\\x{0B}"},
        {"(?-u:[\\W])", "(?:[\\x{0}-/:-@\\[-\\^`\\{-\\x{7F}])"},
        {"(?i)\\bfoo\\B", "(?i)\\bfoo\\B"},
        {"(?-u:\\w)", "(?:[0-9A-Za-z_])"},
    };
    for (const auto& [pattern, ascii] : forms) {
        auto t = translate_pattern(pattern);
        ASSERT_TRUE(t) << pattern;
        EXPECT_EQ(t->ascii_regex, ascii) << pattern;
    }
    // Lines of ASCII text come whole and once each, in order, however often they match; text
    // beyond ASCII is left to the other scans.
    auto m = Matcher::build("\\w+_t\\b", {});
    ASSERT_TRUE(m && m->regex_prefilter());
    std::vector<std::size_t> starts;
    EXPECT_TRUE(m->regex_prefilter()->candidate_lines("a_t b_t\nx_T\n\nc_t", starts));
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 13}));
    starts.clear();
    EXPECT_FALSE(m->regex_prefilter()->candidate_lines("a_t\n\xC3\xA9_t\n", starts));
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(m->regex_prefilter()->any("x_T y_x\n"), std::optional<bool>(false));
    EXPECT_EQ(m->regex_prefilter()->any("x_T y_t\n"), std::optional<bool>(true));
    EXPECT_EQ(m->regex_prefilter()->any("\xC3\xA9_t"), std::nullopt);
}

TEST(SearchPattern, AsciiCheckSeesEveryByte) {
    std::string text(200, 'a');
    EXPECT_TRUE(is_ascii(text));
    EXPECT_TRUE(is_ascii(""));
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string t = text;
        t[at] = '\x80';
        EXPECT_FALSE(is_ascii(t)) << at;
        EXPECT_FALSE(is_ascii(std::string_view(t).substr(0, at + 1))) << at;
        EXPECT_TRUE(is_ascii(std::string_view(t).substr(0, at))) << at;
    }
}
