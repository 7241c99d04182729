#include "shell/pty/pty_threads.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "core/base64.h"
#include "core/heap_release.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/runner/child_wait.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWindow = std::chrono::seconds(1);

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Applies the terminal's queued events: the last title wins, replies are collected.
void drain_terminal_events(PtySession& session, PtyTerminalState& st, std::vector<std::string>& replies) {
    auto events = session.events->with([](std::vector<term::TerminalEvent>& q) { return std::exchange(q, {}); });
    if (!events) return;
    std::optional<std::string> title;
    for (auto& e : *events) {
        switch (e.kind) {
        case term::TerminalEvent::Kind::TitleSet: title = std::move(e.text); break;
        case term::TerminalEvent::Kind::TitleReset: title = std::string(); break;
        case term::TerminalEvent::Kind::PtyWrite: replies.push_back(std::move(e.text)); break;
        case term::TerminalEvent::Kind::Bell: break;
        }
    }
    // Programs set titles from any bytes (a binary file sent to the terminal does): stored
    // as text, every answer that carries the title stays valid UTF-8.
    if (title) st.title = utf8_lossy(*title);
}

// Lets commands that wait for the state lock in before the next slice, for a short while at most.
void hold_back_for_commands(PtySession& session) {
    if (session.command_waiters.load() == 0) return;
    auto until = Clock::now() + kCommandHoldBack;
    while (session.command_waiters.load() > 0 && Clock::now() < until) std::this_thread::yield();
}

// One slice of output through the terminal model and into the stores; answers the replies
// the terminal owes the program. Scrolled rows become lines once per read chunk, as without
// slices, so that where a slice ends never cuts a wrapped line in two.
std::vector<std::string> take_slice(PtySession& session, std::string_view slice, bool chunk_end) {
    std::vector<std::string> replies;
    hold_back_for_commands(session);
    (void)session.state.with([&](PtyTerminalState& st) {
        st.bytes_read += slice.size();
        if (st.terminal) {
            st.terminal->feed(slice);
            drain_terminal_events(session, st, replies);
        }
        if (chunk_end) collect_scrolled_lines(st);
        append_raw_output(st, slice);
        st.last_output_at = Clock::now();
        st.waiting_input = false;
        // The listing's copy reads rows of the screen: once per chunk, with the lines.
        if (chunk_end) publish_summary(session, st);
    });
    return replies;
}

// True when the summary shows output within the last 19 s. The prompt test needs 20 s of
// silence since the state's last output, which is never older than the summary's copy of it
// (the two start within a second of each other): the test is then known to fail without
// taking the state lock, which the reader holds for most of a flood.
bool output_seen_recently(PtySession& session) {
    auto recent = session.summary.with([](PtySummary& s) {
        return Clock::now() - s.last_output_at < kPromptSilence - std::chrono::seconds(1);
    });
    return recent && *recent;
}

// True once the question is settled for this silence: reported, or not to be reported.
bool check_waiting_input(AppHost& host, PtySession& session) {
    if (output_seen_recently(session)) return false;
    auto finished = session.state.with([](PtyTerminalState& st) { return st.finished; });
    if (!finished || *finished) return true;
    auto fired = session.state.with([](PtyTerminalState& st) {
        if (st.waiting_input || !looks_like_prompt(st)) return false;
        st.waiting_input = true;
        return true;
    });
    if (!fired || !*fired) return true;
    auto kind = session.kind.with([](PtyKind& k) { return k; });
    if (kind && *kind == PtyKind::User) return true;
    auto title = session.description.with([](std::string& d) { return d; });
    host.emit("pty-waiting-input", Json{{"runId", session.run_id}, {"sessionId", json_opt_string(session.session_id)},
                                        {"title", title ? *title : std::string()}});
    return true;
}

}  // namespace

void feed_terminal_output(PtySession& session, std::string_view bytes) {
    while (!bytes.empty()) {
        auto slice = bytes.substr(0, kFeedSlice);
        bytes.remove_prefix(slice.size());
        for (const auto& r : take_slice(session, slice, bytes.empty())) (void)pty_write_input(session, r);
    }
}

void PtyDataBatch::take(std::string&& chunk) {
    auto now = Clock::now();
    window_bytes_ += chunk.size();
    if (now - window_start_ >= kWindow) {
        window_start_ = now;
        wait_ = window_bytes_ > kHeavyOutputPerSecond ? Clock::duration(kEmitWaitHeavy) : Clock::duration(kEmitWait);
        window_bytes_ = 0;
    }
    if (!first_pending_) first_pending_ = now;
    // Under heavy output a chunk usually arrives to an empty buffer: taken over, not copied.
    if (pending_.empty()) pending_ = std::move(chunk);
    else pending_ += chunk;
    if (pending_.size() > kEmitMaxPending) {
        std::size_t excess = pending_.size() - kEmitMaxPending;
        pending_.erase(0, excess);
        dropped_ += excess;
    }
}

std::optional<Clock::time_point> PtyDataBatch::due_at() const {
    if (pending_.empty() || !first_pending_) return std::nullopt;
    if (pending_.size() >= kEmitFlushBytes) return *first_pending_;
    return *first_pending_ + wait_;
}

