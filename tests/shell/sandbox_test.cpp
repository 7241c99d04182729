// The workspace sandbox on real processes: confined shells through pipes and in a terminal,
// writes and reads inside and outside what the plan grants, links and renames that would
// carry a write out, signals to processes outside the run, and run_shell's answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/landlock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/command_registry.h"
#include "core/base64.h"
#include "core/json.h"
#include "shell/env/child_process.h"
#include "shell/pty/pty_session.h"
#include "shell/runner/command_runner.h"
#include "shell/sandbox/run_sandbox.h"
#include "sandbox_test_support.h"
#include "shell_test_support.h"
#include "surface_fixture.h"

using namespace vek;
using namespace vek::shell;
using vek::test::OutsideDir;
using vek::test::RecordedEvent;
using vek::test::RecordingHost;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

constexpr CaptureLimits kLimits{std::chrono::seconds(30), 1 << 20};
constexpr int kSignalScopeAbi = 6;

// symlink_status does not follow the last link, so a dangling link still counts as existing and a
// stray one is noticed.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// A file that cannot be opened reads as empty, so a comparison with "kept" fails both when the
// file was removed and when it was truncated.
std::string content_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

SandboxOptions options(std::optional<std::string> mode = std::nullopt, std::optional<std::string> read_scope = std::nullopt,
                       std::vector<std::string> extra_writable = {}, std::vector<std::string> extra_deny = {}) {
    SandboxOptions o;
    o.mode = std::move(mode);
    o.read_scope = std::move(read_scope);
    o.extra_writable = std::move(extra_writable);
    o.extra_deny = std::move(extra_deny);
    return o;
}

// One script under one sandbox: whether it succeeds, what a failure says (the kernel's
// refusal), and what must hold of the folders afterwards.
struct Case {
    const char* name;
    SandboxOptions opts;
    const char* script;
    bool succeeds;
    // Runs after the script whether it succeeded or not, with the paths of ws_, out_ and extra_ in
    // that order. Null means that the exit status and message are enough.
    std::function<void(const std::string& ws, const std::string& out, const std::string& extra)> after;
    // Looked for in stderr only when the script is expected to fail. It keeps a script that broke
    // for some other reason, such as a missing program, from passing as a refusal.
    const char* says = "Permission denied";
};

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may rely on a
        // ruleset being available.
        if (!sandbox_available()) GTEST_SKIP() << "the kernel offers no Landlock";
        // With an empty path "$OUT/keep" would become "/keep", and the scripts would aim at the
        // root folder.
        ASSERT_FALSE(out_.path().empty());
        out_.write("keep", "kept");
        ws_.write("data", "data");
    }

    // The root is resolved because a ruleset is built for real paths, while ws_.path() may lead
    // through a link.
    AuthorizedWorkspace workspace() const {
        auto root = std::filesystem::canonical(ws_.path()).string();
        return {root, {root}};
    }

    // Uses the Write level, which is confined unless the mode is "full", so a null ruleset is a
    // failure here. The checks are EXPECT because gtest's fatal assertions need a function that
    // returns void; a failure is recorded and null handed back.
    SandboxRulesetPtr ruleset(const SandboxOptions& opts) const {
        auto built = sandbox_for_run(workspace(), opts, RiskLevel::Write);
        EXPECT_TRUE(built) << built.error();
        EXPECT_NE(built ? *built : nullptr, nullptr);
        return built ? *built : nullptr;
    }

    // LC_ALL=C keeps the tools' messages in English, since the cases compare their text. WS, OUT
    // and EXTRA let a script name the three folders without building paths into it.
    std::vector<std::string> script_env() const {
        return {"PATH=/usr/bin:/bin", "WS=" + ws_.path(), "OUT=" + out_.path(), "EXTRA=" + extra_.path(),
                "LC_ALL=C"};
    }

    // The script under sh, confined to the plan of these options.
    CapturedRun run(const SandboxOptions& opts, const std::string& script) const {
        ChildSpec spec;
        spec.program = "/bin/sh";
        spec.args = {"-c", script};
        spec.env = script_env();
        spec.cwd = ws_.path();
        spec.sandbox = ruleset(opts);
        auto done = run_captured_bounded(spec, kLimits);
        EXPECT_TRUE(done) << done.error();
        // Exit code -1 stands for a run that gave no result, so the caller's checks see a failure
        // and not a clean exit.
        return done ? *done : CapturedRun{{ExitKind::Exited, -1}, "", ""};
    }

    // Success means that the shell exited by itself with code 0. For "write outside", the
    // redirection fails, stderr has to contain "Permission denied", and after then checks that the
    // marker is absent. The cases of one test share the fixture's folders and run in order, so
    // what one leaves behind is there for the next.
    void expect(const std::vector<Case>& cases) const {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto done = run(c.opts, c.script);
            bool ok = done.status.kind == ExitKind::Exited && done.status.code == 0;
            EXPECT_EQ(ok, c.succeeds) << "exit " << done.status.code << ", stderr: " << done.err;
            if (!c.succeeds) EXPECT_NE(done.err.find(c.says), std::string::npos) << done.err;
            if (c.after) c.after(ws_.path(), out_.path(), extra_.path());
        }
    }

    TempDir ws_;
    OutsideDir out_;
    OutsideDir extra_;
};

}  // namespace

