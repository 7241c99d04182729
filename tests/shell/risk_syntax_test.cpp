// The shell syntax the classifier respects: quote-aware words, the scan for hidden
// commands, and the command-start view with nested command texts.
#include <gtest/gtest.h>

#include "shell/risk/command_parse.h"
#include "shell/risk/command_text.h"
#include "shell/risk/read_only_arguments.h"
#include "shell/risk/read_proof.h"
#include "shell/risk/shell_syntax.h"

using namespace vek::shell;
using Words = std::vector<std::string>;

TEST(RiskSyntax, ShellWords) {
    struct Case {
        std::string text;
        std::optional<Words> words;
        std::vector<bool> dynamic = {};
    } cases[] = {
        {"a 'b c' \"d e\" f\\ g", Words{"a", "b c", "d e", "f g"}, {false, false, false, false}},
        {"'-de'lete x\"y\"", Words{"-delete", "xy"}},
        {"\"a\\$b\\q\"", Words{"a$b\\q"}, {false}},
        {"$x \"$y\" '$z' $'\\x41' `c`", Words{"$x", "$y", "$z", "x41", "`c`"}, {true, true, false, true, true}},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"end\\", std::nullopt},
        {"$'open", std::nullopt},
        {"", Words{}},
    };
    for (const auto& c : cases) {
        auto got = shell_words(c.text);
        ASSERT_EQ(got.has_value(), c.words.has_value()) << c.text;
        if (!got) continue;
        Words texts;
        std::vector<bool> dyn;
        for (const auto& w : *got) {
            texts.push_back(w.text);
            dyn.push_back(w.dynamic);
        }
        EXPECT_EQ(texts, *c.words) << c.text;
        if (!c.dynamic.empty()) EXPECT_EQ(dyn, c.dynamic) << c.text;
    }
}

TEST(RiskSyntax, HiddenExecution) {
    for (const char* yes : {"a & b", "sleep 1 &", "echo $(id)", "echo \"$(id)\"", "echo `id`", "echo \"`id`\"",
                            "cat <(ls)", "tee >(cat)", "cat =(ls)", "ls *(e:x:)", "f() { x; }", "a=(1 2)",
                            "echo ${(e)x}", "echo \"${x@P}\"", "echo 'open", "echo \"open", "cat <<E\n$(id)\nE",
                            "cat <<E\nno end", "cat <<", "ls |& cat", "ls # it's\n$(id)"}) {
        EXPECT_TRUE(has_hidden_execution(yes)) << yes;
    }
    for (const char* no : {"ls && ls", "ls 2>&1", "ls >&2", "ls &>/dev/null", "cat <&0", "echo '$(id) `id` &'",
                           "echo \"(a) & {b}\"", "echo x\\(y\\)", "(ls)", "{ ls; }", "echo a#b", "ls # $(id) & `x`",
                           "cat <<'E'\n$(id) it's\nE\nls", "cat <<-E\n\t\\`x\\$(y)\n\tE", "cat <<< $HOME",
                           "echo $'it\\'s'", ""}) {
        EXPECT_FALSE(has_hidden_execution(no)) << no;
    }
    // The escaped $( in an unquoted here-document is text, the bare one is not.
    EXPECT_FALSE(has_hidden_execution("cat <<E\n\\$(id)\nE"));
}

