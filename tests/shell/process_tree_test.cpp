// Child trees end with what owns them. Runs of every kind whose shell leaves a `setsid`
// daemon behind, with real shells, pipes and pseudo-terminals; vekctl ended by SIGTERM or kill
// -9 while a task runs; and the reaping of adopted orphans, which never takes an exit status
// that our own waiters or GLib's child watch wait for.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/env/child_process.h"
#include "shell/env/process_tree.h"
#include "shell_test_support.h"
#include "surface_fixture.h"

using namespace vek;
using namespace vek::shell;
using vek::test::eventually;
using vek::test::processes_running;
using vek::test::RecordedEvent;
using vek::test::ScopedEnv;
using vek::test::TempDir;

namespace {

// Longer than one sweep of the orphan reaper, so a zombie has been looked at by it.
constexpr auto kPastOneSweep = std::chrono::milliseconds(2500);

// A sleep length that no other test process uses, so counting sleeps never sees theirs.
std::string unique_secs(int base) { return std::to_string(base) + "." + std::to_string(::getpid()); }

bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

void kill_left(const std::string& secs) {
    for (pid_t pid : processes_running({"sleep", secs})) ::kill(pid, SIGKILL);
}

// As the application and vekctl do at start, for every test of this program: orphaned
// descendants of its runs come to it, not to init.
class AdoptOrphans : public ::testing::Environment {
public:
    void SetUp() override { adopt_orphaned_descendants(); }
};
[[maybe_unused]] auto* const kAdoptOrphans = ::testing::AddGlobalTestEnvironment(new AdoptOrphans);

class ProcessTrees : public test::SurfaceTest {
protected:

