#include "shell/pty/pty_threads.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "core/base64.h"
#include "core/heap_release.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/pty/read_ahead.h"
#include "shell/runner/child_wait.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrainStep = std::chrono::milliseconds(10);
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

void feed_chunk(PtySession& session, std::string_view bytes) {
    while (!bytes.empty()) {
        auto slice = bytes.substr(0, kFeedSlice);
        bytes.remove_prefix(slice.size());
        for (const auto& r : take_slice(session, slice, bytes.empty())) (void)pty_write_input(session, r);
    }
}

// Takes the read-ahead ring's bytes through the terminal model and the stores. A chunk is
// what the ring held together, at most one read buffer: it becomes lines at its end and goes
// to the emitter whole. The ring's room is given back only after the chunk was copied out.
// While output keeps coming the emitter is woken once per kEmitWakeBytes, not per chunk; the
// chunks it gets and the events it makes are the same, each one as before.
// True once the terminal's output has ended and every byte was taken.
bool model_loop(ReadAheadRing& ring, PtySession& session, ChunkSender& sender) {
    for (;;) {
        auto chunk = ring.bytes_ready(kPtyReadBuffer);
        if (chunk.empty()) {
            // Nothing more for now: whatever the emitter was not woken for goes on at once.
            sender.wake();
            chunk = ring.bytes(kPtyReadBuffer);
        }
        if (chunk.empty()) return true;
        feed_chunk(session, chunk);
        bool sent = sender.send_held(std::string(chunk), kEmitWakeBytes);
        ring.consume(chunk.size());
        if (!sent) return false;
    }
}

struct EmitterState {
    std::string pending;
    std::uint64_t dropped = 0;
    std::optional<Clock::time_point> first_pending;
    std::uint64_t seq = 0;
    Clock::duration wait = kEmitWait;
    Clock::time_point window_start = Clock::now();
    std::uint64_t window_bytes = 0;
};

void take_chunk(EmitterState& e, std::string&& chunk) {
    auto now = Clock::now();
    e.window_bytes += chunk.size();
    if (now - e.window_start >= kWindow) {
        e.window_start = now;
        e.wait = e.window_bytes > kHeavyOutputPerSecond ? Clock::duration(kEmitWaitHeavy) : Clock::duration(kEmitWait);
        e.window_bytes = 0;
    }
    if (!e.first_pending) e.first_pending = now;
    // Under heavy output a chunk usually arrives to an empty buffer: taken over, not copied.
    if (e.pending.empty()) e.pending = std::move(chunk);
    else e.pending += chunk;
    if (e.pending.size() > kEmitMaxPending) {
        std::size_t excess = e.pending.size() - kEmitMaxPending;
        e.pending.erase(0, excess);
        e.dropped += excess;
    }
}

void flush(EmitterState& e, AppHost* host, const std::string& run_id) {
    e.seq += e.dropped + e.pending.size();
    if (host != nullptr) {
        Json payload{{"runId", run_id}, {"seq", e.seq}, {"skipped", e.dropped}};
        payload["data"] = base64_encode(e.pending);  // moved in: the largest part of every event
        host->emit("pty-data", payload);
    }
    e.pending.clear();
    e.dropped = 0;
    e.first_pending.reset();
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

void check_waiting_input(AppHost& host, PtySession& session) {
    if (output_seen_recently(session)) return;
    auto finished = session.state.with([](PtyTerminalState& st) { return st.finished; });
    if (!finished || *finished) return;
    auto fired = session.state.with([](PtyTerminalState& st) {
        if (st.waiting_input || !looks_like_prompt(st)) return false;
        st.waiting_input = true;
        return true;
    });
    if (!fired || !*fired) return;
    auto kind = session.kind.with([](PtyKind& k) { return k; });
    if (kind && *kind == PtyKind::User) return;
    auto title = session.description.with([](std::string& d) { return d; });
    host.emit("pty-waiting-input", Json{{"runId", session.run_id}, {"sessionId", json_opt_string(session.session_id)},
                                        {"title", title ? *title : std::string()}});
}

}  // namespace

// The reading thread stays with the ring until the terminal ends; if the model stops first
// (the emitter has gone, or the state failed), the ring is abandoned and the reader leaves at
// its next read.
void terminal_emulation_loop(UniqueFd reader, PtySessionPtr session, ChunkSender sender) {
    auto ring = std::make_shared<ReadAheadRing>(kPtyReadAhead, kPtyReadBuffer);
    std::thread reading([fd = std::move(reader), ring]() mutable { read_ahead_loop(fd.get(), *ring, kPtyReadBuffer); });
    bool drained = false;
    try {
        drained = model_loop(*ring, *session, sender);
    } catch (...) {
        // A failure inside the state lock poisoned it; the session reads as unavailable.
        mark_summary_unreadable(*session);
    }
    if (drained) {
        reading.join();
    } else {
        // The reader may sleep until the program writes again: it is not waited for.
        ring->abandon();
        reading.detach();
    }
    session->reader_done = true;
}

void pty_data_emitter_loop(ChunkReceiver receiver, AppHostPtr host, PtySessionPtr session) {
    EmitterState e;
    for (bool last = false; !last;) {
        std::string chunk;
        auto outcome = receiver.recv_for(e.wait, chunk);
        if (outcome == RecvOutcome::Chunk) take_chunk(e, std::move(chunk));
        last = outcome == RecvOutcome::Closed;
        bool due = e.first_pending && Clock::now() - *e.first_pending >= e.wait;
        if (!e.pending.empty() && (due || e.pending.size() >= kEmitFlushBytes || last)) flush(e, host.get(), session->run_id);
        if (e.pending.empty() && host) {
            try {
                check_waiting_input(*host, *session);
            } catch (...) {
            }
        }
    }
}

std::string signal_stop_reason(int signal) {
    std::string reason = "terminated by signal " + std::to_string(signal);
    if (const char* abbrev = sigabbrev_np(signal)) reason += std::string(" (SIG") + abbrev + ")";
    return reason;
}

namespace {

// Waits for the shell, ends what it left running in its process group (`nohup server &`),
// then reaps it. The group is signalled while the shell is an unreaped zombie, so its id
// still names that group; the killer is dropped first, so nobody signals the id afterwards.
Result<ExitStatus> wait_and_end_group(PtySession& session, pid_t child) {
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

// The reader still has what the shell wrote just before it ended. It is waited for while it
// makes progress, so a busy machine loses no output, with a short grace when it stalls (only
// something that escaped the group still holds the terminal then) and a cap in any case.
void wait_for_reader_drain(PtySession& session) {
    auto cap = Clock::now() + kReaderDrainCap;
    auto idle_until = Clock::now() + kReaderDrainWait;
    std::uint64_t seen = bytes_parsed(session);
    while (!session.reader_done && Clock::now() < idle_until && Clock::now() < cap) {
        std::this_thread::sleep_for(kDrainStep);
        std::uint64_t now_seen = bytes_parsed(session);
        if (now_seen != seen) {
            seen = now_seen;
            idle_until = Clock::now() + kReaderDrainWait;
        }
    }
}

}  // namespace

void pty_exit_watcher(pid_t child, AppHostPtr host, PtySessionPtr session) {
    auto status = wait_and_end_group(*session, child);
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> signal_reason;
    if (status && status->kind == ExitKind::Exited) exit_code = status->code;
    // A signalled child has no exit code; the signal stays visible in the stop reason.
    if (status && status->kind == ExitKind::Signaled) signal_reason = signal_stop_reason(status->code);

    wait_for_reader_drain(*session);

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
