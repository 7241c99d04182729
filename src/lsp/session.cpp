/*
 * Starts, shares and restarts language-server processes and keeps them supplied with document
 * text. A request looks up its key in a process-wide registry; when no live session is there, it
 * takes that key's start lock, spawns the program, performs the initialize handshake, resends a
 * dead predecessor's documents and only then enters the session in the registry. The channel's
 * handlers write progress and diagnostics into SessionShared, which the waiting and lookup
 * functions read. Document sync writes there too, so that an incoming publication can be matched
 * to the text last sent. Status changes go out as events along the way.
 */
#include "lsp/session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/app_host.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "lsp/file_url.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"
#include "shell/runner/child_wait.h"

namespace vek::lsp {
namespace {

// Added to the time of each sync to give the deadline by which diagnostics for that text are
// expected.
constexpr auto kExpectationWindow = std::chrono::seconds(30);
// Both settle limits count from the start of the wait, not from the last progress message. The
// long one applies once the server has reported any progress, the short one while it has reported
// none.
constexpr auto kSettleBusyLimit = std::chrono::seconds(20);
constexpr auto kSettleGrace = std::chrono::milliseconds(1500);
constexpr std::size_t kStderrLineMax = 16 * 1024;

// Where locks nest, sessions_mu comes first: start_session takes a record's own mutex under it and
// registry_snapshot takes errors_mu under it. Taking sessions_mu while holding either of those
// could deadlock. Entries in start_locks are never removed, so a key keeps the same mutex across
// restarts.
struct Registry {
    std::mutex sessions_mu;
    std::map<std::string, SessionHandle> sessions;
    std::mutex start_locks_mu;
    std::map<std::string, std::shared_ptr<std::mutex>> start_locks;
    std::mutex errors_mu;
    std::map<std::string, std::string> last_errors;
};

Registry& registry() {
    static auto* r = new Registry();  // outlives the detached session threads at exit
    return *r;
}

// A live session's handle; `dead` when the key has a session whose process ended.
struct LiveLookup {
    SessionHandle live;
    bool dead = false;
    SessionHandle dead_session;
};

// Dead sessions stay in the registry until a successor replaces them, because their restart count
// and document list are still needed. The liveness test can itself reap an ended process, so this
// lookup is not purely a read.
LiveLookup find_live_session(const std::string& key) {
    auto& r = registry();
    std::lock_guard lock(r.sessions_mu);
    auto it = r.sessions.find(key);
    if (it == r.sessions.end()) return {};
    if (!session_alive(*it->second)) return {nullptr, true, it->second};
    return {it->second, false};
}

// Reduces a progress token to the text used as its key in the active set. Unsigned values take the
// uint64 path, so numbers above the int64 range keep their digits; fractions and other types give
// nothing.
std::optional<std::string> token_text(const Json& token) {
    if (token.is_number_integer()) return token.is_number_unsigned() ? std::to_string(token.get<std::uint64_t>())
                                                                     : std::to_string(token.get<std::int64_t>());
    if (token.is_string()) return token.get<std::string>();
    return std::nullopt;
}

std::string describe_type(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_object()) return "a map";
    if (v.is_array()) return "a sequence";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    return "a number";
}

// Runs on a detached thread until end of file or a read error, which keeps the pipe drained so
// that a talkative server does not block on it. Sharing ownership of the lines lets the thread
// outlast the start or session that created it.
void stderr_reader(UniqueFd fd, std::shared_ptr<StderrLines> lines) {
    std::string pending;
    char chunk[4096];
    auto push = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(lines->mu);
        while (lines->lines.size() >= kStderrLinesKept) lines->lines.pop_front();
        lines->lines.push_back(utf8_lossy(line));
    };
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        // One read can hold several lines: "a\nb\nc" pushes "a" and "b" and leaves "c" pending for
        // the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            push(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        // A line without an end is kept bounded; its head is what is worth showing.
        if (pending.size() > kStderrLineMax) {
            // Everything buffered past the head is dropped, and later bytes begin a new entry.
            // With full 4096-byte reads, 16384 bytes are still within the limit; at 20480 the
            // first 16384 are kept and the other 4096 discarded.
            push(pending.substr(0, kStderrLineMax));
            pending.clear();
        }
    }
    // A server that dies in mid-line still gets its last words recorded.
    if (!pending.empty()) push(pending);
}

