// run_shell and shell_cancel through the command surface, with a temporary HOME and
// workspace, in pipes mode (VEK_AGENT_NO_PTY=1) and in a pseudo-terminal; real shells,
// real process groups. Time bounds are generous: a loaded 2-core machine runs these.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>

#include "app/command_registry.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/command_runner.h"
#include "shell/sandbox/landlock.h"
#include "shell/tasks/task_registry.h"
#include "core/json.h"
#include "shell_test_support.h"
#include "surface_fixture.h"
#include "support/calls.h"

using namespace vek;
using vek::test::RecordingHost;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// The keys of an answer that has neither optional field. backgroundRunId would come at index 3,
// right after exitCode, and outputPath after truncated, so a comparison with this list also proves
// that both are absent.
const std::vector<std::string> kResultKeys = {"stdout",       "stderr",       "exitCode",      "durationMs",
                                              "truncated",    "stdoutBytes",  "stderrBytes",   "stdoutClipped",
                                              "stderrClipped", "timedOut",    "shell",         "cwd",
                                              "risk",         "sandboxed",    "pty"};

// Takes the raw body, because the order of the keys has to be read from the text through
// OrderedJson.
std::vector<std::string> keys_of(const std::string& body) {
    std::vector<std::string> keys;
    auto j = OrderedJson::parse(body);
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The test parameter picks the mode: true runs in a terminal, false in pipes. Each test gets its
// own HOME and workspace, so logs and output files of one test can't show up in another.
class RunShell : public test::SurfaceTest, public ::testing::WithParamInterface<bool> {
protected:
    bool pty() const { return GetParam(); }

    // Fills in the workspace and expects success. On an error it records a failure and returns a
    // null Json, so the test goes on. The raw body is kept for checks on key order, which the
    // parsed value is not used for.
    Json run(Json args) {
        args["workspace"] = ws_.path();
        auto a = call("run_shell", std::move(args));
        EXPECT_FALSE(a.is_error()) << a.body();
        last_body_ = a.body();
        return a.is_error() ? Json() : a.as_json();
    }
    std::string out_of(const Json& r) { return r["stdout"].get<std::string>(); }
    // A sleep length unique to this test and mode (ctest runs the modes side by side).
    // The fraction makes the duration unique to this test process, so counting sleeps by their
    // command line never sees another test run's children.
    std::string secs(int base) const {
        // With base 3141, terminal mode and process id 4321 this gives "3151.4321".
        return std::to_string(base + (pty() ? 10 : 0)) + "." + std::to_string(::getpid());
    }

    // The folders must be declared before the overrides: h_ reads home_.path() while it is built.
    // Destruction runs the other way, so HOME is restored before its folder goes away.
    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    // The mode reaches the code under test only through this variable: "1" for pipes, no value for
    // a terminal.
    ScopedEnv p_{"VEK_AGENT_NO_PTY", GetParam() ? std::nullopt : std::optional<std::string>("1")};
    std::string last_body_;
};

}  // namespace

TEST_P(RunShell, OutputsExitCodeAndKeyOrder) {
    auto r = run({{"runId", "basic"}, {"command", "printf out; printf err >&2; exit 3"}, {"approvedRisk", "critical"}});
    EXPECT_EQ(keys_of(last_body_), kResultKeys);
    EXPECT_EQ(r["exitCode"], 3);
    EXPECT_EQ(r["timedOut"], false);
    EXPECT_EQ(r["sandboxed"], shell::sandbox_available()) << "a read-only run is confined wherever the kernel can";
    EXPECT_EQ(r["pty"], pty());
    EXPECT_EQ(r["shell"], "/bin/bash");
    EXPECT_EQ(r["cwd"], std::filesystem::canonical(ws_.path()).string());
    // A terminal has a single output stream, so both texts arrive joined in stdout and stderr
    // stays empty.
    if (pty()) {
        EXPECT_NE(out_of(r).find("outerr"), std::string::npos) << out_of(r);
        EXPECT_EQ(r["stderr"], "");
        bool listed = false;
        // A terminal run is kept in the task list as a foreground task even after it has ended,
        // with its exit code.
        for (const auto& t : call("shell_task_list", Json::object()).as_json()) {
            if (t["runId"] != "basic") continue;
            listed = true;
            EXPECT_EQ(t["kind"], "foreground");
            EXPECT_EQ(t["finished"], true);
            EXPECT_EQ(t["exitCode"], 3);
        }
        EXPECT_TRUE(listed);
    } else {
        EXPECT_EQ(r["stdout"], "out");
        EXPECT_EQ(r["stderr"], "err");
        EXPECT_EQ(r["stdoutBytes"], 3);
        auto events = host_->events();
        // The chunks are joined before comparing, because one write may arrive in several events.
        std::string streamed_err;
        for (const auto& e : events) {
            if (e.name == "shell://output" && e.payload["stream"] == "stderr") streamed_err += e.payload["chunk"];
            if (e.name == "shell://output") EXPECT_EQ(e.payload["runId"], "basic");
        }
        EXPECT_EQ(streamed_err, "err");
    }
}

