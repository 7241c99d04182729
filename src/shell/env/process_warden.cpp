#include "shell/env/process_warden.h"

#include "core/spawn_attr.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <unistd.h>

#include "core/paths.h"
#include "shell/env/process_tree.h"

namespace vek::shell {
namespace {

constexpr std::size_t kInstanceDigits = 32;

bool is_instance(std::string_view text) {
    if (text.size() != kInstanceDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The instance line the application wrote first.
std::optional<std::string> read_instance(int fd) {
    std::string line;
    char c = 0;
    while (line.size() <= kInstanceDigits) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') break;
        line += c;
    }
    if (!is_instance(line)) return std::nullopt;
    return line;
}

// Returns once nobody holds the pipe's writing end any more: the application has ended.
void wait_for_end(int fd) {
    char buf[64];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

}  // namespace

Result<ProcessWarden> start_process_warden(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return bare_error("pipe failed: " + last_os_error());
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto written = write_all(write_end.get(), process_instance() + "\n");
    if (!written) return bare_error("the warden's pipe failed: " + written.error());

    SpawnFileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // dup2 clears close-on-exec on the copy: the warden gets only this end.
    posix_spawn_file_actions_adddup2(actions.get(), read_end.get(), kWardenPipeFd);
    // A session of its own: a group of its own alone would still take the terminal's hangup.
    SpawnAttr attr(SpawnDetach::OwnSession);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    // Nothing of the application's environment: the warden reads no variable, and a mark in it
    // would make it one of the processes it ends.
    char* envp[] = {nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv, envp);
    if (rc != 0) return bare_error("failed to start " + program + ": " + std::strerror(rc));
    return ProcessWarden(std::move(write_end), pid);
}

std::string process_warden_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return kWardenProgramName;
    return (self.parent_path() / kWardenProgramName).string();
}

void keep_process_warden() {
    auto warden = start_process_warden(process_warden_path());
    if (!warden) {
        std::fprintf(stderr, "vek-agent: no process warden: %s\n", warden.error().c_str());
        return;
    }
    // Never destroyed: its pipe must stay open until the process itself ends.
    static auto* kept = new ProcessWarden(std::move(*warden));  // NOLINT
    (void)kept;
}

int run_process_warden(int fd) {
    auto instance = read_instance(fd);
    // Without a well-formed instance there is no mark to go by, and nothing is ended.
    if (!instance) return 2;
    wait_for_end(fd);
    end_marked_processes(*instance);
    return 0;
}

}  // namespace vek::shell