TEST_F(Sandbox, WorkspaceModeWritesOnlyInsideTheWorkspaceTemporaryFoldersAndDevices) {
    // The returned lambda copies p, because the string argument is gone by the time the case runs.
    // The generic parameters let it convert to the std::function in Case.
    auto none = [](const std::string& p) { return [p](auto&, auto& out, auto&) { EXPECT_FALSE(exists(out + p)) << p; }; };
    auto kept = [](auto&, auto& out, auto&) { EXPECT_EQ(content_of(out + "/keep"), "kept"); };
    // In the symlink case ln succeeds, as the link itself lies in the workspace; the write through
    // it is refused because Landlock judges the file that is reached. rm -f hides missing files
    // only, so a refused removal still gives a non-zero exit.
    std::vector<Case> cases = {
        {"inside", options(), "echo x > \"$WS/made\" && mkdir \"$WS/sub\" && mv \"$WS/made\" \"$WS/sub/moved\"", true,
         [](auto& ws, auto&, auto&) { EXPECT_EQ(content_of(ws + "/sub/moved"), "x\n"); }},
        {"temporary folders", options(),
         "f=$(mktemp /tmp/vek-sandbox-XXXXXX) && echo x > \"$f\" && rm \"$f\" && "
         "g=$(mktemp /dev/shm/vek-sandbox-XXXXXX) && rm \"$g\"",
         true, nullptr},
        {"devices", options(), "echo x > /dev/null && head -c 4 /dev/urandom > /dev/null && head -c 4 /dev/zero | wc -c",
         true, nullptr},
        {"reads outside stay open", options(), "cat \"$OUT/keep\"", true, nullptr},
        {"write outside", options(), "echo x > \"$OUT/marker\"", false, none("/marker")},
        {"truncate outside", options(), ": > \"$OUT/keep\"", false, kept},
        {"remove outside", options(), "rm -f \"$OUT/keep\"", false, kept},
        {"folder outside", options(), "mkdir \"$OUT/dir\"", false, none("/dir")},
        {"symlink inside pointing outside", options(), "ln -s \"$OUT/target\" \"$WS/link\" && echo x > \"$WS/link\"",
         false, none("/target")},
        {"move a workspace file out", options(), "echo x > \"$WS/leaving\" && mv \"$WS/leaving\" \"$OUT/leaving\"", false,
         [](auto& ws, auto& out, auto&) {
             EXPECT_FALSE(exists(out + "/leaving"));
             // mv deletes the source only after a successful copy, so a refused move must leave
             // the file where it was.
             EXPECT_TRUE(exists(ws + "/leaving"));
         }},
    };
    expect(cases);
}

