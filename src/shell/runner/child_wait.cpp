/*
 * Observes a child's exit without reaping it, then ends its group and reaps it in that order. An
 * unreaped leader keeps its pid reserved, so the group can be signalled by id; once the leader has
 * been reaped elsewhere, members are found through /proc instead. RunningChild ties these steps to
 * a scope and drops the registry entry last.
 */
#include "shell/runner/child_wait.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/files.h"
#include "core/paths.h"
#include "shell/runner/child_registry.h"

namespace vek::shell {

Result<std::optional<ExitStatus>> peek_child_exit(pid_t pid, bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    for (;;) {
        // waitid with WNOHANG also answers 0 when nothing has exited yet; a si_pid still at zero
        // is what tells that case apart.
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) break;
        if (errno != EINTR) return bare_error(last_os_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    // With WEXITED alone the other codes are deaths by signal, with or without a core dump, and
    // si_status then holds the signal number.
    if (info.si_code == CLD_EXITED) return std::optional<ExitStatus>{ExitStatus{ExitKind::Exited, info.si_status}};
    return std::optional<ExitStatus>{ExitStatus{ExitKind::Signaled, info.si_status}};
}

void reap_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget_direct_child(pid);
}

int exit_code_of(const ExitStatus& status) { return status.kind == ExitKind::Exited ? status.code : -1; }

Result<std::optional<int>> exit_code_by(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds step) {
    for (;;) {
        auto polled = peek_child_exit(pid, false);
        if (!polled) return std::move(polled).take_error();
        if (*polled) return std::optional<int>(exit_code_of(**polled));
        // Tested after the poll, so a child that has already exited gives its code even when the
        // deadline is past.
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<int>();
        std::this_thread::sleep_for(step);
    }
}

namespace {

// True while `pid` is a child of ours that has not been reaped (running or a zombie).
bool leader_unreaped(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        // Success covers a running child as well as a zombie; an error other than EINTR, such as
        // ECHILD, means there is no such child to wait for.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::optional<pid_t> proc_entry_pid(const char* name) {
    pid_t pid = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        pid = pid * 10 + (*c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

void kill_group_members(pid_t group) {
    if (group <= 0) return;
    DirHandle proc(opendir("/proc"));
    if (!proc) return;
    while (const dirent* e = readdir(proc.get())) {
        auto pid = proc_entry_pid(e->d_name);
        if (!pid) continue;
        // Opened before the group is read: the other order could check one process and then signal
        // a successor with the same pid.
        UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
        if (!pidfd.valid()) continue;
        // While the process the pidfd holds lives, its id names it alone; once it has gone
        // the signal through the pidfd reaches nobody, whoever reads as that id now.
        if (getpgid(*pid) == group) (void)syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    }
}

RunningChild::RunningChild(std::string run_id, pid_t pid, Registration registration)
    : run_id_(std::move(run_id)), pid_(pid) {
    if (registration == Registration::Register) register_child_process(run_id_, pid_);
}

void RunningChild::end() {
    if (pid_ <= 0) return;
    // Clearing the pid first makes a second call, such as the destructor's after an explicit
    // end(), do nothing.
    pid_t pid = std::exchange(pid_, -1);
    if (leader_unreaped(pid)) {
        end_process_tree(pid);
        reap_child(pid);
    } else {
        kill_group_members(pid);
    }
    unregister_child_process(run_id_, pid);
}

pid_t RunningChild::release() { return std::exchange(pid_, -1); }

}  // namespace vek::shell
