// The per-program rules table: lines of words in, what each command reads, writes, runs and
// sends out. The words are built by a small splitter below (quotes, $NAME, globs, a leading
// ~), standing in for the shell parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/risk/program_rules.h"

using namespace vek::shell;

namespace {

using Access = PathUse::Access;

// ---- words from text ---------------------------------------------------------------------------

class WordSplitter {
public:
    // Keeps a view and no copy, so the text has to outlive the splitter. `words_of` meets this by
    // using a temporary splitter within one expression.
    explicit WordSplitter(std::string_view text) : s_(text) {}

    // Only a space separates words; an empty or blank line gives no words. `;`, `|` and `>` are
    // ordinary characters here, which is why the table can write `find . -exec rm {} ;` without
    // escaping the `;`, and why a test line is one command and not a list of them.
    std::vector<ShellWord> split() {
        std::vector<ShellWord> words;
        while (true) {
            while (i_ < s_.size() && s_[i_] == ' ') ++i_;
            if (i_ >= s_.size()) return words;
            words.push_back(word());
        }
    }

private:
    // Appends one piece of fixed text to the word. `text` gathers the readable form of the whole
    // word while `parts` keeps the pieces apart, so a rule can tell a quoted `*` from one the
    // shell would expand.
    void literal(ShellWord& w, std::string text, bool quoted, bool glob = false) {
        // `word` flushes at each boundary, often with nothing collected, and those empty runs must
        // not become parts. An empty quoted piece stays, because '' is a real, empty argument.
        if (text.empty() && !quoted) return;
        WordPart p;
        p.text = text;
        p.quoted = quoted;
        p.glob = glob;
        w.text += text;
        w.quoted = w.quoted || quoted;
        // What a glob expands to is known only at run time, so the word no longer counts as
        // literal. Quoted text arrives with `glob` false and keeps the word literal, as in `-name
        // '*.o'`.
        if (glob) w.literal = false;
        w.parts.push_back(std::move(p));
    }

    // Called with `i_` on the `$`, and leaves it on the first character after the expansion. For
    // `$HOME/.ssh` the part is `HOME`, and the `/` is left for the caller to collect as plain
    // text.
    void param(ShellWord& w, bool quoted) {
        ++i_;  // $
        bool braced = i_ < s_.size() && s_[i_] == '{';
        if (braced) ++i_;
        std::size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        WordPart p;
        p.kind = WordPart::Kind::Param;
        p.text = std::string(s_.substr(start, i_ - start));
        p.quoted = quoted;
        // Steps over the closing brace. The name scan stops at the first character that isn't a
        // letter, digit or underscore, so the table lines may only use the plain `${NAME}` form.
        if (braced) ++i_;
        // The braces are dropped from the text, so `${F}` and `$F` look alike in the expected
        // strings. The missing `literal` flag and the Param part are what set such a word apart
        // from quoted text that happens to hold a `$`.
        w.text += "$" + p.text;
        w.literal = false;
        w.parts.push_back(std::move(p));
    }

    // Starts on a character that isn't a space and reads up to the next unquoted space. Plain
    // characters are collected in `plain` and turned into a part only when something else begins:
    // `-o$OUT` becomes the plain part `-o` and then the Param part `OUT`.
    ShellWord word() {
        ShellWord w;
        std::string plain;
        bool plain_glob = false;
        // Ends the current run of plain characters. The glob flag is reset with it, so a `*` in
        // one run doesn't mark the run that follows a quote or an expansion.
        auto flush = [&] {
            literal(w, plain, false, plain_glob);
            plain.clear();
            plain_glob = false;
        };
        // A tilde counts only as the first character of a word, as in the shell; later on it is
        // plain text. `~/work` becomes a Tilde part followed by the plain part `/work`, and the
        // word isn't literal because the home folder isn't known from the line.
        if (s_[i_] == '~') {
            WordPart p;
            p.kind = WordPart::Kind::Tilde;
            w.parts.push_back(p);
            w.text = "~";
            w.literal = false;
            ++i_;
        }
        while (i_ < s_.size() && s_[i_] != ' ') {
            char c = s_[i_];
            if (c == '\'') {
                // The plain text in front has to be flushed first, or the parts would be out of
                // order with the line.
                flush();
                std::size_t end = s_.find('\'', i_ + 1);
                // Between single quotes nothing is special, so `'$1'` or `'a[$(id)]'` reaches the
                // rules as literal text. The closing quote has to be present in the table line.
                literal(w, std::string(s_.substr(i_ + 1, end - i_ - 1)), true);
                i_ = end + 1;
            } else if (c == '"') {
                flush();
                ++i_;
                std::string quoted;
                // Between double quotes only `$` is special; a backslash is kept as an ordinary
                // character. The closing quote is needed here as well.
                while (s_[i_] != '"') {
                    if (s_[i_] == '$') {
                        // The quoted text before the expansion is stored even when it is empty.
                        // `"$F"` therefore gives an empty quoted part, the Param part and another
                        // empty quoted part, with `$F` as the text of the word.
                        literal(w, quoted, true);
                        quoted.clear();
                        param(w, true);
                    } else {
                        quoted.push_back(s_[i_++]);
                    }
                }
                literal(w, quoted, true);
                ++i_;
            } else if (c == '$') {
                flush();
                param(w, false);
            } else {
                // One such character marks the whole plain run, so `*.json` is a single glob part.
                // A lone `[` gets the mark too, so `[ -d src ]` reaches the judge with a glob in
                // its program name.
                if (c == '*' || c == '?' || c == '[') plain_glob = true;
                plain.push_back(c);
                ++i_;
            }
        }
        // Stores the plain text left at the end of the word. Without it `cat` or `-la`, which
        // never meet a quote or a `$`, would come out empty.
        flush();
        // The offsets span the word's own text from 0 and don't give its place in the line, so
        // rules tested here can't rely on them to locate a word.
        w.begin = 0;
        w.end = static_cast<std::uint32_t>(w.text.size());
        return w;
    }

