/*
 * Sends a file's current text to its language server and turns what the server reports into one
 * record for the caller. lsp_diagnostics drives the steps: it syncs the document, waits for a
 * publication, lets running work finish, picks up later publications, and finally pulls if the
 * server supports it. Each step may replace the WaitResult that the one before it left, so their
 * order decides which list stands. Publications and progress arrive through the session's shared
 * state, each under its own mutex. A process-wide table keeps servers that gave no answer paused
 * for a while.
 */
#include "lsp/diagnostics.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "lsp/file_url.h"
#include "lsp/server_choice.h"
#include "lsp/session.h"
#include "lsp/workspace_paths.h"

namespace vek::lsp {
namespace {

using namespace std::chrono_literals;

// Indexed by the misses already counted: the first miss pauses for 120 s, the second for 300 s,
// the third and later ones for 600 s.
constexpr std::chrono::seconds kPauseSteps[] = {120s, 300s, 600s};
constexpr auto kUnansweredLimit = 10s;
constexpr auto kProgressWatch = 2s;
// Counted from the moment work is seen, so progress_waits can take up to 2 s and then 15 s more.
constexpr auto kBusyLimit = 15s;
constexpr auto kAfterProgress = 300ms;
constexpr auto kPullLimit = 10s;
constexpr auto kSecondPullPause = 600ms;

struct DiagnosticsPause {
    std::uint64_t misses = 0;
    Clock::time_point until;
};

struct PauseTable {
    std::mutex mu;
    std::map<std::pair<std::string, std::string>, DiagnosticsPause> pauses;
};

// The table is never destroyed, so a thread still running while the process exits cannot touch a
// dead mutex.
PauseTable& pause_table() {
    static auto* t = new PauseTable();
    return *t;
}

// Stale still counts as an answer: it clears the pause just as Fresh does. Only Missing adds a
// miss and is reported as timed out.
enum class Outcome { Fresh, Stale, Missing };

struct WaitResult {
    Outcome outcome = Outcome::Missing;
    Json list = Json::array();
    // Lists set without it, as in progress_waits, carry 0, so take_later_publication sees a stored
    // publication with a higher number as newer.
    std::uint64_t arrival = 0;  // of the publication the list came from
};

OrderedJson record(bool skipped, bool timed_out, bool stale, const std::optional<std::string>& server, std::size_t count,
                   const std::string& text, bool paused) {
    OrderedJson r;
    r["skipped"] = skipped;
    r["timedOut"] = timed_out;
    r["stale"] = stale;
    // The server key is present even without a server, as null, so the record keeps the same keys
    // in every case.
    r["server"] = server ? OrderedJson(*server) : OrderedJson(nullptr);
    r["count"] = count;
    r["text"] = text;
    r["paused"] = paused;
    return r;
}

OrderedJson skipped_record() { return record(true, false, false, std::nullopt, 0, "", false); }

std::string severity_word(const Json& d) {
    if (!d.contains("severity") || !d["severity"].is_number_integer()) return "note";
    switch (d["severity"].get<int>()) {
        case 1: return "error";
        case 2: return "warning";
        case 3: return "info";
        case 4: return "hint";
        default: return "note";
    }
}

std::int64_t position_part(const Json& d, const char* part) {
    if (!d.contains("range") || !d["range"].is_object()) return 0;
    // value() returns a temporary, which this const reference keeps alive to the end of the
    // function.
    const Json& start = d["range"].value("start", Json::object());
    if (!start.is_object() || !start.contains(part) || !start[part].is_number_integer()) return 0;
    return start[part].get<std::int64_t>();
}

// Step 13: until the sent version's publication arrives, the expectation ends, or the change
// stays unanswered too long.
WaitResult confirmation_wait(SessionShared& shared, const std::string& uri) {
    std::unique_lock lock(shared.diagnostics_mu);
    for (;;) {
        auto now = Clock::now();
        {
            // The iterators are looked up anew in each round, because the wait below releases the
            // mutex and a publication may change the maps meanwhile.
            auto& store = shared.diagnostics;
            auto expected = store.expected.find(uri);
            auto entry = store.entries.find(uri);
            // Any of three conditions ends the wait: nothing is expected, the deadline has passed,
            // or the stored version has caught up. With version 5 expected, a stored 4 keeps
            // waiting and a stored 5 or 6 is taken.
            bool may_take = expected == store.expected.end() || now >= expected->second.deadline ||
                            (entry != store.entries.end() && entry->second.version >= expected->second.version);
            if (may_take) {
                store.pending_since.reset();
                if (entry != store.entries.end()) return {Outcome::Fresh, entry->second.diagnostics, entry->second.arrival};
                return {};
            }
            if (store.pending_since && now - *store.pending_since >= kUnansweredLimit) {
                store.pending_since.reset();
                // An older list is worth showing as stale only if it has entries; an empty one
                // says nothing about the new text, so the result is Missing.
                if (entry != store.entries.end() && !entry->second.diagnostics.empty())
                    return {Outcome::Stale, entry->second.diagnostics, entry->second.arrival};
                return {};
            }
            // Woken by the next publication, or at the nearer of the two limits.
            auto wake = expected->second.deadline;
            // expected is valid here, since a missing expectation would have returned above. An
            // early wake does no harm: the loop checks everything again.
            if (store.pending_since) wake = std::min(wake, *store.pending_since + kUnansweredLimit);
            shared.diagnostics_changed.wait_until(lock, wake);
        }
    }
}

// Steps 14 and 15: a server that starts working on the change gets time to finish it.
// Waits, woken by the server's progress reports, until `done` holds or the limit passes;
// whether it holds.
template <class Done>
bool wait_for_progress(SessionShared& shared, Clock::time_point limit, Done done) {
    std::unique_lock lock(shared.progress_mu);
    return shared.progress_changed.wait_until(lock, limit, [&] { return done(shared.progress); });
}

void progress_waits(SessionShared& shared, const std::string& uri, WaitResult& result) {
    auto busy = [](const ProgressState& p) { return !p.active.empty(); };
    // A server that reports no work within the watch time leaves the result of confirmation_wait
    // as it is.
    if (!wait_for_progress(shared, Clock::now() + kProgressWatch, busy)) return;
    auto idle = [](const ProgressState& p) { return p.active.empty(); };
    if (!wait_for_progress(shared, Clock::now() + kBusyLimit, idle)) {
        auto stored = stored_diagnostics(shared, uri);
        // Work is still running at the limit, so a stored list may predate its end and is given as
        // stale. With nothing stored, or an empty list, the earlier result stands.
        if (stored && !stored->empty()) result = {Outcome::Stale, *stored};
        return;
    }
    // The end of progress can come just before the publication it produced, so the list is read
    // after a short pause.
    std::this_thread::sleep_for(kAfterProgress);
    if (auto stored = stored_diagnostics(shared, uri)) result = {Outcome::Fresh, *stored};
}

// A server may publish one version more than once as its checks finish (syntax first, types
// later), without saying which publication is complete: the latest publication of the sent
// version, received during the waits, is the one that stands.
void take_later_publication(SessionShared& shared, const std::string& uri, WaitResult& result) {
    if (result.outcome != Outcome::Fresh) return;
    std::lock_guard lock(shared.diagnostics_mu);
    auto& store = shared.diagnostics;
    auto entry = store.entries.find(uri);
    auto expected = store.expected.find(uri);
    // An arrival that is not higher means the result already holds this publication.
    if (entry == store.entries.end() || entry->second.arrival <= result.arrival) return;
    if (expected != store.expected.end() && entry->second.version < expected->second.version) return;
    result = {Outcome::Fresh, entry->second.diagnostics, entry->second.arrival};
}

// Publications without a version are matched to the change sent before they arrived. After
// an edit, a second one may as well be a late pass over the text before it: when the list
// stands on such a guess, it is only given as stale.
void doubt_unversioned_guess(SessionShared& shared, const std::string& uri, WaitResult& result) {
    if (result.outcome != Outcome::Fresh) return;
    std::lock_guard lock(shared.diagnostics_mu);
    auto& store = shared.diagnostics;
    auto entry = store.entries.find(uri);
    auto expected = store.expected.find(uri);
    auto count = store.unversioned_since_change.find(uri);
    if (entry == store.entries.end() || entry->second.versioned) return;
    // With version 2 sent and two unversioned publications counted, the list turns stale; with
    // version 1, or a single publication, it stays fresh. The list itself is kept either way.
    bool after_an_edit = expected != store.expected.end() && expected->second.version > 1;
    bool several = count != store.unversioned_since_change.end() && count->second > 1;
    if (after_an_edit && several) result.outcome = Outcome::Stale;
}

// No value means that there was no usable full report, such as on a timeout or an "unchanged"
// reply. An empty array is a real answer saying that the file has no problems, and pulls treats
// the two differently.
std::optional<Json> pull_diagnostics(RpcChannel& server, const std::string& uri) {
    Json params = {{"textDocument", {{"uri", uri}}}, {"identifier", nullptr}, {"previousResultId", nullptr}};
    auto outcome = server.request("textDocument/diagnostic", params, kPullLimit);
    if (outcome.kind != RpcOutcome::Kind::Answer || !outcome.result.is_object()) return std::nullopt;
    const Json& report = outcome.result;
    if (report.value("kind", "") != "full" || !report.contains("items") || !report["items"].is_array()) return std::nullopt;
    return report["items"];
}

void pulls(LspSession& session, const std::string& uri, WaitResult& result) {
    bool pushed = result.outcome != Outcome::Missing && !result.list.empty();
    // Held through the requests and the pause between them, so other users of this session's lock
    // wait until the pulls are done.
    std::lock_guard lock(session.mu);
    if (auto p = pull_diagnostics(*session.server, uri)) {
        // An empty pull that contradicts a pushed list may only be early, so it is asked again. If
        // the second is empty or fails too, the pushed list stands.
        if (p->empty() && pushed) {
            std::this_thread::sleep_for(kSecondPullPause);
            if (auto again = pull_diagnostics(*session.server, uri)) p = again;
        }
        if (!(p->empty() && pushed)) result = {Outcome::Fresh, *p};
    }
    // The exchange clears the request as it reads it, so one refresh leads to one extra pull. An
    // empty list from that pull does not replace the result.
    if (session.shared->refresh_requested.exchange(false)) {
        if (auto p = pull_diagnostics(*session.server, uri); p && !p->empty()) result = {Outcome::Fresh, *p};
    }
}

void pause_bookkeeping(const std::string& server, const std::string& root, Outcome outcome) {
    auto& t = pause_table();
    std::lock_guard lock(t.mu);
    auto key = std::make_pair(server, root);
    if (outcome != Outcome::Missing) {
        t.pauses.erase(key);
        return;
    }
    auto it = t.pauses.find(key);
    // m is the count before this miss, which makes it the index of the pause step; the minimum
    // holds it at the last one.
    std::uint64_t m = it == t.pauses.end() ? 0 : it->second.misses;
    t.pauses[key] = {m + 1, Clock::now() + kPauseSteps[std::min<std::uint64_t>(m, 2)]};
}

}  // namespace

std::string format_diagnostics(const Json& diagnostics) {
    if (!diagnostics.is_array() || diagnostics.empty()) return "";
    std::string out;
    std::size_t shown = std::min(diagnostics.size(), kDiagnosticsShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const Json& d = diagnostics[i];
        std::string message = d.contains("message") && d["message"].is_string() ? d["message"].get<std::string>() : "";
        // Only the first line of a message is kept, so each diagnostic takes one line of the text.
        // Without a newline, find gives npos and substr keeps the whole message.
        message = trim_unicode(message.substr(0, message.find('\n')));
        if (i) out += "\n";
        out += std::to_string(position_part(d, "line") + 1) + ":" + std::to_string(position_part(d, "character") + 1) + " " +
               severity_word(d) + ": " + message;
    }
    if (diagnostics.size() > kDiagnosticsShown)
        out += "\n… " + std::to_string(diagnostics.size() - kDiagnosticsShown) + " more not shown";
    return out;
}

bool diagnostics_paused(const std::string& server, const std::string& root, Clock::time_point now) {
    auto& t = pause_table();
    std::lock_guard lock(t.mu);
    auto it = t.pauses.find({server, root});
    // An expired entry stays in the table, so the next miss continues with the longer step instead
    // of starting over at 120 s.
    return it != t.pauses.end() && now < it->second.until;
}

Result<OrderedJson> lsp_diagnostics(const DiagnosticsRequest& request) {
    std::string path = joined_path(request.workspace, request.file_path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return skipped_record();
    // A language server reads what it is sent: only files of the workspace go to one.
    if (!inside_workspace(request.workspace, path)) return skipped_record();
    auto server = server_for_file(request.workspace, path, request.approved);
    if (!server) return skipped_record();
    std::string language = language_id_for(server->config, path);
    std::string root = project_root_for(request.workspace, path);
    // Checked before a session is requested, so a paused server costs the caller no waiting.
    if (diagnostics_paused(server->name, root, Clock::now())) return record(false, false, false, server->name, 0, "", true);
    auto session = lsp_session_for(server->name, root, server->config);
    if (!session) return skipped_record();
    auto& s = **session;
    std::string uri;
    {
        // The lock covers settling and syncing and ends with this block; the waits run without it,
        // and pulls takes it again.
        std::lock_guard lock(s.mu);
        // The wait for the server to settle happens once per session, whatever it returns; later
        // calls go straight to the sync.
        if (!s.settled) {
            (void)wait_until_settled(*s.shared);
            s.settled = true;
        }
        auto url = file_url_from_path(path);
        if (!url) return bare_error("file path cannot be converted to a URL");
        uri = *url;
        if (!sync_document(s, uri, path, language)) return skipped_record();
        (void)s.server->notify("textDocument/didSave", Json{{"textDocument", {{"uri", uri}}}});
    }
    auto result = confirmation_wait(*s.shared, uri);
    progress_waits(*s.shared, uri, result);
    take_later_publication(*s.shared, uri, result);
    // Has to come before the pulls: a pulled list answers a direct request, so it may replace a
    // doubted one and be fresh again.
    doubt_unversioned_guess(*s.shared, uri, result);
    if (s.pull_supported) pulls(s, uri, result);
    pause_bookkeeping(server->name, root, result.outcome);
    switch (result.outcome) {
        case Outcome::Fresh:
        case Outcome::Stale:
            // The count is that of the whole list, while the text shows at most kDiagnosticsShown
            // entries.
            return record(false, false, result.outcome == Outcome::Stale, server->name, result.list.size(),
                          format_diagnostics(result.list), false);
        case Outcome::Missing:
            break;
    }
    return record(false, true, false, server->name, 0, "", false);
}

}  // namespace vek::lsp
