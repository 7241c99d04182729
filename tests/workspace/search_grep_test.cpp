// workspace_grep through the command surface, with ripgrep's counts as the oracle.
#include <gtest/gtest.h>
#include <malloc.h>

#include "core/cancel.h"
#include "search_fixture.h"
#include "workspace/search/content_search.h"

using namespace vek;
using namespace vek::search_test;

namespace {

// The arguments with extra keys set.
Json operator|(Json base, const Json& extra) {
    // base is taken by value, so the caller's arguments stay unchanged. A key present in both
    // takes its value from extra.
    base.update(extra);
    return base;
}

// For calls that should succeed. An error answer records a failure showing its body and gives back
// a null Json, because an error body may not parse as a result object.
Json grep(const Json& args) {
    auto a = call("workspace_grep", args);
    EXPECT_FALSE(a.is_error()) << a.body();
    return a.is_error() ? Json() : a.as_json();
}

// The opposite of grep(): a successful answer is the failure here. The body is returned either
// way, so the caller's text comparison still has something to show.
std::string error_of(const Json& args) {
    auto a = call("workspace_grep", args);
    EXPECT_TRUE(a.is_error()) << a.body();
    return a.body();
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty search
// root and its own home folder, and both trees are deleted afterwards.
class SearchGrep : public ::testing::Test {
protected:
    Json args(const std::string& pattern) const { return {{"root", t_.root()}, {"pattern", pattern}}; }
    // The global excludes hide *.globex files. The environment stays changed for as long as this
    // member lives, and a ripgrep child started by popen inherits it, so both searches see the
    // same global rule.
    IsolatedHome isolated_{"*.globex\n"};
    const TempTree& home_ = isolated_.tree();
    TempTree t_;
};

}  // namespace

// One tree holds the awkward inputs: ignore rules from several sources, hidden files, encodings,
// binary bytes, links and Unicode word characters. Both programs search it and their sorted lines
// must be equal, so a wrongly skipped file shows up just like a wrong count.
TEST_F(SearchGrep, CountsEqualRipgrepOnTheFixtureRepository) {
    // The .git folder makes this a repository, which is what puts .gitignore and .git/info/exclude
    // into force. Without it those rules would not apply.
    t_.file(".git/HEAD", "ref\n");
    t_.file(".git/info/exclude", "excluded.txt\n");
    // The leading slash ties /build/ to the root, so build/out.txt is ignored while
    // src/build/x.txt is still searched. The later !keep.log line wins over *.log for that one
    // file.
    t_.file(".gitignore", "*.log\n!keep.log\n/build/\nsrc/gen/\n");
    t_.file(".ignore", "secret.txt\n");
    t_.file(".env", "foo=1\n");
    t_.file("a.txt", "foo\nbar\nfoo bar\nFOO\n");
    t_.file("debug.log", "foo\n");
    t_.file("keep.log", "foo foo\n");
    t_.file("build/out.txt", "foo\n");
    t_.file("src/build/x.txt", "foo\n");
    t_.file("src/gen/g.rs", "foo\n");
    t_.file("src/main.rs", "fn main() { foo(); }\n// Föö\n");
    t_.file("secret.txt", "foo\n");
    t_.file("excluded.txt", "foo\n");
    t_.file("x.globex", "foo\n");
    t_.file("crlf.txt", "foo\r\nbar\r\n");
    // UTF-16LE with a byte order mark: 2 bytes for the mark and 16 for eight characters make 18.
    // The length is spelled out because a C string would end at the first zero byte. The literal
    // is split after \xFE since the following f is a hex digit and would be read as part of the
    // escape.
    t_.file("utf16.txt", std::string("\xFF\xFE" "f\0o\0o\0\n\0b\0a\0r\0\n\0", 18));
    t_.file("bom8.txt", "\xEF\xBB\xBF" "foo\n");
    // The zero byte in the middle makes this look binary. The ripgrep calls pass -a so that they
    // search such files as text instead of stopping at the zero.
    t_.file("nul.bin", std::string("foo\0bar\n", 8));
    t_.file("digits.txt", "x \xD9\xA3 y\n12\n");  // ARABIC-INDIC DIGIT THREE is a Unicode \d
    t_.link(t_.at("a.txt"), "link.txt");
    t_.file("wordb.txt", "\xC3\xA9" "foo\n\xE2\x85\xAB" "foo\n");  // éfoo, ROMAN NUMERAL TWELVE + foo
    // Rows that differ from ripgrep on purpose or by the engine, as (pattern, file); "*" is any pattern.
    // big.txt: files above 5 MiB are skipped here, ripgrep searches them.
    const std::vector<std::pair<std::string, std::string>> differs_from_ripgrep = {
        {"*", "big.txt"},
    };
    // The loop runs while the size is at or below the limit, so it ends with a file strictly above
    // it, by less than one line.
    std::string big;
    while (big.size() <= vek::workspace::search::kMaxSearchedFileBytes) big += "foo filler line\n";
    t_.file("big.txt", big);

    for (const std::string pattern : {"foo", "^foo$", "\\bfoo\\b", "(?i)foo", "o+", "", "\\d", "\\w\\s\\w", "bar$",
                                      "(?x) f o o # spaced", "\\wfoo", "\\Wfoo", "[^\\w\\s]foo"}) {
        // The larger output budget keeps the default one from cutting the list short, which would
        // look like missing files in the comparison.
        auto ours = lines_of(grep(args(pattern) | Json({{"outputMode", "count"}, {"maxOutputBytes", 1000000}}))["output"].get<std::string>());
        // Single quotes make the shell pass backslashes, dollars and spaces through unchanged. A
        // pattern added to this list must not contain a single quote itself.
        std::string quoted = "'" + pattern + "'";
        // -c counts matching lines, not occurrences, so keep.log with "foo foo" gives 1. --hidden
        // is needed because the search under test also reads files such as .env.
        auto theirs = rg_lines(t_.root(), "-c --hidden -a -e " + quoted);
        std::vector<std::string> expected;
        for (const auto& l : theirs) {
            bool skip = false;
            // The comparison includes the colon after the name, so only the row of that exact file
            // is dropped, not one whose path merely starts the same way. The same filter runs on
            // both lists; a file left out of one side alone would fail the test.
            for (const auto& [p, file] : differs_from_ripgrep)
                skip = skip || ((p == "*" || p == pattern) && l.rfind(file + ":", 0) == 0);
            if (!skip) expected.push_back(l);
        }
        std::vector<std::string> compared;
        for (const auto& l : sorted(ours)) {
            bool skip = false;
            for (const auto& [p, file] : differs_from_ripgrep)
                skip = skip || ((p == "*" || p == pattern) && l.rfind(file + ":", 0) == 0);
            if (!skip) compared.push_back(l);
        }
        EXPECT_EQ(compared, expected) << "pattern " << pattern;
    }
    // files_with_matches against rg -l, and content lines against rg -n in "<path>:<n>:<text>" form.
    auto drop_big = [](std::vector<std::string> v) {
        // The prefix has no colon here because the lambda serves two forms: the bare name from -l
        // and "big.txt:1:..." from the content search.
        v.erase(std::remove_if(v.begin(), v.end(), [](const std::string& l) { return l.rfind("big.txt", 0) == 0; }), v.end());
        return v;
    };
    auto files = grep(args("fo+") | Json({{"outputMode", "files_with_matches"}, {"maxOutputBytes", 1000000}}));
    EXPECT_EQ(drop_big(sorted(lines_of(files["output"]))), drop_big(rg_lines(t_.root(), "-l --hidden -a -e 'fo+'")));
    auto content = grep(args("fo+") | Json({{"maxOutputBytes", 1000000}}));
    std::vector<std::string> ours_content;
    std::string current;
    // Our output names a file once and lists its entries below, while ripgrep repeats the path on
    // each line. This loop rebuilds the ripgrep form by remembering the last header. lines_of has
    // already removed the empty lines between files.
    for (const auto& l : lines_of(content["output"])) {
        auto colon = l.find(':');
        // An entry has only digits before its first colon. For "1:foo" both searches give position
        // 1, so it becomes "a.txt:1:foo"; "a.txt" has no colon and is taken as the next header. A
        // fixture file named like "12:x" would be misread as an entry.
        bool numbered = colon != std::string::npos && colon > 0 && l.find_first_not_of("0123456789") == colon;
        if (numbered) ours_content.push_back(current + ":" + l);
        else current = l;
    }
    std::vector<std::string> theirs_content;
    // ripgrep keeps the carriage return of crlf.txt in its lines, while our output drops it. The
    // loop takes each line by value so that it can be trimmed before it is stored.
    for (auto l : rg_lines(t_.root(), "-n --no-heading --hidden -a -e 'fo+'")) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
        theirs_content.push_back(l);
    }
    // Only spaces are trimmed on our side. A carriage return that slipped into our output
    // therefore stays and makes the comparison fail.
    for (auto& l : ours_content)
        while (!l.empty() && l.back() == ' ') l.pop_back();
    EXPECT_EQ(drop_big(sorted(ours_content)), drop_big(theirs_content));
    // Guards against an empty comparison: two empty lists would be equal and prove nothing.
    EXPECT_GT(ours_content.size(), 10u);

