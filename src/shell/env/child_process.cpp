#include "shell/env/child_process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/job_thread.h"
#include "core/paths.h"
#include "shell/env/process_tree.h"

extern char** environ;

namespace vek::shell {
namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC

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

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReapPoll{10};

int poll_timeout_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Appends what one read gives to sink; false when the stream is done (its end, an error,
// or the byte limit reached, after which the rest is not wanted).
bool read_capped(int fd, std::string& sink, std::size_t max_bytes) {
    char buf[kReadChunk];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) return errno == EINTR || errno == EAGAIN;
    if (r == 0) return false;
    std::size_t room = max_bytes - std::min(max_bytes, sink.size());
    sink.append(buf, std::min(room, static_cast<std::size_t>(r)));
    return sink.size() < max_bytes;
}

// Reads both pipes until both are done; false when the deadline came first.
bool drain_pipes_until(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
                       Clock::time_point deadline, std::size_t max_bytes) {
    while (out_fd.valid() || err_fd.valid()) {
        pollfd fds[2];
        UniqueFd* owners[2];
        std::string* sinks[2];
        int n = 0;
        for (auto [fd, sink] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
            if (!fd->valid()) continue;
            fds[n] = {fd->get(), POLLIN, 0};
            owners[n] = fd;
            sinks[n] = sink;
            ++n;
        }
        int ready = poll(fds, n, poll_timeout_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return true;
        if (ready == 0) return false;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents != 0 && !read_capped(fds[i].fd, *sinks[i], max_bytes)) owners[i]->reset();
        }
    }
    return true;
}

// Reaps the child if it ends before the deadline.
std::optional<Result<ExitStatus>> wait_child_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Result<ExitStatus>(bare_error(last_os_error()));
        if (got == pid) {
            forget_direct_child(pid);
            if (WIFSIGNALED(status)) return Result<ExitStatus>(ExitStatus{ExitKind::Signaled, WTERMSIG(status)});
            return Result<ExitStatus>(ExitStatus{ExitKind::Exited, WEXITSTATUS(status)});
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kReapPoll);
    }
}

Result<UniqueFd> open_null(int flags) {
    UniqueFd fd(open("/dev/null", flags | O_CLOEXEC));
    if (!fd.valid()) return bare_error(last_os_error());
    return fd;
}

// Digits of the leader's pid in the owner mark, zero-padded: the child writes its own pid there.
constexpr std::size_t kMarkLeaderDigits = 10;

// The owner mark of a child still to start, its leader digits left for the child to fill.
std::string owner_mark_template() {
    return std::string(kOwnerMarkName) + "=" + std::to_string(::getpid()) + "/" + process_instance() + "/" +
           std::string(kMarkLeaderDigits, '0');
}

// Everything the child needs, prepared before fork: after it only system calls run.
struct ExecPlan {
    ExecPlan(const std::string& program_arg, const std::vector<std::string>& args, std::vector<std::string> env_arg,
             const std::string& cwd_arg)
        : program(program_arg), env_store(std::move(env_arg)), cwd(cwd_arg) {
        argv_store.push_back(program);
        argv_store.insert(argv_store.end(), args.begin(), args.end());
        argv = c_strings(argv_store);
        // A mark inherited from whoever started the application names their tree, not ours.
        std::erase_if(env_store, [](const std::string& entry) { return parse_owner_mark(entry).has_value(); });
        env_store.push_back(owner_mark_template());
        envp = c_strings(env_store);
        mark_leader_digits = env_store.back().data() + env_store.back().size() - kMarkLeaderDigits;
    }
    std::string program;
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;
    std::array<int, 3> stdio{-1, -1, -1};
    const char* terminal = nullptr;  // slave to open as the controlling terminal
    int sandbox_fd = -1;             // Landlock ruleset to restrict the child to
    pid_t parent = ::getpid();
    char* mark_leader_digits = nullptr;  // inside env_store's owner mark
};

