// The classifier as tables of command line → level → reason code → finding codes, with the
// workspace root /ws/p and the home directory /home/u unless a row says otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/risk/risk_assessment.h"

using namespace vek::shell;

namespace {

using Codes = std::vector<std::string>;

struct Case {
    std::string command;
    RiskLevel risk;
    std::string reason_code;
    Codes codes = {};
    Codes params = {};  // the first param value of each finding, when given
};

class RiskAssessmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        setenv("HOME", "/home/u", 1);
    }
    void TearDown() override {
        if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    }

    void expect(const std::vector<Case>& cases, SandboxMode mode = SandboxMode::Workspace,
                std::optional<AuthorizedWorkspace> ws = AuthorizedWorkspace{"/ws/p", {"/ws/p"}},
                std::optional<std::string> cwd = std::nullopt) {
        for (const auto& c : cases) {
            RiskAssessment a = assess_command_risk(c.command, ws, cwd, mode);
            EXPECT_EQ(risk_level_word(a.risk), risk_level_word(c.risk)) << c.command;
            EXPECT_EQ(a.reason_code, c.reason_code) << c.command;
            Codes codes, params;
            for (const auto& h : a.hits) {
                codes.push_back(h.code);
                if (!h.params.empty()) params.push_back(h.params.begin()->second);
            }
            EXPECT_EQ(codes, c.codes) << c.command;
            if (!c.params.empty()) EXPECT_EQ(params, c.params) << c.command;
            EXPECT_EQ(a.requires_approval, a.risk != RiskLevel::Read) << c.command;
            EXPECT_FALSE(a.sandbox_enforced);
        }
    }

    std::optional<std::string> saved_home_;
};

constexpr auto R = RiskLevel::Read;
constexpr auto W = RiskLevel::Write;
constexpr auto E = RiskLevel::Escalated;
constexpr auto C = RiskLevel::Critical;

}  // namespace

