// Storing output lines in a task entry: long lines cut to 2000 characters and "…", the
// newest 5000 kept, every line numbered by the task's running total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/tasks/task_registry.h"

namespace vek::shell {

inline constexpr std::size_t kTaskLineChars = 2000;

std::string cut_task_line(std::string_view line);
// Appends (the caller holds the entry lock); answers the stored line.
const TaskLine& append_task_line(TaskEntry& entry, std::string text, std::string_view stream, std::uint64_t at);
Json task_line_json(const TaskLine& line);

}  // namespace vek::shell