    std::string_view s_;
    // Index of the next unread character. `split`, `word` and `param` share it and each continues
    // where the other stopped.
    std::size_t i_ = 0;
};

std::vector<ShellWord> words_of(std::string_view line) { return WordSplitter(line).split(); }

// Goes straight from words to the rules table, without the real shell parse. A failure in these
// tests therefore points at the rules or at the splitter above.
CommandJudgement judge(std::string_view line) { return judge_command(words_of(line)); }

// ---- expectations ------------------------------------------------------------------------------

const char* conduct_name(Conduct c) {
    // There is no default branch, so a compiler with switch warnings can report a new value that
    // lacks a name. The "?" after the switch is for a value outside the enum.
    switch (c) {
        case Conduct::Reads: return "Reads";
        case Conduct::Writes: return "Writes";
        case Conduct::RunsCode: return "RunsCode";
        case Conduct::Unknown: return "Unknown";
    }
    return "?";
}

// These labels are the prefixes used in the expected path strings, such as `write:out.txt`.
// Changing one means changing the tables that use it.
const char* access_name(Access a) {
    switch (a) {
        case Access::Read: return "read";
        case Access::Write: return "write";
        case Access::DeleteTree: return "deleteTree";
        case Access::Cwd: return "cwd";
        case Access::RunIn: return "runIn";
        case Access::Execute: return "execute";
    }
    return "?";
}

// "write:out.txt read:in.txt", in the order the table gives them.
std::string paths_of(const CommandJudgement& j) {
    std::string out;
    // The list isn't sorted, so the tables also fix the order of the paths. No paths gives "". The
    // word's text is printed unexpanded, so a path behind a variable shows as `read:$F`.
    for (const auto& p : j.paths) {
        if (!out.empty()) out += ' ';
        out += std::string(access_name(p.access)) + ":" + p.word.text;
    }
    return out;
}

// Names are listed as written, outermost wrapper first: `/usr/bin/env /usr/bin/ls` keeps both full
// paths and `nice -n 5 ls` gives `nice ls`.
std::string runs_of(const CommandJudgement& j) {
    std::string out;
    for (const auto& r : j.runs) {
        if (!out.empty()) out += ' ';
        out += r.name;
    }
    return out;
}

// Repeated codes are kept, so an expected string with a single code also asserts that the finding
// was reported once.
std::string codes(const std::vector<RiskFinding>& findings) {
    std::string out;
    for (const auto& f : findings) {
        if (!out.empty()) out += ' ';
        out += f.code;
    }
    return out;
}

struct ConductCase {
    std::string line;
    Conduct conduct;
};

// The conducts are compared by name, so a failure prints "Reads" against "Writes" and not two enum
// numbers. The paths are added to the message because they usually show which operand the rule
// misread.
void expect_conducts(const std::vector<ConductCase>& cases) {
    for (const auto& c : cases) {
        CommandJudgement j = judge(c.line);
        EXPECT_STREQ(conduct_name(j.conduct), conduct_name(c.conduct)) << c.line << "  paths: " << paths_of(j);
    }
}

struct PathCase {
    std::string line;
    Conduct conduct;
    std::string paths;
};

// Checks conduct and paths separately, since a rule can find the right files and still grade the
// command wrongly. The path string is the full list: an extra path fails just like a missing one.
void expect_paths(const std::vector<PathCase>& cases) {
    for (const auto& c : cases) {
        CommandJudgement j = judge(c.line);
        EXPECT_STREQ(conduct_name(j.conduct), conduct_name(c.conduct)) << c.line;
        EXPECT_EQ(paths_of(j), c.paths) << c.line;
    }
}

// Both strings are compared exactly, so an empty one isn't "don't care" but asserts that there is
// no finding of that level.
struct FindingCase {
    std::string line;
    std::string critical;   // codes, space separated
    std::string escalated;
};

// Findings of the command and of every script it hands on (sh -c, watch, su -c …), judged
// the way the assessment judges them: as lines of their own.
void collect(const CommandJudgement& j, std::string& critical, std::string& escalated, int depth = 0) {
    // Joins with one space and skips empty additions. Commands without findings on the way down
    // would otherwise leave stray spaces that break the exact comparison.
    auto add = [](std::string& to, const std::string& more) {
        if (more.empty()) return;
        if (!to.empty()) to += ' ';
        to += more;
    };
    add(critical, codes(j.critical));
    add(escalated, codes(j.escalated));
    // Recursion continues from depths 0 to 3 and stops at 4, so a chain of scripts can't run on
    // without end. `bash -c 'eval sudo ls'` needs two steps: the script `eval sudo ls` at depth 1,
    // then `sudo ls` at depth 2, where `runAsAdmin` is found.
    if (depth > 3) return;
    // A script is split by the same simple splitter, so it has to be a single command in the
    // tables that come through here.
    for (const auto& s : j.scripts) collect(judge(s), critical, escalated, depth + 1);
}

void expect_findings(const std::vector<FindingCase>& cases) {
    for (const auto& c : cases) {
        // Fresh strings for each case, because `collect` only appends.
        std::string critical, escalated;
        collect(judge(c.line), critical, escalated);
        EXPECT_EQ(critical, c.critical) << c.line;
        EXPECT_EQ(escalated, c.escalated) << c.line;
    }
}

}  // namespace

// ---- everyday reads ------------------------------------------------------------------------------

TEST(RiskRules, EverydayCommandsOnlyRead) {
    // Many rows are the reading form of a program that can also change things: `date +%Y-%m-%d`
    // against `date 0101`, `hostname` against `hostname newname`, `mount` without operands against
    // a real mount. `cd` and `export` count as reads because they touch only the shell's own
    // state. `ls *.json` may use an open glob, while the same glob after `rm` or `cp` is Unknown
    // further down.
    expect_conducts({
        {"echo hello world", Conduct::Reads},
        {"printf '%s\\n' a b", Conduct::Reads},
        {"pwd", Conduct::Reads},
        {"true", Conduct::Reads},
        {"test -f x", Conduct::Reads},
        {"[ -d src ]", Conduct::Reads},
        {"type ls", Conduct::Reads},
        {"which git", Conduct::Reads},
        {"command -v git", Conduct::Reads},
        {"ls -la", Conduct::Reads},
        {"ls *.json", Conduct::Reads},
        {"cat README.md", Conduct::Reads},
        {"grep -E 'a|b' f", Conduct::Reads},
        {"grep -n TODO *.py", Conduct::Reads},
        {"grep -rn --include=*.cpp foo src", Conduct::Reads},
        {"jq '.[] | .name' package.json", Conduct::Reads},
        {"sed -n '/a/p;/b/p' f", Conduct::Reads},
        {"awk -F'|' '{print $1}' f", Conduct::Reads},
        {"du -sh *", Conduct::Reads},
        {"df -h", Conduct::Reads},
        {"free -h", Conduct::Reads},
        {"ip addr", Conduct::Reads},
        {"ip route show", Conduct::Reads},
        {"ip link", Conduct::Reads},
        {"sysctl -a", Conduct::Reads},
        {"mount", Conduct::Reads},
        {"journalctl -n 50", Conduct::Reads},
        {"git -C ../other log --oneline", Conduct::Reads},
        {"tar -tzf file.tgz", Conduct::Reads},
        {"file x.bin", Conduct::Reads},
        {"stat x", Conduct::Reads},
        {"uname -a", Conduct::Reads},
        {"date +%Y-%m-%d", Conduct::Reads},
        {"env", Conduct::Reads},
        {"printenv PATH", Conduct::Reads},
        {"ps aux", Conduct::Reads},
        {"top -b -n 1", Conduct::Reads},
        {"whoami", Conduct::Reads},
        {"id", Conduct::Reads},
        {"hostname", Conduct::Reads},
        {"ss -tlnp", Conduct::Reads},
        {"lsblk", Conduct::Reads},
        {"nproc", Conduct::Reads},
        {"wc -l a b", Conduct::Reads},
        {"sha256sum x", Conduct::Reads},
        {"sha256sum -c sums.txt", Conduct::Reads},
        {"basename /a/b.c .c", Conduct::Reads},
        {"dirname /a/b", Conduct::Reads},
        {"realpath x", Conduct::Reads},
        {"readlink -f x", Conduct::Reads},
        {"tree -L 2", Conduct::Reads},
        {"head -5 x", Conduct::Reads},
        {"tail -f log.txt", Conduct::Reads},
        {"less x", Conduct::Reads},
        {"man -k socket", Conduct::Reads},
        {"notify-send done", Conduct::Reads},
        {"sort -u names.txt", Conduct::Reads},
        {"find . -name '*.o' -type f", Conduct::Reads},
        {"git status", Conduct::Reads},
        {"git log -n 5 --format=%H", Conduct::Reads},
        {"git diff HEAD~1 -- src", Conduct::Reads},
        {"git branch", Conduct::Reads},
        {"git branch --list 'feat*'", Conduct::Reads},
        {"git remote -v", Conduct::Reads},
        {"git stash list", Conduct::Reads},
        {"git worktree list", Conduct::Reads},
        {"git config --get user.name", Conduct::Reads},
        {"git rev-list --count HEAD", Conduct::Reads},
        {"python3 --version", Conduct::Reads},
        {"node -v", Conduct::Reads},
        {"cd src", Conduct::Reads},
        {"export A=1 B=2", Conduct::Reads},
    });
}