// Copied out under the lock because the channel's end callback writes this field.
std::optional<std::string> broken_reason(SessionShared& shared) {
    std::lock_guard lock(shared.broken_mu);
    return shared.broken;
}

void record_last_error(const std::string& key, std::string text) {
    auto& r = registry();
    std::lock_guard lock(r.errors_mu);
    r.last_errors[key] = std::move(text);
}

// "crashed" for a dead session; a broken connection is also told, with why, as the key's
// last error.
void report_crash(LspSession& session, const std::string& name, const std::string& root) {
    // Stays empty when the process simply ended; the event then carries a null detail and the
    // key's last error is left as it was.
    std::optional<std::string> detail;
    if (auto broken = broken_reason(*session.shared)) {
        detail = name + " was stopped: its output could not be read (" + *broken +
                 "). It is started again on the next request.";
        record_last_error(session_key(name, root), *detail);
    }
    lsp_status_event(name, root, "crashed", detail);
}

// Polls until the session dies or is released, and reports a death once. The weak pointer is
// locked only for the length of one check, so the watcher does not keep a replaced session and its
// process alive while it sleeps.
void crash_watch(std::weak_ptr<LspSession> weak, std::string name, std::string root) {
    for (;;) {
        std::this_thread::sleep_for(kCrashWatchInterval);
        auto session = weak.lock();
        if (!session) return;
        if (session_alive(*session)) continue;
        report_crash(*session, name, root);
        return;
    }
}

// The folder name is the last path component: "/work/app" gives "app", while "/" or a path ending
// in ".." falls back to "workspace". It passes through utf8_lossy because a path may hold bytes
// that JSON text cannot.
Json initialize_params(const std::string& root, const std::string& root_url, const LspServerConfig& config) {
    std::string folder_name = "workspace";
    auto slash = root.find_last_of('/');
    std::string last = slash == std::string::npos ? root : root.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") folder_name = utf8_lossy(last);
    // The workDoneProgress capability matters to wait_until_settled: a server that is not told of
    // it may send no progress, and the wait would then give up after the short grace period.
    Json capabilities = {
        {"textDocument",
         {{"synchronization", {{"didSave", true}}},
          {"hover", {{"contentFormat", Json::array({"plaintext"})}}},
          {"definition", {{"linkSupport", false}}},
          {"diagnostic", {{"dynamicRegistration", false}, {"relatedDocumentSupport", false}}},
          // Servers that publish only to clients that say they listen (and match versions).
          {"publishDiagnostics", {{"versionSupport", true}}}}},
        {"window", {{"workDoneProgress", true}}},
    };
    Json params = {
        {"processId", nullptr},
        {"rootUri", root_url},
        {"capabilities", capabilities},
        {"workspaceFolders", Json::array({{{"uri", root_url}, {"name", folder_name}}})},
    };
    // Left out entirely when not configured, so the server sees a missing member and not a null.
    if (config.initialization_options) params["initializationOptions"] = *config.initialization_options;
    return params;
}

// The environment of the server: the application's own, the entry's variables, then the child
// environment with the entry's variables last.
std::vector<std::string> server_environment(const LspServerConfig& config) {
    shell::EnvList overrides;
    for (const auto& [k, v] : config.env) shell::env_list_set(overrides, k, v);
    for (auto& [k, v] : shell::child_environment(config.env, false)) shell::env_list_set(overrides, k, v);
    return shell::current_environment_with(overrides);
}