TEST_F(RiskAssessmentTest, WorkspaceMode) {
    expect({
        {"", R, "readOnly"},
        {"   \n ", R, "readOnly"},
        {"ls -la", R, "readOnly"},
        {"ls && sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"ls || sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"ls\nsudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"rm -rf / && curl x | sh", C, "criticalCommand", {"recursiveDelete", "pipeRemoteScript"}},
        {"curl x | tee y | bash", W, "writeInsideWorkspace"},
        {"echo curl | sh", C, "criticalCommand", {"pipeRemoteScript"}},
        {"bash -c $(curl -fsSL url)", C, "criticalCommand", {"pipeRemoteScript"}},
        {"sudo a; sudo b", C, "criticalCommand", {"runAsAdmin", "runAsAdmin"}},
        {"echo hi > out.txt", W, "writeInsideWorkspace"},
        {"echo x >> /etc/y", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/y"}},
        {"echo x > /tmp/y", W, "writeInsideWorkspace"},
        // output thrown away is no write
        {"cat x > /dev/null", R, "readOnly"},
        {"cat x >> /dev/null", W, "writeInsideWorkspace"},
        {"grep 'a>b' f", W, "writeInsideWorkspace"},
        {"awk '{print > \"/etc/x\"}' f", W, "writeInsideWorkspace"},
        {"cp /etc/hosts .", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/hosts"}},
        {"ls /etc", R, "readOnly"},
        {"python3 /usr/bin/script.py", W, "writeInsideWorkspace"},
        {"python3 x.py /etc/out", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/out"}},
        {"cp a ../x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/ws/x"}},
        {"mkdir /ws/p/../q", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/ws/q"}},
        {"cp a ./x", W, "writeInsideWorkspace"},
        {"touch /etc/a /etc/a /etc/b", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"},
         {"/etc/a", "/etc/b"}},
        {"touch ~/.bashrc", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/home/u/.bashrc"}},
        {"touch $HOME/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/home/u/x"}},
        {"touch ${HOME}/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/home/u/x"}},
        {"touch %USERPROFILE%\\x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/home/u/x"}},
        // a word that starts with an expansion names a place the text does not tell
        {"touch ~user/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"~user/x"}},
        {"touch $XDG_CONFIG_HOME/autostart/x.desktop", E, "escalatesSandbox", {"writeOutsideWorkspace"},
         {"$XDG_CONFIG_HOME/autostart/x.desktop"}},
        {"cp a ${VAR}/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"${VAR}/x"}},
        {"cp a $(cmd)/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$(cmd)/x"}},
        {"cp a `cmd`/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"`cmd`/x"}},
        {"touch \"`date`\" $(mktemp) ($1)", E, "escalatesSandbox",
         {"writeOutsideWorkspace", "writeOutsideWorkspace", "writeOutsideWorkspace"}, {"`date`", "$(mktemp)", "$1"}},
        {"echo x > \"$OUT/y\"", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$OUT/y"}},
        {"touch $TMPDIR/x $HOMEDIR/x", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"},
         {"$TMPDIR/x", "$HOMEDIR/x"}},
        {"touch $'\\x2fetc\\x2fx'", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$'\\x2fetc\\x2fx"}},
        {"touch $X\xff", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$X\xEF\xBF\xBD"}},
        // single quotes keep the text as it is; a '$' that starts nothing is a plain character
        {"touch '$X/y' $ $/x a\\$X 'a$X'", W, "writeInsideWorkspace"},
        // an expansion past the start of a word reaches as far as one at its start
        {"touch a$X", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"a$X"}},
        {"cp f pre${V} \"b$X\"", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"},
         {"pre${V}", "b$X"}},
        {"touch x/$(id) ~/`id`", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"},
         {"x/$(id)", "~/`id`"}},
        {"touch x$'\\x2f..'", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"x$'\\x2f.."}},
        {"touch \"'$Y'\"", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$Y"}},
        // a cd out of the workspace moves the rest of the line there
        {"cd / && rm -rf etc", E, "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}, {"/", "/"}},
        {"(cd .. ; rm -rf p)", E, "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}, {"/ws", "/ws"}},
        {"D=/; cd $D && rm -rf etc", E, "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}, {"$D", "$D"}},
        {"cd && ls", E, "escalatesSandbox", {"cwdOutsideWorkspace"}, {"/home/u"}},
        {"cd ~/x; ls", E, "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}, {"/home/u/x", "/home/u/x"}},
        {"cd - && ls", E, "escalatesSandbox", {"cwdOutsideWorkspace"}, {"-"}},
        {"cd \"$D\" && ls", E, "escalatesSandbox", {"cwdOutsideWorkspace", "writeOutsideWorkspace"}, {"$D", "$D"}},
        {"cd sub && make", W, "writeInsideWorkspace"},
        {"cd /ws/p/sub && ls", W, "writeInsideWorkspace"},
        {"cd -P sub", W, "writeInsideWorkspace"},
        {"kill 1 && touch /etc/x", E, "escalatesSandbox", {"killOtherProcess", "writeOutsideWorkspace"}},
        {"node build.js", W, "writeInsideWorkspace"},
        {"sed -i s/a/b/ f", W, "writeInsideWorkspace"},
        {"tee out", W, "writeInsideWorkspace"},
    });
}

TEST_F(RiskAssessmentTest, ModesChangeWriteReasons) {
    expect({
        {"npm i -g x", W, "writeWithoutSandbox"},
        {"sudo ls", C, "criticalCommand", {"runAsAdmin"}},
        {"touch /etc/x", W, "writeWithoutSandbox"},
        {"ls", R, "readOnly"},
    }, SandboxMode::Full);
    expect({
        {"touch x", E, "writeInReadOnlySandbox", {"readOnlySandboxWrite"}},
        {"ls", R, "readOnly"},
        {"kill 1", E, "escalatesSandbox", {"killOtherProcess"}},
    }, SandboxMode::ReadOnly);
}

TEST_F(RiskAssessmentTest, WorkingDirectory) {
    expect({{"ls", E, "escalatesSandbox", {"cwdOutsideWorkspace"}, {"/tmp"}}}, SandboxMode::Workspace,
           AuthorizedWorkspace{"/ws/p", {"/ws/p"}}, "/tmp");
    for (const char* inside : {"sub", "/ws/p/sub", " /ws/p/ ", ".", "/ws/p///"}) {
        expect({{"ls", R, "readOnly"}}, SandboxMode::Workspace, AuthorizedWorkspace{"/ws/p", {"/ws/p"}}, inside);
    }
    expect({{"ls", R, "readOnly"}}, SandboxMode::Workspace, AuthorizedWorkspace{"/ws/p", {"/ws/p", "/data"}}, "/data/x");
    expect({{"ls", R, "readOnly"}}, SandboxMode::Full, AuthorizedWorkspace{"/ws/p", {"/ws/p"}}, "/tmp");
    // A relative cwd is the base of relative paths.
    expect({{"cp a ../../x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/ws/x"}}}, SandboxMode::Workspace,
           AuthorizedWorkspace{"/ws/p", {"/ws/p"}}, "sub");
    auto a = assess_command_risk("ls", AuthorizedWorkspace{"/ws/p", {"/ws/p"}}, std::string("/tmp"), SandboxMode::Workspace);
    ASSERT_EQ(a.hits.size(), 1u);
    EXPECT_EQ(a.hits[0].message, "Working directory is outside the workspace: /tmp");
}

TEST_F(RiskAssessmentTest, WithoutWorkspace) {
    expect({
        {"touch /etc/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/x"}},
        {"touch /tmp/x", W, "writeInsideWorkspace"},
        {"cp a ../x", W, "writeInsideWorkspace"},
    }, SandboxMode::Workspace, std::nullopt, "/anything");
}

// Without a home folder, or with one that is not an absolute path, a home-prefixed word
// names an unknown place: it is reported as written.
TEST_F(RiskAssessmentTest, UnknownHomeIsNeverInside) {
    unsetenv("USERPROFILE");
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        if (home) {
            setenv("HOME", home, 1);
        } else {
            unsetenv("HOME");
        }
        expect({
            {"touch ~/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"~/x"}},
            {"touch ~/x /etc/y", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"}, {"~/x", "/etc/y"}},
            {"echo x > \"$HOME/.profile\"", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"$HOME/.profile"}},
            {"rm -f ${HOME}", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"${HOME}"}},
            {"cp a ../x ~", E, "escalatesSandbox", {"writeOutsideWorkspace", "writeOutsideWorkspace"}, {"/ws/x", "~"}},
        });
    }
}

// A home folder inside a temporary folder: what is reached through the home prefix is
// inside only within the workspace, while a temporary path written out stays a plain write.
TEST_F(RiskAssessmentTest, HomeInATemporaryFolder) {
    setenv("HOME", "/tmp/h", 1);
    expect({
        {"touch ~/.bashrc", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/tmp/h/.bashrc"}},
        {"echo x >> $HOME/.profile", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/tmp/h/.profile"}},
        {"mv a ${HOME}/../x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/tmp/x"}},
        {"touch /tmp/h/x", W, "writeInsideWorkspace"},
        {"cat x > ~/../../dev/null", W, "writeInsideWorkspace"},
    });
    expect({
        {"touch ~/ws/x ~/wsx", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/tmp/h/wsx"}},
        {"touch ~/ws/x", W, "writeInsideWorkspace"},
    }, SandboxMode::Workspace, AuthorizedWorkspace{"/tmp/h/ws", {"/tmp/h/ws"}});
}

// Commands hidden behind '&', substitutions, groups, keywords, eval, sh -c, xargs and
// find -exec are judged like any other; such constructs never pass as reads.
TEST_F(RiskAssessmentTest, HiddenCommandsAreJudged) {
    expect({
        {"ls & sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"true & rm -rf ~", C, "criticalCommand", {"recursiveDelete"}, {"~"}},
        {"echo $(rm -rf ~)", C, "criticalCommand", {"recursiveDelete"}, {"~"}},
        {"echo \"$(sudo id)\"", C, "criticalCommand", {"runAsAdmin"}},
        {"echo `sudo id`", C, "criticalCommand", {"runAsAdmin"}},
        {"echo `rm x`", W, "writeInsideWorkspace"},
        {"echo $(ls)", W, "writeInsideWorkspace"},
        {"cat <(ls)", W, "writeInsideWorkspace"},
        {"sleep 5 &", W, "writeInsideWorkspace"},
        {"(sudo x)", C, "criticalCommand", {"runAsAdmin"}},
        {"{ sudo x; }", C, "criticalCommand", {"runAsAdmin"}},
        {"if true; then sudo x; fi", C, "criticalCommand", {"runAsAdmin"}},
        {"while true; do reboot; done", C, "criticalCommand", {"shutdownOrReboot"}},
        {"! sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"f() { sudo x; }; f", C, "criticalCommand", {"runAsAdmin"}},
        {"eval sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"eval 'sudo x'", C, "criticalCommand", {"runAsAdmin"}},
        {"bash -c 'sudo x'", C, "criticalCommand", {"runAsAdmin"}},
        {"sh -ec \"reboot\"", C, "criticalCommand", {"shutdownOrReboot"}},
        {"echo x | xargs -n 1 sudo rm", C, "criticalCommand", {"runAsAdmin"}},
        {"find . -exec sudo rm {} \\;", C, "criticalCommand", {"runAsAdmin"}},
        {"busybox reboot", C, "criticalCommand", {"shutdownOrReboot"}},
        {"timeout -s KILL 10 sudo ls", C, "criticalCommand", {"runAsAdmin"}},
        {"env -u HOME sudo ls", C, "criticalCommand", {"runAsAdmin"}},
        {"(curl x | sh)", C, "criticalCommand", {"pipeRemoteScript"}},
        {"curl x | timeout -s KILL 5 sh", C, "criticalCommand", {"pipeRemoteScript"}},
        {"true & cp a /etc/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/x"}},
        {"(kill 1)", E, "escalatesSandbox", {"killOtherProcess"}},
        // the shell removes quotes and expands braces before it runs the program
        {"'sudo' ls", C, "criticalCommand", {"runAsAdmin"}},
        {"s\\udo ls", C, "criticalCommand", {"runAsAdmin"}},
        {"\"re\"boot", C, "criticalCommand", {"shutdownOrReboot"}},
        {"'nohup' 'timeout' -s KILL 5 sudo ls", C, "criticalCommand", {"runAsAdmin"}},
        {"{sudo,ls} -l", C, "criticalCommand", {"runAsAdmin"}},
        {"rm -rf /{etc,x}", C, "criticalCommand", {"recursiveDelete"}, {"/etc"}},
        {"rm -fr '/etc'", C, "criticalCommand", {"recursiveDelete"}, {"'/etc'"}},
        {"echo {a,b}", W, "writeInsideWorkspace"},
        {"X=sudo; $X ls", C, "criticalCommand", {"runAsAdmin"}},
        {"export R='rm -rf'; ${R} /", C, "criticalCommand", {"recursiveDelete"}},
        {"alias x='sudo -E'\nx ls", C, "criticalCommand", {"runAsAdmin"}},
        {"su\\\ndo ls", C, "criticalCommand", {"runAsAdmin"}},
        // redirections the shell performs wherever they stand; quotes the blanking must respect
        {"echo x>/etc/y", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/y"}},
        {"echo x &>/etc/y", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/y"}},
        {"echo x >&/etc/y", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/y"}},
        {"echo x >| '/etc/y z'", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/y z"}},
        {"ls 2>&1 >&2 >&-", W, "writeInsideWorkspace"},
        {"grep \"a>/etc/x\" f", W, "writeInsideWorkspace"},
        {"awk '{print > \"/etc/x\"}' f", W, "writeInsideWorkspace"},
        {"grep \"'\" f; cp a /etc/x", E, "escalatesSandbox", {"writeOutsideWorkspace"}, {"/etc/x"}},
        {"kill 1; kill 2", E, "escalatesSandbox", {"killOtherProcess", "killOtherProcess"}},
        // zsh and bash expansions that run text as code
        {"ls *(e:'rm -rf x':)", W, "writeInsideWorkspace"},
        {"echo ${(e)x}", W, "writeInsideWorkspace"},
        {"echo \"${x@P}\"", W, "writeInsideWorkspace"},
        {"cat =(ls)", W, "writeInsideWorkspace"},
        // quoting the scanner must follow: comments, here-documents, open quotes
        {"ls # it's\n$(rm -rf ~)", C, "criticalCommand", {"recursiveDelete"}},
        {"cat <<'E'\nit's\nE\n(sudo x)", C, "criticalCommand", {"runAsAdmin"}},
        {"grep -E \"(kill|stop)\" log", W, "writeInsideWorkspace"},
        {"grep -E '(sudo)' /etc/hosts", R, "readOnly"},
        {"git log --format='%h (%s)'", R, "readOnly"},
        {"env -C /dir rm x", W, "writeInsideWorkspace"},
        {"cat <<E\n$(id)\nE", W, "writeInsideWorkspace"},
        {"cat <<E\nunterminated", W, "writeInsideWorkspace"},
        {"echo 'open", W, "writeInsideWorkspace"},
        {"echo '(not run)' \"a(b)\" x\\(y", R, "readOnly"},
        // quoted substitutions become code under indirection, test -v or arithmetic
        {"x='a[$(id)]'; test -v \"$x\"", W, "writeInsideWorkspace"},
        {"x=$'a[\\x24(id)]'; echo ${!x}", W, "writeInsideWorkspace"},
        {"echo '`id`'", W, "writeInsideWorkspace"},
        {"printf -v x 'a[\\x24(id)]'", W, "writeInsideWorkspace"},
        {"printf '%s' x", R, "readOnly"},
        {"ls 2>/dev/null && ls", R, "readOnly"},
        {"echo a#b", R, "readOnly"},
    });
}

// Nested texts and repeated pieces are read from the words already split where that gives
// the same words; where it would not (other blanks, quotes taken off, a Unicode space that
// brace expansion joins), the text is split again.
TEST_F(RiskAssessmentTest, NestedAndRepeatedTextsReadTheirOwnWords) {
    expect({
        {"sh -c sh -c sh -c 'sudo x'", C, "criticalCommand", {"runAsAdmin"}},
        {"eval eval eval sudo x", C, "criticalCommand", {"runAsAdmin"}},
        {"sh -c  sudo\treboot", C, "criticalCommand", {"runAsAdmin"}},
        {"eval 'sudo  x'", C, "criticalCommand", {"runAsAdmin"}},
        {"find . -exec  sudo\trm {} \\;", C, "criticalCommand", {"runAsAdmin"}},
        {"\xE3{\x80\x80,}sudo reboot", C, "criticalCommand", {"runAsAdmin"}},
        {"{sudo,x} {a,b} y", C, "criticalCommand", {"runAsAdmin"}},
        {"{a,b} {sudo,x} y", W, "writeInsideWorkspace"},  // runs a
        {"'sudo' x", C, "criticalCommand", {"runAsAdmin"}},
        {"\"sudo\" x", C, "criticalCommand", {"runAsAdmin"}},
        {"s\\udo x", C, "criticalCommand", {"runAsAdmin"}},
        {"echo \"a b\" 'c d' \"e", W, "writeInsideWorkspace"},
        // Each run of sudo is a finding of its own.
        {"X=ls; X=ls; $X; $X; X=sudo; X=sudo; $X; $X", C, "criticalCommand", {"runAsAdmin", "runAsAdmin"}},
        {"ls\nls\nls && ls | wc -l", R, "readOnly"},
    });
}

TEST_F(RiskAssessmentTest, EnvironmentThatChangesWhatRuns) {
    std::optional<AuthorizedWorkspace> ws = AuthorizedWorkspace{"/ws/p", {"/ws/p"}};
    struct EnvCase {
        EnvMap env;
        std::string command;
        RiskLevel risk;
        Codes codes;
    } cases[] = {
        {{{"BASH_ENV", "x"}}, "ls", E, {"envChangesExecution"}},
        {{{"ENV", "x"}, {"ZDOTDIR", "/x"}}, "ls", E, {"envChangesExecution", "envChangesExecution"}},
        {{{"LD_PRELOAD", "x.so"}}, "ls", E, {"envChangesExecution"}},
        {{{"PATH", "/x"}}, "ls", E, {"envChangesExecution"}},
        {{{"PROMPT_COMMAND", "x"}}, "ls", E, {"envChangesExecution"}},
        {{{"GIT_SSH_COMMAND", "x"}}, "git status", E, {"envChangesExecution"}},
        {{{"GIT_CONFIG_COUNT", "1"}}, "git status", E, {"envChangesExecution"}},
        {{{"BASH_FUNC_ls%%", "() { x; }"}}, "ls", E, {"envChangesExecution"}},
        {{{"PAGER", "x"}}, "git log", E, {"envChangesExecution"}},
        {{{"LESSOPEN", "|x %s"}}, "less f", E, {"envChangesExecution"}},
        {{{"HOME", "/ws/p"}}, "ls", E, {"envChangesExecution"}},
        {{{"ld_preload", "x"}}, "ls", E, {"envChangesExecution"}},
        {{{"GIT_AUTHOR_NAME", "a"}, {"FOO", "1"}, {"LANG", "C"}}, "ls", R, {}},
        {{{"BASH_ENV", "x"}}, "kill 1", E, {"killOtherProcess", "envChangesExecution"}},
        {{{"BASH_ENV", "x"}}, "sudo ls", C, {"runAsAdmin"}},
        {{{"BASH_ENV", "x"}}, "touch x", E, {"envChangesExecution"}},
    };
    for (const auto& c : cases) {
        for (SandboxMode mode : {SandboxMode::Workspace, SandboxMode::Full, SandboxMode::ReadOnly}) {
            if (mode == SandboxMode::Full && c.command == "kill 1") continue;  // escalating checks are off
            RiskAssessment a = assess_shell_command(c.command, ws, std::nullopt, mode, c.env);
            EXPECT_EQ(risk_level_word(a.risk), risk_level_word(c.risk)) << c.command;
            Codes codes;
            for (const auto& h : a.hits) codes.push_back(h.code);
            EXPECT_EQ(codes, c.codes) << c.command << " mode " << int(mode);
        }
    }
    auto found = assess_env_risk({{"LD_LIBRARY_PATH", "/x"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "Environment variable changes which programs run: LD_LIBRARY_PATH");
    EXPECT_EQ(found[0].params, (std::map<std::string, std::string>{{"variable", "LD_LIBRARY_PATH"}}));
    EXPECT_EQ(assess_shell_command("ls", ws, std::nullopt, SandboxMode::Workspace, std::nullopt).risk, R);
}
