// The warden ends what the application's children left once the application is gone: every
// process of this instance's mark, setsid descendants included, and nothing else (another
// instance's mark, no mark). The real warden program; the application's end is the release of
// its pipe here (tests/e2e/test_process_lifetime.py kills the real application with kill -9).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/env/child_process.h"
#include "shell/env/process_tree.h"
#include "shell/env/process_warden.h"
#include "shell_test_support.h"

using namespace vek;
using namespace vek::shell;
using vek::test::eventually;
using vek::test::processes_running;

namespace {

std::string unique_secs(int base) { return std::to_string(base) + "." + std::to_string(::getpid()); }

void kill_left(const std::string& secs) {
    for (pid_t pid : processes_running({"sleep", secs})) ::kill(pid, SIGKILL);
}

Child spawn(const std::vector<std::string>& args) {
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = args;
    auto child = spawn_child(spec);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : Child{};
}

// The warden's exit status once it has ended, within a bound.
std::optional<int> warden_exit(pid_t pid) {
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

TEST(ProcessWarden, EndsEveryProcessOfThisInstanceAndNothingElse) {
    std::string mine = unique_secs(3270);
    std::string foreign = unique_secs(3271);
    std::string unmarked = unique_secs(3272);
    auto warden = start_process_warden(VEK_PROCESS_WARDEN_PATH);
    ASSERT_TRUE(warden) << warden.error();

    // A plain child and a setsid one whose parent has already gone: nothing links it to the
    // tree but its mark.
    auto tree = spawn({"-c", "sleep " + mine + " & setsid sh -c 'sleep " + mine + " & wait' & wait"});
    auto orphaner = spawn({"-c", "setsid sleep " + mine + " & exit 0"});
    std::string other_mark = std::string(kOwnerMarkName) + "=" + std::to_string(::getpid()) + "/" +
                             std::string(32, 'f') + "/0000000001";
    // Each leads a group of its own: the group of a marked leader ends with it.
    auto others = spawn({"-c", "setsid env '" + other_mark + "' sleep " + foreign + " & setsid env -u " +
                                   std::string(kOwnerMarkName) + " sleep " + unmarked + " & wait"});
    ASSERT_TRUE(eventually([&] {
        return processes_running({"sleep", mine}).size() == 3 && processes_running({"sleep", foreign}).size() == 1 &&
               processes_running({"sleep", unmarked}).size() == 1;
    }));
    (void)wait_child(orphaner.pid);
    // The warden waits while the application lives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(processes_running({"sleep", mine}).size(), 3u);

    warden->release();
    EXPECT_EQ(warden_exit(warden->pid()), 0) << "the warden outlived its job";
    EXPECT_TRUE(eventually([&] { return processes_running({"sleep", mine}).empty(); }, std::chrono::seconds(5)))
        << processes_running({"sleep", mine}).size() << " of this instance's processes left";
    EXPECT_EQ(processes_running({"sleep", foreign}).size(), 1u) << "another instance's process was ended";
    EXPECT_EQ(processes_running({"sleep", unmarked}).size(), 1u) << "an unmarked process was ended";

    (void)wait_child(tree.pid);
    kill_left(foreign);
    kill_left(unmarked);
    (void)wait_child(others.pid);
    kill_left(mine);
}

// Without a well-formed instance there is no mark to go by: nothing is ended.
TEST(ProcessWarden, AMalformedInstanceEndsNothing) {
    std::string mine = unique_secs(3273);
    auto child = spawn({"-c", "exec sleep " + mine});
    ASSERT_TRUE(eventually([&] { return processes_running({"sleep", mine}).size() == 1; }));
    const std::string lines[] = {"\n", std::string(31, 'a') + "\n", std::string(33, 'a') + "\n",
                                 process_instance().substr(0, 31) + "G\n", ""};
    for (const auto& line : lines) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fds[1]);
        EXPECT_EQ(run_process_warden(fds[0]), 2) << line;
        ::close(fds[0]);
    }
    EXPECT_EQ(processes_running({"sleep", mine}).size(), 1u);
    ::kill(child.pid, SIGKILL);
    (void)wait_child(child.pid);
}

}  // namespace