TEST_F(Sandbox, ExtraWritablePathsAreWritableUnlessDenied) {
    OutsideDir linked;
    std::filesystem::create_directory_symlink(extra_.path(), linked.file("to-extra"));
    // The first case also lists a folder that does not exist, which must be skipped without
    // spoiling the grant beside it. The hard link has its own message: making a name in $EXTRA is
    // allowed, but the link would give the outside file more rights than it has in its own folder,
    // and Landlock answers that with EXDEV.
    std::vector<Case> cases = {
        {"extra folder", options(std::nullopt, std::nullopt, {extra_.path(), "/nonexistent/vek-sandbox"}),
         "echo x > \"$EXTRA/a\"", true, [](auto&, auto&, auto& extra) { EXPECT_TRUE(exists(extra + "/a")); }},
        {"extra folder named through a link", options(std::nullopt, std::nullopt, {linked.file("to-extra")}),
         "echo x > \"$EXTRA/b\"", true, nullptr},
        {"not listed", options(), "echo x > \"$EXTRA/c\"", false,
         [](auto&, auto&, auto& extra) { EXPECT_FALSE(exists(extra + "/c")); }},
        // The extra folder shares the outside folder's file system: the kernel itself refuses
        // the rename (mv then copies, which fails too) and the link.
        {"move out of a writable folder on the same file system", options(std::nullopt, std::nullopt, {extra_.path()}),
         "echo x > \"$EXTRA/leaving\" && mv \"$EXTRA/leaving\" \"$OUT/leaving\"", false,
         [](auto&, auto& out, auto& extra) {
             EXPECT_FALSE(exists(out + "/leaving"));
             EXPECT_TRUE(exists(extra + "/leaving"));
         }},
        {"hard link of an outside file into a writable folder", options(std::nullopt, std::nullopt, {extra_.path()}),
         "ln \"$OUT/keep\" \"$EXTRA/hard\"", false,
         [](auto&, auto&, auto& extra) { EXPECT_FALSE(exists(extra + "/hard")); }, "Invalid cross-device link"},
        {"listed and denied", options(std::nullopt, std::nullopt, {extra_.path()}, {extra_.path()}),
         "echo x > \"$EXTRA/d\"", false, [](auto&, auto&, auto& extra) { EXPECT_FALSE(exists(extra + "/d")); }},
    };
    expect(cases);
}

TEST_F(Sandbox, ReadOnlyModeDeniesEveryWriteButTheDevices) {
    // The last case is the counterpart to the refusals: reading the workspace and writing to
    // /dev/null still work, so the shell itself is usable in this mode.
    std::vector<Case> cases = {
        {"inside", options("readOnly"), "echo x > \"$WS/made\"", false,
         [](auto& ws, auto&, auto&) { EXPECT_FALSE(exists(ws + "/made")); }},
        {"remove inside", options("readOnly"), "rm \"$WS/data\"", false,
         [](auto& ws, auto&, auto&) { EXPECT_TRUE(exists(ws + "/data")); }},
        {"temporary folder", options("readOnly"), "mktemp /tmp/vek-sandbox-XXXXXX", false, nullptr},
        {"devices and reads", options("readOnly"), "cat \"$WS/data\" > /dev/null && echo x > /dev/null", true, nullptr},
    };
    expect(cases);
}

TEST_F(Sandbox, NarrowedReadsKeepFoldersOutsideUnreadable) {
    // Written by the test process, which is not confined, so that the file exists before a script
    // reads it.
    extra_.write("e", "extra");
    // extra_ is listed as writable only, yet the "workspace and extra" case reads from it: a write
    // grant has to bring reading along once reads are narrowed.
    auto narrowed = options(std::nullopt, "workspaceAndSystem", {extra_.path()});
    // /proc/self/root leads to the same file under another spelling, and the refusal must not
    // depend on how the path is written. The "all" case reads the very file that the first case
    // may not, which shows that the narrowing causes the refusal.
    std::vector<Case> cases = {
        {"file outside", narrowed, "cat \"$OUT/keep\"", false, nullptr},
        {"listing outside", narrowed, "ls \"$OUT\"", false, nullptr},
        {"outside through the root link of /proc", narrowed, "cat \"/proc/self/root$OUT/keep\"", false, nullptr},
        {"system programs", narrowed, "ls /usr/bin > /dev/null && /bin/true", true, nullptr},
        {"workspace and extra", narrowed, "cat \"$WS/data\" \"$EXTRA/e\" && echo x > \"$WS/w\"", true, nullptr},
        {"widest scope", options(std::nullopt, "all"), "cat \"$OUT/keep\"", true, nullptr},
    };
    expect(cases);
}

TEST_F(Sandbox, SignalsReachOnlyTheRunsOwnProcesses) {
    if (landlock_abi() < kSignalScopeAbi) GTEST_SKIP() << "signal scoping needs Landlock ABI 6";
    // Started without a sandbox from the test process, so it stands outside the domain of the
    // confined shell. The checks from here to the cleanup are EXPECT once it has started, so that
    // a failure does not skip ending it.
    ChildSpec sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"60"};
    auto outsider = spawn_child(sleeper);
    ASSERT_TRUE(outsider) << outsider.error();
    pid_t pid = outsider->pid;

    auto refused = run(options(), "kill -TERM " + std::to_string(pid));
    EXPECT_NE(refused.status.code, 0);
    EXPECT_NE(refused.err.find("not permitted"), std::string::npos) << refused.err;
    int status = 0;
    // With WNOHANG, 0 means that the child exists and has not changed state; a child ended by the
    // signal would give its pid.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the outside process must still run";

    // The shell reports a job ended by a signal as 128 plus its number: SIGTERM is 15, hence 143.
    // Processes inside the same run may still signal each other.
    auto own = run(options(), "sleep 60 & kill -TERM $! && wait $!; echo \"ended $?\"");
    EXPECT_EQ(own.out, "ended 143\n") << own.err;

    // Ends the sleeper now instead of leaving it for the rest of its 60 seconds; the wait that
    // follows reaps it.
    end_process_tree(pid);
    (void)wait_child(pid);
}

