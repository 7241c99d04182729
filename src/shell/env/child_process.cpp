#include "shell/env/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/paths.h"

extern char** environ;

namespace vek::shell {
namespace {

constexpr std::size_t kReadChunk = 8192;

// posix_spawn attributes and file actions with their cleanup.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return bare_error(last_os_error());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads both pipes until both reach their end.
void drain_pipes(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
    char buf[kReadChunk];
    while (out_fd.valid() || err_fd.valid()) {
        pollfd fds[2];
        int n = 0;
        if (out_fd.valid()) fds[n++] = {out_fd.get(), POLLIN, 0};
        if (err_fd.valid()) fds[n++] = {err_fd.get(), POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            bool is_out = out_fd.valid() && fds[i].fd == out_fd.get();
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                (is_out ? out_fd : err_fd).reset();
                continue;
            }
            (is_out ? out : err).append(buf, static_cast<std::size_t>(r));
        }
    }
}

}  // namespace

Result<Child> spawn_child(const ChildSpec& spec) {
    SpawnSetup setup;
    Child child;
    std::optional<Pipe> out_pipe, err_pipe;
    auto* acts = setup.actions();
    posix_spawn_file_actions_addopen(acts, 0, "/dev/null", O_RDONLY, 0);
    auto connect = [&](StdioTarget target, int fd, std::optional<Pipe>& pipe) -> Result<void> {
        if (target == StdioTarget::Null) {
            posix_spawn_file_actions_addopen(acts, fd, "/dev/null", O_WRONLY, 0);
            return {};
        }
        auto p = make_pipe();
        if (!p) return std::move(p).take_error();
        pipe = std::move(*p);
        posix_spawn_file_actions_adddup2(acts, pipe->write.get(), fd);
        return {};
    };
    if (auto r = connect(spec.stdout_target, 1, out_pipe); !r) return std::move(r).take_error();
    if (auto r = connect(spec.stderr_target, 2, err_pipe); !r) return std::move(r).take_error();
    posix_spawn_file_actions_addclosefrom_np(acts, 3);
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(acts, spec.cwd.c_str());

    std::vector<std::string> argv_store;
    argv_store.push_back(spec.program);
    argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
    auto argv = c_strings(argv_store);
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    if (spec.env) {
        env_store = *spec.env;
        envp = c_strings(env_store);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, spec.program.c_str(), acts, setup.attr(), argv.data(),
                         spec.env ? envp.data() : environ);
    if (rc != 0) return bare_error(os_error_text(rc));
    child.pid = pid;
    if (out_pipe) child.stdout_fd = std::move(out_pipe->read);
    if (err_pipe) child.stderr_fd = std::move(err_pipe->read);
    return child;
}

Result<pid_t> spawn_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd,
                                const std::string& slave_path) {
    SpawnSetup setup;
    auto* acts = setup.actions();
    // Opened after setsid() in the child, so the slave becomes its controlling terminal.
    posix_spawn_file_actions_addopen(acts, 0, slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(acts, 0, 1);
    posix_spawn_file_actions_adddup2(acts, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(acts, 3);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(acts, cwd.c_str());
    std::vector<std::string> argv_store;
    argv_store.push_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    auto argv = c_strings(argv_store);
    std::vector<std::string> env_store = env;
    auto envp = c_strings(env_store);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), acts, setup.attr(), argv.data(), envp.data());
    if (rc != 0) return bare_error(os_error_text(rc));
    return pid;
}

Result<ExitStatus> wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return bare_error(last_os_error());
    }
    if (WIFSIGNALED(status)) return ExitStatus{ExitKind::Signaled, WTERMSIG(status)};
    return ExitStatus{ExitKind::Exited, WEXITSTATUS(status)};
}

Result<CapturedRun> run_captured(ChildSpec spec) {
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;
    auto child = spawn_child(spec);
    if (!child) return std::move(child).take_error();
    CapturedRun run;
    drain_pipes(child->stdout_fd, child->stderr_fd, run.out, run.err);
    auto status = wait_child(child->pid);
    if (!status) return std::move(status).take_error();
    run.status = *status;
    return run;
}

void kill_child_group(pid_t pid) {
    if (pid > 0) kill(-pid, SIGKILL);
}

std::vector<std::string> current_environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [n, v] : overrides) replaced = replaced || n == name;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [n, v] : overrides) out.push_back(n + "=" + v);
    return out;
}

}  // namespace vek::shell
