// Waiting for a shell command's leader in two steps: see its exit while it is still a
// zombie (so its process group id cannot be reused yet), kill what is left of the group,
// then reap it. A grandchild such as `server &` thus never outlives the run. RunningChild
// does the ending on every way out of a run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/result.h"
#include "shell/env/child_process.h"

namespace vek::shell {

// The exit of `pid` without reaping it; absent while it runs (only when !block).
Result<std::optional<ExitStatus>> peek_child_exit(pid_t pid, bool block);
// Reaps an exited child (EINTR retried; errors ignored).
void reap_child(pid_t pid);
// exit status, or -1 for a signal.
int exit_code_of(const ExitStatus& status);

// Polls `pid` every `step` until it exits (its exit code) or `deadline` passes (absent); the
// child is left unreaped for RunningChild to end.
Result<std::optional<int>> exit_code_by(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds step);

// Sends SIGKILL to every process of the group, each through a pidfd, for when the group's
// leader was reaped elsewhere and its id alone could name an unrelated group by now.
void kill_group_members(pid_t group);

enum class Registration { Register, Adopt };

// A run's child from its start until it is accounted for: on every way out (answer, error,
// exception) its group is killed, the leader reaped and its registration under the run id
// removed. The group is signalled by id only while the leader is still unreaped, so the id
// cannot have been reused. release() hands the child to another owner.
class RunningChild {
public:
    // Register adds the group to the process registry; Adopt takes one already there.
    RunningChild(std::string run_id, pid_t pid, Registration registration = Registration::Register);
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() { end(); }

    pid_t pid() const { return pid_; }
    // Kills what is left of the group, reaps the leader and unregisters; once.
    void end();
    // Answers the pid; from now on the caller owns the child.
    pid_t release();

private:
    std::string run_id_;
    pid_t pid_;
};

}  // namespace vek::shell