    // Multi-line mode against rg -U ('.' is written (?s:.) since rg -U keeps '.' off line feeds).
    for (const std::string pattern : {"foo\\nbar", "o\\s+b", "(?s:foo.*?bar)", "^bar$", "r\\r?\\n"}) {
        // The same count comparison with matches allowed to span lines. "r\r?\n" covers both line
        // endings, since crlf.txt has "bar\r\n" and a.txt does not.
        auto ours = lines_of(grep(args(pattern) | Json({{"outputMode", "count"}, {"multiline", true}}))["output"].get<std::string>());
        std::vector<std::string> compared;
        for (const auto& l : sorted(ours))
            if (l.rfind("big.txt:", 0) != 0) compared.push_back(l);
        std::vector<std::string> expected;
        for (const auto& l : rg_lines(t_.root(), "-U -c --hidden -a -e '" + pattern + "'"))
            if (l.rfind("big.txt:", 0) != 0) expected.push_back(l);
        EXPECT_EQ(compared, expected) << "multi-line pattern " << pattern;
    }
}

TEST_F(SearchGrep, ContentCountAndFilesModes) {
    t_.file("a.txt", "x\nx\nfoo\nbar\n");
    t_.file("sub/b.txt", "foo\n");
    t_.file("c.txt", "nothing\n");
    auto content = grep(args("foo") | Json({{"afterContext", 1}, {"path", "a.txt"}}));
    // A colon after the number marks a match and a hyphen marks a context line. The header is
    // relative to the root even when the file was named directly.
    EXPECT_EQ(content["output"], "a.txt\n3:foo\n4-bar");
    auto both = grep(args("foo"));
    auto out = both["output"].get<std::string>();
    // Walk order follows the file system, so each file's block is checked on its own.
    EXPECT_NE(out.find("a.txt\n3:foo"), std::string::npos) << out;
    EXPECT_NE(out.find("sub/b.txt\n1:foo"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\n"), std::string::npos) << out;  // one empty line between files
    EXPECT_NE(out.back(), '\n');
    EXPECT_EQ(both["fileCount"], 2);
    EXPECT_EQ(both["matchCount"], 2);

    t_.file("two.txt", "foo\nfoo\n");
    auto count = grep(args("foo") | Json({{"outputMode", "count"}, {"path", "two.txt"}, {"beforeContext", 2}}));
    // Count mode writes one "path:count" row, and the requested context has no effect on it.
    EXPECT_EQ(count["output"], "two.txt:2");
    auto files = grep(args("foo") | Json({{"outputMode", "files_with_matches"}}));
    EXPECT_EQ(sorted(lines_of(files["output"])), (std::vector<std::string>{"a.txt", "sub/b.txt", "two.txt"}));
    // In this mode a file counts as one match however many lines match: two.txt has two, yet the
    // three files give a matchCount of 3.
    EXPECT_EQ(files["matchCount"], files["fileCount"]);
    auto other = grep(args("foo") | Json({{"outputMode", "lines"}, {"path", "a.txt"}, {"afterContext", 1}}));
    EXPECT_EQ(other["output"], "a.txt\n3:foo");  // unknown mode: content form, no context
}

TEST_F(SearchGrep, ContextDoesNotRepeatAndMatchesInContextStayMatches) {
    t_.file("c.txt", "a\nfoo\nb\nfoo\nc\nd\ne\nfoo\n");
    auto r = grep(args("foo") | Json({{"beforeContext", 1}, {"afterContext", 1}}));
    EXPECT_EQ(r["output"], "c.txt\n1-a\n2:foo\n3-b\n4:foo\n5-c\n7-e\n8:foo");
    EXPECT_EQ(r["matchCount"], 3);
}

TEST_F(SearchGrep, LineCapAndCarriageReturns) {
    const std::string k1000(1000, 'k');
    // The first line has 3 + 998 = 1001 characters, one over the cap, and the second has 3 + 997 =
    // 1000, exactly at it. Only the first is cut, to 1000 characters plus the marker.
    t_.file("long.txt", "foo" + std::string(998, 'x') + "\nfoo" + std::string(997, 'y') + "\n");
    std::string three_byte;
    for (int i = 0; i < 600; ++i) three_byte += "\xE2\x82\xAC";  // €
    // 603 characters but 3 + 600 * 3 = 1803 bytes. The line comes back whole, which shows that the
    // cap counts characters, not bytes.
    t_.file("euro.txt", "foo" + three_byte + "\n");
    t_.file("crlf.txt", "foo \r\nfoo\r\n");
    auto r = grep(args("foo") | Json({{"path", "long.txt"}}));
    EXPECT_EQ(r["output"], "long.txt\n1:foo" + std::string(997, 'x') + "\xE2\x80\xA6 [line truncated]\n2:foo" + std::string(997, 'y'));
    EXPECT_EQ(grep(args("foo") | Json({{"path", "euro.txt"}}))["output"], "euro.txt\n1:foo" + three_byte);
    EXPECT_EQ(grep(args("foo") | Json({{"path", "crlf.txt"}}))["output"], "crlf.txt\n1:foo \n2:foo");
}

TEST_F(SearchGrep, BudgetAndHeadLimit) {
    t_.file("five.txt", "foo1\nfoo2\nfoo3\nfoo4\nfoo5\n");
    auto zero = grep(args("foo") | Json({{"maxOutputBytes", 0}}));
    // With no room at all the first match is still counted before the search stops, so truncated
    // comes with counts of 1 and an empty output.
    EXPECT_EQ(zero, (Json{{"output", ""}, {"fileCount", 1}, {"matchCount", 1}, {"truncated", true}}));
    // Header (10 bytes) and two entries (7 bytes each) fit; the third match is counted, not written.
    auto part = grep(args("foo") | Json({{"maxOutputBytes", 24}}));
    EXPECT_EQ(part, (Json{{"output", "five.txt\n1:foo1\n2:foo2"}, {"fileCount", 1}, {"matchCount", 3}, {"truncated", true}}));
    auto head1 = grep(args("foo") | Json({{"headLimit", 1}}));
    // headLimit counts files, not matches: all five matches of the one file are reported, giving a
    // header and five entries. Reaching the limit sets truncated even though the tree holds no
    // other file.
    EXPECT_EQ(head1["matchCount"], 5);
    EXPECT_TRUE(head1["truncated"].get<bool>());
    EXPECT_EQ(lines_of(head1["output"]).size(), 6u);

    t_.file("second.txt", "foo\n");
    t_.file("empty.txt", "");
    auto head0 = grep(args("foo") | Json({{"headLimit", 0}}));
    EXPECT_TRUE(head0["truncated"].get<bool>());
    // The bound is loose because the walk order, and so the first file met, depends on the file
    // system.
    EXPECT_LE(head0["fileCount"].get<int>(), 1);
    auto files2 = grep(args("foo") | Json({{"headLimit", 2}, {"outputMode", "files_with_matches"}}));
    EXPECT_EQ(files2["fileCount"], 2);
    EXPECT_TRUE(files2["truncated"].get<bool>());
    auto count_budget = grep(args("foo") | Json({{"outputMode", "count"}, {"maxOutputBytes", 3}}));
    // No row fits into 3 bytes, the shortest being "five.txt:5", and a row is never written in
    // part.
    EXPECT_EQ(count_budget["output"], "");
    EXPECT_TRUE(count_budget["truncated"].get<bool>());
}

// The empty pattern matches each line. Written out, the 5000 entries take 63 + 720 + 8100 + 40010
// = 48893 bytes besides the header, so the test relies on the default budget being smaller than
// that, yet large enough for more than 1000 entries.
TEST_F(SearchGrep, EmptyPatternStopsAtTheBudget) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "line\n";
    t_.file("many.txt", many);
    auto r = grep(args(""));
    EXPECT_TRUE(r["truncated"].get<bool>());
    EXPECT_LE(r["output"].get<std::string>().size(), vek::workspace::search::kDefaultMaxOutputBytes);
    EXPECT_GT(r["matchCount"].get<int>(), 1000);
}

// The rows with two faults fix the order of the checks: a missing path is reported before a bad
// regex, and a bad regex before an unknown file type. Swapping those checks changes which error
// the caller sees.
TEST_F(SearchGrep, ArgumentErrors) {
    struct Case {
        Json extra;
        std::string pattern;
        std::string prefix;
    } cases[] = {
        {{}, "(", "INVALID_ARGUMENT: invalid regex: "},
        {{}, "(a)\\1", "INVALID_ARGUMENT: invalid regex: backreferences are not supported"},
        {{}, "a(?=b)", "INVALID_ARGUMENT: invalid regex: look-around"},
        {{}, "(?<!a)b", "INVALID_ARGUMENT: invalid regex: look-around"},
        {{{"fileType", "nope"}}, "x", "INVALID_ARGUMENT: invalid type filter: unrecognized file type: nope"},
        {{{"glob", "[a"}}, "x", "INVALID_ARGUMENT: invalid glob: error parsing glob '[a': unclosed character class; missing ']'"},
        {{{"path", "a/../b"}}, "x", "INVALID_ARGUMENT: path must not contain '..': a/../b"},
        {{{"path", "nope"}}, "(", "NOT_FOUND: path does not exist: "},
        {{{"fileType", "nope"}}, "(", "INVALID_ARGUMENT: invalid regex: "},
    };
    for (auto& c : cases) {
        Json a = args(c.pattern);
        for (auto& [k, v] : c.extra.items()) a[k] = v;
        // rfind with position 0 is a starts-with test. Only the beginning is compared, since some
        // messages go on with a path or with detail from the regex parser.
        EXPECT_EQ(error_of(a).rfind(c.prefix, 0), 0u) << a.dump() << " -> " << error_of(a);
    }
    EXPECT_NE(error_of({{"root", t_.root()}}).find("command workspace_grep missing required key pattern"), std::string::npos);
}

TEST_F(SearchGrep, FiltersSizeLimitAndTargets) {
    t_.file("src/a.ts", "foo\n");
    t_.file("src/x/b.ts", "foo\n");
    t_.file("main.go", "foo\n");
    t_.file("Dockerfile", "foo\n");
    t_.file("notes.unknownext", "foo\n");
    t_.file(".hidden.ts", "foo\n");
    t_.file(".gitignore", "*.ts\n");  // no repository here: no effect
    // Returns the sorted names of matching files for one set of filters, so the expectations do
    // not depend on walk order.
    auto names = [&](Json extra) {
        Json a = args("foo") | Json({{"outputMode", "files_with_matches"}});
        for (auto& [k, v] : extra.items()) a[k] = v;
        return sorted(lines_of(grep(a)["output"]));
    };
    // A glob without a slash matches at any depth, and a hidden file is not exempt from the
    // search.
    EXPECT_EQ(names({{"glob", "*.ts"}}), (std::vector<std::string>{".hidden.ts", "src/a.ts", "src/x/b.ts"}));
    EXPECT_EQ(names({{"glob", "src/*.ts"}}), (std::vector<std::string>{"src/a.ts", "src/x/b.ts"}));
    EXPECT_EQ(names({{"fileType", "go"}}), std::vector<std::string>{"main.go"});
    // "all" means any recognised type rather than any file: Dockerfile is known by its name, while
    // notes.unknownext is left out.
    EXPECT_EQ(names({{"fileType", "all"}}),
              (std::vector<std::string>{".hidden.ts", "Dockerfile", "main.go", "src/a.ts", "src/x/b.ts"}));
    EXPECT_EQ(names({{"fileType", "typescript"}, {"path", "src"}}), (std::vector<std::string>{"src/a.ts", "src/x/b.ts"}));
    // A named file is searched even outside the type filter.
    EXPECT_EQ(names({{"fileType", "go"}, {"path", "notes.unknownext"}}), std::vector<std::string>{"notes.unknownext"});

    std::string exact(vek::workspace::search::kMaxSearchedFileBytes, 'a');
    // Four bytes replace four bytes, so the file stays exactly at the size limit and is searched.
    // The extra byte in over.txt puts it above the limit, and it is skipped.
    exact.replace(0, 4, "foo\n");
    TempTree sizes;
    sizes.file("exact.txt", exact);
    sizes.file("over.txt", exact + "a");
    auto r = grep({{"root", sizes.root()}, {"pattern", "foo"}, {"outputMode", "files_with_matches"}});
    EXPECT_EQ(r["output"], "exact.txt");
    // A file skipped for its size does not count as truncation.
    EXPECT_FALSE(r["truncated"].get<bool>());

    TempTree other;
    other.file("o.txt", "foo\n");
    // A path outside the root has no relative form, so the header is the full path.
    EXPECT_EQ(grep(args("foo") | Json({{"path", other.root()}}))["output"], other.at("o.txt") + "\n1:foo");
}

TEST_F(SearchGrep, IgnoredFileNamedDirectlyIsSearched) {
    t_.file(".git/HEAD", "x\n");
    t_.file(".gitignore", "skip.txt\n");
    t_.file("skip.txt", "foo\n");
    // The walk obeys .gitignore and finds nothing, whereas naming the file as the path bypasses
    // the ignore rules.
    EXPECT_EQ(grep(args("foo"))["output"], "");
    EXPECT_EQ(grep(args("foo") | Json({{"path", "skip.txt"}}))["output"], "skip.txt\n1:foo");
}

TEST_F(SearchGrep, MultilineBlocks) {
    t_.file("m.txt", "1\n2\n3\nxa\nb\nc\n");
    auto r = grep(args("a\\nb") | Json({{"multiline", true}}));
    // A block shows the full lines the match touches, so "xa" appears although the match starts at
    // "a". Only its first line carries a number, and the two lines count as one match.
    EXPECT_EQ(r["output"], "m.txt\n4:xa\nb");
    EXPECT_EQ(r["matchCount"], 1);
    EXPECT_EQ(grep(args("a\\nb"))["matchCount"], 0);  // outside multi-line mode a match stays on one line
    // In multi-line mode the dot also matches a line feed, without any flag in the pattern.
    auto dot = grep(args("a.b") | Json({{"multiline", true}, {"outputMode", "count"}}));
    EXPECT_EQ(dot["output"], "m.txt:1");
    auto anchors = grep(args("^\\d$") | Json({{"multiline", true}, {"beforeContext", 1}}));
    // ^ and $ bind to the ends of each line, not of the file. The lines before 2 and 3 are matches
    // themselves, so the requested context adds nothing and they keep their colons.
    EXPECT_EQ(anchors["output"], "m.txt\n1:1\n2:2\n3:3");
}

TEST_F(SearchGrep, CaseInsensitiveUsesUnicodeFolding) {
    t_.file("u.txt", "STRASSE\nÄrger\nærgerlich\n");
    // Ä folds to ä, which takes more than ASCII case rules. The æ line must not match, so the
    // count is 1.
    EXPECT_EQ(grep(args("ärger") | Json({{"caseInsensitive", true}, {"outputMode", "count"}}))["output"], "u.txt:1");
    EXPECT_EQ(grep(args("ärger") | Json({{"outputMode", "count"}}))["output"], "");
}

TEST_F(SearchGrep, NoMatchAndTrailingBlanks) {
    t_.file("a.txt", "foo  \nfoo bar  \n");
    EXPECT_EQ(grep(args("zzz")), (Json{{"output", ""}, {"fileCount", 0}, {"matchCount", 0}, {"truncated", false}}));
    EXPECT_EQ(grep(args("foo"))["output"], "a.txt\n1:foo  \n2:foo bar");
}

// The file can be reached by its own path, through a file link and through a folder link, but must
// be listed only once.
TEST_F(SearchGrep, LinksAreNotSearched) {
    t_.file("real/a.txt", "foo\n");
    t_.link(t_.at("real/a.txt"), "l.txt");
    t_.link(t_.at("real"), "ldir");
    EXPECT_EQ(sorted(lines_of(grep(args("foo") | Json({{"outputMode", "files_with_matches"}}))["output"])),
              std::vector<std::string>{"real/a.txt"});
}

TEST_F(SearchGrep, CancelledCallsAnswerCancelled) {
    t_.file("a.txt", "foo\n");
    native_cancel("grep-cancel-1");
    // The pattern is also invalid, so this shows that cancellation is checked before the regex is
    // compiled.
    EXPECT_EQ(call("workspace_grep", args("(") | Json({{"cancelId", "grep-cancel-1"}})).body(), "cancelled");
    auto token = cancel_token_new();
    token->cancel();
    vek::workspace::search::GrepRequest req;
    req.root = t_.root();
    req.pattern = "foo";
    // Called below the command surface, a cancelled search is still a success: it returns a result
    // with whatever was collected, here nothing, rather than an error.
    auto r = with_cancel_token(token, [&] { return vek::workspace::search::search_workspace(req); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file_count, 0u);  // the walk stopped at its first item
}

// Multi-line search reads a whole file at once; files of growing size in one thread must each
// give their own two blocks, and a small file after a large one must not see the large one.
TEST_F(SearchGrep, MultilineWholeFileReadsOfGrowingSizes) {
    // A fixed threshold gives every large buffer a mapping of its own, so a read through a view
    // of a released buffer faults at once instead of reading freed heap.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // "marker" contains "mark", but the pattern needs BEGIN or END on the line before, so the
    // filler never matches.
    const std::string line = "filler text without the marker words\n";
    auto make = [&](std::size_t size) {
        std::string text = "BEGIN\nmark\n";
        while (text.size() < size) text += line;
        return text + "END\nmark\n";
    };
    struct Case {
        std::string name;
        // The order matters: two files of growing size come first, then a tiny one, so content
        // left over from a larger read would show in the last result.
        std::size_t size;
    } cases[] = {{"near-mib.txt", 900 * 1024}, {"over-mib.txt", 3 * 1024 * 1024}, {"small.txt", 40}};
    for (const auto& c : cases) {
        std::string text = make(c.size);
        t_.file(c.name, text);
        auto last = std::count(text.begin(), text.end(), '\n') - 1;
        vek::workspace::search::GrepRequest req;
        req.root = t_.root();
        req.path = c.name;
        req.pattern = "(BEGIN|END)\\nmark";
        req.multiline = true;
        auto r = vek::workspace::search::search_workspace(req);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->output, c.name + "\n1:BEGIN\nmark\n" + std::to_string(last) + ":END\nmark") << c.name;
        EXPECT_EQ(r->match_count, 2u) << c.name;
    }
}
