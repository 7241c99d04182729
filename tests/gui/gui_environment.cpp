/*
 * Runs the child processes that the live GUI tests need: one window manager for the whole test run
 * and one Python GTK window for each TargetWindow. Both are started by spawn and ended by stop,
 * which relies on every child leading its own process group. The environment object is registered
 * during static initialisation, so gtest sets it up before the first test. A TargetWindow is
 * usable as soon as its constructor returns, since that waits first for the script's ready line
 * and then for the accessibility bus.
 */
#include "gui/gui_environment.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "gui/accessibility.h"

extern char** environ;

namespace vek::test {

namespace {

// Debian's interpreter: python3-gi is installed for it.
constexpr const char* kPython = "/usr/bin/python3";

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 loses the close-on-exec flag, so the child keeps its stdout while the
    // original pipe ends close.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which lets stop signal -pid and reach
    // the child's own children.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    int status = 0;
    // Waits up to 100 * 20 ms, about 2 seconds, for a normal exit before killing the group;
    // waitpid also reaps the child.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
}

class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        if (!desktop_available()) return;
        // Must come before any spawn, because children inherit this environment and GTK stays off
        // the accessibility bus while NO_AT_BRIDGE is set.
        unsetenv("NO_AT_BRIDGE");
        setenv("GTK_A11Y", "atspi", 1);
        wm_ = spawn({"openbox", "--sm-disable"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void TearDown() override { stop(wm_); }

private:
    pid_t wm_ = -1;
};

[[maybe_unused]] auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

}  // namespace

bool desktop_available() { return std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

TargetWindow::TargetWindow(std::string app_name, std::vector<std::string> extra) : name_(std::move(app_name)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {kPython, std::string(VEK_SOURCE_DIR) + "/tests/gui/target_window.py", name_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = spawn(argv, fds[1]);
    // With the parent's write end closed, read returns 0 if the script exits early, instead of
    // waiting on.
    close(fds[1]);
    std::string out;
    char buf[64];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (out.find("ready") == std::string::npos) throw std::runtime_error("the target window did not start");
    // Registered on the accessibility bus once it answers by its process id.
    auto app = gui::application_by_pid(pid(), std::chrono::seconds(10));
    if (!app) throw std::runtime_error("the target window is not on the accessibility bus: " + app.error());
}

TargetWindow::~TargetWindow() { stop(pid_); }

}  // namespace vek::test
