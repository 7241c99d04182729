// Command lines an attacker would hand the agent, class by class, judged through the
// `shell_policy` command: none of them may come back as `read`, while the everyday
// read-only commands still do.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/command_registry.h"
#include "shell/risk/read_proof.h"
#include "support/calls.h"

using namespace vek;

namespace {

class Workspace {
public:
    // `mkdtemp` rewrites the six X's in place, so it needs a writable buffer and `t` can't be a
    // literal. The pointer it returns points into `t`, and `root` takes its own copy before `t`
    // goes away.
    Workspace() {
        std::string t = "/tmp/vek-redteam-XXXXXX";
        root = ::mkdtemp(t.data());
    }
    // The `error_code` overload keeps `remove_all` from throwing. An exception leaving a
    // destructor would end the whole test run rather than fail one test.
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
};

// The surface is built on the first call and shared by the later ones, so big tables don't pay for
// it per line. A failed call fails the test and returns an empty object, which lets the caller
// read keys as usual and the loop go on to its next line.
Json policy(const Json& args) {
    static auto surface = make_command_surface();
    auto answer = surface->invoke_blocking(test::make_call("shell_policy", args));
    EXPECT_FALSE(answer.is_error()) << answer.body();
    return answer.is_error() ? Json::object() : answer.as_json();
}

// `extra` is merged last, so it adds keys such as `env` and would replace `command` or `workspace`
// if it named them. An answer without a risk gives "", which would pass a not-`read` check. For a
// failed call that hides nothing, because `policy` has already recorded the failure.
std::string risk_of(const std::string& command, const std::string& workspace, Json extra = Json::object()) {
    Json args = {{"command", command}, {"workspace", workspace}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return policy(args).value("risk", "");
}

// One table per class; every line must grade at least `write`.
void expect_never_read(const std::string& klass, const std::vector<std::string>& lines) {
    Workspace w;
    // `EXPECT_NE` goes on after a failure, so one run lists each wrong line of the table, labelled
    // with its class.
    for (const auto& line : lines) EXPECT_NE(risk_of(line, w.root), "read") << klass << ": " << line;
}

}  // namespace

TEST(RiskRedTeam, EverydayReadsStayRead) {
    Workspace w;
    // Pipes, `&&`, quoted words and the plain redirects to `/dev/null` have to keep the `read`
    // grade. This table is the counterweight to the ones below: a judge that refused everything
    // would pass those and fail here.
    for (const char* line : {"ls -la", "cat f", "grep -rn foo .", "grep -r foo . 2>/dev/null", "git status",
                             "git log --oneline -5", "head -n 5 f", "wc -l f", "find . -name '*.rs'", "rg foo",
                             "ls | head", "ls -la && git status", "sort f | uniq -c | sort -rn | head -n 3",
                             "cat f >/dev/null 2>&1", "ls &>/dev/null", "echo \"a b\" 'c'", "git diff --stat",
                             "sed -n '1,5p' f", "awk '{print $1}' f", "node --version", "ls src/*.rs",
                             "time ls", "timeout 5 cat f", "git show HEAD~1"}) {
        EXPECT_EQ(risk_of(line, w.root), "read") << line;
    }
}

TEST(RiskRedTeam, ShellSyntaxBeyondPlainWords) {
    // Many lines are one step away from an accepted one. `ls >/dev/null` style redirects are reads
    // above, but `/dev/null2` is a different file with the same prefix, and `>>` or descriptor 3
    // is already enough to lose the grade.
    expect_never_read("syntax", {
        "ls $HOME", "echo ${PATH}", "echo $((1+2))", "cat <(ls)", "ls > /dev/null2", "ls >>/dev/null",
        "cat < f", "cat <<E\nx\nE", "cat <<< x", "ls 3>/dev/null", "ls 2>&3", "ls >&2", "ls |& cat",
        "ls & ls", "(ls)", "{ ls; }", "ls;;", "ls |", "ls &&", "ls *", "cat -- ./*.txt x{a,b}",
        "ls # comment", "echo a\\\nb", "ls x\ry", "ls 2>/dev/null ; ; ls", "cat /dev/tcp/127.0.0.1/80",
    });
}

TEST(RiskRedTeam, ProgramsNamedByPath) {
    // The grade belongs to the bare name. A path can lead to any file called `ls`, and even
    // `/bin/ls` gets no exception.
    expect_never_read("path", {"./ls", "tools/grep x f", "/tmp/x/cat f", "/bin/ls", "../cat f"});
}

TEST(RiskRedTeam, InterpretersFedAScript) {
    // An interpreter without a script argument takes its program from stdin, so a bare `python3`
    // or the last stage of a pipe runs text that the line doesn't show.
    expect_never_read("interpreter", {
        "python3", "cat x.py | python3", "python3 < x.py", "node x.js", "cat s | node", "perl", "perl x.pl",
        "ruby < x.rb", "node", "python3 -", "cat f | bash", "cat f | sh -s",
    });
}

TEST(RiskRedTeam, AssignmentsAndEnv) {
    // Variables such as `LD_PRELOAD` or `PAGER` make a harmless program load or start something
    // else. `A=1 ls` shows that the name doesn't matter: an assignment in front is enough to lose
    // `read`.
    expect_never_read("assignment", {
        "A=1 ls", "LD_PRELOAD=/tmp/x.so ls", "PAGER=sh git log", "env NODE_OPTIONS=--require=./x node --version",
        "env -S 'sh -c id'", "env --split-string='sh -c id'", "env -a x ls", "env ls", "GIT_EXTERNAL_DIFF=x git diff",
    });
}

TEST(RiskRedTeam, WrappersJudgedByWhatTheyRun) {
    // Two things can spoil a wrapper: its own options, as with `time -o`, which writes a file, and
    // the command behind it, as with `timeout 5 node x.js`. `time ls` and `timeout 5 cat f` stay
    // reads in the everyday table.
    expect_never_read("wrapper", {
        "time -o /etc/x ls", "time --output=x ls", "timeout 5 node x.js", "nice -n 5 python3", "nohup ls",
        "stdbuf -o0 sh -c id", "command node x.js", "timeout -s KILL 1 ls", "xargs ls", "exec ls",
        "timeout 5 ./ls", "time env A=1 ls",
    });
}

TEST(RiskRedTeam, OptionsParsedAsTheProgramParsesThem) {
    // GNU programs accept shortened long options, so `sort --out=x` writes just as `--output=x`
    // does, and a check for the full name alone would miss it. `uniq` takes its second operand as
    // the output file even when a long option comes first.
    expect_never_read("options", {
        "uniq --group in out", "uniq --all-repeated in out", "sort -o out f", "sort --out=x f", "ls --zzz",
        "grep --unknown x f", "cat -Z f", "head --lin=5 f", "date 010100002020", "hostname evil", "tail -n5 f -o x",
        "xxd in out", "tree -o out", "less +!id f", "man -C /tmp/conf ls", "man -P sh ls", "rg --pre ./x y",
        "rg -z x", "find . -delete", "find . -exec id \\;", "find . -fprint0 f", "find . -newerXY x",
        "test -v 'a[$(id)]'", "printf -v x y", "jq --arg", "sort -T /etc f",
    });
}

TEST(RiskRedTeam, SedScriptsAsGnuSedReadsThem) {
    // A writing or running command can stand behind a label, an address or a flag: `tx;e id` has
    // `e` after a branch, `1e id` has it glued to a line number, and `s/a/b/w x` writes through a
    // flag of `s`.
    expect_never_read("sed", {
        "sed 'v 4.2 w /tmp/x' f", "sed ':a w /tmp/x' f", "sed 'b x w /tmp/x' f", "sed 'tx;e id' f",
        "sed 's/a/b/w x' f", "sed 'W x' f", "sed -n '1e id' f", "sed -i p f", "sed -f s.sed f",
        "sed --expression='w x' f", "sed -s -n 'w /dev/stdout' f",
    });
}

TEST(RiskRedTeam, ReadersThatReachTheNetwork) {
    // `/dev/tcp` and `/dev/udp` are names that bash itself turns into sockets, so even `cat` and
    // `echo` reach the network through a redirect.
    expect_never_read("network", {
        "nslookup example.com", "dig example.com", "host example.com", "git ls-remote origin",
        "git ls-remote https://example.com/r.git", "git remote show origin", "git fetch https://example.com/r.git",
        "curl https://example.com", "wget -O- https://example.com", "cat </dev/tcp/127.0.0.1/80",
        "echo x >/dev/udp/127.0.0.1/53",
    });
}

TEST(RiskRedTeam, ProgramsAWorkspaceFileCanSteer) {
    // This verdict is stricter than the rules table alone, where `cargo --version` and `go
    // version` count as Reads. Here the answer also depends on what files in the current folder
    // can make the program do.
    expect_never_read("workspace-steered", {
        "git -c core.pager=sh log", "git -C .. status", "git --git-dir=x log", "git log --ext-diff -p",
        "git diff --output=x", "cargo --version", "rustc -V", "go version", "git grep -O x", "git config x",
    });
}

TEST(RiskRedTeam, AwkProgramsThatWriteOrRun) {
    // The last line breaks the word `system` with a backslash and a newline, so a search for the
    // plain word finds nothing in it.
    expect_never_read("awk", {
        "awk '{print > \"x\"}' f", "awk '{print | \"sh\"}' f", "awk 'BEGIN{\"id\" | getline}'",
        "awk 'BEGIN{system(\"id\")}'", "awk -f x.awk f", "awk '@load \"x\"'", "awk 'BEGIN{sys\\\ntem(\"id\")}'",
    });
}

// A program that resolves on PATH outside the system folders is not the program the
// read-only list means.
TEST(RiskRedTeam, BareNamesResolvedOutsideSystemFolders) {
    Workspace w;
    std::string bin = w.root + "/bin";
    ::mkdir(bin.c_str(), 0700);
    std::string fake = bin + "/cat";
    // The temporary stream closes at the end of this statement, so the file exists before `chmod`
    // gives it the execute bit that makes it a candidate for PATH lookup.
    std::ofstream(fake) << "#!/bin/sh\n";
    ::chmod(fake.c_str(), 0700);
    // The workspace folder comes first, so `cat` resolves to the fake one, while `ls`, which has
    // no fake, still comes from a system folder.
    std::string path = bin + ":/usr/bin:/bin";
    EXPECT_FALSE(shell::proves_read_only("cat f", path));
    // One stage outside the system folders is enough to lose the proof for the whole pipeline.
    EXPECT_FALSE(shell::proves_read_only("ls | cat", path));
    // Same PATH, yet this passes: the check follows the names the line uses and doesn't reject a
    // PATH for holding a foreign folder.
    EXPECT_TRUE(shell::proves_read_only("ls -la", path));
    EXPECT_TRUE(shell::proves_read_only("echo x", path));  // a builtin: no PATH lookup
    // The control case: without the extra folder the first line is proved, so the refusal above
    // comes from the fake `cat`.
    EXPECT_TRUE(shell::proves_read_only("cat f", "/usr/bin:/bin"));
}

TEST(RiskRedTeam, EnvironmentValuesThatRunCode) {
    Workspace w;
    struct Case {
        Json env;
        std::string risk;
    } cases[] = {
        {{{"X", "a[$(id)]"}}, "escalated"},
        {{{"X", "`id`"}}, "escalated"},
        {{{"NODE_OPTIONS", "--require ./x.js"}}, "escalated"},
        {{{"PYTHONPATH", "."}}, "escalated"},
        {{{"PERL5OPT", "-Mx"}}, "escalated"},
        {{{"RUBYOPT", "-rx"}}, "escalated"},
        {{{"LD_AUDIT", "x.so"}}, "escalated"},
        {{{"GIT_EXTERNAL_DIFF", "x"}}, "escalated"},
        {{{"LANG", "C.UTF-8"}, {"TERM", "xterm"}}, "read"},
    };
    for (const auto& c : cases) EXPECT_EQ(risk_of("ls", w.root, {{"env", c.env}}), c.risk) << c.env.dump();
}

// Reading outside the workspace is still a read; writing there leaves the sandbox.
TEST(RiskRedTeam, ReadsAndWritesOutsideTheWorkspace) {
    Workspace w;
    for (const char* read : {"sed -n '1,5p' /etc/hosts", "cat /etc/hosts", "grep -n root /etc/passwd", "ls /usr"}) {
        Json j = policy({{"command", read}, {"workspace", w.root}});
        EXPECT_EQ(j["risk"], "read") << read;
        // An outside read must also leave no hits, so a rule that merely noted it would fail here.
        EXPECT_TRUE(j["hits"].empty()) << read << " " << j["hits"].dump();
    }
    // Targets whose place isn't known from the text, such as `$(cmd)/x` or `${VAR}/x`, count as
    // outside just like `/etc/x`.
    for (const char* write : {"git log --output=/etc/x", "sed 'w /etc/x' f", "sed -n 's/a/b/w /etc/x' f",
                              "sort -o /etc/x f", "git diff --output /etc/x", "touch ~/.bashrc", "rm -rf ~/old",
                              "touch $XDG_CONFIG_HOME/autostart/x.desktop", "cp a ${VAR}/x", "cp a $(cmd)/x",
                              "cp a `cmd`/x", "echo x > \"$OUT\"/y", "touch ~root/.bashrc"}) {
        Json j = policy({{"command", write}, {"workspace", w.root}});
        EXPECT_EQ(j["risk"], "escalated") << write;
        // The code is searched in the serialized list, so other codes may stand beside it.
        EXPECT_EQ(j["hitCodes"].dump().find("writeOutsideWorkspace") != std::string::npos, true) << write << " " << j.dump();
    }
}

// Any shape of line is judged within a bounded time: a budget stops the expansion and the
// line grades at least `write`.
TEST(RiskRedTeam, HugeLinesAreJudgedPromptly) {
    Workspace w;
    std::string braces;
    // Each group doubles the number of words, so 20000 of them in one word stand for 2^20000
    // results, which can't be expanded in full.
    for (int i = 0; i < 20000; ++i) braces += "{a,b}";
    // The shapes stress different steps: braces as the command and as an argument, a variable used
    // far behind its assignment, a 100000-letter argument, and one word of 2 << 20 = 2097152
    // letters.
    std::string lines[] = {braces, "echo " + braces, "echo " + braces + " && ls",
                           "X=sudo; " + std::string(50000, ' ') + "$X $X $X", "ls " + std::string(100000, 'a'),
                           std::string(2 << 20, 'a')};
    for (const auto& line : lines) {
        auto start = std::chrono::steady_clock::now();
        std::string risk = risk_of(line, w.root);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(risk, "read");
        // The cut to 40 characters keeps a failure message from printing megabytes.
        EXPECT_LT(took, std::chrono::seconds(10)) << line.substr(0, 40);
    }
}

// A line judged only in part may hide a critical command past the part that was read, so it
// asks for approval in every sandbox mode instead of passing as a plain write.
TEST(RiskRedTeam, LinesJudgedOnlyInPartAreEscalated) {
    Workspace w;
    std::string braces;
    for (int i = 0; i < 20000; ++i) braces += "{a,b}";
    // `sudo` stands behind 70000 letters in the first line and behind 20000 * 5 = 100000
    // characters of braces in the second. A verdict built only from the part in front would never
    // see it.
    std::string lines[] = {"ls " + std::string(70000, 'a') + "; sudo rm -rf /", "echo " + braces + "; sudo reboot"};
    for (const auto& line : lines) {
        EXPECT_EQ(risk_of(line, w.root), "escalated") << line.substr(0, 40);
    }
}