// Writes the child's own pid into its owner mark. Runs in the vfork child, before exec: the
// plan is this spawn's alone and its thread waits, so the child may write into it.
void fill_mark_leader(const ExecPlan& plan) {
    unsigned long value = static_cast<unsigned long>(getpid());
    for (std::size_t i = kMarkLeaderDigits; i-- > 0;) {
        plan.mark_leader_digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// What a child that could not exec reports through its error pipe.
enum class ExecStep : int { Start = 0, Sandbox = 1 };
struct ExecFailure {
    ExecStep step;
    int errnum;
};

// The kernel's sigaction record: glibc's wrapper refuses its internal signals, which a
// child must nevertheless get back at their default disposition.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

[[noreturn]] void exec_child(const ExecPlan& plan, int error_fd) {
    KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(std::uint64_t));
    }
    std::uint64_t empty = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty, nullptr, sizeof empty);
    setsid();
    // The child ends with the application even when it is killed outright. Asked for after
    // the fork, so the parent may already be gone: then end now instead of running orphaned.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);
    fill_mark_leader(plan);
    if (plan.terminal != nullptr) {
        int fd = open(plan.terminal, O_RDWR);  // a session leader's first terminal becomes its own
        if (fd < 0) goto fail;
        for (int target = 0; target < 3; ++target) {
            if (dup2(fd, target) < 0) goto fail;
        }
        if (fd > 2) close(fd);
    } else {
        for (int target = 0; target < 3; ++target) {
            if (dup2(plan.stdio[target], target) < 0) goto fail;
        }
    }
    // Descriptors inherited by mistake end at exec; the error pipe is close-on-exec already.
    syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) goto fail;
    // Last, so the terminal and the working directory are reached before the rules apply.
    if (plan.sandbox_fd >= 0) {
        if (int err = restrict_self_to(plan.sandbox_fd); err != 0) {
            ExecFailure failure{ExecStep::Sandbox, err};
            (void)!write(error_fd, &failure, sizeof failure);
            _exit(127);
        }
    }
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
fail:
    ExecFailure failure{ExecStep::Start, errno};
    (void)!write(error_fd, &failure, sizeof failure);
    _exit(127);
}

// Every signal blocked in this thread while the child borrows its memory, so no handler of
// ours runs in the child before exec_child has put every disposition back to its default.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        std::uint64_t all = ~std::uint64_t{0};
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &saved_, sizeof(std::uint64_t));
    }
    ~AllSignalsBlocked() { syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved_, nullptr, sizeof(std::uint64_t)); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    std::uint64_t saved_ = 0;
};

// vfork, not fork: the child shares our memory until exec instead of copying the page tables
// of a large, many-threaded process and making every other thread fault on its next writes,
// which at a few hundred runs took more CPU than the runs themselves.
pid_t start_child(const ExecPlan& plan, int error_fd) {
    AllSignalsBlocked blocked;
    pid_t pid = vfork();
    if (pid == 0) exec_child(plan, error_fd);
    return pid;
}