TEST(RiskSyntax, CommandStarts) {
    struct Case {
        std::string command;
        Words starts;
    } cases[] = {
        {"ls & sudo x", {"ls", "sudo x"}},
        {"echo $(rm -rf ~)", {"echo $", "rm -rf ~"}},
        {"if true; then sudo x; fi", {"true", "sudo x", "fi"}},
        {"! a && ! b", {"a", "b"}},
        {"timeout -s KILL 10 sudo ls", {"sudo ls"}},
        {"env -u HOME A=1 nice -n 5 x", {"x"}},
        {"'nohup' \\sudo x", {"\\sudo x"}},
        {"eval 'sudo x'", {"eval 'sudo x'", "sudo x"}},
        {"bash -lc \"reboot now\"", {"bash -lc \"reboot now\"", "reboot now"}},
        {"xargs -I {} -n 1 rm {}", {"xargs -I {} -n 1 rm {}", "rm {}"}},
        {"find . -exec sudo rm {} + -name x", {"find . -exec sudo rm {} + -name x", "sudo rm {}"}},
        {"{ a; } && {b,c} s{u,}do", {"a", "b c sudo sdo"}},
        {"{,sudo} x '{a,b}'", {"sudo x '{a,b}'"}},
        {"busybox rm -rf /", {"busybox rm -rf /", "rm -rf /"}},
        {"echo '(sudo x)' \"{reboot}\"", {"echo '(sudo x)' \"{reboot}\""}},
        {"ls 2>&1", {"ls 2>&1"}},
        {"A=1", {}},
        // A text read before is read again once its definition changes.
        {"X=ls; $X; $X; X=sudo; $X", {"$X", "ls", "$X", "ls", "$X", "sudo"}},
        {"alias x=ls\nx\nx\nalias x=sudo\nx", {"alias x=ls", "x", "ls", "x", "ls", "alias x=sudo", "x", "sudo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_start_segments(c.command), c.starts) << c.command;
    EXPECT_EQ(dequote_words("'sudo' s\\udo \"x y\" 'a b'"), "sudo sudo \"x y\" 'a b'");
}

// A text handed to eval or a shell is cut as that shell reads it alone: a brace at its ends
// can open or close a group there that it does not open or close in the line around it.
TEST(RiskSyntax, NestedTextsAreCutAsReadAlone) {
    struct Case {
        std::string command;
        Words starts;
    } cases[] = {
        {"sh -c sh -c ls", {"sh -c sh -c ls", "sh -c ls", "ls"}},
        {"xargs -n 1 sh -c ls", {"xargs -n 1 sh -c ls", "sh -c ls", "ls"}},
        {"eval a {; ls", {"eval a {", "a", "ls"}},
        {"eval a }\r; ls", {"eval a }", "a", "ls"}},
        {"eval a b }\r| ls", {"eval a b }", "a b", "ls"}},
        {"eval a {\t", {"eval a", "a"}},
        {"eval \t{ ls }", {"eval", "ls"}},
        {"eval\v{ ls }", {"eval { ls", "ls"}},
        {"eval x{ a }", {"eval x{ a", "x{ a"}},
        {"sh -c eval { ls }\fx", {"sh -c eval", "eval", "ls } x"}},
        {"A=\"x eval sh -c y&z\" w", {"eval sh -c y&z\" w", "sh -c y", "y", "z\" w"}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_start_segments(c.command), c.starts) << c.command;
}

TEST(RiskSyntax, NestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 50; ++i) deep += "eval ";
    deep += "sudo x";
    auto starts = command_start_segments(deep);
    EXPECT_LE(starts.size(), 6u);
}

TEST(RiskSyntax, SedScripts) {
    for (const char* yes : {"p", "1,5p", "s/a/b/g", "s|a|b|2I", "/x/d", "\\,x,d", "$!N;P;D", "y/ab/cd/", "1{p;q}",
                            "a text; w nothing", "r /etc/hosts", "=", "l 40", "0~3p", "/a/,+2p", "# c\np", ""}) {
        EXPECT_TRUE(sed_script_only_reads(yes)) << yes;
    }
    for (const char* no : {"w x", "1W x", "e", "1e id", "s/a/b/e", "s/a/b/w f", "s/a/b/gw f", "p;w x", "s/a/b",
                           "s/a", "/unterminated", "k", "p p", "1{e id}", "\\", "s\\a\\b\\"}) {
        EXPECT_FALSE(sed_script_only_reads(no)) << no;
    }
}

// The one parse behind the read proof: plain words and the four /dev/null redirections, and
// nothing it does not understand.
TEST(RiskSyntax, PlainCommandParse) {
    struct Case {
        std::string line;
        std::optional<std::vector<Words>> commands;
    } cases[] = {
        {"ls -la", std::vector<Words>{{"ls", "-la"}}},
        {"ls | head && git status || true; wc -l f\nrg x", std::vector<Words>{{"ls"}, {"head"}, {"git", "status"}, {"true"}, {"wc", "-l", "f"}, {"rg", "x"}}},
        {"echo 'a b' \"c\\\"d\" e\\ f", std::vector<Words>{{"echo", "a b", "c\"d", "e f"}}},
        {"grep -r foo . 2>/dev/null", std::vector<Words>{{"grep", "-r", "foo", "."}}},
        {">/dev/null ls 2>&1 &> /dev/null 2> /dev/null", std::vector<Words>{{"ls"}}},
        {"ls x2>/dev/null", std::vector<Words>{{"ls", "x2"}}},
        {"ls |\n head", std::vector<Words>{{"ls"}, {"head"}}},
        {"ls;", std::vector<Words>{{"ls"}}},
        {"", std::vector<Words>{}},
        {"git log HEAD~1 a#b", std::vector<Words>{{"git", "log", "HEAD~1", "a#b"}}},
    };
    for (const auto& c : cases) {
        auto got = parse_plain_commands(c.line);
        ASSERT_EQ(got.has_value(), c.commands.has_value()) << c.line;
        std::vector<Words> texts;
        for (const auto& cmd : *got) {
            Words w;
            for (const auto& word : cmd.words) w.push_back(word.text);
            texts.push_back(w);
        }
        EXPECT_EQ(texts, *c.commands) << c.line;
    }
    for (const char* refused : {"echo $x", "echo \"$x\"", "echo `id`", "cat <f", "cat <<E\nE", "ls >f", "ls >>/dev/null",
                                "ls >|/dev/null", "ls 1>&2", "ls 2>&1x", "ls 3>/dev/null", "ls >'/dev/null'", "ls &",
                                "(ls)", "{ ls; }", "ls {a,b}", "ls ;; ls", "; ls", "ls |", "ls &&", "ls |& x",
                                "ls # c", "ls\\\nx", "ls\rx", "echo 'open", "echo \"open", "echo x\\", "=ls",
                                "ls > /dev/null2", "ls >/dev/nul\\l"}) {
        EXPECT_FALSE(parse_plain_commands(refused)) << refused;
    }
    auto globbed = parse_plain_commands("ls *.rs src/*.rs '*'");
    ASSERT_TRUE(globbed);
    const auto& w = (*globbed)[0].words;
    EXPECT_TRUE(w[1].glob && w[1].glob_first);
    EXPECT_TRUE(w[2].glob && !w[2].glob_first);
    EXPECT_FALSE(w[3].glob);
    EXPECT_EQ(without_null_redirections("ls 2>/dev/null | wc"), "ls " + std::string(11, ' ') + " | wc");
    EXPECT_EQ(without_null_redirections("ls >x"), "ls >x");
}

// The line's parse keeps a repeated command once (a repeat reads or writes the same way), so
// a long line of one command costs one command; words, quoting and glob marks all tell
// commands apart.
TEST(RiskSyntax, PlainLineKeepsEachDistinctCommandOnce) {
    struct Case {
        std::string line;
        std::vector<Words> commands;
    } cases[] = {
        {"ls; ls | ls && ls\nls", {{"ls"}}},
        {"ls -l; ls; ls -l; cat f; ls", {{"ls", "-l"}, {"ls"}, {"cat", "f"}}},
        {"echo 'a b'; echo a b; echo \"a b\"", {{"echo", "a b"}, {"echo", "a", "b"}}},
        {"ls *; ls '*'; ls \\*", {{"ls", "*"}, {"ls", "*"}}},
        {"ls ab; ls a b", {{"ls", "ab"}, {"ls", "a", "b"}}},
    };
    for (const auto& c : cases) {
        auto got = parse_plain_line(c.line);
        ASSERT_TRUE(got) << c.line;
        std::vector<Words> texts;
        for (const auto& cmd : got->commands) {
            Words w;
            for (const auto& word : cmd.words) w.push_back(word.text);
            texts.push_back(w);
        }
        EXPECT_EQ(texts, c.commands) << c.line;
    }
    // The whole line is still proven: a command that only reads, then one that does not.
    EXPECT_FALSE(proves_read_only("ls; ls; rm -rf x; ls", kFallbackPath));
    EXPECT_TRUE(proves_read_only("ls; ls; ls", kFallbackPath));
}

// The scan every reading shares: code, hidden commands and the pieces, each distinct piece
// numbered once.
TEST(RiskSyntax, LineScanNumbersEachDistinctPiece) {
    LineScan line = scan_line("ls; cat f | ls && (wc) ls");
    std::vector<std::string> pieces;
    std::vector<std::uint32_t> numbers;
    for (const auto& p : line.pieces) {
        pieces.emplace_back(line.piece(p));
        numbers.push_back(p.number);
    }
    EXPECT_EQ(pieces, (Words{"ls", " cat f ", " ls ", "", " ", "wc", " ls"}));
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(line.hidden);
    EXPECT_FALSE(line.cut_in_text);
    EXPECT_EQ(line.code, code_positions(line.text));

    LineScan repeated = scan_line("ls;ls;cat;ls");
    numbers.clear();
    for (const auto& p : repeated.pieces) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 0, 1, 0}));
    EXPECT_EQ(repeated.numbers, 2u);

    // The plain segments, cut at separators and at each "&&" found from the left, quoted or
    // not, numbered with the pieces: the same text has the same number.
    LineScan segmented = scan_line("ls && cat 'a&&b'&&&x; ls ");
    std::vector<std::string> segments;
    numbers.clear();
    for (const auto& s : segmented.segments) {
        segments.emplace_back(segmented.piece(s));
        numbers.push_back(s.number);
    }
    EXPECT_EQ(segments, (Words{"ls ", " cat 'a", "b'", "&x", " ls "}));
    EXPECT_EQ(numbers[0], segmented.pieces[0].number);
    for (const char* text : {"a&&b|c;d\ne", "x 'a;b' && y", "&&&&", "a &&& b", "(a && b) & c", "echo $(a && b)",
                             "'a&&b'", "x>&&y", "'a&&b' c&&d"}) {
        LineScan scanned = scan_line(text);
        std::vector<std::string_view> trimmed;
        for (const auto& s : scanned.segments) {
            std::string_view seg = trim_unicode(scanned.piece(s));
            if (!seg.empty()) trimmed.push_back(seg);
        }
        EXPECT_EQ(trimmed, split_command_segment_views(text)) << text;
    }

    // A separator in quotes or a comment still cuts, and says so; a hidden command leaves no code.
    for (const char* text : {"echo 'a;b'", "echo \"a|b\"", "ls # a;b", "cat <<E\nx;y\nE"}) {
        EXPECT_TRUE(scan_line(text).cut_in_text) << text;
    }
    LineScan hidden = scan_line("echo $(id); ls");
    EXPECT_TRUE(hidden.hidden);
    EXPECT_TRUE(hidden.code.empty());
}

