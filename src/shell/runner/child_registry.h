// Process groups of running shell commands by run id, so that one call (`shell_cancel`, a
// task kill, a flood stop) stops a command and everything it started. A run id may name
// several groups at once (a reused id); none of them is ever dropped while its runner lives.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "core/guarded.h"

namespace vek::shell {

// `alive` (optional) tells whether the group's leader still runs: a terminal's child is
// reaped by its session, not by the registrant, so its group id could be reused later.
// `signal` (optional) kills such a group in one step with that test, so that the leader
// cannot be reaped between the test and the signal.
struct ChildGroup {
    pid_t group = 0;
    std::function<bool()> alive;
    std::function<void()> signal;
};

using ChildGroupMap = std::unordered_map<std::string, std::vector<ChildGroup>>;

Guarded<ChildGroupMap>& child_process_registry();

// Adds the group under the run id, beside any group already registered there. A poisoned
// registry skips it.
void register_child_process(const std::string& run_id, pid_t group, std::function<bool()> alive = {},
                            std::function<void()> signal = {});
// Removes this group only: a later run under the same id keeps its own entry.
void unregister_child_process(const std::string& run_id, pid_t group);
// Removes every group of the run id and sends SIGKILL to each one still alive (after the
// lock is released).
// False for an unknown run id or a poisoned registry.
bool kill_child_process_group(const std::string& run_id);

}  // namespace vek::shell