    bool wait_task_exit(const std::string& run_id) {
        return host_->wait_for([&](const std::vector<RecordedEvent>& ev) {
            for (const auto& e : ev) {
                if (e.name == "shell-task-exit" && e.payload["runId"] == run_id) return true;
            }
            return false;
        });
    }

    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    ScopedEnv p_{"VEK_AGENT_NO_PTY", std::nullopt};
};

TEST_F(ProcessTrees, ASetsidDaemonEndsWithTheRunThatStartedIt) {
    std::filesystem::create_directories(home_.path() + "/.vek-agent");
    struct Case {
        std::string run_id;
        std::string call;
        bool emit_lines;  // a pipes task instead of a terminal one
    };
    const Case cases[] = {
        {"pt-hook", "hook_exec", false},
        {"pt-foreground", "run_shell", false},
        {"pt-terminal-task", "shell_task_spawn", false},
        {"pt-pipes-task", "shell_task_spawn", true},
    };
    int base = 3160;
    for (const auto& c : cases) {
        std::string secs = unique_secs(++base);
        // The daemon's parent, the shell, ends at once: the daemon is an orphan in a session of
        // its own by the time the run ends.
        std::string command = "setsid sleep " + secs + " >/dev/null 2>&1 </dev/null & sleep 0.5";
        Json args;
        if (c.call == "hook_exec") {
            args = {{"runId", c.run_id}, {"command", command}, {"payload", ""}, {"timeoutMs", 20000},
                    {"env", Json::object()}};
        } else {
            args = {{"runId", c.run_id}, {"command", command}, {"workspace", ws_.path()}, {"approvedRisk", "critical"}};
            if (c.emit_lines) args["emitLines"] = true;
        }
        auto answer = call(c.call, args);
        ASSERT_FALSE(answer.is_error()) << c.run_id << ": " << answer.body();
        if (c.call == "shell_task_spawn") ASSERT_TRUE(wait_task_exit(c.run_id)) << c.run_id;
        EXPECT_TRUE(eventually([&] { return processes_running({"sleep", secs}).empty(); }, std::chrono::seconds(5)))
            << c.run_id << ": the daemon outlived its run";
        kill_left(secs);
    }
}

TEST_F(ProcessTrees, EndingATreeReachesDescendantsOfALivingParentAndLeavesOthersAlone) {
    std::string mine = unique_secs(3170);
    std::string other = unique_secs(3171);
    ChildSpec spec;
    spec.program = "/bin/sh";
    // A plain child, a child in a session of its own, and its own grandchild: all three while
    // their parent still runs, so only the parent links them to the tree.
    spec.args = {"-c", "sleep " + mine + " & setsid sh -c 'sleep " + mine + " & wait' & wait"};
    auto tree = spawn_child(spec);
    ASSERT_TRUE(tree) << tree.error();
    spec.args = {"-c", "exec sleep " + other};
    auto bystander = spawn_child(spec);
    ASSERT_TRUE(bystander) << bystander.error();
    ASSERT_TRUE(eventually([&] { return processes_running({"sleep", mine}).size() == 2; }));

    end_process_tree(tree->pid);
    EXPECT_TRUE(eventually([&] { return processes_running({"sleep", mine}).empty(); }, std::chrono::seconds(5)));
    auto status = wait_child(tree->pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitKind::Signaled);
    EXPECT_EQ(processes_running({"sleep", other}).size(), 1u) << "a tree of its own was ended too";

    end_process_tree(bystander->pid);
    (void)wait_child(bystander->pid);
    kill_left(mine);
}

TEST_F(ProcessTrees, OrphansAreReapedWithoutTakingTheExitOfAnyoneElsesChild) {
    TempDir dir;
    std::string pid_file = dir.path() + "/orphan.pid";
    // Ours, waited for by its own waiter after the reaper has looked at its zombie.
    ChildSpec ours;
    ours.program = "/bin/sh";
    ours.args = {"-c", "exit 7"};
    auto direct = spawn_child(ours);
    ASSERT_TRUE(direct) << direct.error();
    // GLib's, watched by a child watch: the reaper must leave it to GLib.
    GPid glib_pid = 0;
    const char* glib_argv[] = {"/bin/sh", "-c", "exit 5", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(glib_argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &glib_pid, nullptr));
    // An orphan that ends on its own after its parent has gone: ours to reap.
    ChildSpec parent;
    parent.program = "/bin/sh";
    parent.args = {"-c", "setsid sh -c 'echo $$ > " + pid_file + "; sleep 0.2' >/dev/null 2>&1 &"};
    auto quick = spawn_child(parent);
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_TRUE(wait_child(quick->pid));
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        auto size = std::filesystem::file_size(pid_file, ec);
        return !ec && size > 0;
    }));
    pid_t orphan = 0;
    std::ifstream(pid_file) >> orphan;
    ASSERT_GT(orphan, 0);

    std::this_thread::sleep_for(kPastOneSweep);
    EXPECT_TRUE(eventually([&] { return !process_exists(orphan); }, std::chrono::seconds(10)))
        << "the adopted orphan was left a zombie";

    auto status = wait_child(direct->pid);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->kind, ExitKind::Exited);
    EXPECT_EQ(status->code, 7);

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    int glib_status = -1;
    GSource* watch = g_child_watch_source_new(glib_pid);
    g_source_set_callback(watch, G_SOURCE_FUNC(+[](GPid, gint wait_status, gpointer out) {
                              *static_cast<int*>(out) = wait_status;
                              return G_SOURCE_REMOVE;
                          }),
                          &glib_status, nullptr);
    g_source_attach(watch, context);
    ASSERT_TRUE(eventually([&] {
        g_main_context_iteration(context, FALSE);
        return glib_status != -1;
    }));
    g_source_unref(watch);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_spawn_close_pid(glib_pid);
    ASSERT_TRUE(WIFEXITED(glib_status));
    EXPECT_EQ(WEXITSTATUS(glib_status), 5) << "the child watch lost its child's exit";
}

// vekctl running a task whose shell keeps a child and a `setsid` grandchild, ended each way.
class VekctlEnds : public ::testing::Test {
protected:
    struct Started {
        pid_t vekctl = -1;
        std::string secs;
    };