TEST(RiskRules, ReadersNameTheFilesTheyRead) {
    // A missing operand has a default that must be named too: `find -type f` reads `.`, and a bare
    // `cd` goes to `$HOME`. After `--` a word with a dash is a file, so `cat -- -n` reads `-n`.
    // Files named inside an option or script count as well, such as the pattern file of `grep -f`
    // and the `r` command of `sed`, and they are listed before the operands.
    expect_paths({
        {"cat a b", Conduct::Reads, "read:a read:b"},
        {"grep -f patterns.txt -r src", Conduct::Reads, "read:patterns.txt read:src"},
        {"cat -- -n", Conduct::Reads, "read:-n"},
        {"cat \"$F\"", Conduct::Reads, "read:$F"},
        {"find src lib -name x", Conduct::Reads, "read:src read:lib"},
        {"find -type f", Conduct::Reads, "read:."},
        {"sed -n 'r other.txt' f", Conduct::Reads, "read:other.txt read:f"},
        {"cd ~/work", Conduct::Reads, "cwd:~/work"},
        {"cd", Conduct::Reads, "cwd:$HOME"},
        {"pushd build", Conduct::Reads, "cwd:build"},
    });
}

// ---- writers ---------------------------------------------------------------------------------------

TEST(RiskRules, WritersNameEveryPathTheyWrite) {
    // `mv` writes both ends, because the source disappears. `rm` writes its operands, but with
    // `-r` each becomes a `deleteTree`, as does the start folder of `find -delete`. Sources come
    // before the target even when `-t dest` stands first in the line. Targets left out are filled
    // in: `ln -s /opt/x` writes into `.`, `split` uses the prefix `x`, and `nohup` writes
    // `nohup.out`. Output to stdout is no write, so `tar -cf - src` and a bare `tee` stay Reads.
    // In `chmod -w file` the `-w` is the mode, not an option.
    expect_paths({
        {"cp a b dest/", Conduct::Writes, "read:a read:b write:dest/"},
        {"cp -t dest a b", Conduct::Writes, "read:a read:b write:dest"},
        {"cp -r src --target-directory=/tmp/x", Conduct::Writes, "read:src write:/tmp/x"},
        {"mv old new", Conduct::Writes, "write:old write:new"},
        {"install -m 755 tool /usr/local/bin/tool", Conduct::Writes, "read:tool write:/usr/local/bin/tool"},
        {"install -d out/a out/b", Conduct::Writes, "write:out/a write:out/b"},
        {"ln -s target link", Conduct::Writes, "read:target write:link"},
        {"ln -s /opt/x", Conduct::Writes, "read:/opt/x write:."},
        {"rm a b", Conduct::Writes, "write:a write:b"},
        {"rm -rf build dist", Conduct::Writes, "deleteTree:build deleteTree:dist"},
        {"rm -- -x", Conduct::Writes, "write:-x"},
        {"rmdir empty", Conduct::Writes, "write:empty"},
        {"mkdir -p a/b/c", Conduct::Writes, "write:a/b/c"},
        {"touch -r ref new", Conduct::Writes, "read:ref write:new"},
        {"truncate -s 0 log", Conduct::Writes, "write:log"},
        {"chmod -R u+x bin", Conduct::Writes, "write:bin"},
        {"chmod -w file", Conduct::Writes, "write:file"},
        {"chown me:me f", Conduct::Writes, "write:f"},
        {"tee -a out.log", Conduct::Writes, "write:out.log"},
        {"tee", Conduct::Reads, ""},
        {"sort -o sorted.txt in.txt", Conduct::Writes, "write:sorted.txt read:in.txt"},
        {"uniq in out", Conduct::Writes, "read:in write:out"},
        {"dd if=/dev/zero of=disk.img bs=1M count=10", Conduct::Writes, "read:/dev/zero write:disk.img"},
        {"split -l 100 big.txt part-", Conduct::Writes, "read:big.txt write:part-"},
        {"split big.txt", Conduct::Writes, "read:big.txt write:x"},
        {"patch -p1 -i fix.diff", Conduct::Writes, "read:fix.diff write:."},
        {"patch -d sub -p0", Conduct::Writes, "runIn:sub write:sub"},
        {"sed -i 's/a/b/' x y", Conduct::Writes, "write:x write:y"},
        {"sed -n 'w copy.txt' f", Conduct::Writes, "write:copy.txt read:f"},
        {"find build -name '*.o' -delete", Conduct::Writes, "deleteTree:build"},
        {"find . -fprint list.txt", Conduct::Writes, "write:list.txt read:."},
        {"tar -xzf a.tgz", Conduct::Writes, "read:a.tgz write:."},
        {"tar -xf a.tar -C out", Conduct::Writes, "read:a.tar runIn:out write:out"},
        {"tar czf out.tgz src", Conduct::Writes, "write:out.tgz read:src"},
        {"tar -cf - src", Conduct::Reads, "read:src"},
        {"mktemp -d -p build", Conduct::Writes, "write:build"},
        {"nohup ./server", Conduct::RunsCode, "write:nohup.out execute:./server"},
    });
}

