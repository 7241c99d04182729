/*
 * Turns interface calls on shell tasks into registry lookups and answers them as JSON. A task has
 * one of two forms: with a PtySession, its lines and state are read from the terminal; without
 * one, the TaskEntry itself holds them. Output, listing and kill all branch on that pointer.
 * Output and listing read under the entry lock, while a kill first copies the session pointer out
 * and signals with the lock released. The listing uses a terminal's summary where the output
 * command uses its full state.
 */
#include "shell/tasks/task_commands.h"

#include "core/clock.h"
#include "core/native_error.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "shell/pty/pty_foreground.h"
#include "shell/pty/pty_threads.h"
#include "shell/risk/risk_args.h"
#include "shell/runner/child_registry.h"
#include "shell/tasks/pipes_task_runner.h"
#include "shell/tasks/task_spawn.h"

namespace vek::shell {
namespace {

OrderedJson opt_text_json(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

OrderedJson exit_json(const std::optional<std::int32_t>& code) { return code ? OrderedJson(*code) : OrderedJson(nullptr); }

OrderedJson line_json(std::uint64_t index, std::string_view stream, const std::string& text, std::uint64_t at) {
    OrderedJson j = OrderedJson::object();
    j["index"] = index;
    j["stream"] = std::string(stream);
    j["text"] = text;
    j["at"] = at;
    return j;
}

// The caller holds the entry lock, so lines and counters agree. Lines already dropped are simply
// absent: with total 5200 and dropped 200, a call with since 100 gets indexes 200 to 5199, and the
// caller learns of the gap from "dropped".
OrderedJson pipes_output(const std::string& run_id, const TaskEntry& e, std::uint64_t since) {
    OrderedJson lines = OrderedJson::array();
    for (const auto& l : e.lines) {
        if (l.index >= since) lines.push_back(line_json(l.index, l.stream, l.text, l.at));
    }
    OrderedJson j = OrderedJson::object();
    j["runId"] = run_id;
    j["lines"] = std::move(lines);
    j["total"] = e.total;
    j["dropped"] = e.dropped;
    j["finished"] = e.finished;
    j["exitCode"] = exit_json(e.exit_code);
    j["stoppedReason"] = opt_text_json(e.stopped_reason);
    j["startedAt"] = e.started_at;
    // The terminal-only keys are filled with neutral values so that both forms of task answer with
    // the same shape.
    j["pty"] = false;
    j["live"] = 0;
    j["waitingInput"] = false;
    j["title"] = "";
    return j;
}

// Runs under the entry lock and takes the session's state lock inside it, which is the allowed
// order. The state accessors called here lock by themselves, so none of them may be called from
// within another's callback.
OrderedJson pty_output(const std::string& run_id, const TaskEntry& e, PtySession& session, std::uint64_t since) {
    auto got = task_lines_since(session, since);
    auto status = task_exit_status(session);
    OrderedJson lines = OrderedJson::array();
    for (const auto& l : got.lines) lines.push_back(line_json(l.index, "pty", l.text, l.at));
    OrderedJson j = OrderedJson::object();
    j["runId"] = run_id;
    j["lines"] = std::move(lines);
    j["total"] = got.total;
    j["dropped"] = got.dropped;
    // An unreadable terminal counts as finished too, so a caller polling until the end does not
    // wait on it forever.
    j["finished"] = status.state != TaskState::Running;
    j["exitCode"] = exit_json(status.exit_code);
    j["stoppedReason"] = opt_text_json(task_stopped_reason(session));
    j["startedAt"] = e.started_at;
    j["pty"] = true;
    // The last "live" lines of the answer are screen rows numbered from total on. They are not
    // counted in total, so asking again with since set to total fetches them anew, changed or not.
    j["live"] = got.live;
    j["waitingInput"] = task_waiting_for_input(session);
    j["title"] = task_title(session);
    return j;
}

// What the listing shows of a terminal; an unreadable one as running no more, with nothing.
PtySummary listed_summary(PtySession& session) {
    // Copies the summary under its own lock. The result is empty when that lock is unusable, which
    // is treated like a summary marked unreadable.
    auto copied = session.summary.with([](PtySummary& s) { return s; });
    if (copied && !copied->unreadable) return std::move(*copied);
    PtySummary gone;
    gone.finished = true;
    gone.unreadable = true;
    return gone;
}

}  // namespace

// An unknown run id and an unusable registry both end as not found, because find_task answers null
// for either. An unusable entry lock comes back as the error of with().
Result<OrderedJson> shell_task_output(const std::string& run_id, std::uint64_t since) {
    auto entry = find_task(run_id);
    if (!entry) return not_found("no task " + run_id);
    PtySessionPtr session;
    auto answer = entry->with([&](TaskEntry& e) {
        // The shared pointer is copied out so that the session outlives the entry lock for the
        // foreground lookup below, even if the task is forgotten meanwhile.
        session = e.pty_session;
        if (e.pty_session) return pty_output(run_id, e, *e.pty_session, since);
        return pipes_output(run_id, e, since);
    });
    // Read outside the entry lock: it looks through /proc.
    if (answer && session && !(*answer)["finished"].get<bool>()) {
        // The key "foreground" is added only when a running terminal yields one; callers must
        // accept its absence.
        if (auto foreground = terminal_foreground(*session)) (*answer)["foreground"] = foreground_json(*foreground);
    }
    return answer;
}

std::optional<OrderedJson> task_list_entry(const std::string& run_id, GuardedTaskEntry& entry) {
    auto r = entry.with([&](TaskEntry& e) {
        OrderedJson j = OrderedJson::object();
        j["runId"] = run_id;
        j["command"] = e.command;
        j["description"] = e.description;
        auto* session = e.pty_session.get();
        // A terminal is read from its summary: the listing never waits behind its output.
        auto summary = session ? listed_summary(*session) : PtySummary{};
        if (session) {
            // Unlike in pty_output, the live rows are counted in: 120 stored lines and 3 live rows
            // give 123 here, but total 120 and live 3 there. Do not use this figure as the next
            // "since".
            j["total"] = summary.total_lines + summary.live_rows;
            j["finished"] = summary.finished;
            j["exitCode"] = exit_json(summary.exit_code);
        } else {
            j["total"] = e.total;
            j["finished"] = e.finished;
            j["exitCode"] = exit_json(e.exit_code);
        }
        j["startedAt"] = e.started_at;
        // Terminal tasks never report line events, whatever the entry's flag says;
        // spawn_shell_task sends tasks that ask for events through pipes.
        j["emitLines"] = session ? false : e.emit_lines;
        j["pty"] = session != nullptr;
        j["kind"] = std::string(e.kind);
        j["sessionId"] = opt_text_json(e.session_id);
        j["title"] = summary.title;
        j["waitingInput"] = session ? summary_looks_like_prompt(summary) : false;
        // Null for a pipe task as well as for a terminal without a known pid.
        j["pid"] = session && session->pid ? OrderedJson(*session->pid) : OrderedJson(nullptr);
        j["cwd"] = session ? session->cwd_text : std::string();
        return j;
    });
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Holds the registry lock while locking the entries one after another, so nothing called from here
// may lock the registry again. Entries with an unusable lock are left out, and an unusable
// registry gives an empty array. The map is unordered, so callers must not rely on the order of
// the list.
OrderedJson shell_task_list() {
    auto listed = task_registry().with([](TaskMap& map) {
        OrderedJson out = OrderedJson::array();
        for (auto& [run_id, entry] : map) {
            if (auto rec = task_list_entry(run_id, *entry)) out.push_back(std::move(*rec));
        }
        return out;
    });
    return listed ? std::move(*listed) : OrderedJson::array();
}

namespace {

// Records the stop before signalling, so that whoever sees the process end finds the reason
// already set. Answers false only when the terminal was already finished; true does not mean that
// the process has ended yet.
bool kill_pty_task(const std::string& run_id, PtySession& session) {
    if (session.pid) unregister_child_process(run_id, static_cast<pid_t>(*session.pid));
    auto already = with_state_for_command(session, [](PtyTerminalState& st) {
        if (st.finished) return true;
        // The first reason wins: a stop already recorded for another cause is not overwritten.
        if (!st.stopped_reason) st.stopped_reason = std::string(kStoppedByRequest);
        return false;
    });
    // An unreadable state does not stop the kill; only a state known to be finished does.
    if (already && *already) return false;
    // The group only while the shell is unreaped (the killer goes before it is reaped).
    (void)session.killer.with([](std::optional<ChildKiller>& k) {
        // The optional is empty once the killer has been taken away, and then no signal is sent:
        // the pid could already belong to another process. Holding its lock over both kills keeps
        // it from being taken in between.
        if (!k) return;
        k->kill_group();
        (void)k->kill();
    });
    return true;
}

}  // namespace

// A run id without a terminal, even one without an entry, goes to the child registry, so a process
// can still be stopped after its task was forgotten.
bool shell_task_kill(const std::string& run_id) {
    PtySessionPtr session;
    if (auto entry = find_task(run_id)) {
        auto s = entry->with([](TaskEntry& e) { return e.pty_session; });
        if (s) session = *s;
    }
    if (session) return kill_pty_task(run_id, *session);
    bool result = kill_child_process_group(run_id);
    if (auto entry = find_task(run_id)) {
        (void)entry->with([](TaskEntry& e) {
            // A finished task keeps its record as it is, and an earlier stop reason stays. The
            // reason is set whether or not a process group was found.
            if (!e.finished && !e.stopped_reason) e.stopped_reason = std::string(kStoppedByRequest);
        });
    }
    return result;
}

// Drops only the registry's reference and signals nothing. A runner thread holding the shared
// entry can go on writing to it, but the task can no longer be found. False for an unknown id or
// an unusable registry.
bool shell_task_forget(const std::string& run_id) {
    auto removed = task_registry().with([&](TaskMap& map) { return map.erase(run_id) > 0; });
    return removed && *removed;
}

}  // namespace vek::shell

namespace vek {

// vek:registrar register_task_commands
void register_task_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using namespace shell;
    // Registered as blocking, unlike the synchronous commands below, since the call resolves paths
    // and may start a process before it answers.
    table.add_blocking("shell_task_spawn", [](const ipc::Args& a) -> ipc::Answer {
        TaskSpawnRequest req;
        req.run_id = a.str("runId");
        req.command = a.str("command");
        req.workspace = a.str("workspace");
        // Optional arguments stay unset when absent, so that spawn_shell_task can tell a missing
        // value from an empty one.
        req.roots = a.opt<std::vector<std::string>>("roots");
        req.cwd = a.opt_str("cwd");
        req.env = a.opt<std::map<std::string, std::string>>("env");
        req.approved_risk = a.opt<RiskLevel>("approvedRisk");
        req.sandbox = a.opt<SandboxOptions>("sandbox");
        req.emit_lines = a.opt<bool>("emitLines").value_or(false);
        req.description = a.opt_str("description").value_or("");
        req.session_id = a.opt_str("sessionId");
        auto spawned = spawn_shell_task(a.call().host, req);
        if (!spawned) return std::move(spawned).take_error();
        // The answer is the run id, which the other commands take to refer to this task.
        return ipc::Answer::json(Json(*spawned));
    });
    table.add("shell_task_output", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        auto run_id = a.str("runId");
        // Without "since" the answer starts at index 0 and so holds all lines still kept.
        auto since = a.opt<std::uint64_t>("since").value_or(0);
        return shell_task_output(run_id, since);
    });
    table.add("shell_task_list", ipc::Mode::Sync,
              [](const ipc::Args&) -> ipc::Answer { return ipc::Answer::ordered(shell_task_list()); });
    table.add("shell_task_kill", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        return ipc::Answer::json(Json(shell_task_kill(a.str("runId"))));
    });
    table.add("shell_task_forget", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        return ipc::Answer::json(Json(shell_task_forget(a.str("runId"))));
    });
}

}  // namespace vek