// The strict parse read from the scan's pieces gives what the parse of the text gives: the
// same commands, redirections and refusals, however the separators stand.
TEST(RiskSyntax, ScannedLineParsesAsTheText) {
    const char* lines[] = {
        "ls -la", "ls | head && git status || true; wc -l f\nrg x", "ls; ls | ls && ls\nls", "ls -l; ls; ls -l; cat f; ls",
        "echo 'a b'; echo a b; echo \"a b\"", "ls *; ls '*'; ls \\*", "ls &&>/dev/null x", "ls &&>/dev/null", "ls && &>/dev/null",
        "ls &&& x", "ls ||| x", "ls |& x", "ls | & x", "ls || x", "ls ||\n\nx", "ls |\n head", "ls &&\n", "ls |", "ls &&", "ls ||",
        "ls;", "ls;;", "; ls", "\nls\n\n", "", " ", ">/dev/null", ">/dev/null; ls", "ls 2>&1 | wc 2>/dev/null; ls 2>&1",
        ">/dev/null ls 2>&1 &> /dev/null 2> /dev/null", "ls 2>&1;", "ls 2>&1`x`", "ls 2>&1{", "ls >&x", "ls > /dev/null2",
        "ls &", "ls & wc", "(ls)", "{ ls; }", "ls {a,b}", "ls }", "ls x2>/dev/null|ls x2>/dev/null", "a\\\nb",
        "echo 'a;b'; ls", "echo \"a|b\" | wc", "ls # c;d", "cat <<E\nx\nE", "echo $(id)", "echo \"@P}\"; ls",
        "ls\tx ;\tls\tx", "git log HEAD~1 a#b", "=ls", "ls\rx", "echo 'open", "echo x\\", "echo a&&echo a&&echo b",
    };
    auto texts = [](const PlainLine& l) {
        std::vector<Words> out;
        for (const auto& c : l.commands) {
            Words w;
            for (const auto& word : c.words) w.push_back(word.text + (word.quoted ? "'" : "") + (word.glob ? "*" : ""));
            out.push_back(w);
        }
        return out;
    };
    for (const char* text : lines) {
        auto want = parse_plain_line(text);
        auto got = parse_plain_line(scan_line(text));
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (!want) continue;
        EXPECT_EQ(texts(*got), texts(*want)) << text;
        EXPECT_EQ(got->null_redirections, want->null_redirections) << text;
    }
}

// GNU sed ends labels and the version of v at a blank and reads the next command there;
// the files a script writes are known for the outside-path check.
TEST(RiskSyntax, SedLabelsAndWrittenFiles) {
    for (const char* no : {"v 4.2 w /tmp/x", ":a w x", "b x w x", "tx;e id", "T l p;w x", "r /dev/stdin",
                           "R /dev/tty"}) {
        EXPECT_FALSE(sed_script_only_reads(no)) << no;
    }
    for (const char* yes : {":a;N;ba", "b end", "v", "r /etc/hosts", "$!{N;ba}"}) {
        EXPECT_TRUE(sed_script_only_reads(yes)) << yes;
    }
    EXPECT_EQ(sed_script_write_targets("p;w /etc/x\ns/a/b/w out\n1W y"), (Words{"/etc/x", "out", "y"}));
    EXPECT_EQ(sed_files_written({"-n", "-e", "w a", "--expression=s/x/y/w b", "f"}), (Words{"a", "b"}));
}
