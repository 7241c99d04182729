// A background task run through pipes: a runner thread that starts and waits for the child,
// one line reader per stream storing lines in the task entry (and sending "shell-task-line"
// when asked, with a flood stop), and the end of the task with "shell-task-exit".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_host.h"
#include "core/files.h"
#include "shell/runner/output_readers.h"
#include "shell/sandbox/landlock.h"
#include "shell/tasks/task_lines.h"
#include "shell/tasks/task_registry.h"

namespace vek::shell {

inline constexpr std::uint64_t kFloodWindowMs = 10000;
inline constexpr std::uint64_t kFloodMaxLines = 200;
inline constexpr std::size_t kLineReadSize = 8192;

struct TaskCommandSpec {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::map<std::string, std::string> env;
    SandboxRulesetPtr sandbox;  // null: the task is not confined
};

std::string flood_stop_reason();

// Splits a stream into lines while holding only what a stored line can show: the first
// bytes of the current line (enough for its first 2000 characters and one more, so that a
// cut is seen) and whether more followed. Each read's bytes are scanned once.
class TaskLineSplitter {
public:
    // At most this many bytes of a line are held: four per character at most.
    static constexpr std::size_t kHeldBytes = 4 * (kTaskLineChars + 1);

    // Calls deliver(line) for every line the bytes complete, until it answers false;
    // answers false then.
    template <class Deliver>
    bool feed(std::string_view bytes, Deliver&& deliver) {
        while (!bytes.empty()) {
            auto nl = bytes.find('\n');
            hold(bytes.substr(0, nl));
            if (nl == std::string_view::npos) return true;
            bytes.remove_prefix(nl + 1);
            if (!deliver(take_line())) return false;
        }
        return true;
    }
    // The last line, when the stream ended without a line feed after it.
    std::optional<std::string> finish();
    std::size_t held_bytes() const { return held_.size(); }

private:
    void hold(std::string_view part);
    // The held line, a carriage return before its line feed removed, as lossy UTF-8.
    std::string take_line();

    std::string held_;
    bool cut_ = false;
};

void shell_task_runner(std::string run_id, TaskCommandSpec spec, AppHostPtr host, TaskEntryPtr entry);
// Reads to the end of the pipe, or until it stays quiet past the control's deadline.
void task_stream_line_reader(AppHostPtr host, std::string run_id, TaskEntryPtr entry, std::string_view stream,
                             UniqueFd fd, std::shared_ptr<ReaderControl> control);
// False after a flood stop.
bool shell_task_output_line(const AppHostPtr& host, const std::string& run_id, GuardedTaskEntry& entry,
                            std::string_view stream, std::string_view line);
void finish_shell_task(const AppHostPtr& host, const std::string& run_id, GuardedTaskEntry& entry,
                       bool exited_normally, std::int32_t code, std::optional<std::string> message);
void kill_task_process_group(const std::string& run_id);

}  // namespace vek::shell
