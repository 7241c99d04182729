// Waiting for a shell command's leader in two steps: see its exit while it is still a
// zombie (so its process group id cannot be reused yet), kill what is left of the group,
// then reap it. A grandchild such as `server &` thus never outlives the run.
#pragma once

#include <optional>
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

}  // namespace vek::shell