// Without approvedRisk a writing command is refused before anything starts, so there is neither a
// file nor an output event.
TEST_P(RunShell, UnapprovedWriteRunsNothing) {
    auto a = call("run_shell", {{"runId", "w"}, {"command", "touch made.txt"}, {"workspace", ws_.path()}});
    ASSERT_TRUE(a.is_error());
    EXPECT_EQ(a.body().rfind("APPROVAL_REQUIRED: Approval required (writes inside the workspace): ", 0), 0u) << a.body();
    EXPECT_NE(a.body().find("The command has not run."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ws_.file("made.txt")));
    EXPECT_TRUE(host_->events().empty());
}

TEST_P(RunShell, CallerEnvironmentRaisesTheLevel) {
    ws_.write("hook.sh", "touch env-ran.txt\n");
    // The command itself is harmless, but a non-interactive bash runs the file named by BASH_ENV
    // before the command. The environment therefore has to count towards the risk, or the hook
    // would run without approval.
    auto a = call("run_shell", {{"runId", "env"},
                                {"command", "echo hi"},
                                {"workspace", ws_.path()},
                                {"env", {{"BASH_ENV", ws_.file("hook.sh")}}}});
    ASSERT_TRUE(a.is_error());
    EXPECT_EQ(a.body().rfind("APPROVAL_REQUIRED: ", 0), 0u) << a.body();
    EXPECT_FALSE(std::filesystem::exists(ws_.file("env-ran.txt")));
}

TEST_P(RunShell, BlankCommandIsRefusedBeforeTheWorkspace) {
    // The workspace doesn't exist either, so getting the message about the empty command shows
    // which check comes first.
    auto a = call("run_shell", {{"runId", "b"}, {"command", " \t "}, {"workspace", "/does/not/exist"}});
    ASSERT_TRUE(a.is_error());
    EXPECT_EQ(a.body(), "INVALID_ARGUMENT: command is empty");
}

