/*
 * Waits on a terminal run by polling its session until the process ends, the window runs out or a
 * prompt seems to wait for input, and builds a ShellRunResult from the lines the session kept. The
 * run enters the task registry and the child registry before the first poll. On exit the process
 * group is unregistered; on a hand-off it stays registered and the task is marked as background. A
 * pipes run takes another path: register_background_task makes an entry without a session, and
 * finish_handed_off_run fills it once the child has ended and both readers are joined.
 */
#include "shell/runner/foreground_wait.h"

#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "shell/runner/child_registry.h"
#include "shell/runner/child_wait.h"
#include "shell/tasks/task_lines.h"
#include "shell/tasks/task_registry.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct TerminalText {
    std::string text;
    std::uint64_t total = 0;
};

// Joins the lines from index 0 and ends each with a feed, the last one too: "a" and "b" become
// "a\nb\n", 4 bytes. The total comes from the session and later tells the agent where to go on
// reading.
TerminalText terminal_text(PtySession& session) {
    auto lines = task_lines_since(session, 0);
    TerminalText out;
    out.total = lines.total;
    for (const auto& line : lines.lines) {
        out.text += line.text;
        out.text += '\n';
    }
    return out;
}

// What the terminal kept of a run beyond its lines: whether history was lost, and the raw
// bytes the full-output file is then written from.
struct TerminalLoss {
    bool truncated = false;
    bool lines_dropped = false;
    std::string raw;
};

// Raw bytes are copied only when lines were dropped, since otherwise the joined lines can fill the
// output file. When state.with yields nothing, the run counts as having lost nothing.
TerminalLoss terminal_loss(PtySession& session) {
    auto r = session.state.with([](PtyTerminalState& st) {
        TerminalLoss loss;
        loss.lines_dropped = st.dropped_lines > 0;
        // Exactly 67108864 bytes is not yet truncated; one byte more is, even if no line was
        // dropped.
        loss.truncated = st.bytes_read > kReaderKeepCap || loss.lines_dropped;
        if (loss.lines_dropped) loss.raw = utf8_lossy(st.raw_output.copy_from(0));
        return loss;
    });
    return r ? std::move(*r) : TerminalLoss{};
}

// Sets what both endings share. stderr_bytes and stderr_clipped keep their defaults on both paths,
// because a terminal merges the two streams into one text.
ShellRunResult base_result(const ForegroundWaitRequest& req) {
    ShellRunResult r;
    r.shell = req.shell;
    r.cwd = req.cwd;
    r.sandboxed = req.sandboxed;
    r.risk = req.risk;
    r.pty = true;
    return r;
}

ShellRunResult exit_path(const ForegroundWaitRequest& req, Clock::time_point start) {
    auto& session = *req.session;
    // The session's exit watcher has ended what the shell left running in its group.
    if (session.pid) unregister_child_process(req.run_id, static_cast<pid_t>(*session.pid));
    auto status = task_exit_status(session);
    auto out = terminal_text(session);
    auto loss = terminal_loss(session);
    auto r = base_result(req);
    // A missing exit code becomes -1, the same value a hand-off reports; background_run_id is what
    // tells the two apart.
    r.exit_code = status.exit_code.value_or(-1);
    // A text of 30000 bytes gets no file, one of 30001 does. After dropped lines a file is written
    // at any size, from the raw bytes, because the joined lines no longer hold the whole run.
    if (req.output_dir && (out.text.size() > kFullOutputThreshold || loss.lines_dropped)) {
        r.output_path = write_command_log(*req.output_dir, req.run_id, req.command,
                                          loss.lines_dropped ? loss.raw : out.text, "");
    }
    auto [clipped, was_clipped] = clip_output_text(out.text);
    // Searches the whole text, so a denial beyond the clipped part is still found. An unknown exit
    // code, being -1, counts as a failure here.
    if (r.exit_code != 0 && is_sandbox_denial(out.text, r.sandboxed)) log_sandbox_event(req.run_id, req.command, out.text, req.sandboxed);
    r.stdout_text = std::move(clipped);
    r.stdout_clipped = was_clipped;
    r.stdout_bytes = out.text.size();
    r.truncated = loss.truncated;
    r.duration_ms = ms_since(start);
    return r;
}

// Answers with a snapshot while the command goes on. The notice travels in stderr_text without
// being counted in stderr_bytes, and timed_out is set for a prompt hand-off as well as for an
// elapsed window.
ShellRunResult hand_off_path(const ForegroundWaitRequest& req, Clock::time_point start, bool waiting_for_input) {
    auto out = terminal_text(*req.session);
    auto r = base_result(req);
    auto [clipped, was_clipped] = clip_output_text(out.text);
    r.stdout_text = std::move(clipped);
    r.stdout_clipped = was_clipped;
    r.stdout_bytes = out.text.size();
    r.duration_ms = ms_since(start);
    r.stderr_text = still_running_notice(req.run_id, r.duration_ms / 1000, out.total, waiting_for_input);
    r.exit_code = -1;
    r.background_run_id = req.run_id;
    r.timed_out = true;
    return r;
}

}  // namespace

