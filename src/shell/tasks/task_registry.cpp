/*
 * Holds the process-wide map from run id to task entry and reads the state of terminal tasks for
 * the commands. Lookups copy the shared pointer out under the registry lock, so an entry stays
 * valid after it is erased or replaced. Inserting first prunes the oldest finished tasks, and only
 * there does the table shrink by itself. The terminal accessors each lock the session state for
 * one read and turn an unusable state into a neutral value instead of an error.
 */
#include "shell/tasks/task_registry.h"

#include <algorithm>

#include "core/clock.h"
#include "shell/pty/pty_threads.h"
#include "shell/terminal/grid_render.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {

TaskEntryPtr make_task_entry(std::string command, std::string description, std::string_view kind,
                             std::optional<std::string> session_id, std::uint64_t started_at,
                             PtySessionPtr pty_session, bool emit_lines) {
    TaskEntry e;
    e.command = std::move(command);
    e.description = std::move(description);
    // Only the view is kept, so the kind must point to text that outlives the entry, such as the
    // kTaskKind constants.
    e.kind = kind;
    e.session_id = std::move(session_id);
    e.started_at = started_at;
    // The flood window starts at creation, independent of started_at, which the caller may have
    // taken earlier.
    e.flood_window_start = now_ms();
    e.pty_session = std::move(pty_session);
    e.emit_lines = emit_lines;
    return std::make_shared<GuardedTaskEntry>(std::string(kTaskStateUnavailable), std::move(e));
}

Guarded<TaskMap>& task_registry() {
    // Never destroyed: detached pool workers may still reach it while the process exits.
    static auto* registry = new Guarded<TaskMap>(std::string(kTaskRegistryUnavailable));  // NOLINT
    return *registry;
}

Result<void> insert_task(const std::string& run_id, TaskEntryPtr entry) {
    return task_registry().with([&](TaskMap& map) {
        // Pruning before the insert, under the same lock, means that the new entry can't be
        // removed by its own insertion.
        prune_finished_tasks(map);
        map[run_id] = std::move(entry);
    });
}

TaskEntryPtr find_task(const std::string& run_id) {
    auto found = task_registry().with([&](TaskMap& map) -> TaskEntryPtr {
        auto it = map.find(run_id);
        return it == map.end() ? nullptr : it->second;
    });
    return found ? *found : nullptr;
}

namespace {

// From the summary: pruning runs under the registry lock and never waits behind output.
bool terminal_finished(PtySession& session) {
    auto finished = session.summary.with([](PtySummary& s) { return s.finished || s.unreadable; });
    // A summary that can't be read counts as finished; otherwise such a terminal could never be
    // pruned.
    return !finished || *finished;
}

}  // namespace

// Answers the sort key for pruning: start time first, so the oldest goes first, then the run id to
// settle equal times. None means still running or an unusable entry lock, and such entries are
// never pruned.
std::optional<std::pair<std::uint64_t, std::string>> finished_task_key(const std::string& run_id,
                                                                      GuardedTaskEntry& entry) {
    auto key = entry.with([&](TaskEntry& e) -> std::optional<std::pair<std::uint64_t, std::string>> {
        bool finished = e.finished || (e.pty_session && terminal_finished(*e.pty_session));
        if (!finished) return std::nullopt;
        return std::make_pair(e.started_at, run_id);
    });
    return key ? *key : std::nullopt;
}

void prune_finished_tasks(TaskMap& map) {
    std::vector<std::pair<std::uint64_t, std::string>> keys;
    for (auto& [id, entry] : map) {
        if (auto key = finished_task_key(id, *entry)) keys.push_back(std::move(*key));
    }
    if (keys.size() <= kMaxFinishedTasks) return;
    std::sort(keys.begin(), keys.end());
    // Can't wrap below zero: the map holds at least as many entries as there are keys, and those
    // were just found to exceed the limit.
    std::size_t remove = map.size() - kMaxFinishedTasks;
    for (std::size_t i = 0; i < remove && i < keys.size(); ++i) map.erase(keys[i].second);
}

TaskExitStatus task_exit_status(PtySession& session) {
    auto status = with_state_for_command(session, [](PtyTerminalState& st) {
        return TaskExitStatus{st.finished ? TaskState::Exited : TaskState::Running, st.exit_code};
    });
    return status ? *status : TaskExitStatus{TaskState::Unreadable, std::nullopt};
}

// Reads stored lines, live rows and counters in one hold of the state lock, so that the indexes
// fit the totals. The time given with a line is that of this read, not of its arrival. An
// unreadable state gives no lines and zero counters.
PtyTaskLines task_lines_since(PtySession& session, std::uint64_t since) {
    auto lines = with_state_for_command(session, [&](PtyTerminalState& st) {
        PtyTaskLines out;
        std::uint64_t now = now_ms();
        for (std::size_t i = 0; i < st.lines.size(); ++i) {
            // The position in the kept lines is shifted by those dropped: after 100 drops, the
            // first kept line has index 100.
            std::uint64_t index = st.dropped_lines + i;
            if (index >= since) out.lines.push_back({st.lines[i].text, index, now});
        }
        if (st.terminal) {
            auto rows = grid_rows(*st.terminal, 0, st.terminal->screen_lines());
            // Ends up one past the last row with visible text, so blank rows below are left off
            // but blank rows between stay: "a", "", "b", "" keeps 3.
            std::size_t keep = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!trim_unicode(rows[i].first).empty()) keep = i + 1;
            }
            // Live rows ignore "since" because their text can still change. With 120 total lines
            // and 3 rows they get 120 to 122, numbers that lines stored later will take over.
            for (std::size_t k = 0; k < keep; ++k) out.lines.push_back({rows[k].first, st.total_lines + k, now});
            out.live = keep;
        }
        out.total = st.total_lines;
        out.dropped = st.dropped_lines;
        return out;
    });
    return lines ? std::move(*lines) : PtyTaskLines{};
}

std::optional<std::string> task_stopped_reason(PtySession& session) {
    auto r = with_state_for_command(session, [](PtyTerminalState& st) { return st.stopped_reason; });
    return r ? *r : std::nullopt;
}

bool task_waiting_for_input(PtySession& session) {
    auto r = with_state_for_command(session, [](PtyTerminalState& st) { return looks_like_prompt(st); });
    return r && *r;
}

std::string task_title(PtySession& session) {
    auto r = with_state_for_command(session, [](PtyTerminalState& st) { return st.title; });
    return r ? *r : std::string();
}

// Changes the kind in two places, the entry and its terminal if it has one. The session is handled
// after the entry lock is released, so for a moment the two may differ. An unknown run id is
// ignored.
void mark_task_background(const std::string& run_id) {
    auto entry = find_task(run_id);
    if (!entry) return;
    auto session = entry->with([](TaskEntry& e) {
        e.kind = kTaskKindBackground;
        return e.pty_session;
    });
    if (session && *session) (void)(*session)->kind.with([](PtyKind& k) { k = PtyKind::Background; });
}

Json exit_code_json(const std::optional<std::int32_t>& code) { return code ? Json(*code) : Json(nullptr); }

std::string_view task_status_word(TaskState state) {
    switch (state) {
    case TaskState::Running: return "running";
    case TaskState::Exited: return "exited";
    // Leaves the switch for the "failed" below, which also covers a value outside the enumeration.
    case TaskState::Unreadable: break;
    }
    return "failed";
}

}  // namespace vek::shell