TEST_P(RunShell, LongOutputIsClippedAndKeptInTheFullOutputFile) {
    if (pty()) {
        // A terminal keeps 5000 lines: history lost, the file holds the raw output.
        auto r = run({{"runId", "many-lines"}, {"command", "seq 1 6000"}, {"approvedRisk", "critical"}});
        EXPECT_EQ(r["exitCode"], 0);
        EXPECT_EQ(r["truncated"], true);
        ASSERT_TRUE(r.contains("outputPath")) << last_body_.substr(0, 300);
        std::ifstream in(r["outputPath"].get<std::string>(), std::ios::binary);
        std::string file{std::istreambuf_iterator<char>(in), {}};
        // The terminal turns each newline into a carriage return and newline, and the file holds
        // the bytes in that raw form.
        EXPECT_NE(file.find("\r\n1\r\n2\r\n3\r\n"), std::string::npos);
        EXPECT_NE(file.find("5999\r\n6000\r\n"), std::string::npos);
        // The first lines have scrolled out of the terminal's history, so the answer itself no
        // longer has them and only the file does.
        EXPECT_EQ(out_of(r).find("\n1\n2\n3\n"), std::string::npos);
        return;
    }
    // 250000 bytes exceed the 200000 that an answer carries, so stdout is clipped. Nothing is
    // lost, though: truncated stays false, stdoutBytes gives the full count, and the file has
    // everything. The slash in the run id becomes an underscore in the file name.
    auto r = run({{"runId", "big/1"}, {"command", "head -c 250000 /dev/zero | tr '\\0' x"}, {"approvedRisk", "critical"}});
    EXPECT_EQ(out_of(r).size(), 200000u);
    EXPECT_EQ(r["stdoutBytes"], 250000);
    EXPECT_EQ(r["stdoutClipped"], true);
    EXPECT_EQ(r["truncated"], false);
    auto path = home_.file(".vek-agent/shell-output/big_1.txt");
    EXPECT_EQ(r["outputPath"], path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string cmd = "head -c 250000 /dev/zero | tr '\\0' x";
    std::string head = "# command: " + cmd + "\n# stdout: 250000 bytes\n# stderr: 0 bytes\n\n===== stdout =====\n";
    // Comparing the exact size proves that all 250000 bytes were written between the header and
    // the empty stderr part, without reading the file.
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), head.size() + 250000 + std::string("\n\n===== stderr =====\n\n").size());
    ASSERT_EQ(stat(home_.file(".vek-agent/shell-output").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Exactly 30000 bytes of output leave no file. One more byte does, even though it goes to
    // stderr, so the limit counts both streams together.
    auto small = run({{"runId", "exact"}, {"command", "head -c 30000 /dev/zero | tr '\\0' y"}, {"approvedRisk", "critical"}});
    EXPECT_FALSE(small.contains("outputPath"));
    auto over = run({{"runId", "over"}, {"command", "head -c 30000 /dev/zero | tr '\\0' y; printf z >&2"}, {"approvedRisk", "critical"}});
    EXPECT_TRUE(over.contains("outputPath"));
}

TEST_P(RunShell, OutlivedWindowGoesToTheBackgroundUntilCancelled) {
    auto start = std::chrono::steady_clock::now();
    // The window of 1000 ms ends long before the sleep does, so the call must answer while the
    // command is still running.
    auto r = run({{"runId", "bg"}, {"command", "echo started; sleep " + secs(3141)}, {"timeoutMs", 1000}, {"approvedRisk", "critical"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(keys_of(last_body_)[3], "backgroundRunId");
    EXPECT_EQ(r["backgroundRunId"], "bg");
    EXPECT_EQ(r["timedOut"], true);
    // There is no exit code yet, so -1 stands in for it, and stderr carries the notice for the
    // caller in place of the command's own text.
    EXPECT_EQ(r["exitCode"], -1);
    EXPECT_EQ(r["stderr"].get<std::string>().rfind("Still running after ", 0), 0u);
    // Handing a run to the background must not kill it: the one sleep is still there.
    EXPECT_EQ(vek::test::processes_running({"sleep", secs(3141)}).size(), 1u);

    auto list = call("shell_task_list", Json::object()).as_json();
    bool listed = false;
    for (const auto& t : list) {
        if (t["runId"] != "bg") continue;
        listed = true;
        EXPECT_EQ(t["finished"], false);
        EXPECT_EQ(t["kind"], "background");
        EXPECT_EQ(t["pty"], pty());
    }
    EXPECT_TRUE(listed) << list.dump();

    EXPECT_EQ(call("shell_cancel", {{"runId", "bg"}}).as_json(), true);
    EXPECT_TRUE(vek::test::eventually([&] { return vek::test::processes_running({"sleep", secs(3141)}).empty(); }));
    // The task is marked finished only after the end of the process has been noticed, which may
    // come later than its disappearance, so this polls.
    EXPECT_TRUE(vek::test::eventually([&] {
        auto out = call("shell_task_output", {{"runId", "bg"}}).as_json();
        return out["finished"] == true;
    }));
    auto out = call("shell_task_output", {{"runId", "bg"}}).as_json();
    // A run ended by a signal has no exit code. The task output shows that as null, where an
    // answer of run_shell uses -1.
    EXPECT_TRUE(out["exitCode"].is_null()) << out.dump();
    bool saw_started = false;
    for (const auto& l : out["lines"]) saw_started = saw_started || l["text"] == "started";
    EXPECT_TRUE(saw_started) << out.dump();
    // A second cancel answers false because the run is no longer registered.
    EXPECT_EQ(call("shell_cancel", {{"runId", "bg"}}).as_json(), false);
}

TEST_P(RunShell, GrandchildHoldingThePipesCannotHoldTheCall) {
    auto start = std::chrono::steady_clock::now();
    // The shell ends right after the echo, but the sleep it leaves behind has inherited the
    // output. Waiting for the end of the stream would last as long as that sleep. The call must
    // instead answer with the shell's own exit code, not as a background run, and the leftover
    // process must be ended.
    auto r = run({{"runId", "amp"}, {"command", "sleep " + secs(2718) + " & echo ok"}, {"timeoutMs", 1000}, {"approvedRisk", "critical"}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(r["exitCode"], 0) << last_body_;
    EXPECT_FALSE(r.contains("backgroundRunId")) << last_body_;
    EXPECT_NE(out_of(r).find("ok"), std::string::npos);
    EXPECT_TRUE(vek::test::eventually([&] { return vek::test::processes_running({"sleep", secs(2718)}).empty(); }));
}

TEST_P(RunShell, CancelEndsARunningRun) {
    // run_shell blocks until the command ends, so it needs its own thread. If an assertion below
    // returns early, the future's destructor still waits for the run.
    auto fut = std::async(std::launch::async, [&] {
        return run({{"runId", "cx"}, {"command", "sleep " + secs(3143)}, {"timeoutMs", 60000}, {"approvedRisk", "critical"}});
    });
    ASSERT_TRUE(vek::test::eventually([&] { return vek::test::processes_running({"sleep", secs(3143)}).size() == 1; }));
    // Cancel is repeated until it answers true, since a single attempt could come before the run
    // is registered.
    ASSERT_TRUE(vek::test::eventually([&] { return call("shell_cancel", {{"runId", "cx"}}).as_json() == true; }));
    auto r = fut.get();
    EXPECT_EQ(r["exitCode"], -1);
    // The -1 is the same as for an elapsed window; timedOut is what tells a cancelled run from one
    // that outlived its window.
    EXPECT_EQ(r["timedOut"], false);
    EXPECT_TRUE(vek::test::eventually([&] { return vek::test::processes_running({"sleep", secs(3143)}).empty(); }));
}

TEST_P(RunShell, DenialOfAFailingCommandIsLogged) {
    auto log = home_.file(".vek-agent/sandbox-events.jsonl");
    // The denial text alone is not enough: with exit code 0 nothing is logged. This run comes
    // first, so the missing file proves it, and the first line read later must belong to the
    // failing run.
    run({{"runId", "ok0"}, {"command", "echo 'Operation not permitted' >&2; exit 0"}, {"approvedRisk", "critical"}});
    EXPECT_FALSE(std::filesystem::exists(log));
    run({{"runId", "den"}, {"command", "echo 'x: Operation not permitted' >&2; exit 1"}, {"approvedRisk", "critical"}});
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto j = Json::parse(line);
    EXPECT_EQ(j["runId"], "den");
    // The event records whether the sandbox could really confine the run on this kernel, so the
    // expected value depends on the machine.
    EXPECT_EQ(j["enforced"], shell::sandbox_available());
    EXPECT_NE(j["stderr"].get<std::string>().find("x: Operation not permitted"), std::string::npos);
}

// Names the two variants Pipes and Terminal, so that a failing test shows its mode.
INSTANTIATE_TEST_SUITE_P(Modes, RunShell, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Terminal" : "Pipes"; });

TEST(RunShellPipes, SignalEndIsMinusOne) {
    TempDir home, ws;
    ScopedEnv h("HOME", home.path()), p("VEK_AGENT_NO_PTY", "1");
    auto surface = make_command_surface();
    ipc::Call c;
    c.name = "run_shell";
    // $$ is the shell itself, so the shell dies by a signal and leaves no exit code. The answer is
    // still a normal result with -1 and not an error.
    c.args = {{"runId", "sig"}, {"command", "kill -9 $$"}, {"workspace", ws.path()}, {"approvedRisk", "critical"}};
    c.host = std::make_shared<RecordingHost>();
    auto a = surface->invoke_blocking(std::move(c));
    ASSERT_FALSE(a.is_error()) << a.body();
    EXPECT_EQ(a.as_json()["exitCode"], -1);
    EXPECT_EQ(a.as_json()["timedOut"], false);
}

TEST(RunShellPipes, VekctlCallAnswersTheRecord) {
    TempDir home, ws;
    // The call goes through the built vekctl program. Its stderr is merged into the same pipe, so
    // any stray message would make the JSON parse below fail.
    std::string cmd = "HOME=" + home.path() + " VEK_AGENT_NO_PTY=1 SHELL=/bin/bash " VEK_BINARY_DIR
                      "/vekctl call run_shell '{\"runId\":\"v1\",\"command\":\"echo hi; echo oops >&2\",\"approvedRisk\":\"write\",\"workspace\":\"" +
                      ws.path() + "\"}' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose returns a wait status, and the exit code has to be taken out of it.
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    auto j = Json::parse(out);
    EXPECT_EQ(j["stdout"], "hi\n");
    EXPECT_EQ(j["stderr"], "oops\n");
    EXPECT_EQ(j["exitCode"], 0);
    EXPECT_EQ(j["pty"], false);
    EXPECT_EQ(keys_of(out), kResultKeys);
}

TEST(RunShellPipes, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    TempDir home, ws;
    ScopedEnv h("HOME", home.path()), p("VEK_AGENT_NO_PTY", "1"), s("SHELL", "/bin/bash");
    // The application ignores SIGPIPE and may hold descriptors without close-on-exec.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    // Opened without O_CLOEXEC, so this descriptor would pass to the child unless it is closed on
    // the way. It is at least 3 because the standard three are open.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto surface = make_command_surface();
    ipc::Call c;
    c.name = "run_shell";
    // grep reads its own status file. Ignored and blocked signals survive exec, so what it shows
    // is what the shell was started with. The listing of /proc/$$/fd shows the shell's own
    // descriptors, set on one line with spaces.
    c.args = {{"runId", "hyg"},
              {"command", "grep -E '^(SigIgn|SigBlk):' /proc/self/status; ls /proc/$$/fd | tr '\\n' ' '"},
              {"workspace", ws.path()},
              {"approvedRisk", "critical"}};
    c.host = std::make_shared<RecordingHost>();
    auto a = surface->invoke_blocking(std::move(c));
    ::close(leaked);
    // The old handler is put back before the first assertion that could leave the test early, so
    // later tests don't run with SIGPIPE ignored.
    std::signal(SIGPIPE, old);
    ASSERT_FALSE(a.is_error()) << a.body();
    auto out = a.as_json()["stdout"].get<std::string>();
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    // The shell's own descriptors: the three standard ones, plus what bash opens for a pipe.
    EXPECT_EQ(out.find(" " + std::to_string(leaked) + " "), std::string::npos) << out;
    // Everything from "0 1 2" to the end of the output must be just that, so a descriptor after 2
    // would fail the comparison.
    EXPECT_EQ(out.substr(out.find("0 1 2")), "0 1 2 ") << out;
}

TEST(RunShellPipes, WindowEndWithoutATaskRegistryKillsTheGroup) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    TempDir home, ws;
    ScopedEnv h("HOME", home.path()), p("VEK_AGENT_NO_PTY", "1"), s("SHELL", "/bin/bash");
    // The statement runs in a child process, because the poisoned registry serves the whole
    // process and would spoil the tests after it. Only the exit code comes back, so all conditions
    // are folded into one flag. The command starts two sleeps, one of them in the background, so
    // the list is empty only when the whole group was killed and not just the shell.
    EXPECT_EXIT(
        {
            vek::shell::task_registry().poison_for_test();
            vek::shell::ShellRunRequest req;
            req.run_id = "poisoned";
            req.command = "sleep 3146 & sleep 3146";
            req.workspace = ws.path();
            req.timeout_ms = 500;
            req.approved_risk = vek::shell::RiskLevel::Critical;
            auto r = vek::shell::run_command_blocking(req);
            bool ok = r && r->timed_out && !r->background_run_id && r->exit_code == -1 &&
                      r->stderr_text ==
                          "The command timed out (500ms) and could not be handed off to the background; the "
                          "process tree was terminated" &&
                      vek::test::eventually([] { return vek::test::processes_running({"sleep", "3146"}).empty(); });
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With SIGCHLD ignored the kernel reaps the shell itself, so waiting for it fails: the run
// answers an error and still ends what the shell left in its group and leaves no registration.
TEST(RunShellPipes, FailedWaitStillEndsTheGroupAndUnregisters) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    TempDir home, ws;
    ScopedEnv h("HOME", home.path()), p("VEK_AGENT_NO_PTY", "1"), s("SHELL", "/bin/bash");
    // The child process keeps the ignored SIGCHLD away from other tests. The shell ends after 0.3
    // seconds and leaves the long sleep in its group, while the 60-second window is too long to be
    // what ends it. The group is checked before the registration, because kill_child_process_group
    // would itself kill a group that is still registered and hide the failure.
    EXPECT_EXIT(
        {
            std::signal(SIGCHLD, SIG_IGN);
            vek::shell::ShellRunRequest req;
            req.run_id = "wait-fails";
            req.command = "sleep 3154 & sleep 0.3";
            req.workspace = ws.path();
            req.timeout_ms = 60000;
            req.approved_risk = vek::shell::RiskLevel::Critical;
            auto r = vek::shell::run_command_blocking(req);
            bool group_ended =
                vek::test::eventually([] { return vek::test::processes_running({"sleep", "3154"}).empty(); }, std::chrono::seconds(5));
            bool unregistered = !vek::shell::kill_child_process_group("wait-fails");
            std::_Exit(!r && group_ended && unregistered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Left over only when the run failed to end it.
    for (pid_t pid : vek::test::processes_running({"sleep", "3154"})) kill(pid, SIGKILL);
}

namespace {

// One surface and one host serve several calls, so a test can start a run, follow it as a task,
// and collect events that arrive after the first answer. The folders come before the overrides
// because h reads the path of home.
struct PipesSurface {
    TempDir home, ws;
    ScopedEnv h{"HOME", home.path()}, p{"VEK_AGENT_NO_PTY", "1"}, s{"SHELL", "/bin/bash"};
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::unique_ptr<CommandSurface> surface = make_command_surface();
    // Records a failure on an error answer and returns a null Json, so a comparison with it fails
    // and nothing throws here.
    Json call(const std::string& name, Json args) {
        ipc::Call c;
        c.name = name;
        c.args = std::move(args);
        c.host = host;
        auto a = surface->invoke_blocking(std::move(c));
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.is_error() ? Json() : a.as_json();
    }
};

}  // namespace

TEST(RunShellPipes, HandedOffRunStoresItsLinesWhenItEnds) {
    PipesSurface t;
    // The output is written at once, and the sleep of 2 seconds then carries the run past its
    // window of 300 ms.
    auto r = t.call("run_shell", {{"runId", "ho"},
                                  {"command", "printf 'a\\r\\nb\\n'; printf e >&2; sleep 2"},
                                  {"workspace", t.ws.path()},
                                  {"timeoutMs", 300},
                                  {"approvedRisk", "critical"}});
    EXPECT_EQ(r["backgroundRunId"], "ho");
    EXPECT_EQ(r["stdout"], "");
    auto running = t.call("shell_task_output", {{"runId", "ho"}});
    // In pipes mode a handed-off run stores its lines only at the end, so none are there while it
    // runs, although the output already exists.
    EXPECT_EQ(running["total"], 0);
    ASSERT_TRUE(vek::test::eventually([&] { return t.call("shell_task_output", {{"runId", "ho"}})["finished"] == true; }));
    auto out = t.call("shell_task_output", {{"runId", "ho"}});
    EXPECT_EQ(out["exitCode"], 0);
    // The lines of stdout come first and those of stderr after them, with one running index: a is
    // 0, b is 1 and e is 2. The carriage return after a is removed from the stored line.
    ASSERT_EQ(out["lines"].size(), 3u) << out.dump();
    EXPECT_EQ(out["lines"][0]["text"], "a");
    EXPECT_EQ(out["lines"][1]["text"], "b");
    EXPECT_EQ(out["lines"][2]["text"], "e");
    EXPECT_EQ(out["lines"][2]["stream"], "stderr");
    EXPECT_EQ(out["lines"][2]["index"], 2);
    for (const auto& task : t.call("shell_task_list", Json::object())) {
        if (task["runId"] == "ho") EXPECT_EQ(task["description"], "Moved to the background after the foreground wait window elapsed");
    }
    // Streamed events went on after the answer.
    std::string streamed;
    for (const auto& e : t.host->events()) {
        if (e.name == "shell://output" && e.payload["stream"] == "stdout") streamed += e.payload["chunk"];
    }
    // The streamed chunks keep the raw bytes, carriage return included, unlike the stored lines.
    EXPECT_EQ(streamed, "a\r\nb\n");
}

TEST(RunShellPipes, ForgottenOrReplacedHandOffKeepsItsOutputToItself) {
    PipesSurface t;
    auto first = t.call("run_shell", {{"runId", "re"}, {"command", "sleep 1; echo first"}, {"workspace", t.ws.path()},
                                      {"timeoutMs", 200}, {"approvedRisk", "critical"}});
    EXPECT_EQ(first["backgroundRunId"], "re");
    // Forgetting the task frees the run id, but the first command goes on running.
    EXPECT_EQ(t.call("shell_task_forget", {{"runId", "re"}}), true);
    // This run sleeps longer than the first, so the first one ends while the second holds the same
    // id. If the end of the first were booked on this task, it would show as finished too early
    // and hold the line "first".
    auto second = t.call("run_shell", {{"runId", "re"}, {"command", "sleep 4; echo second"}, {"workspace", t.ws.path()},
                                       {"timeoutMs", 200}, {"approvedRisk", "critical"}});
    EXPECT_EQ(second["backgroundRunId"], "re");
    ASSERT_TRUE(vek::test::eventually([&] { return t.call("shell_task_output", {{"runId", "re"}})["finished"] == true; }));
    auto out = t.call("shell_task_output", {{"runId", "re"}});
    ASSERT_EQ(out["lines"].size(), 1u) << out.dump();
    EXPECT_EQ(out["lines"][0]["text"], "second");
    // Both runs have ended, and neither has left a registration behind under the shared id.
    EXPECT_EQ(t.call("shell_cancel", {{"runId", "re"}}), false);
}

TEST(RunShellPipes, ProcessThatLeftTheGroupCannotHoldTheCall) {
    PipesSurface t;
    auto start = std::chrono::steady_clock::now();
    // setsid puts the sleep into a new session and group, where a signal to the run's group
    // doesn't reach it, but it still holds the inherited output pipe. The sleep of 1 second gives
    // it time to move before the shell ends.
    auto r = t.call("run_shell", {{"runId", "esc"}, {"command", "setsid sleep 3148 & sleep 1; echo done"},
                                  {"workspace", t.ws.path()}, {"approvedRisk", "critical"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(r["exitCode"], 0);
    EXPECT_EQ(r["stdout"], "done\n");
    // It left the group, not the run's tree: it ends with the run.
    std::vector<pid_t> escaped;
    EXPECT_TRUE(vek::test::eventually([&] {
        escaped = vek::test::processes_running({"sleep", "3148"});
        return escaped.empty();
    }, std::chrono::seconds(5))) << escaped.size() << " escaped processes";
    // Clears up after a failed check, so that a sleep of almost an hour doesn't outlive the test.
    for (pid_t pid : escaped) kill(pid, SIGKILL);
}

TEST(RunShellTerminal, PromptWaitingForTheKeyboardIsHandedOffEarly) {
    TempDir home, ws;
    ScopedEnv h("HOME", home.path()), p("VEK_AGENT_NO_PTY", std::nullopt), s("SHELL", "/bin/bash");
    auto surface = make_command_surface();
    ipc::Call c;
    c.name = "run_shell";
    // The command prints a question and then blocks in read, and nobody types. The window is 120
    // seconds, so an answer within 90 seconds can only come from noticing the prompt and not from
    // the window running out.
    c.args = {{"runId", "ask"}, {"command", "printf 'Overwrite the file? (y/n) '; read answer; echo got $answer"},
              {"workspace", ws.path()}, {"timeoutMs", 120000}, {"approvedRisk", "critical"}};
    c.host = std::make_shared<RecordingHost>();
    auto start = std::chrono::steady_clock::now();
    auto a = surface->invoke_blocking(std::move(c));
    ASSERT_FALSE(a.is_error()) << a.body();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    auto r = a.as_json();
    EXPECT_EQ(r["backgroundRunId"], "ask");
    // An early hand-off is reported the same way as an elapsed window; the text in stderr tells
    // the two apart.
    EXPECT_EQ(r["timedOut"], true);
    EXPECT_NE(r["stdout"].get<std::string>().find("(y/n)"), std::string::npos);
    EXPECT_NE(r["stderr"].get<std::string>().find("waiting for keyboard input"), std::string::npos);
    // The shell would wait for its answer without end, so the test has to kill the task itself.
    ipc::Call kill;
    kill.name = "shell_task_kill";
    kill.args = {{"runId", "ask"}};
    EXPECT_EQ(surface->invoke_blocking(std::move(kill)).as_json(), true);
}
