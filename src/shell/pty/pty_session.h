// A program running in a pseudo-terminal and everything the rest of the shell area needs of
// it: the terminal model fed with its output, a ring of the newest raw bytes for replay
// (numbered from the session's start, banner included), finished lines, the keyboard writer,
// resize and kill handles, and the exit state. Three threads drive a session (pty_threads.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_host.h"
#include "core/files.h"
#include "core/guarded.h"
#include "core/result.h"
#include "shell/env/child_env.h"
#include "shell/pty/byte_ring.h"
#include "shell/pty/pty_lines.h"
#include "shell/sandbox/landlock.h"
#include "shell/terminal/terminal.h"

namespace vek::shell {

enum class PtyKind : std::uint8_t { Foreground = 0, Background = 1, User = 2 };

inline constexpr std::uint16_t kPtyMinCols = 20;
inline constexpr std::uint16_t kPtyMinRows = 5;
inline constexpr std::size_t kPtyHistoryLimit = 10000;
inline constexpr std::size_t kPtyMaxLines = 5000;
inline constexpr std::size_t kPtyRawCapacity = 1048576;
inline constexpr auto kPtyWriteTimeout = std::chrono::seconds(2);

struct PtySpawnRequest {
    std::string run_id;
    std::string command;
    std::string description;
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    EnvList env;  // the child's whole environment
    std::optional<std::string> session_id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    PtyKind kind = PtyKind::Foreground;
    SandboxRulesetPtr sandbox;  // the ruleset an agent's run is confined to; null: unconfined
};

using TerminalEventQueue = Guarded<std::vector<term::TerminalEvent>>;

struct PtyTerminalState {
    PtyLines lines;
    ByteRing raw_output{kPtyRawCapacity};
    std::string title;
    std::unique_ptr<term::Terminal> terminal;
    std::optional<std::string> stopped_reason;
    std::optional<std::int32_t> exit_code;
    std::chrono::steady_clock::time_point last_output_at = std::chrono::steady_clock::now();
    std::uint64_t dropped_lines = 0;
    std::uint64_t total_lines = 0;
    std::uint64_t raw_dropped = 0;
    std::uint64_t raw_total = 0;
    std::uint64_t bytes_read = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool waiting_input = false;
    bool finished = false;
};

// What the task listing shows of a session, copied out of the state whenever the state
// changes, behind a lock of its own that is only held for the copy: the main thread reads it
// without waiting behind a terminal that is busy with output.
struct PtySummary {
    std::string title;
    std::uint64_t total_lines = 0;
    std::uint64_t live_rows = 0;  // screen rows down to the last one with text
    std::optional<std::int32_t> exit_code;
    std::chrono::steady_clock::time_point last_output_at = std::chrono::steady_clock::now();
    bool prompt_shape = false;  // the cursor's row reads like a prompt
    bool finished = false;
    bool unreadable = false;  // the state lock was poisoned
};

// Stops the child through a pidfd, so a reused process id is never signalled. It is dropped
// before the child is reaped, so while it exists the child's id still names its group.
class ChildKiller {
public:
    ChildKiller(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    Result<void> kill();
    void kill_group();

private:
    pid_t pid_;
    UniqueFd pidfd_;
};

class PtySession {
public:
    PtySession(const PtySpawnRequest& req, std::string banner, std::optional<std::uint32_t> pid, UniqueFd master,
               UniqueFd writer, std::optional<ChildKiller> killer, std::shared_ptr<TerminalEventQueue> queue,
               std::unique_ptr<term::Terminal> terminal, std::uint16_t cols, std::uint16_t rows);

    const std::string run_id;
    const std::string command;
    const std::string cwd_text;
    const std::string prompt_banner;
    const std::optional<std::string> session_id;
    const std::optional<std::uint32_t> pid;
    const std::uint64_t started_at;
    Guarded<PtyKind> kind;
    Guarded<std::string> description;
    Guarded<PtyTerminalState> state;
    Guarded<std::optional<UniqueFd>> master;
    Guarded<std::optional<UniqueFd>> writer;
    Guarded<std::optional<ChildKiller>> killer;
    std::atomic<bool> reader_done{false};
    // Commands waiting for the state lock; the reader holds back between slices while any do.
    std::atomic<int> command_waiters{0};
    Guarded<PtySummary> summary;
    const std::shared_ptr<TerminalEventQueue> events;
};

using PtySessionPtr = std::shared_ptr<PtySession>;

// Starts the program in a new pseudo-terminal and hands the session to the PTY hub.
// Errors: "openpty failed: …", "failed to start <program>: …", "pty reader unavailable: …",
// "pty writer unavailable: …".
Result<PtySessionPtr> spawn_pty_session(AppHostPtr host, const PtySpawnRequest& request);

// The dim cwd, green "$" and bold command line written before a run's output.
std::string build_prompt_banner(const std::string& cwd, const std::string& command);

// Operations on the session's stores; the caller holds the state lock.
void append_raw_output(PtyTerminalState& state, std::string_view bytes);
void push_pty_task_line(PtyTerminalState& state, std::string text, std::string ansi);
void collect_scrolled_lines(PtyTerminalState& state);

// Copies what the listing shows into the summary; the caller holds the state lock (the
// summary's lock is taken inside it, and never the other way round).
void publish_summary(PtySession& session, const PtyTerminalState& state);
// Marks the summary of a session whose state lock was poisoned.
void mark_summary_unreadable(PtySession& session);
// The number of screen rows down to the last one that has text.
std::uint64_t live_row_count(const term::Terminal& terminal);

// Runs fn(state) for a command: counted as a waiter, so that a reader busy with output lets
// it in after the slice it is working on.
template <class F>
auto with_state_for_command(PtySession& session, F&& fn) {
    struct Waiting {
        std::atomic<int>& n;
        explicit Waiting(std::atomic<int>& count) : n(count) { n.fetch_add(1); }
        ~Waiting() { n.fetch_sub(1); }
    } waiting(session.command_waiters);
    return session.state.with(std::forward<F>(fn));
}

// SIGKILL to the session's process group while its shell is unreaped; false once the exit
// watcher has taken the shell (its id could then name another group).
bool kill_session_group(PtySession& session);
// True until the exit watcher has taken the shell.
bool session_child_unreaped(PtySession& session);

// Writes keyboard input or terminal replies into the PTY.
Result<void> pty_write_input(PtySession& session, std::string_view bytes);

// The emulator's listener: queues the event (dropped when the queue lock is unusable).
void queue_terminal_event(TerminalEventQueue& queue, term::TerminalEvent event);

}  // namespace vek::shell
