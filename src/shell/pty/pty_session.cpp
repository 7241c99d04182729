/*
 * Starts a program in a new pseudo-terminal, builds the session around it and provides the
 * operations other threads run on that session. spawn_pty_session opens the master, starts the
 * child, duplicates the master for reading and writing, records the banner and passes the rest to
 * watch_pty_session. Output collects in PtyTerminalState as raw bytes and as lines taken from the
 * terminal's history, and publish_summary copies the listing's part out. State, summary, writer,
 * killer and event queue each have their own lock; functions that take a PtyTerminalState expect
 * its lock to be held.
 */
#include "shell/pty/pty_session.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/pty/pty_hub.h"
#include "shell/env/login_env.h"
#include "shell/pty/pty_threads.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

// The slave is kept as a path: open_pty opens no slave descriptor, which would keep the master
// from seeing the end of output after the child exits.
struct PtyPair {
    UniqueFd master;
    std::string slave_path;
};

Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols) {
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return bare_error(last_os_error());
    char name[128];
    if (ptsname_r(master.get(), name, sizeof name) != 0) return bare_error(last_os_error());
    winsize ws{rows, cols, 0, 0};
    // Set before the child is started, so that the program finds the right size at its first
    // query.
    if (ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return bare_error(last_os_error());
    // Non-blocking (shared by the reader's and writer's copies): a program that stops reading
    // its input must not hold the thread that writes to it, the dispatcher among them.
    int flags = fcntl(master.get(), F_GETFL);
    if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return bare_error(last_os_error());
    return PtyPair{std::move(master), name};
}

// Close-on-exec keeps programs started later from inheriting the master and holding the terminal
// open after the session has closed it.
Result<UniqueFd> dup_cloexec(int fd) {
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return bare_error(last_os_error());
    return copy;
}

std::optional<std::string> env_path(const EnvList& env) {
    std::optional<std::string> path;
    for (const auto& [n, v] : env) {
        // The loop runs on after a match: if PATH is listed twice, the later entry wins.
        if (n == "PATH") path = v;
    }
    return path;
}

// A bare program name is looked up on the child's own PATH.
Result<std::string> program_path(const std::string& program, const EnvList& env) {
    if (program.find('/') != std::string::npos) return program;
    if (auto path = env_path(env)) {
        if (auto found = resolve_on_path(program, *path)) return *found;
    }
    return bare_error(os_error_text(ENOENT));
}

std::string banner_dir(const std::string& cwd) {
    std::string dir = display_path(cwd);
    auto home = home_dir();
    if (!home) return dir;
    std::string h = display_path(*home);
    while (!h.empty() && h.back() == '/') h.pop_back();
    // A home of "/" is stripped to nothing; without this return, "/etc" would match the empty
    // prefix and show as "~/etc".
    if (h.empty()) return dir;
    if (dir == h) return "~";
    // The slash test keeps siblings apart: with home /home/ann, /home/ann/src becomes ~/src but
    // /home/anna stays as it is.
    if (dir.size() > h.size() && dir.compare(0, h.size(), h) == 0 && dir[h.size()] == '/') return "~" + dir.substr(h.size());
    return dir;
}

std::string banner_command(const std::string& command) {
    std::string out;
    std::string text = utf8_lossy(command);
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = utf8_next(text, pos);
        if (c == '\t') {
            out += '\t';
        } else if (c == '\n') {
            out += "\r\n";
        } else if (c == '\r') {
            out += "\r\n";
            if (pos < text.size() && text[pos] == '\n') ++pos;
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // ESC is dropped here too, so a command cannot style or move anything in the banner:
            // "\x1b[31m" leaves the plain text "[31m".
            continue;
        } else {
            utf8_append(out, c);
        }
    }
    return trim_end_unicode(out);
}