Result<pid_t> fork_exec_here(const ExecPlan& plan) {
    auto errors = make_pipe();
    if (!errors) return std::move(errors).take_error();
    pid_t pid;
    {
        // Noted before any sweep of adopted orphans can look at it, so none takes its exit.
        DirectChildNoting noting;
        pid = start_child(plan, errors->write.get());
        if (pid < 0) return bare_error(last_os_error());
        noting.note(pid);
    }
    errors->write.reset();
    ExecFailure failure{};
    ssize_t n;
    do {
        n = read(errors->read.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        (void)wait_child(pid);
        if (failure.step == ExecStep::Sandbox) {
            std::string text(kSandboxNotApplied);
            text += ": " + os_error_text(failure.errnum);
            return bare_error(std::move(text));
        }
        return bare_error(os_error_text(failure.errnum));
    }
    return pid;
}

// The parent-death signal follows the thread that started the child, not the process, and
// pool workers retire when idle: every child is started by this one thread, which lives as
// long as the process, so a child ends with the application and never with a worker.
class Spawner {
public:
    Result<pid_t> fork_exec(const ExecPlan& plan) {
        std::packaged_task<Result<pid_t>()> job([&plan] { return fork_exec_here(plan); });
        auto started = job.get_future();
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return started.get();
    }

    static Spawner& instance() {
        // Never destroyed: its thread runs until the process ends.
        static auto* spawner = new Spawner;  // NOLINT
        return *spawner;
    }

private:
    Spawner() { std::thread([this] { loop(); }).detach(); }

    void loop() {
        name_current_thread("vek-spawner");
        for (;;) {
            std::packaged_task<Result<pid_t>()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<Result<pid_t>()>> jobs_;
};

Result<pid_t> fork_exec(const ExecPlan& plan) { return Spawner::instance().fork_exec(plan); }

}  // namespace

Result<Child> spawn_child(const ChildSpec& spec) {
    std::optional<Pipe> in_pipe;
    UniqueFd in_fd;
    if (spec.stdin_target == StdioTarget::Pipe) {
        auto p = make_pipe();
        if (!p) return std::move(p).take_error();
        in_pipe = std::move(*p);
    } else {
        auto null_in = open_null(O_RDONLY);
        if (!null_in) return std::move(null_in).take_error();
        in_fd = std::move(*null_in);
    }
    UniqueFd null_out;
    std::optional<Pipe> out_pipe, err_pipe;
    auto target = [&](StdioTarget t, std::optional<Pipe>& pipe) -> Result<int> {
        if (t == StdioTarget::Pipe) {
            auto p = make_pipe();
            if (!p) return std::move(p).take_error();
            pipe = std::move(*p);
            return pipe->write.get();
        }
        if (!null_out.valid()) {
            auto n = open_null(O_WRONLY);
            if (!n) return std::move(n).take_error();
            null_out = std::move(*n);
        }
        return null_out.get();
    };
    auto out_fd = target(spec.stdout_target, out_pipe);
    if (!out_fd) return std::move(out_fd).take_error();
    auto err_fd = target(spec.stderr_target, err_pipe);
    if (!err_fd) return std::move(err_fd).take_error();

    ExecPlan plan(spec.program, spec.args, spec.env ? *spec.env : current_environment_with({}), spec.cwd);
    plan.stdio = {in_pipe ? in_pipe->read.get() : in_fd.get(), *out_fd, *err_fd};
    if (spec.sandbox) plan.sandbox_fd = spec.sandbox->fd();
    auto pid = fork_exec(plan);
    if (!pid) return std::move(pid).take_error();
    Child child;
    child.pid = *pid;
    if (in_pipe) child.stdin_fd = std::move(in_pipe->write);
    if (out_pipe) child.stdout_fd = std::move(out_pipe->read);
    if (err_pipe) child.stderr_fd = std::move(err_pipe->read);
    return child;
}

Result<pid_t> spawn_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd,
                                const std::string& slave_path, const SandboxRulesetPtr& sandbox) {
    ExecPlan plan(program, args, env, cwd);
    plan.terminal = slave_path.c_str();
    if (sandbox) plan.sandbox_fd = sandbox->fd();
    return fork_exec(plan);
}

Result<ExitStatus> wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return bare_error(last_os_error());
    }
    forget_direct_child(pid);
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

Result<CapturedRun> run_captured_bounded(ChildSpec spec, const CaptureLimits& limits) {
    auto deadline = Clock::now() + limits.time_limit;
    spec.stdout_target = StdioTarget::Pipe;
    spec.stderr_target = StdioTarget::Pipe;
    auto child = spawn_child(spec);
    if (!child) return std::move(child).take_error();
    CapturedRun run;
    bool drained = drain_pipes_until(child->stdout_fd, child->stderr_fd, run.out, run.err, deadline,
                                     limits.max_bytes_per_stream);
    std::optional<Result<ExitStatus>> status;
    if (drained) status = wait_child_until(child->pid, deadline);
    if (!status) {
        // The whole tree goes, so a grandchild holding the pipes cannot keep the call open.
        end_process_tree(child->pid);
        (void)wait_child(child->pid);
        return bare_error(std::string(kCaptureTimedOut));
    }
    if (!*status) return std::move(*status).take_error();
    run.status = **status;
    return run;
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
