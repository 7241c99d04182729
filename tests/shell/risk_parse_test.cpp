// One parse of a shell command line: the commands it finds, their words, parts, redirections
// and places, what it refuses to follow, and how it agrees with real bash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/risk/shell_parse.h"
#include "shell/shell_test_support.h"

// Sends shell lines through parse_shell_line and flattens the ParsedLine into short strings, so
// that a table row can spell out a whole expected parse. command_text prints a command, parts_text
// the inside of a word and scopes_of the subshell each command belongs to; explain puts the line
// and its parse into failure messages. Most tests compare such tables, others check refusals and
// size limits. The last two start /bin/bash through run_status and hold the parse against the
// commands bash really ran and the syntax errors it reports.
extern char** environ;

using namespace vek::shell;
using Lines = std::vector<std::string>;

namespace {

// Prints what the operator means, not how it was typed: ">& e" parses as OutErr and comes out as
// "&>e", and ">|" comes out as ">". The switch has no default, so the "?" is reached only by a
// value outside the enum.
std::string op_text(Redirection::Op op) {
    switch (op) {
        case Redirection::Op::Out: return ">";
        case Redirection::Op::Append: return ">>";
        case Redirection::Op::OutErr: return "&>";
        case Redirection::Op::AppendErr: return "&>>";
        case Redirection::Op::In: return "<";
        case Redirection::Op::InOut: return "<>";
        case Redirection::Op::DupOut: return ">&";
        case Redirection::Op::DupIn: return "<&";
        case Redirection::Op::HereDoc: return "<<";
        case Redirection::Op::HereString: return "<<<";
    }
    return "?";
}

std::string redirection_text(const Redirection& r) {
    // A descriptor of -2 stands for the {name} form, whose name is not printed, and -1 for no
    // descriptor written. So "{fd}> log" becomes "{}>log", "2>&1" stays "2>&1" and "> out" becomes
    // ">out".
    std::string fd = r.fd == -2 ? "{}" : r.fd >= 0 ? std::to_string(r.fd) : "";
    return fd + op_text(r.op) + r.target.text;
}

// A command as one line: assignments, words and redirections, then its flags in brackets.
std::string command_text(const SimpleCommand& c) {
    // Items are grouped by kind, so the text does not show where a redirection stood among the
    // words. Quotes are gone as well: the one word 'a b' and the two words a b print alike, and
    // only the tests on words and parts tell them apart.
    std::vector<std::string> items;
    for (const auto& a : c.assignments) items.push_back(a.text);
    for (const auto& w : c.words) items.push_back(w.text);
    for (const auto& r : c.redirections) items.push_back(redirection_text(r));
    std::string flags;
    // The flags are joined in this fixed order, which the expected strings rely on: in "a && b | c
    // &" the middle command prints as "b [&|>]", and in "a | b |& c" it prints as "b [<||>]".
    if (c.background) flags += "&";
    if (c.piped_in) flags += "<|";
    if (c.piped_out) flags += "|>";
    if (c.in_function) flags += "fn";
    // Marks an entry that holds the redirections written after a compound command: "{ ls; } > out
    // 2>&1" gives "ls" and then ">out 2>&1 [cr]".
    if (c.compound_redirections) flags += "cr";
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
    if (!flags.empty()) out += " [" + flags + "]";
    return out;
}

Lines commands_of(const ParsedLine& p) {
    Lines out;
    for (const auto& c : p.commands) out.push_back(command_text(c));
    return out;
}

// The parts of a word: L literal, Q quoted literal (g glob, b brace), P parameter, O parameter
// with an operator, C command substitution, S process substitution, A arithmetic, T tilde.
std::string parts_text(const ShellWord& w) {
    std::string out;
    for (const auto& p : w.parts) {
        // The separator is a single space and literals keep their own, so two spaces in an
        // expected string are meant: "Q:x  Pq:HOME" is the literal "x " followed by a parameter.
        if (!out.empty()) out += " ";
        switch (p.kind) {
            case WordPart::Kind::Literal:
                out += p.quoted ? "Q" : "L";
                if (p.glob) out += "g";
                if (p.brace) out += "b";
                break;
            case WordPart::Kind::Param: out += "P"; break;
            case WordPart::Kind::ParamOp: out += "O"; break;
            case WordPart::Kind::CommandSub: out += "C"; break;
            case WordPart::Kind::ProcessSub: out += "S"; break;
            case WordPart::Kind::Arith: out += "A"; break;
            case WordPart::Kind::Tilde: out += "T"; break;
        }
        // Literals already show quoting as Q instead of L, so only the other kinds get the q:
        // "$HOME" in double quotes prints as "Pq:HOME".
        if (p.kind != WordPart::Kind::Literal && p.quoted) out += "q";
        // Command and process substitutions print nothing after the colon, since what they run is
        // listed as commands of its own.
        out += ":" + p.text;
    }
    return out;
}

Lines words_parts(const SimpleCommand& c) {
    Lines out;
    for (const auto& w : c.words) out.push_back(parts_text(w));
    return out;
}

std::string explain(const std::string& line, const ParsedLine& p) {
    std::string s = "line: " + line + "\nunderstood: " + (p.understood ? "yes" : "no (" + p.problem + ")");
    for (const auto& c : commands_of(p)) s += "\n  " + c;
    return s;
}

// Scope ids as the order they first appear in (0 stays the line's own).
std::vector<int> scopes_of(const ParsedLine& p) {
    // Raw ids are renumbered so that the tests do not depend on how the parser hands them out.
    // Seeding 0 keeps it for the line's own scope even when that scope appears last: "a | b; c"
    // gives 1, 2, 0.
    std::map<std::uint32_t, int> seen{{0, 0}};
    std::vector<int> out;
    for (const auto& c : p.commands) {
        auto it = seen.find(c.scope);
        // The size is read before the insertion, so it is the next free number: with only the seed
        // in the map, the first new scope becomes 1.
        if (it == seen.end()) it = seen.emplace(c.scope, static_cast<int>(seen.size())).first;
        out.push_back(it->second);
    }
    return out;
}

struct Case {
    std::string line;
    Lines commands;
};

// For lines that must be understood; refused lines have their own test. Both checks are EXPECTs,
// so one bad row does not hide the rest of the table.
void expect_commands(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        EXPECT_TRUE(p.understood) << explain(c.line, p);
        EXPECT_EQ(commands_of(p), c.commands) << explain(c.line, p);
    }
}