std::optional<UniqueFd> present(UniqueFd fd) {
    if (!fd.valid()) return std::nullopt;
    return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace

// Signals the child alone, not its group. Where no pidfd could be opened it falls back to the
// process id, which is sound only while the child is unreaped; hence the killer must be dropped
// before the reaping.
Result<void> ChildKiller::kill() {
    int rc = pidfd_.valid() ? static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0))
                            : ::kill(pid_, SIGKILL);
    if (rc != 0) return bare_error(last_os_error());
    return {};
}

void ChildKiller::kill_group() {
    end_process_tree(pid_);
}

PtySession::PtySession(const PtySpawnRequest& req, std::string banner, std::optional<std::uint32_t> pid_arg,
                       UniqueFd master_fd, UniqueFd writer_fd, std::optional<ChildKiller> killer_handle,
                       std::shared_ptr<TerminalEventQueue> queue, std::unique_ptr<term::Terminal> terminal,
                       std::uint16_t cols, std::uint16_t rows)
    : run_id(req.run_id),
      command(req.command),
      cwd_text(display_path(req.cwd)),
      prompt_banner(std::move(banner)),
      session_id(req.session_id),
      pid(pid_arg),
      started_at(now_ms()),
      kind("pty kind is unavailable", req.kind),
      description("pty description is unavailable", req.description),
      state("pty state is unavailable"),
      master("pty is unavailable", present(std::move(master_fd))),
      writer("pty writer is unavailable", present(std::move(writer_fd))),
      killer("pty killer is unavailable", std::move(killer_handle)),
      summary("pty summary is unavailable"),
      events(std::move(queue)) {
    (void)state.with([&](PtyTerminalState& st) {
        st.terminal = std::move(terminal);
        st.cols = cols;
        st.rows = rows;
    });
}

std::string build_prompt_banner(const std::string& cwd, const std::string& command) {
    // Each styled part ends in a reset so that no style runs on into the program's output. Line
    // ends are written as \r\n because the banner bypasses the PTY, whose line discipline would
    // otherwise add the \r.
    std::string banner = "\x1b[0m\x1b[2m";
    banner += banner_dir(cwd);
    banner += "\x1b[0m \x1b[1;32m$\x1b[0m \x1b[1m";
    banner += banner_command(command);
    banner += "\x1b[0m\r\n";
    return banner;
}

Result<PtySessionPtr> spawn_pty_session(AppHostPtr host, const PtySpawnRequest& req) {
    std::uint16_t cols = std::max(req.cols, kPtyMinCols);
    std::uint16_t rows = std::max(req.rows, kPtyMinRows);
    auto pair = open_pty(rows, cols);
    if (!pair) return bare_error("openpty failed: " + pair.error());

    auto program = program_path(req.program, req.env);
    if (!program) return bare_error("failed to start " + req.program + ": " + program.error());
    auto pid = spawn_on_terminal(*program, req.args, env_entries(req.env), req.cwd, pair->slave_path, req.sandbox);
    if (!pid) return bare_error("failed to start " + req.program + ": " + pid.error());

    // A child whose session cannot be built is not left running unwatched.
    auto abandon = [&](std::string text) -> Result<PtySessionPtr> {
        // Signal first, reap second: once reaped, the id could already belong to another process.
        end_process_tree(*pid);
        (void)wait_child(*pid);
        return bare_error(std::move(text));
    };
    auto reader = dup_cloexec(pair->master.get());
    if (!reader) return abandon("pty reader unavailable: " + reader.error());
    auto writer = dup_cloexec(pair->master.get());
    if (!writer) return abandon("pty writer unavailable: " + writer.error());

    // Two descriptors, because the killer and the watcher each own and close theirs. Both are
    // opened before anything can reap the child, so the id still names it. A failure is not an
    // error here: the killer then works by id.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
    UniqueFd watched_pidfd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
    std::optional<ChildKiller> killer(std::in_place, *pid, std::move(pidfd));

    auto queue = std::make_shared<TerminalEventQueue>("terminal event queue is unavailable");
    // The listener runs inside feed, while the state lock is held, so it only queues; take_slice
    // applies the events once feed has returned. Its shared pointer keeps the queue alive as long
    // as the terminal.
    auto terminal = std::make_unique<term::Terminal>(
        rows, cols, kPtyHistoryLimit,
        [queue](term::TerminalEvent e) { queue_terminal_event(*queue, std::move(e)); });
    std::string banner = req.kind == PtyKind::User ? std::string() : build_prompt_banner(req.cwd, req.command);

    auto session = std::make_shared<PtySession>(req, banner, static_cast<std::uint32_t>(*pid), std::move(pair->master),
                                                std::move(*writer), std::move(killer), queue, std::move(terminal), cols,
                                                rows);
    // Recorded before the reader is handed over, so the banner takes the first raw positions:
    // after a 60-byte banner the program's output starts at 60.
    if (!banner.empty()) (void)session->state.with([&](PtyTerminalState& st) { append_raw_output(st, banner); });
    watch_pty_session(session, std::move(host), std::move(*reader), *pid, std::move(watched_pidfd), std::move(banner));
    return session;
}