TEST(RiskRules, AttachedOptionValuesAreSplitFromTheirOption) {
    // A value may be glued to its option, as in `-o/tmp/out`, or follow an equals sign, and has to
    // give the same path as the spaced form. If the split failed, `sort -o/tmp/out in` would look
    // like a plain read of `in`. For `-C` and its long forms the value is a folder to run in,
    // listed as `runIn`, and for `tar -x` it is also the place that gets written.
    expect_paths({
        {"sort -o/tmp/out in", Conduct::Writes, "write:/tmp/out read:in"},
        {"sort --output=out in", Conduct::Writes, "write:out read:in"},
        {"cp -t/tmp/dest a", Conduct::Writes, "read:a write:/tmp/dest"},
        {"dd of=x.img", Conduct::Writes, "write:x.img"},
        {"tar -C/srv -xf a.tar", Conduct::Writes, "runIn:/srv read:a.tar write:/srv"},
        {"tar --directory=/srv -xf a.tar", Conduct::Writes, "runIn:/srv read:a.tar write:/srv"},
        {"env -C/work ls", Conduct::Reads, "runIn:/work"},
        {"env --chdir=/work ls", Conduct::Reads, "runIn:/work"},
        {"make -C/work/sub", Conduct::RunsCode, "runIn:/work/sub"},
        {"make --directory=sub all", Conduct::RunsCode, "runIn:sub"},
        {"git -C/repo log", Conduct::Reads, "runIn:/repo"},
        {"sort -o\"$OUT\" in", Conduct::Writes, "write:$OUT read:in"},
        {"curl -o/tmp/page.html https://x", Conduct::Writes, "write:/tmp/page.html"},
        {"curl --output=page.html https://x", Conduct::Writes, "write:page.html"},
    });
    // The value keeps its own parts: an expansion after the option stays an expansion.
    CommandJudgement j = judge("sort -o$OUT in");
    // `ASSERT` and not `EXPECT`, because the lines below index into the list. The two paths are
    // the output `$OUT` and the input `in`.
    ASSERT_EQ(j.paths.size(), 2u);
    EXPECT_FALSE(j.paths[0].word.literal);
    // The word came in with two parts, `-o` and the Param `OUT`. Taking the option off must remove
    // the first and leave the second untouched. Turned into plain text instead, `$OUT` would look
    // like a file of that literal name, and the checks on unknown targets would not apply.
    ASSERT_EQ(j.paths[0].word.parts.size(), 1u);
    EXPECT_EQ(j.paths[0].word.parts[0].kind, WordPart::Kind::Param);
}

// ---- wrappers --------------------------------------------------------------------------------------

TEST(RiskRules, WrappersArePeeledAndEachProgramIsListed) {
    struct Case {
        std::string line;
        std::string runs;
        Conduct conduct;
    };
    // Each wrapper has to swallow the values of its own options, or the next one would pass for
    // the program: in `nice -n 5 ls` that would be `5`, and in `timeout -s KILL -k 5 10 ls` the
    // signal, the delay or the duration. The conduct is that of the innermost command, unless
    // something on the way makes it worse. `xargs rm` is Unknown because an input item could start
    // with a dash, while `xargs rm --` rules that out and is Writes.
    std::vector<Case> cases = {
        {"nice -n 5 ls", "nice ls", Conduct::Reads},
        {"nice -10 ls", "nice ls", Conduct::Reads},
        {"env -i A=1 B=2 nice ionice -c 3 ls", "env nice ionice ls", Conduct::Reads},
        {"time -p ls", "time ls", Conduct::Reads},
        {"timeout -s KILL -k 5 10 ls", "timeout ls", Conduct::Reads},
        {"timeout --signal=TERM 1m cat x", "timeout cat", Conduct::Reads},
        {"stdbuf -oL -e 0 grep x f", "stdbuf grep", Conduct::Reads},
        {"command -p ls", "command ls", Conduct::Reads},
        {"builtin echo x", "builtin echo", Conduct::Reads},
        {"exec -a name ls", "exec ls", Conduct::Reads},
        {"setsid -f ls", "setsid ls", Conduct::Reads},
        {"chrt -b 0 ls", "chrt ls", Conduct::Reads},
        {"taskset -c 0-3 ls", "taskset ls", Conduct::Reads},
        {"unbuffer ls", "unbuffer ls", Conduct::Reads},
        {"watch -x ls", "watch ls", Conduct::Reads},
        {"xargs -0 -n 1 grep x", "xargs grep", Conduct::Reads},
        {"xargs rm", "xargs rm", Conduct::Unknown},  // an operand from the input may be an option
        {"xargs rm --", "xargs rm", Conduct::Writes},
        {"xargs", "xargs", Conduct::Reads},
        {"/usr/bin/env /usr/bin/ls", "/usr/bin/env /usr/bin/ls", Conduct::Reads},
        {"nice timeout 5 stdbuf -o0 env A=1 rm -f x", "nice timeout stdbuf env rm", Conduct::Writes},
        {"flock /tmp/l make", "flock make", Conduct::RunsCode},
        {"find . -exec grep -l x {} +", "find grep", Conduct::Reads},
        {"find . -name '*.tmp' -exec rm {} ;", "find rm", Conduct::Writes},
    };
    for (const auto& c : cases) {
        CommandJudgement j = judge(c.line);
        EXPECT_EQ(runs_of(j), c.runs) << c.line;
        EXPECT_STREQ(conduct_name(j.conduct), conduct_name(c.conduct)) << c.line << "  paths: " << paths_of(j);
    }
    // env's assignments are the names the inner command sees.
    CommandJudgement env = judge("env A=1 B=x ls");
    // Only the names are kept, in line order; the values are dropped.
    EXPECT_EQ(env.set_variables, (std::vector<std::string>{"A", "B"}));
    // A wrapper's own arguments are its options only; the wrapped command has its own run.
    CommandJudgement nice = judge("nice -n 5 ls -la");
    // The wrapper and the wrapped command each have a run of their own, so the indexes below are 0
    // for `nice` and 1 for `ls`. Mixing their arguments would let an option of one be judged by
    // the rules of the other.
    ASSERT_EQ(nice.runs.size(), 2u);
    EXPECT_EQ(nice.runs[0].args, (std::vector<std::string>{"-n", "5"}));
    EXPECT_EQ(nice.runs[1].args, (std::vector<std::string>{"-la"}));
    // xargs' inner command gets one more operand, known only at run time.
    CommandJudgement xargs = judge("xargs rm -f --");
    // The line names no file at all, yet one path must come out. It stands for the operand that
    // `xargs` adds, and without it this `rm` would seem to delete nothing.
    ASSERT_EQ(xargs.paths.size(), 1u);
    EXPECT_FALSE(xargs.paths[0].word.literal);
    // find's {} is the found file: an operand only known at run time.
    CommandJudgement find = judge("find . -exec rm {} ;");
    // The path of the found file starts with `./`, so it can't be mistaken for an option. That is
    // why `rm {}` is a plain write here while `xargs rm` without `--` is Unknown. The read of `.`
    // comes from `find` itself.
    EXPECT_EQ(paths_of(find), "read:. write:./$found_file");
}

