/*
 * Answers the terminal panel's commands from the state of a running or finished session. A handler
 * looks the session up by run id, then works on its terminal state inside a callback. Attaching
 * yields a snapshot plus the byte position it stands for; later reads pass a position back and get
 * the raw bytes after it, or a reset flag when those bytes are not held. Opening a user shell
 * spawns the session first and then enters it in the task registry, where the other commands find
 * it.
 */
#include "shell/pty/pty_commands.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "core/base64.h"
#include "core/files.h"
#include "core/paths.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/env/child_env.h"
#include "shell/env/login_env.h"
#include "shell/tasks/task_registry.h"
#include "shell/terminal/grid_render.h"

namespace vek::shell {
namespace {

// Resets the attributes, moves the cursor to the top left and erases the display.
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kEnterAltScreen = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::uint16_t kFailedCols = 120;
constexpr std::uint16_t kFailedRows = 40;

// Counts the rows the banner takes once wrapped at the given width. One trailing line feed is
// removed first, so "a\nb\n" counts as two lines, not three.
std::size_t banner_display_rows(const std::string& banner, std::size_t width) {
    if (banner.empty()) return 0;
    std::string_view b = banner;
    if (b.back() == '\n') b.remove_suffix(1);
    std::size_t total = 0, pos = 0;
    for (;;) {
        auto nl = b.find('\n', pos);
        total += display_rows(b.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), width);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return total;
}

// The requested folder is used if it is a directory; otherwise HOME, then TMPDIR, then /tmp, none
// of which is checked here.
std::string user_shell_cwd(const std::optional<std::string>& cwd) {
    if (cwd && is_directory(*cwd)) return *cwd;
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* tmp = std::getenv("TMPDIR")) return tmp;
    return "/tmp";
}

OrderedJson status_fields(OrderedJson out, const TaskExitStatus& status) {
    out["status"] = task_status_word(status.state);
    out["exitCode"] = exit_code_json(status.exit_code);
    return out;
}

}  // namespace

// An unknown run id and a task without a terminal give the same error.
Result<PtySessionPtr> find_terminal_task(const std::string& run_id) {
    PtySessionPtr session;
    if (auto entry = find_task(run_id)) {
        auto s = entry->with([](TaskEntry& e) { return e.pty_session; });
        if (s) session = *s;
    }
    if (!session) return not_found("no terminal for " + run_id);
    return session;
}

// Writes the banner, then the lines that scrolled off, then the grid, and last the cursor position
// and modes, so that the receiving terminal scrolls the older text into its own history.
// Attributes are reset after each line so that colours do not leak into the next.
std::string build_attach_snapshot(const PtySession& session, const PtyTerminalState& st) {
    std::string s(kClearScreen);
    s += session.prompt_banner;
    for (const auto& line : st.lines) {
        s += line.ansi;
        s += kReset;
        s += "\r\n";
    }
    // Without a grid the banner and the collected lines are the whole picture.
    if (!st.terminal) {
        s += kReset;
        return s;
    }
    const auto& t = *st.terminal;
    bool alt = t.alt_screen();
    // Switched after the banner and older lines are written, so those stay on the normal screen
    // and its history.
    if (alt) s += kEnterAltScreen;
    int n = t.screen_lines();
    auto rows = grid_rows(t, 0, n);
    auto cursor = t.cursor();
    int h = std::clamp(cursor.line, 0, n - 1);
    int c = cursor.col + 1;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (!rows[i].second.empty()) k = i + 1;
    }
    // k is the number of rows worth drawing: down to the last non-empty row or the cursor's row,
    // whichever is lower. With text ending at index 2 and the cursor at index 4, k is 5.
    k = std::max(k, h + 1);
    std::size_t width = st.cols;
    std::size_t b = banner_display_rows(session.prompt_banner, width);
    std::size_t l = 0;
    for (const auto& line : st.lines) l += display_rows(line.ansi, width);
    // When everything fits on one screen, just the k used rows follow the older text and nothing
    // scrolls. Otherwise all n rows are written, which pushes the older text up and leaves the
    // grid filling the screen.
    bool fits = !alt && b + static_cast<std::size_t>(k) + l <= static_cast<std::size_t>(n);
    int m = fits ? k : n;
    for (int i = 0; i < m; ++i) {
        s += rows[i].second;
        s += kReset;
        // No line break after the last row: at the bottom of the screen it would scroll the
        // picture up by one.
        if (i + 1 < m) s += "\r\n";
    }
    if (fits) {
        // The grid starts somewhere below the banner here, so the cursor moves relative to the
        // last row drawn: with k 5 and h 2 it goes up 2. A move of 0 is left out because terminals
        // treat it as 1.
        int up = k - h - 1;
        if (up != 0) s += "\x1b[" + std::to_string(up) + "A";
        s += "\x1b[" + std::to_string(c) + "G";
    } else {
        // The grid fills the screen here, so its row and column serve as absolute positions,
        // counted from 1.
        s += "\x1b[" + std::to_string(h + 1) + ";" + std::to_string(c) + "H";
    }
    // A fresh terminal shows the cursor and has the other two modes off, so just the differences
    // are sent.
    if (!t.cursor_visible()) s += "\x1b[?25l";
    if (t.bracketed_paste()) s += "\x1b[?2004h";
    if (t.app_cursor_keys()) s += "\x1b[?1h";
    return s;
}