namespace {

// Keeps total_lines - dropped_lines equal to the number of lines held: the 5001st line makes the
// total 5001, drops one and leaves 5000.
void count_pushed_line(PtyTerminalState& state) {
    ++state.total_lines;
    while (state.lines.size() > kPtyMaxLines) {
        state.lines.pop_front();
        ++state.dropped_lines;
    }
}

}  // namespace

void append_raw_output(PtyTerminalState& state, std::string_view bytes) {
    state.raw_dropped += state.raw_output.append(bytes);
    state.raw_total += bytes.size();
}

void push_pty_task_line(PtyTerminalState& state, std::string text, std::string ansi) {
    state.lines.push_back(PtyLine{std::move(text), std::move(ansi)});
    count_pushed_line(state);
}

// Scrolled rows become lines as before (a wrapped row joins the next until the line reaches
// kPtyLineChars characters), but keep their cells: they are rendered when read.
void collect_scrolled_lines(PtyTerminalState& state) {
    if (!state.terminal) return;
    auto& t = *state.terminal;
    int h = t.history_size();
    if (h <= 0) return;
    auto& lines = state.lines;
    // The history rows of the open line, read in place: the history is only cleared below.
    std::vector<std::span<const term::Cell>> pending;
    // A cell gives at most a character and its combining marks: a wrapped line's characters
    // are counted only once that bound reaches the cut.
    std::size_t pending_bound = 0;
    std::size_t pending_chars = 0;
    bool counting = false;
    // Call it after the row has been added to pending: when the cheap bound first reaches the cut,
    // the exact count is made over all of pending, this row included. Later calls add only their
    // own row.
    auto reaches_cut = [&](std::span<const term::Cell> cells) {
        if (counting) {
            pending_chars += cells_text_chars(cells);
        } else {
            pending_bound += cells.size() * (1 + term::Cell::kMaxZeroWidth);
            if (pending_bound < kPtyLineChars) return false;
            counting = true;
            pending_chars = 0;
            for (auto row : pending) pending_chars += cells_text_chars(row);
        }
        return pending_chars >= kPtyLineChars;
    };
    auto finish = [&] {
        lines.end_cells();
        count_pushed_line(state);
    };
    // History rows have negative numbers: -h is the oldest, -1 the one just above the screen.
    for (int line = -h; line <= -1; ++line) {
        const auto& row = t.row(line);
        std::span<const term::Cell> cells(row.data(), term::occupied_length(row));
        bool wraps = term::row_wraps(row);
        if (!pending.empty()) {
            lines.add_row(cells);
            pending.push_back(cells);
            bool cut = reaches_cut(cells);
            // Rows A and B that wrap and C that does not give one line ABC; if B reaches the cut,
            // AB is finished and C starts a new line.
            if (wraps && !cut) continue;
            finish();
            pending.clear();
        } else if (wraps) {
            lines.begin_cells();
            lines.add_row(cells);
            pending.push_back(cells);
            // The first row only starts the count; its result is ignored, so a cut comes after the
            // second row at the earliest.
            pending_bound = 0;
            counting = false;
            (void)reaches_cut(cells);
        } else {
            lines.begin_cells();
            lines.add_row(cells);
            finish();
        }
    }
    // The last history row may wrap onto the screen. Its line is closed here all the same, and the
    // rest becomes a separate line later.
    if (!pending.empty()) finish();
    // Without this the next call would collect the same rows again.
    t.clear_history();
}