// The exit status of a program run with these arguments, its output thrown away.
int run_status(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    // The pointers lead into args, which outlives the spawn. posix_spawn takes non-const pointers
    // but does not write through them, hence the cast.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input on /dev/null, a command that reads it gets end of file at once instead
    // of waiting on the terminal of the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // An empty env means the child inherits this process's environment; otherwise it gets exactly
    // the given entries. The first argument must be a path, since posix_spawn does not search
    // PATH.
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Returned when the program could not be started, and below when a signal ended it. Exit
    // statuses run from 0 to 255, so -1 cannot be confused with one.
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* kBash = "/bin/bash";

}  // namespace

TEST(RiskParse, QuotingIntoWordsAndParts) {
    struct QuoteCase {
        std::string line;
        Lines words;  // texts of the first command's words
        Lines parts;  // parts of each word
    } cases[] = {
        {"echo 'a b' \"c d\" e\\ f", {"echo", "a b", "c d", "e f"}, {"L:echo", "Q:a b", "Q:c d", "L:e Q:  L:f"}},
        {"a'b'\"c\"d", {"abcd"}, {"L:a Q:bc L:d"}},
        {"echo \"x $HOME ${Y} \\$z \\q \\\\ \\\"\"", {"echo", "x $HOME ${Y} $z \\q \\ \""},
         {"L:echo", "Q:x  Pq:HOME Q:  Pq:Y Q: $z \\q \\ \""}},
        {"echo $'a\\tb\\x41\\101\\u00e9\\'\\n\\q'", {"echo", "a\tbAA\xC3\xA9'\n\\q"}, {"L:echo", "Q:a\tbAA\xC3\xA9'\n\\q"}},
        {"echo $\"t $x\"", {"echo", "t $x"}, {"L:echo", "Q:t  Pq:x"}},
        {"ec\\\nho a\\\nb \"c\\\nd\"", {"echo", "ab", "cd"}, {"L:echo", "L:ab", "Q:cd"}},
        {"echo 'it''s' '' x#y # comment $(id)", {"echo", "its", "", "x#y"}, {"L:echo", "Q:its", "Q:", "L:x#y"}},
        {"echo '\\' \"'\" '$(id)'", {"echo", "\\", "'", "$(id)"}, {"L:echo", "Q:\\", "Q:'", "Q:$(id)"}},
        {"echo ls\xE3\x80\x80x", {"echo", "ls\xE3\x80\x80x"}, {"L:echo", "L:ls\xE3\x80\x80x"}},
        {"echo a\tb\rc", {"echo", "a", "b\rc"}, {"L:echo", "L:a", "L:b\rc"}},
    };
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        ASSERT_TRUE(p.understood) << explain(c.line, p);
        ASSERT_FALSE(p.commands.empty()) << c.line;
        Lines texts;
        for (const auto& w : p.commands[0].words) texts.push_back(w.text);
        EXPECT_EQ(texts, c.words) << c.line;
        EXPECT_EQ(words_parts(p.commands[0]), c.parts) << c.line;
    }
    // Literal and quoted flags, and the byte range of each word.
    ParsedLine p = parse_shell_line("ls 'a' b* $x");
    const auto& w = p.commands[0].words;
    EXPECT_TRUE(w[0].literal);
    EXPECT_FALSE(w[0].quoted);
    EXPECT_TRUE(w[1].literal);
    EXPECT_TRUE(w[1].quoted);
    // A lone glob is a Literal part, yet the word is not literal, because the shell may replace b*
    // with file names. Code that trusts the text of a word has to look at this flag.
    EXPECT_FALSE(w[2].literal);
    EXPECT_FALSE(w[3].literal);
    // The range covers the quotes and its end is exclusive: in "ls 'a' b* $x" the quoted word
    // takes bytes 3 to 5, and $x takes bytes 10 and 11 at the end of the line.
    EXPECT_EQ(w[1].begin, 3u);
    EXPECT_EQ(w[1].end, 6u);
    EXPECT_EQ(w[3].begin, 10u);
    EXPECT_EQ(w[3].end, 12u);
}