// The callbacks hold the session weakly, so this registration does not keep it alive. Once the
// session is gone, the first answers false and the second does nothing, so a stale pid is not
// signalled through them.
void register_terminal_group(const std::string& run_id, const PtySessionPtr& session) {
    if (!session || !session->pid) return;
    std::weak_ptr<PtySession> weak = session;
    register_child_process(
        run_id, static_cast<pid_t>(*session->pid),
        [weak] {
            auto s = weak.lock();
            return s && session_child_unreaped(*s);
        },
        [weak] {
            if (auto s = weak.lock()) (void)kill_session_group(*s);
        });
}

ShellRunResult run_with_foreground_wait(const ForegroundWaitRequest& req) {
    auto start = Clock::now();
    auto& session = *req.session;
    auto entry = make_task_entry(session.command, "", kTaskKindForeground, req.session_id, session.started_at,
                                 req.session);
    (void)insert_task(req.run_id, std::move(entry));
    register_terminal_group(req.run_id, req.session);

    auto last_check = Clock::now();
    for (;;) {
        // The exit is checked before the window, so a command that ended during the last sleep
        // reports its real exit code instead of being handed off. With a window of 0 this check
        // still runs once.
        if (task_exit_status(session).state != TaskState::Running) return exit_path(req, start);
        if (ms_since(start) >= req.window_ms) {
            mark_task_background(req.run_id);
            return hand_off_path(req, start, task_waiting_for_input(session));
        }
        // The prompt check runs less often than the exit poll: with sleeps of 20 ms, 250 ms have
        // passed after about 13 rounds.
        if (Clock::now() - last_check >= kPromptCheckStep) {
            last_check = Clock::now();
            if (task_waiting_for_input(session)) {
                mark_task_background(req.run_id);
                return hand_off_path(req, start, true);
            }
        }
        std::this_thread::sleep_for(kExitPollStep);
    }
}

// The entry must be handed on to finish_handed_off_run, which compares it with the registry. That
// function also accepts the null given here on failure and then discards the output.
TaskEntryPtr register_background_task(const std::string& run_id, const std::string& command, std::uint64_t started_at) {
    auto entry = make_task_entry(command, std::string(kHandOffDescription), kTaskKindBackground, std::nullopt, started_at);
    if (!insert_task(run_id, entry)) return nullptr;
    return entry;
}

std::vector<std::string> split_output_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            // A last piece without a feed is kept as it is, including a trailing CR: "a\r\nb\r"
            // gives "a" and "b\r".
            lines.emplace_back(text.substr(pos));
            break;
        }
        auto line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        pos = nl + 1;
    }
    return lines;
}

// The order matters: the child's exit is awaited first, then its registration ends, and only then
// do the readers get a deadline, so a long run is not cut short while it is merely quiet.
void finish_handed_off_run(std::string run_id, TaskEntryPtr entry, OutputReader out, OutputReader err, pid_t child) {
    RunningChild running(run_id, child, Registration::Adopt);
    auto status = peek_child_exit(child, true);
    std::optional<std::int32_t> exit_code;
    // A child that did not exit normally, or whose status could not be read, leaves the exit code
    // empty.
    if (status && *status && (*status)->kind == ExitKind::Exited) exit_code = (*status)->code;
    running.end();
    // Both deadlines are set before the first join, so the two grace periods run side by side
    // instead of one after the other.
    out.give_up_after(kReaderGrace);
    err.give_up_after(kReaderGrace);
    auto out_text = join_output_reader(out);
    auto err_text = join_output_reader(err);

    // Checked after the joins, so the reader threads are finished even when nobody wants the
    // output. Comparing the entry itself, not just the id, keeps this output out of a later run
    // with the same id.
    if (!entry || find_task(run_id) != entry) return;
    (void)entry->with([&](TaskEntry& e) {
        // A failed reader is skipped without losing the other stream. Lines are stamped with the
        // time of storing, and all of stdout comes before stderr, so the original interleaving is
        // not kept.
        auto store = [&](const Result<ReaderOutput>& text, std::string_view stream) {
            if (!text) return;
            for (auto& line : split_output_lines(text->text)) append_task_line(e, cut_task_line(line), stream, now_ms());
        };
        store(out_text, kStreamStdout);
        store(err_text, kStreamStderr);
        // Set after both streams are stored, so the entry is not marked finished while lines are
        // still to be added.
        e.finished = true;
        e.exit_code = exit_code;
    });
}

}  // namespace vek::shell