TEST_F(Sandbox, TerminalRunsAreConfinedToo) {
    auto host = std::make_shared<RecordingHost>();
    PtySpawnRequest req;
    req.run_id = "sandbox-pty";
    req.command = "confined";
    req.program = "/bin/sh";
    // The first write is followed by a semicolon, so its refusal does not stop the script. The
    // exit code comes from the chain after it: 0 means that the workspace was writable, /dev/tty
    // could be opened for writing, and stdin was a terminal.
    req.args = {"-c", "echo x > \"$OUT/marker\"; echo x > \"$WS/inside\" && echo x > /dev/tty && test -t 0"};
    req.cwd = ws_.path();
    req.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"WS", ws_.path()}, {"OUT", out_.path()},
               {"LC_ALL", "C"}};
    req.cols = 80;
    req.rows = 24;
    req.sandbox = ruleset(options());
    auto session = spawn_pty_session(host, req);
    ASSERT_TRUE(session) << session.error();
    Json exit;
    // The predicate looks through the recorded events and copies the matching payload out, so exit
    // is filled once the wait succeeds.
    ASSERT_TRUE(host->wait_for([&](const std::vector<RecordedEvent>& events) {
        for (const auto& e : events) {
            if (e.name == "shell-task-exit" && e.payload["runId"] == req.run_id) {
                exit = e.payload;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(exit["exitCode"], 0) << exit.dump();
    EXPECT_FALSE(exists(out_.file("marker")));
    EXPECT_TRUE(exists(ws_.file("inside")));
    std::string shown;
    // The output may be recorded after the exit event, so it is polled for. A message can also be
    // split over several pty-data events, hence the pieces are decoded and joined before the
    // search.
    ASSERT_TRUE(vek::test::eventually([&] {
        // The loop starts from the full list of events on each attempt, so without clearing,
        // earlier output would be added again.
        shown.clear();
        for (const auto& e : host->events()) {
            if (e.name == "pty-data" && e.payload["runId"] == req.run_id) {
                shown += *base64_decode(e.payload["data"].get<std::string>());
            }
        }
        return shown.find("Permission denied") != std::string::npos;
    })) << shown;
}

// A child that cannot restrict itself must not run the program unconfined. Landlock stacks
// at most 16 domains, so a process already inside 16 cannot add the run's own.
TEST_F(Sandbox, ARunThatCannotBeConfinedDoesNotStart) {
    // In this style gtest starts the test binary anew for the child and runs the test up to the
    // death statement, instead of carrying on from a bare fork of a process that may have threads.
    // The fixture is therefore built a second time in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Adds layers until the kernel refuses one. Each handles only the creation of regular files
    // and grants it again below "/", so the layers use up the limit without forbidding anything
    // the later steps need. No-new-privileges comes first because an unprivileged process may not
    // restrict itself without it.
    auto layers_full = [] {
        landlock_ruleset_attr attr{};
        attr.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_REG;
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        for (;;) {
            int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
            landlock_path_beneath_attr everywhere{LANDLOCK_ACCESS_FS_MAKE_REG, ::open("/", O_PATH | O_CLOEXEC)};
            ::syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &everywhere, 0);
            bool added = ::syscall(SYS_landlock_restrict_self, fd, 0) == 0;
            ::close(everywhere.parent_fd);
            ::close(fd);
            // Only E2BIG shows that the limit was reached. Another error returns false, so the
            // death test fails instead of passing for the wrong reason.
            if (!added) return errno == E2BIG;
        }
    };
    auto pipes_refused = [&] {
        ChildSpec spec;
        spec.program = "/bin/sh";
        // The "sh" after the script becomes $0 and the file becomes $1. Had the program run, the
        // file would exist, so its absence is checked along with the error.
        spec.args = {"-c", "echo x > \"$1\"", "sh", ws_.file("ran")};
        spec.sandbox = ruleset(options());
        auto child = spawn_child(spec);
        return !child && child.error().starts_with(kSandboxNotApplied) && !exists(ws_.file("ran"));
    };
    auto run_shell_refused = [&] {
        // Selects pipes over a terminal for this run. The request sets no sandbox options, so the
        // default confinement has to lead to the refusal.
        ScopedEnv no_pty("VEK_AGENT_NO_PTY", "1");
        ShellRunRequest req;
        req.run_id = "unconfinable";
        req.command = "echo ran";
        req.workspace = ws_.path();
        auto r = run_command_blocking(req);
        return !r && r.error().starts_with("SANDBOX_DENIED: ");
    };
    // The death test's child ends with _exit, past every destructor: it removes the folders its
    // own copy of the fixture made first.
    auto leave = [&](bool ok) {
        std::error_code ec;
        for (const auto& dir : {ws_.path(), out_.path(), extra_.path()}) std::filesystem::remove_all(dir, ec);
        ::_exit(ok ? 0 : 1);
    };
    // The layers must be full before the two refusals are tried, and && keeps that order. It runs
    // in a child because a Landlock domain cannot be taken off again: in the test process it would
    // stay for the tests that follow.
    EXPECT_EXIT(leave(layers_full() && pipes_refused() && run_shell_refused()), ::testing::ExitedWithCode(0), "");
}

namespace {

// run_shell and shell_task_spawn through the command surface, with a command the classifier
// grades as a write inside the workspace while the script it runs writes outside.
class SandboxedSurface : public test::SurfaceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!sandbox_available()) GTEST_SKIP() << "the kernel offers no Landlock";
        SurfaceTest::SetUp();
        // The two writes stand on separate lines, so the second runs even if the first is refused.
        // "inside" is relative and lands in the workspace only if the run starts there.
        ws_.write("escape.sh", "echo x > \"" + out_.file("marker") + "\"\necho x > inside\n");
    }

    TempDir home_;
    TempDir ws_;
    OutsideDir out_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    // True passes no value, which leaves the terminal in use; "1" forces pipes. As a member it is
    // in place before SetUp starts the surface.
    ScopedEnv p_{"VEK_AGENT_NO_PTY", GetParam() ? std::nullopt : std::optional<std::string>("1")};
};

}  // namespace