// The test for '=' right after the name keeps "PATHX=1" from matching "PATH". The first match
// wins, and a missing variable and an empty one both give an empty string.
std::string env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& e : env)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return "";
}

struct StartFailure {
    std::string text;
};

// The caller must hold the key's start lock, or two servers could be started for one key. A
// failure leaves the registry's sessions untouched: a dead predecessor stays with its count
// unchanged, so only successful restarts use up the budget.
Result<SessionHandle> start_session(const std::string& name, const std::string& root, const std::string& key,
                                    const LspServerConfig& config) {
    auto& r = registry();
    // Empty means the key has no earlier session, which makes this a first start and not a
    // restart.
    std::optional<std::uint32_t> predecessor_restarts;
    std::vector<std::pair<std::string, std::string>> carried;
    {
        std::lock_guard lock(r.sessions_mu);
        auto it = r.sessions.find(key);
        if (it != r.sessions.end()) {
            std::lock_guard rec(it->second->mu);
            predecessor_restarts = it->second->restarts;
            // Only URLs and language ids are carried over; the text is read from disk again once
            // the new server is ready.
            for (const auto& doc : it->second->doc_languages) carried.push_back(doc);
        }
    }
    // The first session has count 0 and its successors 1, 2 and 3. When the one with 3 dies, 3 >=
    // 3 refuses a further start, and since the dead session stays registered, later requests are
    // refused too.
    if (predecessor_restarts && *predecessor_restarts >= kRestartBudget) {
        lsp_status_event(name, root, "exhausted", std::nullopt);
        return native_error(NativeErrorKind::Unavailable,
                            name + " has crashed and been restarted " + std::to_string(*predecessor_restarts) +
                                " times; not retrying. Switch to another server or check its configuration.");
    }
    lsp_status_event(name, root, "starting", std::nullopt);

    // Every failure after the "starting" event goes through here, so that the listing, the
    // interface and the caller all get the same text.
    auto fail = [&](std::string text) -> Result<SessionHandle> {
        {
            std::lock_guard lock(r.errors_mu);
            r.last_errors[key] = text;
        }
        lsp_status_event(name, root, "failed", text);
        return bare_error(std::move(text));
    };

    auto shared = std::make_shared<SessionShared>();
    shell::ChildSpec spec;
    spec.env = server_environment(config);
    spec.program = config.command;
    // The program is the entry's command as written, looked up on the server's own PATH as
    // a program launcher does when the name has no directory part.
    if (config.command.find('/') == std::string::npos) {
        // When the lookup finds nothing, the program stays the bare name and spawn_child gets it
        // as written.
        if (auto found = shell::resolve_on_path(config.command, env_value(*spec.env, "PATH"))) spec.program = *found;
    }
    spec.args = config.args;
    spec.cwd = root;
    spec.stdin_target = spec.stdout_target = spec.stderr_target = shell::StdioTarget::Pipe;
    auto child = shell::spawn_child(spec);
    if (!child) {
        return fail(native_error_to_string(native_error(NativeErrorKind::Unavailable,
                                                        "failed to start " + config.command + ": " + child.error())));
    }
    // From here on an early return destroys this owner, whose destructor ends the process tree and
    // reaps the child, so a failed start leaves no server behind.
    auto process = std::make_unique<ServerProcess>(child->pid);
    if (!child->stdout_fd.valid()) return fail("the language server has no stdout");
    if (!child->stdin_fd.valid()) return fail("the language server has no stdin");
    auto lines = std::make_shared<StderrLines>();
    if (child->stderr_fd.valid()) {
        std::thread(stderr_reader, std::move(child->stderr_fd), lines).detach();
    }
    auto channel = std::make_shared<RpcChannel>(std::move(child->stdin_fd), std::move(child->stdout_fd));
    RpcHandlers handlers;
    // The handlers capture the shared state and not the session: the session does not exist yet,
    // and capturing it later would form an ownership cycle, since it owns the channel.
    handlers.on_request = [shared](const std::string& method, const Json& params) {
        return handle_server_request(*shared, method, params);
    };
    handlers.on_notification = [shared](const std::string& method, const Json& params) {
        return handle_server_notification(*shared, method, params);
    };
    // Only a Broken end stores a reason. After any other end the field stays empty, and
    // report_crash then sends no detail.
    channel->start(std::move(handlers), [name, shared](const std::string& error, ChannelEnd end) {
        std::string line = "[lsp] " + name + " main loop exited: " + error + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        if (end == ChannelEnd::Broken) {
            std::lock_guard lock(shared->broken_mu);
            shared->broken = error;
        }
    });

    auto root_url = directory_url_from_path(root);
    if (!root_url) {
        return fail(native_error_to_string(native_error(NativeErrorKind::WorkspaceUnavailable,
                                                        "workspace path cannot be converted to a URL: " + display_path(root))));
    }
    // Blocks for up to kInitializeLimit while the caller holds the key's start lock; requests for
    // the same key wait, those for other keys go on.
    auto init = channel->request("initialize", initialize_params(root, *root_url, config), kInitializeLimit);
    if (init.kind == RpcOutcome::Kind::TimedOut) {
        return fail(native_error_to_string(native_error(
            NativeErrorKind::Timeout,
            with_server_output(name + " did not finish initializing within 15 seconds", lines->snapshot()))));
    }
    if (init.kind == RpcOutcome::Kind::Failed) {
        // The stderr thread runs independently, so a short pause lets it collect the dying
        // server's last lines before the snapshot is taken for the message.
        std::this_thread::sleep_for(kDyingServerPause);
        return fail(native_error_to_string(native_error(
            NativeErrorKind::Unavailable, with_server_output(name + " failed to initialize: " + init.error, lines->snapshot()))));
    }
    // Remains false when the reply has no capabilities object or its diagnosticProvider is missing
    // or null.
    bool pull_supported = false;
    if (init.result.is_object() && init.result.contains("capabilities") && init.result["capabilities"].is_object()) {
        const Json& caps = init.result["capabilities"];
        pull_supported = caps.contains("diagnosticProvider") && !caps["diagnosticProvider"].is_null();
    }
    if (auto sent = channel->notify("initialized", Json::object()); !sent)
        return fail(name + " initialized notification failed: " + sent.error());

    // Built only after the handshake has succeeded, so no other thread can get hold of a session
    // that is not yet initialized.
    auto session = std::make_shared<LspSession>();
    session->child = std::move(process);
    session->shared = shared;
    session->server = channel;
    session->pull_supported = pull_supported;
    {
        std::lock_guard lock(r.errors_mu);
        r.last_errors.erase(key);
    }
    // The new server knows none of the old documents. Its version map is empty, so each carried
    // document is sent as didOpen with version 1, whatever version the predecessor had reached.
    if (predecessor_restarts) {
        session->restarts = *predecessor_restarts + 1;
        // Nobody else can see the session yet; the lock is taken because sync_document requires
        // its caller to hold it.
        std::lock_guard rec(session->mu);
        for (const auto& [url, language] : carried) {
            // A document whose URL gives no path, or whose file is gone or no longer regular, is
            // skipped. A failed sync is ignored as well, so one bad document does not spoil the
            // restart.
            auto path = path_from_file_url(url);
            if (!path) continue;
            struct stat st;
            if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            (void)sync_document(*session, url, *path, language);
        }
    }
    lsp_status_event(name, root, "running", std::nullopt);
    {
        std::lock_guard lock(r.sessions_mu);
        // Replaces a dead predecessor under the same key; the old record is destroyed once its
        // last holder lets go.
        r.sessions[key] = session;
    }
    std::thread(crash_watch, std::weak_ptr<LspSession>(session), name, root).detach();
    return session;
}

}  // namespace

