// The task commands of the interface: a task's lines from an index on with its state, the
// list of every task, killing a task's process group and forgetting a task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "shell/tasks/task_registry.h"

namespace vek::shell {

inline constexpr std::string_view kStoppedByRequest = "stopped by request";

Result<OrderedJson> shell_task_output(const std::string& run_id, std::uint64_t since);
OrderedJson shell_task_list();
bool shell_task_kill(const std::string& run_id);
bool shell_task_forget(const std::string& run_id);
// None when the entry lock is unusable.
std::optional<OrderedJson> task_list_entry(const std::string& run_id, GuardedTaskEntry& entry);

}  // namespace vek::shell
