#include "shell/runner/child_wait.h"

#include <cerrno>
#include <sys/wait.h>

#include "core/paths.h"

namespace vek::shell {

Result<std::optional<ExitStatus>> peek_child_exit(pid_t pid, bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    for (;;) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) break;
        if (errno != EINTR) return bare_error(last_os_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    if (info.si_code == CLD_EXITED) return std::optional<ExitStatus>{ExitStatus{ExitKind::Exited, info.si_status}};
    return std::optional<ExitStatus>{ExitStatus{ExitKind::Signaled, info.si_status}};
}

void reap_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int exit_code_of(const ExitStatus& status) { return status.kind == ExitKind::Exited ? status.code : -1; }

}  // namespace vek::shell