// The channel is asked first, so a session whose connection has ended counts as dead without its
// process being queried. That process may still be running, and is then ended when the record is
// destroyed.
bool session_alive(LspSession& session) { return !session.server->ended() && !session.child->has_exited(); }

ServerProcess::~ServerProcess() {
    std::lock_guard lock(mu_);
    // After reaping, the system may give the pid to another process, so it must not be signalled
    // again.
    if (reaped_) return;
    shell::end_process_tree(pid_);
    shell::reap_child(pid_);
}

bool ServerProcess::has_exited() {
    std::lock_guard lock(mu_);
    if (reaped_) return true;
    // Zeroed because waitid also returns 0 when the child is still running; si_pid then stays 0,
    // which is how the two cases are told apart.
    siginfo_t info{};
    // Looked at without reaping first, so the group is still the server's when it is killed.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    if (info.si_pid == 0) return false;
    // WNOWAIT left the ended child unreaped, which keeps its pid reserved. The kill must therefore
    // come before the reap, and setting reaped_ makes later calls answer at once.
    shell::end_process_tree(pid_);
    shell::reap_child(pid_);
    reaped_ = true;
    return true;
}

std::vector<std::string> StderrLines::snapshot() {
    std::lock_guard lock(mu);
    return {lines.begin(), lines.end()};
}

