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
#include "shell/terminal/terminal.h"

namespace vek::shell {

enum class PtyKind : std::uint8_t { Foreground = 0, Background = 1, User = 2 };

inline constexpr std::uint16_t kPtyMinCols = 20;
inline constexpr std::uint16_t kPtyMinRows = 5;
inline constexpr std::size_t kPtyHistoryLimit = 10000;
inline constexpr std::size_t kPtyMaxLines = 5000;
inline constexpr std::size_t kPtyLineChars = 2000;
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
};

struct PtyLine {
    std::string text;
    std::string ansi;
};

using TerminalEventQueue = Guarded<std::vector<term::TerminalEvent>>;

struct PtyTerminalState {
    std::deque<PtyLine> lines;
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

// Stops the child through a pidfd, so a reused process id is never signalled.
class ChildKiller {
public:
    ChildKiller(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    Result<void> kill();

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
    const std::shared_ptr<TerminalEventQueue> events;
};

using PtySessionPtr = std::shared_ptr<PtySession>;

// Starts the program in a new pseudo-terminal and the session's three threads.
// Errors: "openpty failed: …", "failed to start <program>: …", "pty reader unavailable: …",
// "pty writer unavailable: …".
Result<PtySessionPtr> spawn_pty_session(AppHostPtr host, const PtySpawnRequest& request);

// The dim cwd, green "$" and bold command line written before a run's output.
std::string build_prompt_banner(const std::string& cwd, const std::string& command);

// Operations on the session's stores; the caller holds the state lock.
void append_raw_output(PtyTerminalState& state, std::string_view bytes);
void push_pty_task_line(PtyTerminalState& state, std::string text, std::string ansi);
void collect_scrolled_lines(PtyTerminalState& state);

// Writes keyboard input or terminal replies into the PTY.
Result<void> pty_write_input(PtySession& session, std::string_view bytes);

// The emulator's listener: queues the event (dropped when the queue lock is unusable).
void queue_terminal_event(TerminalEventQueue& queue, term::TerminalEvent event);

}  // namespace vek::shell