void PtyDataBatch::flush(AppHost* host, const std::string& run_id) {
    if (pending_.empty()) return;
    seq_ += dropped_ + pending_.size();
    if (host != nullptr) {
        Json payload{{"runId", run_id}, {"seq", seq_}, {"skipped", dropped_}};
        payload["data"] = base64_encode(pending_);  // moved in: the largest part of every event
        host->emit("pty-data", payload);
    }
    pending_.clear();
    dropped_ = 0;
    first_pending_.reset();
}

bool report_waiting_input(AppHost& host, PtySession& session) {
    try {
        return check_waiting_input(host, session);
    } catch (...) {
        return false;
    }
}

std::string signal_stop_reason(int signal) {
    std::string reason = "terminated by signal " + std::to_string(signal);
    if (const char* abbrev = sigabbrev_np(signal)) reason += std::string(" (SIG") + abbrev + ")";
    return reason;
}

// The group is signalled while the shell is an unreaped zombie, so its id still names that
// group; the killer is dropped first, so nobody signals the id afterwards.
Result<ExitStatus> reap_pty_shell(PtySession& session, pid_t child) {
    auto seen = peek_child_exit(child, true);
    session.killer.with_even_if_poisoned([&](std::optional<ChildKiller>& k) {
        if (seen) end_process_tree(child);
        k.reset();
    });
    if (!seen) return std::move(seen).take_error();
    return wait_child(child);
}

std::uint64_t bytes_parsed(PtySession& session) {
    auto n = session.state.with([](PtyTerminalState& st) { return st.bytes_read; });
    return n ? *n : 0;
}

void close_pty_session(PtySession& session_ref, AppHost* host, const Result<ExitStatus>& status) {
    PtySession* session = &session_ref;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> signal_reason;
    if (status && status->kind == ExitKind::Exited) exit_code = status->code;
    // A signalled child has no exit code; the signal stays visible in the stop reason.
    if (status && status->kind == ExitKind::Signaled) signal_reason = signal_stop_reason(status->code);

    std::optional<std::optional<std::string>> closed;
    try {
        auto r = session->state.with([&](PtyTerminalState& st) -> std::optional<std::optional<std::string>> {
            if (st.finished) return std::nullopt;
            collect_scrolled_lines(st);
            if (auto terminal = std::move(st.terminal)) {
                auto rows = grid_rows(*terminal, 0, terminal->screen_lines());
                std::size_t keep = 0;
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (!trim_unicode(rows[i].first).empty()) keep = i + 1;
                }
                for (std::size_t i = 0; i < keep; ++i) push_pty_task_line(st, rows[i].first, rows[i].second);
            }
            st.finished = true;
            st.exit_code = exit_code;
            if (signal_reason && !st.stopped_reason) st.stopped_reason = signal_reason;
            publish_summary(*session, st);
            return st.stopped_reason;
        });
        if (r) closed = *r;
        else mark_summary_unreadable(*session);
    } catch (...) {
        mark_summary_unreadable(*session);
        return;
    }
    // The terminal's screen and scrollback are gone; after a burst of runs their memory goes
    // back to the system instead of staying with the allocator.
    release_heap_when_quiet();
    if (!closed) return;
    (void)session->master.with([](std::optional<UniqueFd>& m) { m.reset(); });
    (void)session->writer.with([](std::optional<UniqueFd>& w) { w.reset(); });
    (void)session->killer.with([](std::optional<ChildKiller>& k) { k.reset(); });
    if (!host) return;
    host->emit("shell-task-exit", Json{{"exitCode", exit_code ? Json(*exit_code) : Json(nullptr)},
                                       {"runId", session->run_id},
                                       {"stoppedReason", json_opt_string(*closed)}});
}

namespace {

bool silent_long_enough(Clock::time_point last_output_at) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_output_at) >= kPromptSilence;
}

}  // namespace

bool looks_like_prompt(const PtyTerminalState& st) {
    if (st.finished) return false;
    if (!silent_long_enough(st.last_output_at)) return false;
    if (!st.terminal) return false;
    return reads_like_prompt(*st.terminal);
}

bool summary_looks_like_prompt(const PtySummary& summary) {
    return !summary.finished && !summary.unreadable && silent_long_enough(summary.last_output_at) &&
           summary.prompt_shape;
}

bool reads_like_prompt(const term::Terminal& terminal) {
    auto cursor = terminal.cursor();
    std::string t = trim_end_unicode(grid_row_text(terminal, cursor.line));
    if (t.empty()) return false;
    if (static_cast<std::size_t>(cursor.col) + 1 < char_count(t)) return false;
    std::string l = trim_end_unicode(to_lower_ascii(t));
    if (ends_with(l, "password:") || ends_with(l, "passphrase:")) return true;
    for (auto needle : {"(y/n)", "[y/n]", "[y/n]:", "(yes/no"}) {
        if (l.find(needle) != std::string::npos) return true;
    }
    if (ends_with(l, "[yn]")) return true;
    return std::string_view("#$%):>?]").find(l.back()) != std::string_view::npos;
}

}  // namespace vek::shell