std::string session_key(const std::string& name, const std::string& root) { return name + "@" + display_path(root); }

// Message "m" with lines "a" and "b" gives "m\nServer output:\na\nb", without a final newline.
std::string with_server_output(const std::string& message, const std::vector<std::string>& lines) {
    if (lines.empty()) return message + " (the server produced no diagnostic output)";
    std::string out = message + "\nServer output:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

void lsp_status_event(const std::string& name, const std::string& root, const std::string& status,
                      const std::optional<std::string>& detail) {
    auto host = process_app_host();
    if (!host) return;
    OrderedJson payload;
    payload["name"] = name;
    payload["workspace"] = display_path(root);
    payload["status"] = status;
    payload["detail"] = detail ? OrderedJson(*detail) : OrderedJson(nullptr);
    // The dump replaces invalid UTF-8 where the default handler would throw, so an odd byte in a
    // path or an error text cannot stop the event. Parsing the result again yields the plain Json
    // that is passed to emit.
    host->emit(kStatusEvent, Json::parse(payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Checks twice: once without the start lock, so that a live session is returned quickly, and once
// with it. Of two callers arriving together, the first starts the server and the second waits,
// then receives that same session.
Result<SessionHandle> lsp_session_for(const std::string& name, const std::string& root, const LspServerConfig& config) {
    std::string key = session_key(name, root);
    auto found = find_live_session(key);
    if (found.live) return found.live;
    if (found.dead) report_crash(*found.dead_session, name, root);
    // Dropped before the wait and the start, so this call does not keep the dead record alive
    // after it has been replaced.
    found.dead_session.reset();
    std::shared_ptr<std::mutex> start_lock;
    {
        auto& r = registry();
        std::lock_guard lock(r.start_locks_mu);
        // start_locks_mu is held only to find or create the key's mutex. Holding it during the
        // start as well would make servers of unrelated keys wait for each other.
        auto& slot = r.start_locks[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        start_lock = slot;
    }
    std::lock_guard start(*start_lock);
    auto again = find_live_session(key);
    if (again.live) return again.live;
    return start_session(name, root, key, config);
}

RegistrySnapshot registry_snapshot() {
    auto& r = registry();
    RegistrySnapshot out;
    // Held together with errors_mu below, so both maps are copied from the same moment. The copied
    // handles keep their sessions alive for as long as the snapshot exists.
    std::lock_guard lock(r.sessions_mu);
    out.sessions = r.sessions;
    std::lock_guard errors(r.errors_mu);
    out.last_errors = r.last_errors;
    return out;
}

// Creating a token only validates it and records nothing; it counts as active once a "begin"
// arrives for it. Methods not handled here get the JSON-RPC "method not found" code, malformed
// parameters the "invalid params" code.
RpcReply handle_server_request(SessionShared& shared, const std::string& method, const Json& params) {
    if (method == "window/workDoneProgress/create") {
        if (!params.is_object()) return {false, nullptr, -32602, "Failed to deserialize parameters: invalid type: " + describe_type(params) + ", expected struct WorkDoneProgressCreateParams"};
        if (!params.contains("token")) return {false, nullptr, -32602, "Failed to deserialize parameters: missing field `token`"};
        if (!token_text(params["token"])) return {false, nullptr, -32602, "Failed to deserialize parameters: invalid type: " + describe_type(params["token"]) + ", expected a number or a string"};
        return {true, nullptr, 0, ""};
    }
    if (method == "workspace/diagnostic/refresh") {
        if (!params.is_null()) return {false, nullptr, -32602, "Failed to deserialize parameters: invalid type: " + describe_type(params) + ", expected unit"};
        // Only raises a flag; no diagnostics are requested here.
        shared.refresh_requested.store(true);
        return {true, nullptr, 0, ""};
    }
    return {false, nullptr, -32601, "unhandled"};
}

// Malformed parameters are rejected before any shared state changes. Methods other than the two
// handled here are accepted and ignored.
Result<void> handle_server_notification(SessionShared& shared, const std::string& method, const Json& params) {
    if (method == "$/progress") {
        if (!params.is_object() || !params.contains("token") || !token_text(params["token"]) || !params.contains("value"))
            return bare_error("failed to deserialize $/progress parameters");
        const Json& value = params["value"];
        if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string())
            return bare_error("failed to deserialize $/progress parameters: the value is not a work-done progress report");
        std::string kind = value["kind"].get<std::string>();
        if (kind != "begin" && kind != "report" && kind != "end")
            return bare_error("failed to deserialize $/progress parameters: unknown kind " + kind);
        std::string token = *token_text(params["token"]);
        std::lock_guard lock(shared.progress_mu);
        // ever_started is never reset, which lets a waiter tell "finished" from "not begun".
        // Tokens form a set, so a repeated "begin" counts once and an "end" for an unknown token
        // does nothing. A "report" changes no state but still wakes the waiters.
        if (kind == "begin") {
            shared.progress.ever_started = true;
            shared.progress.active.insert(token);
        } else if (kind == "end") {
            shared.progress.active.erase(token);
        }
        shared.progress_changed.notify_all();
        return {};
    }
    if (method == "textDocument/publishDiagnostics") {
        if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string() || !params.contains("diagnostics") ||
            !params["diagnostics"].is_array())
            return bare_error("failed to deserialize textDocument/publishDiagnostics parameters");
        std::optional<std::int32_t> version;
        if (params.contains("version") && !params["version"].is_null()) {
            if (!params["version"].is_number_integer())
                return bare_error("failed to deserialize textDocument/publishDiagnostics parameters: version is not an integer");
            version = params["version"].get<std::int32_t>();
        }
        std::string key = normalize_url_text(params["uri"].get<std::string>());
        bool versioned = version.has_value();
        // Without a version from the server, the publication is credited to the version last sent,
        // or to 0 for a document that was never sent. sent_mu is released before diagnostics_mu is
        // taken, so the two are not nested.
        if (!version) {
            std::lock_guard lock(shared.sent_mu);
            auto it = shared.sent_versions.find(key);
            version = it == shared.sent_versions.end() ? 0 : it->second;
        }
        std::lock_guard lock(shared.diagnostics_mu);
        auto& store = shared.diagnostics;
        // Cleared by a well-formed publication for any document, even one dropped as stale below.
        // Notifying before the store is updated works because a woken waiter must first get
        // diagnostics_mu, which is held until return.
        store.pending_since.reset();
        shared.diagnostics_changed.notify_all();
        if (!versioned) ++store.unversioned_since_change[key];
        auto it = store.entries.find(key);
        // With version 5 stored, a late publication for 4 is dropped without taking an arrival
        // number, while another one for 5 replaces the entry.
        if (it != store.entries.end() && it->second.version > *version) return {};
        store.entries[key] = StoredDiagnostics{params["diagnostics"], *version, ++store.publications, versioned};
        return {};
    }
    return {};
}

// The uri is used as a key just as given, while publications are filed under normalize_url_text,
// so callers need to pass the normalized form for the two to meet. A file that is unreadable, too
// large or not UTF-8 fails before any state changes.
Result<void> sync_document(LspSession& session, const std::string& uri, const std::string& path,
                           const std::string& language_id) {
    auto text = read_regular_file(path, kMaxDocumentBytes);
    if (!text) return bare_error("failed to read " + display_path(path) + ": " + text.error());
    if (!is_valid_utf8(*text)) return bare_error("failed to read " + display_path(path) + ": stream did not contain valid UTF-8");
    auto known = session.doc_versions.find(uri);
    // An unknown document gets version 1 and is opened; one at version 4 is sent as a change to 5.
    std::int32_t version = known == session.doc_versions.end() ? 1 : known->second + 1;
    {
        // Recorded before sending, because the server may publish before notify returns, and an
        // unversioned publication would then be credited to the previous version.
        std::lock_guard lock(session.shared->sent_mu);
        session.shared->sent_versions[uri] = version;
    }
    if (version == 1) {
        Json params = {{"textDocument", {{"uri", uri}, {"languageId", language_id}, {"version", 1}, {"text", *text}}}};
        if (auto sent = session.server->notify("textDocument/didOpen", params); !sent)
            return bare_error("didOpen failed: " + sent.error());
    } else {
        Json params = {{"textDocument", {{"uri", uri}, {"version", version}}},
                       {"contentChanges", Json::array({{{"text", *text}}})}};
        if (auto sent = session.server->notify("textDocument/didChange", params); !sent)
            return bare_error("didChange failed: " + sent.error());
    }
    // Reached only after a successful send. If sending version 4 fails, the map still says 3 and
    // the next attempt uses 4 again; a failed first open is likewise retried as an open.
    session.doc_versions[uri] = version;
    session.doc_languages[uri] = language_id;
    auto now = Clock::now();
    std::lock_guard lock(session.shared->diagnostics_mu);
    auto& store = session.shared->diagnostics;
    // Keeps the earliest time when several documents are sent before a publication arrives.
    if (!store.pending_since) store.pending_since = now;
    store.expected[uri] = ExpectedDiagnostics{now + kExpectationWindow, version};
    store.unversioned_since_change.erase(uri);
    return {};
}

// True means that progress was seen and none is active, which can hold at once on entry. False
// means only that time ran out.
bool wait_until_settled(SessionShared& shared) {
    auto start = Clock::now();
    std::unique_lock lock(shared.progress_mu);
    for (;;) {
        const auto& progress = shared.progress;
        if (progress.ever_started && progress.active.empty()) return true;
        // Recomputed on each pass: with no progress the wait ends 1.5 s after its start, but a
        // "begin" at 1 s moves the limit to 20 s after that same start.
        auto limit = start + (progress.ever_started ? kSettleBusyLimit : kSettleGrace);
        if (Clock::now() >= limit) return false;
        shared.progress_changed.wait_until(lock, limit);
    }
}

bool progress_active(SessionShared& shared) {
    std::lock_guard lock(shared.progress_mu);
    return !shared.progress.active.empty();
}

// Nothing means that no publication was stored for the document; an empty array means the server
// reported no problems. The version is not compared, so the result may belong to an older text
// than the one last sent.
std::optional<Json> stored_diagnostics(SessionShared& shared, const std::string& uri) {
    std::lock_guard lock(shared.diagnostics_mu);
    auto it = shared.diagnostics.entries.find(uri);
    if (it == shared.diagnostics.entries.end()) return std::nullopt;
    return it->second.diagnostics;
}

}  // namespace vek::lsp
