// The child process registry with real process groups: cancel answers, a second cancel, and a
// reused run id that keeps both groups reachable.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "shell/env/child_process.h"
#include "shell/runner/child_registry.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;

namespace {

pid_t start_sleeper() {
    ChildSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"30"};
    auto child = spawn_child(spec);
    EXPECT_TRUE(child) << child.error();
    return child ? child->pid : -1;
}

// The child's end status once it died of SIGKILL within the time allowed.
bool killed_soon(pid_t pid) {
    return vek::test::eventually([&] {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    });
}

}  // namespace

TEST(RunRegistry, UnknownRunIdIsFalse) { EXPECT_FALSE(kill_child_process_group("reg-unknown")); }

TEST(RunRegistry, CancelKillsTheGroupOnce) {
    pid_t pid = start_sleeper();
    register_child_process("reg-once", pid);
    EXPECT_TRUE(kill_child_process_group("reg-once"));
    EXPECT_TRUE(killed_soon(pid));
    EXPECT_FALSE(kill_child_process_group("reg-once"));
}

TEST(RunRegistry, ReusedRunIdKeepsTheEarlierGroupReachable) {
    pid_t first = start_sleeper();
    pid_t second = start_sleeper();
    register_child_process("reg-reuse", first);
    register_child_process("reg-reuse", second);
    // The first runner ending removes only its own group.
    unregister_child_process("reg-reuse", first);
    EXPECT_TRUE(kill_child_process_group("reg-reuse"));
    EXPECT_TRUE(killed_soon(second));
    kill(first, SIGKILL);
    EXPECT_TRUE(killed_soon(first));

    pid_t a = start_sleeper();
    pid_t b = start_sleeper();
    register_child_process("reg-reuse2", a);
    register_child_process("reg-reuse2", b);
    EXPECT_TRUE(kill_child_process_group("reg-reuse2"));
    EXPECT_TRUE(killed_soon(a));
    EXPECT_TRUE(killed_soon(b));
}

TEST(RunRegistry, EndedTerminalGroupIsNotSignalled) {
    // Stands for a group id whose terminal session has ended (and could be reused).
    pid_t pid = start_sleeper();
    register_child_process("reg-ended", pid, [] { return false; });
    EXPECT_TRUE(kill_child_process_group("reg-ended"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the group was signalled";
    kill(pid, SIGKILL);
    EXPECT_TRUE(killed_soon(pid));
}