// Only one digit belongs to an unbraced positional parameter, so "$10" is parameter 1 followed by
// a literal 0, while "${10}" is parameter 10. A dollar sign with nothing to expand after it stays
// literal, as in "a$" or "$%".
TEST(RiskParse, Expansions) {
    // Glob and brace marks need the complete form: "x[" is not a glob, and "{}" and "{a}" are not
    // brace expansions since they hold neither a comma nor a range. A tilde counts only at the
    // start of a word and not before an expansion, so "~$x" keeps it as a literal.
    struct ExpansionCase {
        std::string line;
        Lines parts;  // of the first command's words
    } cases[] = {
        {"echo $HOME${X}$1$@$*$#$?$-$$$!$0$10", {"L:echo", "P:HOME P:X P:1 P:@ P:* P:# P:? P:- P:$ P:! P:0 P:1 L:0"}},
        {"echo ${#X} ${X:-y} ${X/a/b} ${!X} ${10} ${X[1]}", {"L:echo", "O:#X", "O:X:-y", "O:X/a/b", "O:!X", "P:10", "O:X[1]"}},
        {"echo ${x%%/*} ${a[@]:1:2} ${!p*} ${#a[@]} ${x@Q} ${x^^} ${x,} ${x:+$y}",
         {"L:echo", "O:x%%/*", "O:a[@]:1:2", "O:!p*", "O:#a[@]", "O:x@Q", "O:x^^", "O:x,", "O:x:+$y"}},
        {"echo $ a$ \"$\" $% $", {"L:echo", "L:$", "L:a$", "Q:$", "L:$%", "L:$"}},
        {"echo $(ls) `pwd` \"$(id)\"", {"L:echo", "C:", "C:", "Cq:"}},
        {"cat <(ls) >(wc) a<(x)", {"L:cat", "S:", "S:", "L:a S:"}},
        {"echo $((1 + 2)) $[3*4] \"$(( x ))\"", {"L:echo", "A:1 + 2", "A:3*4", "Aq: x "}},
        {"ls ~ ~/a ~root/b ~+ a~ '~' ~$x", {"L:ls", "T:", "T: L:/a", "T:root L:/b", "T:+", "L:a~", "Q:~", "L:~ P:x"}},
        {"ls *.c a?b [ab] x[ ] \\* '*'", {"L:ls", "Lg:*.c", "Lg:a?b", "Lg:[ab]", "L:x[", "L:]", "Q:*", "Q:*"}},
        {"echo {a,b} x{1..3}y {} {a} \\{a,b}", {"L:echo", "Lb:{a,b}", "Lb:x{1..3}y", "L:{}", "L:{a}", "Q:{ L:a,b}"}},
        {"[ -f x ] && echo ok", {"L:[", "L:-f", "L:x", "L:]"}},
    };
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        ASSERT_TRUE(p.understood) << explain(c.line, p);
        EXPECT_EQ(words_parts(p.commands[0]), c.parts) << c.line;
    }
}

TEST(RiskParse, SubstitutionsAreCommandsOfTheirOwn) {
    ParsedLine p = parse_shell_line("echo a $(ls -l $(id -u)) `pwd` ${X:-$(whoami)} $(( $(nproc) + 1 )); rm x");
    ASSERT_TRUE(p.understood) << p.problem;
    // The outer command comes first, then the commands of its substitutions in reading order, then
    // the rest of the line. The indexes below refer to this list.
    EXPECT_EQ(commands_of(p), (Lines{"echo a $(ls -l $(id -u)) `pwd` ${X:-$(whoami)} $(( $(nproc) + 1 ))",
                                     "ls -l $(id -u)", "id -u", "pwd", "whoami", "nproc", "rm x"}));
    const auto& w = p.commands[0].words;
    struct Sub {
        std::size_t word;
        // sub is the index of the first command a substitution contributes, and sub_count takes in
        // the nested ones: $(ls -l $(id -u)) starts at 1 and counts 2, for ls and id. $((...)) and
        // ${X:-...} carry the same pair for the commands inside them.
        std::uint32_t sub, count;
    } subs[] = {{2, 1, 2}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}};
    for (const auto& s : subs) {
        EXPECT_EQ(w[s.word].parts[0].sub, s.sub) << w[s.word].text;
        EXPECT_EQ(w[s.word].parts[0].sub_count, s.count) << w[s.word].text;
    }
    std::vector<std::uint32_t> depths;
    for (const auto& c : p.commands) depths.push_back(c.depth);
    // Depth counts the substitutions around a command: id sits inside ls, which sits inside echo,
    // so it has 2, and rm is back at 0.
    EXPECT_EQ(depths, (std::vector<std::uint32_t>{0, 1, 2, 1, 1, 1, 0}));
    // Every substitution is a subshell of its own.
    EXPECT_EQ(scopes_of(p), (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));

    // Back quotes nest with escaped back quotes, and inside double quotes with escaped quotes.
    expect_commands({
        {"echo `echo \\`id\\``", {"echo `echo \\`id\\``", "echo `id`", "id"}},
        {"echo \"`echo \\\"a b\\\"`\"", {"echo `echo \\\"a b\\\"`", "echo a b"}},
        {"echo \"${X:-\"$(id)\"}\" ${Y:-'$(no)'}", {"echo ${X:-\"$(id)\"} ${Y:-'$(no)'}", "id"}},
        {"echo $(case x in a) ls;; esac) $( (pwd) )", {"echo $(case x in a) ls;; esac) $( (pwd) )", "case x", "ls", "pwd"}},
        {"echo $( )", {"echo $( )"}},
    });
}

