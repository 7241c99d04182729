/*
 * Runs a command as a child with piped output and records it line by line in a shared task entry.
 * Two reader threads, one per stream, pass each line to shell_task_output_line, which stores it,
 * may emit it and decides whether reading goes on; a flood makes the reader kill the process
 * group. Meanwhile the runner waits for the child to exit, ends the group, joins both readers and
 * then marks the entry finished, so the exit event comes after the last line event.
 */
#include "shell/tasks/pipes_task_runner.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

#include "core/clock.h"
#include "core/text.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/command_runner.h"
#include "shell/runner/child_wait.h"
#include "shell/tasks/task_lines.h"

namespace vek::shell {

std::string flood_stop_reason() {
    return "output too dense (more than " + std::to_string(kFloodMaxLines) + " lines within " +
           std::to_string(kFloodWindowMs) + "ms); stopped automatically. Narrow the filter and start it again.";
}

namespace {
constexpr auto kTaskReaderGrace = std::chrono::milliseconds(2000);
}  // namespace

void kill_task_process_group(const std::string& run_id) { (void)kill_child_process_group(run_id); }

bool shell_task_output_line(const AppHostPtr& host, const std::string& run_id, GuardedTaskEntry& entry,
                            std::string_view stream, std::string_view line) {
    auto text = cut_task_line(line);
    // Carries the outcome out of with(), so the host is called after access to the entry has
    // ended.
    struct Stored {
        Json line;
        bool emit = false;
        bool keep_reading = true;
    };
    auto stored = entry.with([&](TaskEntry& e) {
        Stored s;
        auto now = now_ms();
        // A clock that stepped back gives 0, which keeps the line in the current window.
        auto since = now > e.flood_window_start ? now - e.flood_window_start : 0;
        if (since > kFloodWindowMs) {
            e.flood_window_start = now;
            e.flood_window_lines = 1;
        } else {
            e.flood_window_lines += 1;
            // The line that breaks the limit, number kFloodMaxLines + 1 in its window, is still
            // stored and emitted below; only the return value tells the reader to stop. With
            // emit_lines off, lines are counted but do not stop the task.
            if (e.flood_window_lines > kFloodMaxLines && e.emit_lines) {
                e.stopped_reason = flood_stop_reason();
                s.keep_reading = false;
            }
        }
        const auto& l = append_task_line(e, std::move(text), stream, now);
        s.emit = e.emit_lines;
        if (s.emit) s.line = task_line_json(l);
        return s;
    });
    // Without the entry the line is dropped, but reading goes on so that the child does not block
    // on a full pipe.
    if (!stored) return true;
    if (stored->emit && host) host->emit("shell-task-line", Json{{"line", stored->line}, {"runId", run_id}});
    return stored->keep_reading;
}

// Stores what fits and marks the line as cut when something did not. If kHeldBytes were 10 with 8
// bytes held, a part of 5 would add 2 and set cut_; a part of 2 would fit exactly and leave it
// unset.
void TaskLineSplitter::hold(std::string_view part) {
    std::size_t room = kHeldBytes - std::min(held_.size(), kHeldBytes);
    if (part.size() > room) cut_ = true;
    held_.append(part.substr(0, room));
}

std::string TaskLineSplitter::take_line() {
    std::string_view raw = held_;
    // A cut line is longer than what is stored: its end is never seen.
    if (!cut_ && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // raw is a view into held_, so the text must be copied out before the clear.
    std::string line = utf8_lossy(raw);
    held_.clear();
    cut_ = false;
    return line;
}

// Yields a last line that had no terminator; with nothing held there is no extra blank line.
std::optional<std::string> TaskLineSplitter::finish() {
    if (held_.empty() && !cut_) return std::nullopt;
    return take_line();
}

void task_stream_line_reader(AppHostPtr host, std::string run_id, TaskEntryPtr entry, std::string_view stream,
                             UniqueFd fd, std::shared_ptr<ReaderControl> control) {
    TaskLineSplitter lines;
    char buf[kLineReadSize];
    // A line that is not UTF-8 is stored converted; it never ends the stream.
    auto deliver = [&](std::string line) { return shell_task_output_line(host, run_id, *entry, stream, line); };
    bool reading = true;
    while (reading && fd.valid() && wait_readable(fd.get(), *control)) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), deliver)) {
            // The stop reason is already in the entry by now; the kill lets the runner's wait for
            // the child end.
            kill_task_process_group(run_id);
            reading = false;
        }
    }
    if (!reading) return;
    if (auto last = lines.finish(); last && !deliver(std::move(*last))) kill_task_process_group(run_id);
}

void finish_shell_task(const AppHostPtr& host, const std::string& run_id, GuardedTaskEntry& entry,
                       bool exited_normally, std::int32_t code, std::optional<std::string> message) {
    auto reason = entry.with([&](TaskEntry& e) {
        e.finished = true;
        // A child that did not exit normally has no exit code, rather than 0.
        e.exit_code = exited_normally ? std::optional<std::int32_t>(code) : std::nullopt;
        // Without a message, a reason stored earlier by the flood check survives and is reported
        // in the exit event.
        if (message) e.stopped_reason = std::move(message);
        return e.stopped_reason;
    });
    // The outer optional is empty when the entry could not be reached, and then no event is sent;
    // an empty inner one means no stop reason and is sent as null.
    if (!reason || !host) return;
    host->emit("shell-task-exit",
               Json{{"exitCode", exited_normally ? Json(code) : Json(nullptr)},
                    {"runId", run_id},
                    {"stoppedReason", *reason ? Json(**reason) : Json(nullptr)}});
}

void shell_task_runner(std::string run_id, TaskCommandSpec spec, AppHostPtr host, TaskEntryPtr entry) {
    ChildSpec child_spec;
    child_spec.program = executable_path(spec.program);
    child_spec.args = spec.args;
    child_spec.cwd = spec.cwd;
    child_spec.env = env_entries(child_environment(spec.env, false));
    child_spec.stdout_target = StdioTarget::Pipe;
    child_spec.stderr_target = StdioTarget::Pipe;
    child_spec.sandbox = spec.sandbox;
    auto child = spawn_child(child_spec);
    if (!child) {
        finish_shell_task(host, run_id, *entry, false, 0, "failed to start: " + child.error());
        return;
    }
    pid_t pid = child->pid;
    // Set up before the readers start, because a flooding reader kills the group by this run id.
    RunningChild running(run_id, pid);
    auto control = std::make_shared<ReaderControl>();
    std::vector<std::thread> readers;
    readers.emplace_back(task_stream_line_reader, host, run_id, entry, kStreamStdout, std::move(child->stdout_fd), control);
    readers.emplace_back(task_stream_line_reader, host, run_id, entry, kStreamStderr, std::move(child->stderr_fd), control);

    auto status = peek_child_exit(pid, true);
    // A failed wait, an empty status and any other kind of end all count as not normal; the 0 in
    // code is then ignored.
    bool exited_normally = status && *status && (*status)->kind == ExitKind::Exited;
    std::int32_t code = exited_normally ? (*status)->code : 0;
    // Descendants left in the group would hold the pipes open: the task ends with its shell.
    running.end();
    // A process that left the group (setsid) may hold the pipes: it cannot keep the task open.
    give_up_after(*control, kTaskReaderGrace);
    // Joining first means that no reader can still add lines once the entry is marked finished.
    for (auto& t : readers) t.join();
    finish_shell_task(host, run_id, *entry, exited_normally, code, std::nullopt);
}

}  // namespace vek::shell