TEST(RiskRules, WrappersHandTextToTheShellAsScripts) {
    // `scripts` holds text that a shell would parse again. It is handed back unjudged, and the
    // caller has to judge it as a line of its own, as `collect` does above.
    struct Case {
        std::string line;
        std::vector<std::string> scripts;
    };
    // Only the script text may be returned. In `bash -ec 'make test' name arg` the words after it
    // are the script's parameters, and `-c` has to be found inside the cluster `-ec`. `eval` and
    // `watch` join their words with spaces, and `env -S` appends the remaining words, so `'ls -la'
    // x` becomes `ls -la x`. `parallel` gives the command up to `:::` without the listed inputs.
    std::vector<Case> cases = {
        {"sh -c 'ls -la'", {"ls -la"}},
        {"bash -ec 'make test' name arg", {"make test"}},
        {"bash -o pipefail -c 'a | b'", {"a | b"}},
        {"watch -n 2 df -h", {"df -h"}},
        {"script -q -c 'make' log.txt", {"make"}},
        {"flock /tmp/lock -c 'echo hi'", {"echo hi"}},
        {"env -S 'ls -la' x", {"ls -la x"}},
        {"eval ls -la", {"ls -la"}},
        {"su - bob -c 'id'", {"id"}},
        {"trap 'rm -f tmp' EXIT", {"rm -f tmp"}},
        {"parallel -j 4 gzip ::: a b", {"gzip"}},
    };
    for (const auto& c : cases) {
        CommandJudgement j = judge(c.line);
        EXPECT_EQ(j.scripts, c.scripts) << c.line;
    }
    // A script only known at run time is no script to judge.
    expect_conducts({
        {"sh -c \"$CMD\"", Conduct::Unknown},
        {"eval \"$X\"", Conduct::Unknown},
        {"watch $CMD", Conduct::Unknown},
    });
}

TEST(RiskRules, LongWrapperChainsArePeeled) {
    std::string line;
    // A chain of 2000 `nice`, then `sudo` and `ls`, gives 2002 runs. A limit on the number of
    // wrappers that gave up silently would lose the `sudo`, so both the count and the finding are
    // checked.
    for (int i = 0; i < 2000; ++i) line += "nice ";
    line += "sudo ls";
    CommandJudgement j = judge(line);
    EXPECT_EQ(j.runs.size(), 2002u);
    EXPECT_EQ(codes(j.critical), "runAsAdmin");
    // `ls` at the end shows that `sudo` is peeled like the other wrappers and doesn't stop the
    // walk.
    EXPECT_EQ(j.runs.back().name, "ls");
}

// ---- code the line does not show -------------------------------------------------------------------

TEST(RiskRules, InterpretersAndBuildToolsRunCode) {
    // A script file is listed as `execute`, while inline code and stdin leave no path. Option
    // values have to be skipped to find the script: in `python3 -W ignore tool.py` it is
    // `tool.py`, not `ignore`. `bash -n` only checks syntax, so its file is a `read`. RunsCode
    // outranks Writes, but the write paths stay listed, as for `pip install -t vendor`. An `awk`
    // program that prints to a file is graded RunsCode too, without naming the file.
    expect_paths({
        {"bash build.sh arg", Conduct::RunsCode, "execute:build.sh"},
        {"sh", Conduct::RunsCode, ""},
        {"bash -s", Conduct::RunsCode, ""},
        {"bash -n check.sh", Conduct::Reads, "read:check.sh"},
        {"python3 tool.py --flag", Conduct::RunsCode, "execute:tool.py"},
        {"python3.12 -u tool.py", Conduct::RunsCode, "execute:tool.py"},
        {"python3 -W ignore tool.py", Conduct::RunsCode, "execute:tool.py"},
        {"python3 -c 'print(1)'", Conduct::RunsCode, ""},
        {"python -m http.server", Conduct::RunsCode, ""},
        {"node server.js", Conduct::RunsCode, "execute:server.js"},
        {"node --eval 'x'", Conduct::RunsCode, ""},
        {"perl -e 'print 1'", Conduct::RunsCode, ""},
        {"ruby script.rb", Conduct::RunsCode, "execute:script.rb"},
        {"java -jar app.jar", Conduct::RunsCode, "execute:app.jar"},
        {"deno run main.ts", Conduct::RunsCode, "execute:main.ts"},
        {"source env.sh", Conduct::RunsCode, "execute:env.sh"},
        {". ./env.sh", Conduct::RunsCode, "execute:./env.sh"},
        {"./configure --prefix=/usr", Conduct::RunsCode, "execute:./configure"},
        {"make -j8", Conduct::RunsCode, ""},
        {"make --version", Conduct::Reads, ""},
        {"cmake -S . -B build", Conduct::RunsCode, ""},
        {"ninja -C build", Conduct::RunsCode, "runIn:build"},
        {"cargo test", Conduct::RunsCode, ""},
        {"cargo --version", Conduct::Reads, ""},
        {"go test ./...", Conduct::RunsCode, ""},
        {"go version", Conduct::Reads, ""},
        {"npm install", Conduct::RunsCode, ""},
        {"npm run build", Conduct::RunsCode, ""},
        {"npm ls", Conduct::Reads, ""},
        {"yarn test", Conduct::RunsCode, ""},
        {"pnpm exec vitest", Conduct::RunsCode, ""},
        {"npx prettier --check .", Conduct::RunsCode, ""},
        {"pytest -q", Conduct::RunsCode, ""},
        {"pip list", Conduct::Reads, ""},
        {"pip install -t vendor requests", Conduct::RunsCode, "write:vendor"},
        {"npm i -g --prefix /opt/node typescript", Conduct::RunsCode, "write:/opt/node"},
        {"sed -n 'e date' f", Conduct::RunsCode, "read:f"},
        {"awk '{ system(\"rm x\") }' f", Conduct::RunsCode, "read:f"},
        {"awk '{ print > \"out\" }' f", Conduct::RunsCode, "read:f"},
        {"awk -f prog.awk data", Conduct::RunsCode, "read:prog.awk read:data"},
        {"sort --compress-program=gzip big", Conduct::RunsCode, "read:big"},
        {"tar -xf a.tar --to-command=sh", Conduct::RunsCode, "read:a.tar write:."},
        {"tar -cf a.tar -I zstd src", Conduct::RunsCode, "write:a.tar read:src"},
        {"tar -cf a.tar --checkpoint-action=exec=sh src", Conduct::RunsCode, "write:a.tar read:src"},
        {"git -c core.pager=evil log", Conduct::RunsCode, ""},
        {"git -c alias.x=!sh status", Conduct::RunsCode, ""},
        {"git -c diff.foo.textconv=x diff", Conduct::RunsCode, ""},
    });
}