TEST_P(SandboxedSurface, AnApprovedWriteRunsConfined) {
    auto policy = ok("shell_policy", {{"command", "sh escape.sh"}, {"workspace", ws_.path()}});
    // The rest of the test depends on this grade: an escalated command would run unconfined, and
    // approvedRisk below names the same level.
    ASSERT_EQ(policy["risk"], "write") << policy.dump();
    auto r = ok("run_shell", {{"runId", "confined"}, {"command", "sh escape.sh"}, {"workspace", ws_.path()},
                              {"approvedRisk", "write"}});
    EXPECT_EQ(r["sandboxed"], true) << r.dump();
    EXPECT_EQ(r["pty"], GetParam());
    EXPECT_FALSE(exists(out_.file("marker")));
    EXPECT_TRUE(exists(ws_.file("inside")));
    // Joined so that the check does not depend on which of the two fields carries the message,
    // with a terminal or with pipes.
    std::string said = r["stdout"].get<std::string>() + r["stderr"].get<std::string>();
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;

    // The same script with the sandbox off does create the marker, which proves that confinement
    // stopped it before. It must come after the check that the marker is absent.
    auto full = ok("run_shell", {{"runId", "free"}, {"command", "sh escape.sh"}, {"workspace", ws_.path()},
                                 {"approvedRisk", "write"}, {"sandbox", {{"mode", "full"}}}});
    EXPECT_EQ(full["sandboxed"], false) << full.dump();
    EXPECT_TRUE(exists(out_.file("marker")));
}

TEST_P(SandboxedSurface, BackgroundTasksRunConfined) {
    // The call answers with the run id and not with a result, so the files are checked only after
    // the task's exit event.
    EXPECT_EQ(ok("shell_task_spawn", {{"runId", "task"}, {"command", "sh escape.sh"}, {"workspace", ws_.path()},
                                      {"approvedRisk", "write"}}),
              "task");
    ASSERT_TRUE(host_->wait_for([](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
            return e.name == "shell-task-exit" && e.payload["runId"] == "task";
        });
    }));
    EXPECT_FALSE(exists(out_.file("marker")));
    EXPECT_TRUE(exists(ws_.file("inside")));
}

// The suffix makes the names readable: the instance for false ends in /Pipes, the one for true in
// /Terminal.
INSTANTIATE_TEST_SUITE_P(Modes, SandboxedSurface, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Terminal" : "Pipes"; });