TEST(RiskParse, ListsPipelinesAndJobs) {
    // A trailing & covers the whole list before it, so both a and the pipeline in "a && b | c &"
    // are marked. "!" and "time" leave no word behind. The pipes around a group pass to each
    // command within it: in "(a; b) | { c; d; }" both a and b write to the pipe and both c and d
    // read from it.
    expect_commands({
        {"a; b & c && d || e\nf", {"a", "b [&]", "c", "d", "e", "f"}},
        {"a | b |& c", {"a [|>]", "b [<||>]", "c [<|]"}},
        {"a && b | c &", {"a [&]", "b [&|>]", "c [&<|]"}},
        {"! a | b; time -p c; time; ! d", {"a [|>]", "b [<|]", "c", "d"}},
        {"a &! b &| c", {"a [&]", "b [&]", "c"}},
        {"(a; b) | { c; d; }", {"a [|>]", "b [|>]", "c [<|]", "d [<|]"}},
        {"a |\n# note\n b && \n c", {"a [|>]", "b [<|]", "c"}},
        {"echo $(a | b) | c", {"echo $(a | b) [|>]", "a [|>]", "b [<|]", "c [<|]"}},
        {"coproc a; coproc N { b; }", {"a [&]", "b [&]"}},
        {"a;b;c&", {"a", "b", "c [&]"}},
    });
    // Subshells, pipeline elements and background jobs each get a scope of their own.
    struct ScopeCase {
        std::string line;
        // One number per command, in the order of the command list. Braces keep the scope they
        // stand in and parentheses open a new one, which decides how far a cd reaches: in "cd x;
        // (cd y; ls); ls" the scopes are 0, 1, 1, 0, so the last ls runs in x and not in y.
        std::vector<int> scopes;
    } cases[] = {
        {"a; b", {0, 0}},
        {"a | b; c", {1, 2, 0}},
        {"(a; b); { c; }", {1, 1, 0}},
        {"a & b", {1, 0}},
        {"a && b &", {1, 1}},
        {"(a | b) | c", {1, 2, 3}},
        {"cd x; (cd y; ls); ls", {0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        EXPECT_EQ(scopes_of(p), c.scopes) << explain(c.line, p);
    }
}

TEST(RiskParse, Redirections) {
    // Digits are a descriptor only when they touch the operator: in "echo 2 >a 22>b" the 2 is a
    // word and the 22 a descriptor. The redirections of a compound command get an entry after the
    // commands of its body, not a place on one of them.
    expect_commands({
        {"ls > a >> b >| c >! d < e <> f", {"ls >a >>b >c >d <e <>f"}},
        {"ls 2> a 1>>b &> c &>> d >& e 2>&1 >&- <&0 <&3- 3<&-", {"ls 2>a 1>>b &>c &>>d &>e 2>&1 >&- <&0 <&3- 3<&-"}},
        {"exec {fd}> log {x}<&-", {"exec {}>log {}<&-"}},
        {"cat <<< \"$HOME\" <&file", {"cat <<<$HOME <file"}},
        {"> out", {">out"}},
        {"x=1 >f", {"x=1 >f"}},
        {"ls 2>/dev/null|wc", {"ls 2>/dev/null [|>]", "wc [<|]"}},
        {"echo a>b 2>c", {"echo a >b 2>c"}},
        {"cat < <(ls)", {"cat <<(ls)", "ls"}},
        {"{ ls; } > out 2>&1; while read x; do :; done < in", {"ls", ">out 2>&1 [cr]", "read x", ":", "<in [cr]"}},
        {"echo 2 >a 22>b", {"echo 2 >a 22>b"}},
    });
    ParsedLine p = parse_shell_line("ls 2>&1 >&file");
    ASSERT_EQ(p.commands[0].redirections.size(), 2u);
    EXPECT_EQ(p.commands[0].redirections[0].op, Redirection::Op::DupOut);
    EXPECT_EQ(p.commands[0].redirections[0].fd, 2);
    // The target decides how ">&" is read: the digit in "2>&1" makes it a duplication, while the
    // name in ">&file" sends both outputs to a file. No number was written before it, so fd is -1.
    EXPECT_EQ(p.commands[0].redirections[1].op, Redirection::Op::OutErr);
    EXPECT_EQ(p.commands[0].redirections[1].fd, -1);
}

TEST(RiskParse, HereDocuments) {
    // A body ends only at a line equal to the delimiter: "  E" is still body text, "<<-" first
    // strips leading tabs but not spaces, and an empty delimiter ends at the first empty line.
    // After an unquoted delimiter, a backslash at the end of a line joins the next one to it, so
    // in "x \", "E", "E" only the second E ends the body.
    struct HereCase {
        std::string line;
        Lines commands;
        Lines bodies;  // every here-document's body, in order
    } cases[] = {
        {"cat <<E\nhello $x\nE\nls", {"cat <<E", "ls"}, {"hello $x\n"}},
        {"cat <<A <<'B'; wc <<-\"C\"\na\nA\nb $(no)\nB\n\t\tc\n\tC\necho end",
         {"cat <<A <<B", "wc <<C", "echo end"},
         {"a\n", "b $(no)\n", "c\n"}},
        {"cat <<E | grep x\nbody\nE", {"cat <<E [|>]", "grep x [<|]"}, {"body\n"}},
        {"cat <<E\nE", {"cat <<E"}, {""}},
        {"cat <<E\n  E\nE\n", {"cat <<E"}, {"  E\n"}},
        {"cat <<\\E\n$(no)\nE", {"cat <<E"}, {"$(no)\n"}},
        {"cat <<E\nx \\\nE\nE", {"cat <<E"}, {"x \\\nE\n"}},
        {"cat <<''\nx\n\n", {"cat <<"}, {"x\n"}},
        {"f() {\ncat <<E\n$(id)\nE\n}", {"cat <<E [fn]", "id [fn]"}, {"$(id)\n"}},
    };
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        ASSERT_TRUE(p.understood) << explain(c.line, p);
        EXPECT_EQ(commands_of(p), c.commands) << c.line;
        Lines bodies;
        // Several here-documents on one line have their bodies one after the other below it, so
        // collecting them in command order checks that each body went to its own redirection.
        for (const auto& cmd : p.commands) {
            for (const auto& r : cmd.redirections) {
                if (r.op == Redirection::Op::HereDoc) bodies.push_back(r.here_body);
            }
        }
        EXPECT_EQ(bodies, c.bodies) << c.line;
    }
    // An unquoted delimiter: the body's substitutions are commands, after the line's own.
    ParsedLine p = parse_shell_line("cat <<E; ls\na $(id) `who` ${X:-$(pwd)} \\$(no) $HOME\nE\n");
    ASSERT_TRUE(p.understood) << p.problem;
    // Commands from the body come after those of the line that opens it, even though ls stands
    // behind the operator. That puts id at 2, who at 3 and pwd at 4, the indexes expected below.
    EXPECT_EQ(commands_of(p), (Lines{"cat <<E", "ls", "id", "who", "pwd"}));
    const Redirection& r = p.commands[0].redirections[0];
    EXPECT_TRUE(r.here_expands);
    std::string parts;
    // Each part is wrapped in a word of its own so that parts_text can print it.
    for (const auto& part : r.here_parts) parts += parts_text(ShellWord{{part}}) + " ";
    // Everything in the body counts as quoted, since the shell neither splits it nor matches file
    // names in it. The escaped \$(no) is literal text and adds no command.
    EXPECT_EQ(parts, "Q:a  Cq: Q:  Cq: Q:  Oq:X:-$(pwd) Q: $(no)  Pq:HOME Q:\n ");
    EXPECT_EQ(r.here_parts[1].sub, 2u);
    EXPECT_EQ(r.here_parts[5].sub, 4u);
    EXPECT_EQ(r.here_parts[5].sub_count, 1u);
    EXPECT_EQ(p.commands[2].depth, 1u);
    // A quoted delimiter: nothing in the body expands.
    ParsedLine q = parse_shell_line("cat <<'E'\n$(id)\nE");
    // The raw text still stands in here_body, but with here_parts empty and no further command the
    // $(id) is plain data.
    EXPECT_FALSE(q.commands[0].redirections[0].here_expands);
    EXPECT_TRUE(q.commands[0].redirections[0].here_parts.empty());
    EXPECT_EQ(q.commands.size(), 1u);
}

TEST(RiskParse, Assignments) {
    // An assignment counts only before the command name, so a=b after ls is an ordinary word.
    // Comments and line breaks inside an array's parentheses are dropped, and substitutions in a
    // value are commands like any others.
    expect_commands({
        {"A=1 B+=2 C[$i]=3 ls a=b", {"A=1 B+=2 C[$i]=3 ls a=b"}},
        {"X=1", {"X=1"}},
        {"X=$(id) Y=`pwd`", {"X=$(id) Y=`pwd`", "id", "pwd"}},
        {"arr=(a $(ls) 'b c') n+=(x)", {"arr=(a $(ls) b c) n+=(x)", "ls"}},
        {"A=(\n a # one\n b\n)", {"A=(a b)"}},
    });
    struct AssignCase {
        // In a value a tilde expands after the equals sign and after each colon, which gives two T
        // parts for "P=~/bin:~root/x". File names and braces are not expanded there, so "G=*.c"
        // has no glob mark.
        std::string line;
        std::string parts;
    } cases[] = {
        {"P=~/bin:~root/x", "L:P= T: L:/bin: T:root L:/x"},
        {"G=*.c B={a,b}", "L:G=*.c"},
        {"Q=\"$x y\"", "L:Q= Pq:x Q: y"},
    };
    for (const auto& c : cases) {
        ParsedLine p = parse_shell_line(c.line);
        ASSERT_TRUE(p.understood) << explain(c.line, p);
        EXPECT_EQ(parts_text(p.commands[0].assignments[0]), c.parts) << c.line;
    }
}

TEST(RiskParse, CompoundCommands) {
    // Keywords such as if, then and do leave no entry, but for, select, case, [[ and (( do,
    // because the words they hold can expand and run substitutions. A case entry holds its subject
    // and the patterns that expand, so "case $x $(id)" leaves out a, b and c. Keywords count only
    // unquoted and where a command may start: "echo if then" and "'if' x" are plain commands.
    expect_commands({
        {"if a; then b; elif c; then d; else e; fi", {"a", "b", "c", "d", "e"}},
        {"if a\nthen b\nfi", {"a", "b"}},
        {"while a; do b; done; until c; do d; done", {"a", "b", "c", "d"}},
        {"for x in a $(ls) *.c; do echo $x; done", {"for x in a $(ls) *.c", "ls", "echo $x"}},
        {"for x; do :; done; for y do :; done", {"for x", ":", "for y", ":"}},
        {"for x\nin a b\ndo :; done", {"for x in a b", ":"}},
        {"select x in a b; do break; done", {"select x in a b", "break"}},
        {"for ((i=0; i<$(nproc); i++)); do :; done", {"(( ((i=0; i<$(nproc); i++))", "nproc", ":"}},
        {"case $x in a|b) ls;; (c) rm x;& $(id)) pwd;;& *) ;; esac", {"case $x $(id)", "ls", "rm x", "id", "pwd"}},
        {"case x in\n a)\n  ls\n  ;;\n b) pwd\nesac", {"case x", "ls", "pwd"}},
        {"case x in esac", {"case x"}},
        {"[[ -f $f && ( $x == y* || $x < z ) ]]", {"[[ -f $f && ( $x == y* || $x < z ) ]]"}},
        {"[[ $x =~ ^(a|b)+[0-9]$ ]] && [[ $(id) ]]", {"[[ $x =~ ^(a|b)+[0-9]$ ]]", "[[ $(id) ]]", "id"}},
        {"(( x = $(id) + 1 )) > out", {"(( (( x = $(id) + 1 ))", "id", ">out [cr]"}},
        {"{ a; { b; }; }", {"a", "b"}},
        {"if [ -n x ]; then { a; } fi", {"[ -n x ]", "a"}},
        {"echo if then fi done {", {"echo if then fi done {"}},
        {"'if' x; \\fi y", {"if x", "fi y"}},
        {"X=1 for", {"X=1 for"}},
    });
}

TEST(RiskParse, FunctionDefinitions) {
    ParsedLine p = parse_shell_line("f() { rm -rf x; }; function g { ls; } >out; function h() ( pwd ); f");
    ASSERT_TRUE(p.understood) << p.problem;
    EXPECT_EQ(p.functions, (Lines{"f", "g", "h"}));
    // Bodies are listed where they are defined, whether or not the function is called, and carry
    // the fn flag; the call at the end is the plain command f. The redirection behind g's body has
    // both flags, fn and cr.
    EXPECT_EQ(commands_of(p), (Lines{"rm -rf x [fn]", "ls [fn]", ">out [fncr]",
                                     "pwd [fn]", "f"}));
    expect_commands({
        {"f ()\n{\n ls\n}", {"ls [fn]"}},
        {"f() if a; then b; fi", {"a [fn]", "b [fn]"}},
        {"f() { g() { ls; }; }", {"ls [fn]"}},
    });
}

TEST(RiskParse, NotUnderstood) {
    // Not only bash syntax errors: "=ls -la" is an ordinary command name to bash, but zsh replaces
    // =ls with the path of ls. Where the shells disagree, the parser must refuse rather than pick
    // one reading.
    const char* lines[] = {
        // malformed
        "echo 'open", "echo \"open", "echo $'open", "echo `open", "echo $(open", "echo ${open", "echo $((1+2)",
        "cat <<E\nno end", "cat <<", "cat <<E", "ls |", "ls &&", "ls ||", "| ls", "&& ls", ";; ", "ls;;", "ls; ;",
        "ls & ;", "; ls", ")", "ls )", "(ls", "( )", "{ }", "{ ls", "{ls; }", "fi", "then", "done", "esac", "}",
        "if a; then b", "if a; fi", "if then b; fi", "while a; done", "for x in a b do :; done", "for 1 in a; do :; done",
        "case x in a) ls;;", "case x a) ls;; esac", "case x in a ls;; esac", "[[ a", "[[ a\n== b ]]", "[[ a ; ]]",
        "ls >", "ls 2>", "ls <", "echo a(b)", "echo (", "f() ls", "f g () { :; }", "function { ls; }", "x=(a",
        "echo \\", "x=(a)b", "echo ${x:-'a}", "((x", "(( (x) )", "ls 12345678901>x",
        "cat < 2>f", "{&", "a[[ x", "a[1 2]=x", "coproc ! ls", "echo ${ id; }", "echo ${${x}}", "echo ${=x}",
        // here-documents the shells read differently
        "echo $(cat <<E)\nx\nE", "cat <<E $(echo\n)\nE", "cat <<E; echo $(\nls)\nx\nE",
        // zsh-only forms that run code or change meaning
        "ls *(e:rm x:)", "ls *(.)", "cat =(ls)", "echo ${(e)x}", "echo $~X", "echo ${~X}", "echo \"${X@P}\"",
        "=ls -la", "echo a=(b)",
    };
    for (const char* line : lines) {
        ParsedLine p = parse_shell_line(line);
        EXPECT_FALSE(p.understood) << explain(line, p);
        // The problem text goes into failure messages through explain, so a refusal without a
        // reason fails too.
        EXPECT_FALSE(p.problem.empty()) << line;
    }
    // NUL bytes inside the given text (a C string stops before them).
    ParsedLine nul = parse_shell_line(std::string_view("ls; rm\0 -rf /", 13));
    EXPECT_FALSE(nul.understood);
    EXPECT_EQ(commands_of(nul), (Lines{"ls", "rm"}));
    // What was read before the problem is still listed.
    ParsedLine partial = parse_shell_line("ls; rm -rf x; echo 'open");
    EXPECT_FALSE(partial.understood);
    // The unfinished quoted word is left out, but the echo before it is kept. A caller can still
    // judge the commands found, as long as it also checks understood.
    EXPECT_EQ(commands_of(partial), (Lines{"ls", "rm -rf x", "echo"}));
}

TEST(RiskParse, BoundsAndLongLines) {
    // A flat line of 60 KB: one command with every word.
    std::string nice;
    while (nice.size() < 60 * 1024) nice += "nice ";
    ParsedLine flat = parse_shell_line(nice + "ls");
    ASSERT_TRUE(flat.understood) << flat.problem;
    EXPECT_EQ(flat.commands.size(), 1u);
    // "nice " is 5 bytes and the loop stops at exactly 61,440 of them, so there are 12,288 words
    // plus the final ls.
    EXPECT_EQ(flat.commands[0].words.size(), nice.size() / 5 + 1);

    std::string many;
    for (int i = 0; i < 20000; ++i) many += "a;";
    ParsedLine list = parse_shell_line(many);
    ASSERT_TRUE(list.understood) << list.problem;
    // The semicolon at the end of the line must not add an empty command.
    EXPECT_EQ(list.commands.size(), 20000u);

    // Nesting past the limit stops, whatever the length.
    std::string nested;
    for (int i = 0; i < 10000; ++i) nested += "$(";
    nested += "ls";
    for (int i = 0; i < 10000; ++i) nested += ")";
    ParsedLine deep = parse_shell_line("echo " + nested);
    EXPECT_FALSE(deep.understood);
    // At most one command per level followed, plus the outer echo, so the result is bounded by the
    // depth limit and not by the 10,000 levels written.
    EXPECT_LE(deep.commands.size(), kMaxParseDepth + 1);
    for (std::string open : {"(", "{ ", "if a; then ", "\"${x:-", "while a; do ", "case x in a) "}) {
        std::string text;
        for (std::uint32_t i = 0; i < 2 * kMaxParseDepth; ++i) text += open;
        EXPECT_FALSE(parse_shell_line(text + "ls").understood) << open;
    }
    // Nesting within the limit is followed.
    std::string within = "ls";
    // Wraps one time fewer than the limit. Each wrapping adds one command and echo is one more, so
    // exactly kMaxParseDepth commands are expected.
    for (std::uint32_t i = 0; i + 1 < kMaxParseDepth; ++i) within = "$(" + within + ")";
    ParsedLine inside = parse_shell_line("echo " + within);
    EXPECT_TRUE(inside.understood) << inside.problem;
    EXPECT_EQ(inside.commands.size(), kMaxParseDepth);

    // 5,000 here-documents on one line, each with its body.
    std::string heads = "cat", bodies;
    // Each round adds 4 bytes to the heads and 4 to the bodies, about 40 KB together. The last
    // body is checked because any slip in matching bodies to operators would show there.
    for (int i = 0; i < 5000; ++i) {
        heads += " <<E";
        bodies += "x\nE\n";
    }
    ParsedLine docs = parse_shell_line(heads + "\n" + bodies + "ls");
    ASSERT_TRUE(docs.understood) << docs.problem;
    ASSERT_EQ(docs.commands.size(), 2u);
    EXPECT_EQ(docs.commands[0].redirections.size(), 5000u);
    EXPECT_EQ(docs.commands[0].redirections.back().here_body, "x\n");

    // An open quote at the start of 64 KiB, and a line past the limit.
    ParsedLine open = parse_shell_line("echo '" + std::string(kMaxParsedLine - 8, 'x'));
    EXPECT_FALSE(open.understood);
    ParsedLine too_long = parse_shell_line("ls; " + std::string(kMaxParsedLine, 'a'));
    EXPECT_FALSE(too_long.understood);
    EXPECT_EQ(too_long.commands.size(), 2u);
    // The text is cut at the limit, and "ls; " takes 4 bytes of it, which leaves kMaxParsedLine -
    // 4 letters for the second command. A line of exactly the limit, as below, is still
    // understood.
    EXPECT_EQ(too_long.commands[1].words[0].text.size(), kMaxParsedLine - 4);
    ParsedLine exact = parse_shell_line(std::string(kMaxParsedLine, 'a'));
    EXPECT_TRUE(exact.understood);
}

// Every simple command bash runs is in the parse: programs that log their words run in real
// bash with nothing else on PATH, and the logged commands are compared with the parse's.
TEST(RiskParse, FindsEveryCommandBashRuns) {
    vek::test::TempDir dir;
    std::string log = dir.file("log");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
        // Each script appends its own name and arguments to the log, so programs running side by
        // side in a pipeline do not erase each other's lines. printf is built into the shell, so
        // the scripts need nothing from PATH.
        dir.write(name, "#!/bin/sh\nprintf '%s\\n' \"${0##*/} $*\" >> \"$LOG\"\n", true);
    }
    const char* lines[] = {
        "a 1; b 2 & wait; c 3 && d 4 || e 5",
        "a 1 | b 2 |& c 3",
        "(a 1; (b 2)) | { c 3; d 4; }",
        "echo $(a 1 $(b 2)) `c 3` \"$(d 4)\" ${X:-$(e 5)} $(( $(f 6) + 0 )) > /dev/null",
        "g 7 <(a 1) >(b 2); wait",
        "c 3 <<E\n$(a 1) `b 2`\nE\n",
        "if a 1; then b 2; elif c 3; then d 4; else e 5; fi",
        "for x in $(a 1); do b 2; done",
        "case $(a 1) in $(b 2)) c 3;& *) d 4;; esac",
        "[[ $(a 1) ]] && (( $(b 2) + 1 ))",
        "f() { a 1; }; f; g 7",
        "X=$(a 1) b 2; Y=`c 3`",
        "while a 1; do b 2; break; done",
        "a 1 \\\n 2; b\\\n 2",
        "cat <<A; cat <<'B'\n$(a 1)\nA\n$(b 2)\nB\nc 3",
    };
    for (const char* line : lines) {
        // Without this, commands logged by an earlier line would count for the current one.
        std::filesystem::remove(log);
        // PATH holds only the scripts, so cat is not found in the last row, yet bash still expands
        // the here-document and runs the substitution in it. A non-zero status is therefore fine;
        // only -1, for no proper run, stops the test.
        int status = run_status({kBash, "-c", line}, {"PATH=" + dir.path(), "LOG=" + log});
        ASSERT_NE(status, -1) << line;
        // Holds the program and its first argument, so a logged "a 1 2" is kept as "a 1", the same
        // form that found gets from the parse. Being a set, it drops the order, which is not fixed
        // for background jobs and pipelines.
        std::set<std::string> ran;
        std::ifstream in(log);
        // Each program is called with a number of its own: the name and the number name the command.
        for (std::string l; std::getline(in, l);) ran.insert(l.substr(0, l.find(' ', 2)));
        ParsedLine p = parse_shell_line(line);
        ASSERT_TRUE(p.understood) << explain(line, p);
        std::set<std::string> found;  // program and first argument of every command
        for (const auto& c : p.commands) {
            // Commands without an argument, such as wait or the call f, have no number to match
            // and are left out.
            if (c.words.size() < 2) continue;
            found.insert(c.words[0].text + " " + c.words[1].text);
        }
        // The parse lists every command bash ran (and those of branches not taken).
        for (const auto& r : ran) EXPECT_TRUE(found.count(r)) << r << " in " << explain(line, p);
        // A line that logged nothing would pass the comparison above without testing anything.
        EXPECT_FALSE(ran.empty()) << line;
    }
}