TEST(RiskRules, InstallsOutsideTheWorkspaceAreEscalated) {
    // Both spellings of a global npm install, `-g` and `--location=global`, must give the same
    // code. A plain `npm install` works in the project folder and has no finding, though its
    // conduct is still RunsCode.
    expect_findings({
        {"pip install --user requests", "", "installOutsideWorkspace"},
        {"pip install requests", "", ""},  // the catalogue's pipOutsideWorkspace covers it
        {"npm i -g typescript", "", "globalNodeInstall"},
        {"npm install --location=global x", "", "globalNodeInstall"},
        {"cargo install ripgrep", "", "toolchainInstall"},
        {"go install golang.org/x/tools/gopls@latest", "", "toolchainInstall"},
        {"gem install rails", "", "toolchainInstall"},
        {"npm install", "", ""},
    });
}

// ---- git -------------------------------------------------------------------------------------------

TEST(RiskRules, GitWritesTheRepositoryItRunsIn) {
    // Changing a repository counts as a write to the folder git runs in: `.` by default, or the
    // folder given with `-C`. Commands that create another folder name that one, and `worktree
    // add` names both. A clone source is a read only when it is a local path, so the URL in the
    // first clone is left out. For `config` the key decides: `core.pager` names a program to
    // start, so even the value `less` gives RunsCode, while `user.name` is a plain write.
    expect_paths({
        {"git add .", Conduct::Writes, "write:."},
        {"git commit -m msg", Conduct::Writes, "write:."},
        {"git -C ../other checkout main", Conduct::Writes, "runIn:../other write:../other"},
        {"git branch -D old", Conduct::Writes, "write:."},
        {"git tag v1", Conduct::Writes, "write:."},
        {"git stash", Conduct::Writes, "write:."},
        {"git config user.name me", Conduct::Writes, "write:."},
        {"git config core.pager less", Conduct::RunsCode, "write:."},
        {"git clone https://x/r.git dest", Conduct::Writes, "write:dest"},
        {"git clone ../local copy", Conduct::Writes, "read:../local write:copy"},
        {"git init proj", Conduct::Writes, "write:proj"},
        {"git worktree add ../wt feature", Conduct::Writes, "write:../wt write:."},
        {"git format-patch -o patches HEAD~3", Conduct::Writes, "write:patches write:."},
        {"git diff --output=d.patch", Conduct::Writes, "write:d.patch"},
        {"git diff --no-index a.txt b.txt", Conduct::Reads, "read:a.txt read:b.txt"},
        {"git fetch origin", Conduct::Writes, "write:."},
        {"git rebase -x 'make test' main", Conduct::RunsCode, "write:."},
    });
    CommandJudgement j = judge("git -C a --git-dir=b/.git --work-tree c status");
    EXPECT_TRUE(j.git);
    // Three different options lead git to another folder, and each has to be recorded in line
    // order, whether its value is attached, as in `--git-dir=b/.git`, or separate. `ASSERT` guards
    // the indexing below.
    ASSERT_EQ(j.git_dirs.size(), 3u);
    EXPECT_EQ(j.git_dirs[0].text, "a");
    EXPECT_EQ(j.git_dirs[1].text, "b/.git");
    EXPECT_EQ(j.git_dirs[2].text, "c");
    // A subcommand that is unknown or only known at run time can't be vouched for, and neither can
    // options that bring in other programs, such as `--exec-path` and `--ext-diff`.
    expect_conducts({
        {"git frobnicate", Conduct::Unknown},  // a git-frobnicate program or an alias
        {"git --exec-path=/tmp status", Conduct::Unknown},
        {"git $SUB", Conduct::Unknown},
        {"git log --ext-diff", Conduct::Unknown},
    });
    expect_findings({
        {"git push origin main", "", "sendsLocalData"},
        {"git send-email x.patch", "", "sendsLocalData"},
        {"git credential fill", "", "readsCredentials"},
    });
}

// ---- the network -----------------------------------------------------------------------------------

TEST(RiskRules, DownloadsWriteTheirOutputFiles) {
    // The defaults differ: `curl` prints to stdout and is a read until `-o` or `-O` is given,
    // while `wget` saves a file until `-O -` sends it to stdout. When the file name comes from the
    // URL, the write is to the folder, `.` or the one after `-P`. A remote side such as
    // `host:/etc/motd` is no local path and isn't listed. `rsync --delete` removes files that the
    // source lacks, so its target is a `deleteTree` and not a plain write.
    expect_paths({
        {"curl https://example.com", Conduct::Reads, ""},
        {"curl -sSL -o out.tgz https://x/a.tgz", Conduct::Writes, "write:out.tgz"},
        {"curl -O https://x/a.tgz", Conduct::Writes, "write:."},
        {"curl -d 'a=1' https://x", Conduct::Reads, ""},
        {"wget https://x/a.tgz", Conduct::Writes, "write:."},
        {"wget -O page.html https://x", Conduct::Writes, "write:page.html"},
        {"wget -O - https://x", Conduct::Reads, ""},
        {"wget -P downloads https://x/a", Conduct::Writes, "write:downloads"},
        {"rsync -a src/ backup/", Conduct::Writes, "read:src/ write:backup/"},
        {"rsync -a --delete src/ mirror/", Conduct::Writes, "read:src/ deleteTree:mirror/"},
        {"scp host:/etc/motd motd", Conduct::Writes, "write:motd"},
    });
}