// The snapshot and seq are taken in the same callback, so a pty_read with since set to this seq
// continues right after what the snapshot shows. If the state cannot be had, the reply is still
// well formed: an empty snapshot, a default size and the unreadable status.
OrderedJson pty_attach(const std::string& run_id, PtySession& session) {
    auto reply = with_state_for_command(session, [&](PtyTerminalState& st) {
        OrderedJson out;
        out["runId"] = run_id;
        out["snapshot"] = base64_encode(build_attach_snapshot(session, st));
        out["seq"] = st.raw_total;
        out["cols"] = st.cols;
        out["rows"] = st.rows;
        out["title"] = st.title;
        return status_fields(std::move(out), {st.finished ? TaskState::Exited : TaskState::Running, st.exit_code});
    });
    if (reply) return std::move(*reply);
    OrderedJson out;
    out["runId"] = run_id;
    out["snapshot"] = "";
    out["seq"] = 0;
    out["cols"] = kFailedCols;
    out["rows"] = kFailedRows;
    out["title"] = "";
    return status_fields(std::move(out), {TaskState::Unreadable, std::nullopt});
}

OrderedJson pty_read(const std::string& run_id, PtySession& session, std::uint64_t since) {
    auto reply = with_state_for_command(session, [&](PtyTerminalState& st) {
        OrderedJson out;
        out["runId"] = run_id;
        // With raw_dropped 100 and raw_total 150, since 120 copies from ring offset 20, and since
        // 150 gives empty data without a reset. 99 or 151 lies outside what is held, so the reply
        // has no data and sets reset.
        bool held = st.raw_dropped <= since && since <= st.raw_total;
        out["data"] = held ? base64_encode(st.raw_output.copy_from(since - st.raw_dropped)) : std::string();
        out["seq"] = st.raw_total;
        out["reset"] = !held;
        return status_fields(std::move(out), {st.finished ? TaskState::Exited : TaskState::Running, st.exit_code});
    });
    if (reply) return std::move(*reply);
    OrderedJson out;
    out["runId"] = run_id;
    out["data"] = "";
    out["seq"] = 0;
    // Position 0 with reset set tells the reader to discard the position it had.
    out["reset"] = true;
    return status_fields(std::move(out), {TaskState::Unreadable, std::nullopt});
}