// Lines built at random from shell tokens: the parse never crashes, and whenever bash finds a
// syntax error the parse does not claim to understand the line.
TEST(RiskParse, AgreesWithBashOnSyntaxErrors) {
    const std::vector<std::string> tokens = {
        "ls",  "echo", "a",    "'q r'", "\"d $x\"", "$x",  "${y:-z}", "$(ls", "$(pwd)", "`id`", "*.c",  "{a,b}",
        ";",   "&",    "&&",   "||",    "|",        "|&",  "\n",      "(",    ")",      "{",    "}",    "if",
        "then", "else", "fi",  "while", "do",       "done", "for",    "in",   "case",   "esac", ";;",   ">",
        ">>",  "<",    "2>&1", "<<<",   "!",        "#",   "'",       "\"",   "\\",     "x=1",  "f()",  "[[",
        "]]",  "((",   "))",   "$((",   "<(",       "time", "function", "=~", "==",     "-f",   "a=(",  "$'\\n'",
    };
    // A fixed seed repeats the same lines on each run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> length(1, 10);
    // One value in six joins two tokens without a space, which reaches forms such as "ls>" and
    // "x=1(" that spaced tokens would miss.
    std::uniform_int_distribution<int> glue(0, 5);
    int errors = 0;
    for (int i = 0; i < 400; ++i) {
        std::string line;
        int n = length(random);
        for (int k = 0; k < n; ++k) {
            if (k > 0 && glue(random) != 0) line += " ";
            line += tokens[pick(random)];
        }
        ParsedLine p = parse_shell_line(line);
        if (p.understood) EXPECT_TRUE(p.problem.empty()) << line;
        // With -n bash reads the line without running it, so the random text has no effect, and
        // "--" keeps a line that starts with "-f" from being taken as an option. Lines bash
        // accepts are skipped, because the parser may refuse more than bash does, but never less.
        if (run_status({kBash, "-n", "-c", "--", line}) == 0) continue;
        ++errors;
        EXPECT_FALSE(p.understood) << "bash finds a syntax error in: " << explain(line, p);
    }
    EXPECT_GT(errors, 0);  // the table does reach bash's errors
}