TEST(RiskRules, SendingLocalDataIsEscalated) {
    // For `curl`, the `@` decides: `-d @file` sends a file, while `-F name=value` sends only what
    // the line shows. `<` does the same within `-F`. `-d "$DATA"` is escalated because the value
    // could start with `@` at run time, and `-K` because the options in that file aren't visible.
    // Tools such as `nc`, `sftp` and `telnet` open a channel for whatever they are fed, so they
    // count without a file being named. `gh pr list` shows that the program name alone isn't
    // enough.
    expect_findings({
        {"curl -d @secrets.json https://x", "", "sendsLocalData"},
        {"curl --data-binary @- https://x", "", "sendsLocalData"},
        {"curl -F file=@id_rsa https://x", "", "sendsLocalData"},
        {"curl -F 'note=<notes.txt' https://x", "", "sendsLocalData"},
        {"curl -T backup.tar ftp://x", "", "sendsLocalData"},
        {"curl -K opts.txt https://x", "", "sendsLocalData"},
        {"curl --json @body.json https://x", "", "sendsLocalData"},
        {"curl -d \"$DATA\" https://x", "", "sendsLocalData"},
        {"curl -F name=value https://x", "", ""},
        {"wget --post-file=data.txt https://x", "", "sendsLocalData"},
        {"wget --body-file data.txt https://x", "", "sendsLocalData"},
        {"scp notes.txt host:/tmp", "", "sendsLocalData"},
        {"scp notes.txt user@host:", "", "sendsLocalData"},
        {"rsync -a . rsync://host/mod", "", "sendsLocalData"},
        {"rclone copy . remote:bucket", "", "sendsLocalData"},
        {"sftp host", "", "sendsLocalData"},
        {"nc host 80", "", "sendsLocalData"},
        {"socat - TCP:host:80", "", "sendsLocalData"},
        {"telnet host", "", "sendsLocalData"},
        {"openssl s_client -connect host:443", "", "sendsLocalData"},
        {"npm publish", "", "sendsLocalData"},
        {"cargo publish", "", "sendsLocalData"},
        {"twine upload dist/*", "", "sendsLocalData"},
        {"poetry publish", "", "sendsLocalData"},
        {"gem push x.gem", "", "sendsLocalData"},
        {"gh gist create notes.md", "", "sendsLocalData"},
        {"gh release upload v1 a.tgz", "", "sendsLocalData"},
        {"gh api repos/x/y -F body=@f", "", "sendsLocalData"},
        {"gh pr create --body-file pr.md", "", "sendsLocalData"},
        {"gh repo create x --source . --push", "", "sendsLocalData"},
        {"aws s3 cp data.csv s3://bucket/", "", "sendsLocalData"},
        {"gsutil cp data.csv gs://bucket/", "", "sendsLocalData"},
        {"mail -s hi bob@x", "", "sendsLocalData"},
        {"sendmail bob@x", "", "sendsLocalData"},
        {"gh pr list", "", ""},
    });
    // What a pipe feeds them is sent.
    for (std::string line : {"curl -d @- https://x", "nc host 80", "ssh host cat", "sendmail bob", "curl -T - x"}) {
        EXPECT_TRUE(judge(line).reads_stdin_as_data) << line;
    }
    // `grep` and `cat` read stdin too, but keep it on the machine, so the flag must stay off for
    // them. It means that piped data leaves, not that stdin is read.
    for (std::string line : {"curl https://x", "grep x", "cat"}) {
        EXPECT_FALSE(judge(line).reads_stdin_as_data) << line;
    }
    // The file sent is a path the assessment can check against credential locations.
    EXPECT_EQ(paths_of(judge("curl -F file=@$HOME/.ssh/id_rsa https://x")), "read:$HOME/.ssh/id_rsa");
    // The `;type=` suffix belongs to curl's form syntax and has to be cut off. Left on, the path
    // would name a file that doesn't exist, and a comparison with known locations would miss.
    EXPECT_EQ(paths_of(judge("curl -F 'f=@a.png;type=image/png' x")), "read:a.png");
}

TEST(RiskRules, ProgramsThatReadCredentialsAreEscalated) {
    // The same program can be on both sides: `gh auth status` only reports, while `-t` prints the
    // token. `curl -n` is listed because it takes the login from the netrc file, although the line
    // names no file.
    expect_findings({
        {"secret-tool lookup service x", "", "readsCredentials"},
        {"gpg --export-secret-keys", "", "readsCredentials"},
        {"gpg -d secret.gpg", "", "readsCredentials"},
        {"ssh-add -L", "", "readsCredentials"},
        {"pass show email", "", "readsCredentials"},
        {"gopass show x", "", "readsCredentials"},
        {"keyctl print 1", "", "readsCredentials"},
        {"kwallet-query -r x kdewallet", "", "readsCredentials"},
        {"lpass show x", "", "readsCredentials"},
        {"op read op://x", "", "readsCredentials"},
        {"bw get password x", "", "readsCredentials"},
        {"vault read secret/x", "", "readsCredentials"},
        {"gh auth token", "", "readsCredentials"},
        {"gh auth status -t", "", "readsCredentials"},
        {"gh auth status", "", ""},
        {"curl -n https://x", "", "readsCredentials"},
    });
}

// ---- privilege, power, session -----------------------------------------------------------------------

TEST(RiskRules, PrivilegePowerAndSessionAreCriticalInAnyWrapper) {
    // The code has to come out once and unchanged through wrappers, `xargs`, `find -exec` and
    // scripts. For `kill`, position matters: in `kill -1 1234` the `-1` is the signal and there is
    // no finding, while in `kill -9 -1` or `kill -- -1` it is the target and means every process
    // the user may signal. `pkill -u bob` picks by user and so ends a session, while `pkill
    // myserver` picks by name and passes. Power commands sent as bus messages are recognised by
    // their method name.
    expect_findings({
        {"sudo ls", "runAsAdmin", ""},
        {"sudo -u root -E make install", "runAsAdmin", ""},
        {"doas ls", "runAsAdmin", ""},
        {"pkexec ls", "runAsAdmin", ""},
        {"run0 ls", "runAsAdmin", ""},
        {"sudoedit /etc/hosts", "runAsAdmin", ""},
        {"su -c 'ls'", "runAsAdmin", ""},
        {"machinectl shell root@", "runAsAdmin", ""},
        {"systemd-run --user --scope ls", "runAsAdmin", ""},
        {"nsenter -t 1 -m ls", "runAsAdmin", ""},
        {"unshare -r ls", "runAsAdmin", ""},
        {"chroot /mnt ls", "runAsAdmin", ""},
        {"setpriv --reuid 0 ls", "runAsAdmin", ""},
        {"capsh --", "runAsAdmin", ""},
        {"taskset -c 0 sudo x", "runAsAdmin", ""},
        {"flock /tmp/l sudo x", "runAsAdmin", ""},
        {"watch sudo x", "runAsAdmin", ""},
        {"script -c 'sudo x'", "runAsAdmin", ""},
        {"chrt 1 run0 x", "runAsAdmin", ""},
        {"nice nice nice sudo ls", "runAsAdmin", ""},
        {"timeout 5 env A=1 doas ls", "runAsAdmin", ""},
        {"xargs sudo rm", "runAsAdmin", ""},
        {"find . -exec sudo rm {} ;", "runAsAdmin", ""},
        {"sh -c 'sudo ls'", "runAsAdmin", ""},
        {"bash -c 'eval sudo ls'", "runAsAdmin", ""},
        {"systemctl poweroff", "shutdownOrReboot", ""},
        {"systemctl --no-block reboot", "shutdownOrReboot", ""},
        {"systemctl suspend", "shutdownOrReboot", ""},
        {"systemctl isolate rescue.target", "shutdownOrReboot", ""},
        {"systemctl soft-reboot", "shutdownOrReboot", ""},
        {"shutdown -h now", "shutdownOrReboot", ""},
        {"reboot", "shutdownOrReboot", ""},
        {"poweroff", "shutdownOrReboot", ""},
        {"halt", "shutdownOrReboot", ""},
        {"telinit 6", "shutdownOrReboot", ""},
        {"init 0", "shutdownOrReboot", ""},
        {"loginctl reboot", "shutdownOrReboot", ""},
        {"loginctl terminate-session 2", "killSession", ""},
        {"loginctl kill-user bob", "killSession", ""},
        {"loginctl lock-sessions", "killSession", ""},
        {"busctl call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager PowerOff b false",
         "shutdownOrReboot", ""},
        {"dbus-send --system --print-reply --dest=org.freedesktop.login1 /x org.freedesktop.login1.Manager.Reboot "
         "boolean:true",
         "shutdownOrReboot", ""},
        {"gdbus call --session --dest org.gnome.SessionManager --object-path /x --method x.KillSession",
         "killSession", ""},
        {"kill -9 -1", "killSession", ""},
        {"kill -- -1", "killSession", ""},
        {"kill -s KILL -1", "killSession", ""},
        {"pkill -u bob", "killSession", ""},
        {"pkill -U 1000 x", "killSession", ""},
        {"killall -u bob", "killSession", ""},
        {"killall5 -9", "killSession", ""},
        {"nice kill -9 -1", "killSession", ""},
        {"kill -1 1234", "", ""},
        {"kill 1234", "", ""},
        {"pkill myserver", "", ""},
    });
}

