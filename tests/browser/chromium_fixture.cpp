/*
 * Starts a Chromium process for the tests and ends it again. The constructor makes a private
 * profile folder, spawns the browser in its own process group and polls the folder until the
 * browser has written its port and socket path there. ws_url_ is filled only at that point, so a
 * non-empty address marks a started browser, while a failed step leaves its reason in why_. The
 * destructor kills the group and reaps the browser process before it removes the profile.
 */
#include "browser/chromium_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; the child gets the environment of the
// test, including PATH.
extern char** environ;

namespace vek::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

std::string make_profile_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vek-chromium-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

}  // namespace

Chromium::Chromium() {
    profile_ = make_profile_dir();
    if (profile_.empty()) {
        why_ = "no temporary profile folder";
        return;
    }
    std::vector<std::string> args = {"chromium",
                                      "--headless=new",
                                      "--remote-debugging-port=0",
                                      "--remote-debugging-address=127.0.0.1",
                                      "--user-data-dir=" + profile_,
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-gpu",
                                      "--disable-dev-shm-usage",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--window-size=1280,900",
                                      "about:blank"};
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    // argv points into the strings of args, so args must not change after this loop. That is why
    // the root-only flag is inserted before it.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is what the
    // kill with -pid_ relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "chromium", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // After a failed spawn the pid is not meaningful, and -1 keeps kill_now from signalling
        // anything.
        pid_ = -1;
        why_ = "chromium did not start";
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::string active = profile_ + "/DevToolsActivePort";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(active);
        std::string port_line;
        std::string path_line;
        if (in && std::getline(in, port_line) && std::getline(in, path_line) && !path_line.empty()) {
            port_ = static_cast<std::uint16_t>(std::stoi(port_line));
            ws_url_ = "ws://127.0.0.1:" + port_line + path_line;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The process may still be running here; pid_ stays set so that the destructor ends it.
    why_ = "chromium wrote no DevToolsActivePort";
}

void Chromium::kill_now() {
    // Makes a second call do nothing, and keeps a pid_ of -1 from turning into a signal to process
    // 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child so it does not stay behind as a zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

Chromium::~Chromium() {
    kill_now();
    if (!profile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
}

}  // namespace vek::test
