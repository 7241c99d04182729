// The one process-wide table of tasks: background tasks, run_shell commands inside or past
// their foreground window and user terminals, each a TaskEntry behind its own lock. Locks are
// taken in one order only: registry, then entry, then a PTY session's state. Also the read
// accessors of PTY tasks (exit status, lines with the live screen, title, stop reason).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/pty/pty_session.h"

namespace vek::shell {

inline constexpr std::string_view kTaskKindForeground = "foreground";
inline constexpr std::string_view kTaskKindBackground = "background";
inline constexpr std::string_view kTaskKindMonitor = "monitor";
inline constexpr std::string_view kTaskKindUser = "user";
inline constexpr std::string_view kStreamStdout = "stdout";
inline constexpr std::string_view kStreamStderr = "stderr";
inline constexpr std::size_t kMaxFinishedTasks = 200;
inline constexpr std::size_t kTaskMaxLines = 5000;
inline constexpr std::string_view kTaskRegistryUnavailable = "task registry is unavailable";
inline constexpr std::string_view kTaskStateUnavailable = "task state is unavailable";

struct TaskLine {
    std::string text;
    std::string_view stream;  // kStreamStdout or kStreamStderr
    std::uint64_t index = 0;
    std::uint64_t at = 0;
};

struct TaskEntry {
    std::deque<TaskLine> lines;
    std::string command;
    std::string description;
    std::optional<std::string> stopped_reason;
    std::optional<std::string> session_id;
    std::optional<std::int32_t> exit_code;
    std::string_view kind = kTaskKindBackground;
    std::uint64_t dropped = 0;
    std::uint64_t total = 0;
    std::uint64_t started_at = 0;
    std::uint64_t flood_window_start = 0;
    std::uint64_t flood_window_lines = 0;
    PtySessionPtr pty_session;
    bool finished = false;
    bool emit_lines = false;
};

using GuardedTaskEntry = Guarded<TaskEntry>;
using TaskEntryPtr = std::shared_ptr<GuardedTaskEntry>;
using TaskMap = std::unordered_map<std::string, TaskEntryPtr>;

// A new entry as every creator makes it: no lines, running, flood window starting now.
TaskEntryPtr make_task_entry(std::string command, std::string description, std::string_view kind,
                             std::optional<std::string> session_id, std::uint64_t started_at,
                             PtySessionPtr pty_session = nullptr, bool emit_lines = false);

// The process-wide registry (poisoned text "task registry is unavailable").
Guarded<TaskMap>& task_registry();

// Prunes finished tasks, then inserts (replacing an entry under the same run id).
Result<void> insert_task(const std::string& run_id, TaskEntryPtr entry);
// The entry, or null for an unknown run id or an unusable registry.
TaskEntryPtr find_task(const std::string& run_id);
void prune_finished_tasks(TaskMap& map);
std::optional<std::pair<std::uint64_t, std::string>> finished_task_key(const std::string& run_id,
                                                                      GuardedTaskEntry& entry);

enum class TaskState : std::uint8_t { Running = 0, Exited = 1, Unreadable = 2 };

struct TaskExitStatus {
    TaskState state = TaskState::Running;
    std::optional<std::int32_t> exit_code;
};

struct PtyTaskLine {
    std::string text;
    std::uint64_t index = 0;
    std::uint64_t at = 0;
};

struct PtyTaskLines {
    std::vector<PtyTaskLine> lines;
    std::uint64_t total = 0;
    std::uint64_t dropped = 0;
    std::uint64_t live = 0;
};

TaskExitStatus task_exit_status(PtySession& session);
PtyTaskLines task_lines_since(PtySession& session, std::uint64_t since);
std::optional<std::string> task_stopped_reason(PtySession& session);
bool task_waiting_for_input(PtySession& session);
std::string task_title(PtySession& session);
void mark_task_background(const std::string& run_id);

// JSON forms shared by the task and terminal commands.
Json exit_code_json(const std::optional<std::int32_t>& code);
std::string_view task_status_word(TaskState state);

}  // namespace vek::shell