TEST(RiskRules, ServicesDaemonsAndTheDesktopAreEscalated) {
    // Most programs here have a reading form without a finding: `crontab -l`, `iptables -L`,
    // `systemctl status`, a bare `hostnamectl`. The container and cluster tools have none in this
    // table: even `podman ps` and `kubectl get pods` are `daemonAccess`. `sysctl vm.swappiness=10`
    // sets a value without `-w`, so the equals sign has to be noticed too.
    expect_findings({
        {"systemctl restart nginx", "", "systemService"},
        {"systemctl status nginx", "", ""},
        {"loginctl enable-linger", "", "systemService"},
        {"loginctl list-sessions", "", ""},
        {"busctl list", "", "systemService"},
        {"dbus-send --session --dest=org.x /x org.x.Ping", "", "systemService"},
        {"at now + 1 minute", "", "systemService"},
        {"crontab -e", "", "systemService"},
        {"crontab -l", "", ""},
        {"docker run --rm alpine ls", "", "daemonAccess"},
        {"podman ps", "", "daemonAccess"},
        {"kubectl get pods", "", "daemonAccess"},
        {"tmux new -d -s x", "", "daemonAccess"},
        {"screen -dmS x make", "", "daemonAccess"},
        {"xdg-open index.html", "", "openApp"},
        {"gio open x.pdf", "", "openApp"},
        {"gio info x.pdf", "", ""},
        {"kde-open5 x", "", "openApp"},
        {"ip addr add 10.0.0.1/24 dev eth0", "", "systemConfig"},
        {"ip link set eth0 down", "", "systemConfig"},
        {"sysctl -w net.ipv4.ip_forward=1", "", "systemConfig"},
        {"sysctl vm.swappiness=10", "", "systemConfig"},
        {"mount /dev/sdb1 /mnt", "", "systemConfig"},
        {"modprobe x", "", "systemConfig"},
        {"iptables -L", "", ""},
        {"iptables -A INPUT -j DROP", "", "systemConfig"},
        {"hostnamectl set-hostname x", "", "systemConfig"},
        {"hostnamectl", "", ""},
    });
    // Deleting or rotating logs has no finding of its own in these cases, but the options must
    // still lose the Reads grade. `dmesg -T` only changes how times are printed and keeps it.
    expect_conducts({
        {"journalctl --vacuum-size=100M", Conduct::Unknown},
        {"journalctl --rotate", Conduct::Unknown},
        {"dmesg -C", Conduct::Unknown},
        {"dmesg -T", Conduct::Reads},
    });
}

// ---- what the table cannot vouch for ---------------------------------------------------------------

TEST(RiskRules, UnknownFormsAreUnknown) {
    // Unknown is the answer whenever a rule can't account for each word, so a new option or
    // operand form has to be added to the table before it can pass as a read. An unquoted glob or
    // variable is refused where it could turn into an option. Incomplete commands, such as `cp
    // onlyone` or a bare `timeout`, are Unknown as well rather than harmless. Rows such as `sudo
    // -s` check only the conduct; findings are tested separately above.
    expect_conducts({
        {"frobnicate --all", Conduct::Unknown},         // not in the table
        {"$TOOL x", Conduct::Unknown},                   // the program is only known at run time
        {"ls --frobnicate", Conduct::Unknown},          // an option the table does not know
        {"ls --al", Conduct::Unknown},                  // an abbreviation could name another option
        {"sort $OPTS f", Conduct::Unknown},             // could be -o anywhere
        {"sort -$X f", Conduct::Unknown},               // option letters only known at run time
        {"cp *.txt backup/", Conduct::Unknown},         // a file named "-t…" would change the target
        {"rm -rf *", Conduct::Unknown},
        {"rm *.o", Conduct::Unknown},
        {"rm -- *.o", Conduct::Writes},                  // after "--" a glob is only file names
        {"sed -i $EXPR f", Conduct::Unknown},
        {"sed \"$SCRIPT\" f", Conduct::Unknown},
        {"awk \"$PROG\" f", Conduct::Unknown},
        {"find * -name x", Conduct::Unknown},            // a start could expand to an action
        {"find . -name *.c", Conduct::Unknown},          // the pattern would expand first
        {"find . -exec rm {}", Conduct::Unknown},        // no end to the command
        {"date -s 2020-01-01", Conduct::Unknown},
        {"date 0101", Conduct::Unknown},
        {"hostname newname", Conduct::Unknown},
        {"less +!sh x", Conduct::Unknown},
        {"printf -v x y", Conduct::Unknown},
        {"test -v 'a[$(id)]'", Conduct::Unknown},
        {"let 'x[$(id)]=1'", Conduct::Unknown},
        {"script", Conduct::Unknown},                     // starts an interactive shell
        {"sudo -s", Conduct::Unknown},
        {"su bob", Conduct::Unknown},
        {"timeout", Conduct::Unknown},
        {"env $X ls", Conduct::Unknown},
        {"xargs nice", Conduct::Unknown},                 // the command is xargs' operand
        {"tar -xPf a.tar", Conduct::Unknown},             // members may name any path
        {"tar xf", Conduct::Unknown},
        {"tar --frobnicate -cf a.tar x", Conduct::Unknown},
        {"ionice -p 1234", Conduct::Unknown},
        {"chrt -p 1234", Conduct::Unknown},
        {"taskset -p 3 1234", Conduct::Unknown},
        {"git config --global core.editor vim", Conduct::Unknown},
        {"go env -w GOFLAGS=x", Conduct::Unknown},
        {"npm config set x y", Conduct::Unknown},
        {"wget -e robots=off https://x", Conduct::Unknown},
        {"openssl enc -in a -out b", Conduct::Unknown},
        {"dd if=a frobnicate=1", Conduct::Unknown},
        {"cp onlyone", Conduct::Unknown},
    });
}

TEST(RiskRules, NestedCommandsAreBounded) {
    // find inside find -exec: the inner command is judged, and nesting stops at a bound.
    std::string line = "find . -exec ";
    // With the one before the loop this makes eleven nested `find` commands around a single `ls`.
    // A single `find -exec` around a reading command is Reads in the wrapper table, so it is the
    // depth that leads to Unknown here.
    for (int i = 0; i < 10; ++i) line += "find . -exec ";
    line += "ls ;";
    CommandJudgement j = judge(line);
    // Running into the bound has to give the cautious answer. Reads would claim something about an
    // inner command that was not looked at.
    EXPECT_EQ(j.conduct, Conduct::Unknown);
}