    Started start(int base) {
        Started s;
        s.secs = unique_secs(base);
        std::string command = "sleep " + s.secs + " & setsid sleep " + s.secs + " & wait";
        Json line = {{"call", "shell_task_spawn"},
                     {"args", {{"runId", "vekctl-task"}, {"command", command}, {"workspace", ws_.path()},
                               {"approvedRisk", "critical"}}}};
        std::string script = ws_.path() + "/calls.jsonl";
        std::ofstream(script) << line.dump() << "\n";
        std::string vekctl = std::string(VEK_BINARY_DIR) + "/vekctl";
        // The calls come from a pipe that stays open, so vekctl waits for more meanwhile.
        std::string shell = "(cat '" + script + "'; exec sleep 600) | exec '" + vekctl + "' run - >/dev/null";
        s.vekctl = ::fork();
        if (s.vekctl == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return s;
    }

    // Processes for which `keep` holds, given their pid and their stat line after the name.
    static std::vector<pid_t> processes_where(const std::function<bool(pid_t, const std::string&, const std::string&)>& keep) {
        std::vector<pid_t> out;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            auto name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            pid_t pid = static_cast<pid_t>(std::stol(name));
            std::string comm, stat;
            std::getline(std::ifstream(e.path() / "comm"), comm);
            std::getline(std::ifstream(e.path() / "stat"), stat);
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            if (keep(pid, comm, stat.substr(close + 2))) out.push_back(pid);
        }
        return out;
    }
    static std::vector<pid_t> vekctl_in_group(pid_t group) {
        return processes_where([group](pid_t pid, const std::string& comm, const std::string&) {
            return comm == "vekctl" && ::getpgid(pid) == group;
        });
    }
    // Living (not zombie) children of `parent`.
    static std::vector<pid_t> children_of(pid_t parent) {
        return processes_where([parent](pid_t, const std::string&, const std::string& fields) {
            char state = 0;
            int ppid = 0;
            return std::sscanf(fields.c_str(), "%c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z';
        });
    }

    TempDir home_;
    TempDir ws_;
    ScopedEnv h_{"HOME", home_.path()};
    ScopedEnv s_{"SHELL", "/bin/bash"};
    ScopedEnv p_{"VEK_AGENT_NO_PTY", std::nullopt};
};

TEST_F(VekctlEnds, ASignalEndsEveryTreeAndKillNineEndsTheDirectChildren) {
    struct Case {
        int signal;
        // After kill -9 nobody ends the shell's children: the plain one still gets the hangup of
        // the terminal whose session leader died, the `setsid` one is left to init.
        std::size_t sleeps_left;
    };
    const Case cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGHUP, 0}, {SIGKILL, 1}};
    int base = 3180;
    for (const auto& c : cases) {
        auto s = start(++base);
        ASSERT_TRUE(eventually([&] { return processes_running({"sleep", s.secs}).size() == 2; })) << c.signal;
        auto ctl = vekctl_in_group(s.vekctl);
        ASSERT_EQ(ctl.size(), 1u) << c.signal;
        auto shells = children_of(ctl[0]);
        ASSERT_FALSE(shells.empty()) << "the task's shell is not vekctl's child";
        ::kill(ctl[0], c.signal);
        EXPECT_TRUE(eventually([&] { return children_of(s.vekctl).size() <= 1; }, std::chrono::seconds(10)))
            << "vekctl did not end on signal " << c.signal;
        ::kill(-s.vekctl, SIGKILL);
        int status = 0;
        ::waitpid(s.vekctl, &status, 0);
        EXPECT_TRUE(eventually([&] {
            return processes_running({"sleep", s.secs}).size() == c.sleeps_left &&
                   std::none_of(shells.begin(), shells.end(), [](pid_t p) { return process_exists(p); });
        }, std::chrono::seconds(5)))
            << "signal " << c.signal << ": " << processes_running({"sleep", s.secs}).size() << " sleeps left";
        kill_left(s.secs);
    }
}

}  // namespace