std::uint64_t live_row_count(const term::Terminal& terminal) {
    for (int line = terminal.screen_lines(); line > 0; --line) {
        // A row of blank cells is skipped without rendering it.
        if (term::occupied_length(terminal.row(line - 1)) == 0) continue;
        // Occupied cells can still render as spaces alone, so the text decides. The index is line
        // - 1, so text last seen in row 4 gives a count of 5.
        if (!trim_unicode(grid_row_text(terminal, line - 1)).empty()) return static_cast<std::uint64_t>(line);
    }
    return 0;
}

// The row scan happens before the summary's lock is taken, so the main thread never waits for it.
// The whole summary is replaced, which also sets unreadable back to false. Without a terminal,
// live_rows stays 0 and prompt_shape false.
void publish_summary(PtySession& session, const PtyTerminalState& st) {
    PtySummary next;
    next.title = st.title;
    next.total_lines = st.total_lines;
    next.exit_code = st.exit_code;
    next.last_output_at = st.last_output_at;
    next.finished = st.finished;
    if (st.terminal) {
        next.live_rows = live_row_count(*st.terminal);
        next.prompt_shape = reads_like_prompt(*st.terminal);
    }
    (void)session.summary.with([&](PtySummary& s) { s = std::move(next); });
}

void mark_summary_unreadable(PtySession& session) {
    (void)session.summary.with([](PtySummary& s) { s.unreadable = true; });
}

// The signal is sent under the killer's lock. reap_pty_shell empties the killer under the same
// lock before it reaps, so the id cannot change its meaning in between.
bool kill_session_group(PtySession& session) {
    auto killed = session.killer.with([](std::optional<ChildKiller>& k) {
        if (!k) return false;
        k->kill_group();
        return true;
    });
    return killed && *killed;
}

bool session_child_unreaped(PtySession& session) {
    auto present = session.killer.with([](std::optional<ChildKiller>& k) { return k.has_value(); });
    return present && *present;
}

Result<void> pty_write_input(PtySession& session, std::string_view bytes) {
    return session.writer.with([&](std::optional<UniqueFd>& w) -> Result<void> {
        if (!w) return bare_error("terminal has exited");
        // One deadline for the whole call, not one per write: after 1.5 s of waiting, 0.5 s is
        // left. The writer's lock is held throughout, so two inputs never mix.
        auto deadline = std::chrono::steady_clock::now() + kPtyWriteTimeout;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(w->get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{w->get(), POLLOUT, 0};
                // The time left is tested first because poll takes a negative timeout as waiting
                // forever. An interrupted poll returns -1 and goes round again with the time that
                // remains.
                if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
                    // Bytes already written stay written, so a caller that repeats the whole input
                    // may send its start twice.
                    return bare_error("pty write failed: the program is not reading its input");
                }
                continue;
            }
            if (n < 0) return bare_error("pty write failed: " + last_os_error());
            done += static_cast<std::size_t>(n);
        }
        return {};
    });
}

void queue_terminal_event(TerminalEventQueue& queue, term::TerminalEvent event) {
    (void)queue.with([&](std::vector<term::TerminalEvent>& q) { q.push_back(std::move(event)); });
}

}  // namespace vek::shell