// Clamps the size, tells the kernel first and then brings the stored state in line. If the kernel
// refuses, the error returns before the state is touched, so the two do not drift apart.
Result<void> pty_resize(PtySession& session, std::uint16_t cols_arg, std::uint16_t rows_arg) {
    std::uint16_t cols = std::clamp(cols_arg, kPtyMinCols, kResizeMaxCols);
    std::uint16_t rows = std::clamp(rows_arg, kPtyMinRows, kResizeMaxRows);
    auto resized = session.master.with([&](std::optional<UniqueFd>& m) -> Result<void> {
        // A master that is already gone is no error: the stored size and grid below still follow
        // the panel.
        if (!m) return {};
        winsize ws{rows, cols, 0, 0};
        if (ioctl(m->get(), TIOCSWINSZ, &ws) != 0) return bare_error("pty resize failed: " + last_os_error());
        return {};
    });
    if (!resized) return resized;
    (void)with_state_for_command(session, [&](PtyTerminalState& st) {
        st.cols = cols;
        st.rows = rows;
        // The grid is left alone when it already has this size.
        if (st.terminal && (st.terminal->columns() != cols || st.terminal->screen_lines() != rows)) {
            st.terminal->resize(rows, cols);
        }
        collect_scrolled_lines(st);
        publish_summary(session, st);
    });
    return {};
}

Result<std::string> open_user_shell_session(AppHostPtr host, const std::string& run_id,
                                            std::optional<std::string> session_id, std::optional<std::string> cwd,
                                            std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
    PtySpawnRequest req;
    // A login shell named by the environment starts as an interactive login shell; the fallback
    // shell is started as interactive only.
    if (auto login = login_shell_from_env()) {
        req.program = *login;
        req.args = {"-i", "-l"};
    } else {
        req.program = select_shell().program;
        req.args = {"-i"};
    }
    req.run_id = run_id;
    req.command = req.program;
    req.cwd = user_shell_cwd(cwd);
    req.env = child_environment({}, true);
    req.session_id = session_id;
    // The requested size is passed on as given; just a missing value takes the default.
    req.cols = cols.value_or(kUserShellCols);
    req.rows = rows.value_or(kUserShellRows);
    req.kind = PtyKind::User;
    auto session = spawn_pty_session(std::move(host), req);
    if (!session) return std::move(session).take_error();
    auto entry = make_task_entry((*session)->command, "", kTaskKindUser, session_id, (*session)->started_at, *session);
    if (auto r = insert_task(run_id, std::move(entry)); !r) return std::move(r).take_error();
    return run_id;
}

}  // namespace vek::shell

namespace vek {

// vek:registrar register_pty_commands
void register_pty_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace shell;
    table.add("pty_attach", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        auto session = find_terminal_task(run_id);
        if (!session) return std::move(session).take_error();
        return ipc::Answer::ordered(pty_attach(run_id, **session));
    });
    table.add("pty_read", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        // Without a position the read starts at 0, which becomes a reset once the oldest bytes
        // have been dropped.
        auto since = a.opt<std::uint64_t>("since").value_or(0);
        auto session = find_terminal_task(run_id);
        if (!session) return std::move(session).take_error();
        return ipc::Answer::ordered(pty_read(run_id, **session, since));
    });
    table.add("pty_write", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        auto data = a.str("data");
        // Decoded before the session is looked up, so malformed data is reported even for an
        // unknown run id, and nothing is written.
        auto bytes = base64_decode(data);
        if (!bytes) return invalid_argument("data is not base64: expected canonical standard base64 with padding");
        auto session = find_terminal_task(run_id);
        if (!session) return std::move(session).take_error();
        if (auto r = pty_write_input(**session, *bytes); !r) return std::move(r).take_error();
        return ipc::Answer::null();
    });
    table.add("pty_resize", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        auto cols = a.get<std::uint16_t>("cols");
        auto rows = a.get<std::uint16_t>("rows");
        auto session = find_terminal_task(run_id);
        if (!session) return std::move(session).take_error();
        if (auto r = pty_resize(**session, cols, rows); !r) return std::move(r).take_error();
        return ipc::Answer::null();
    });
    table.add("pty_open_user_shell", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        auto session_id = a.opt_str("sessionId");
        auto cwd = a.opt_str("cwd");
        auto cols = a.opt<std::uint16_t>("cols");
        auto rows = a.opt<std::uint16_t>("rows");
        auto opened = open_user_shell_session(a.call().host, run_id, session_id, cwd, cols, rows);
        if (!opened) return std::move(opened).take_error();
        return ipc::Answer::json(Json(*opened));
    });
}

}  // namespace vek
