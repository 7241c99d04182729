/*
 * Starts, tracks and stops the MCP servers of the process, with one record per server name in a
 * map behind one mutex. mcp_ensure_connections compares that map with the configured entries,
 * drops records that no longer fit and gives each new one a detached thread running mcp_connect.
 * That thread opens a stdio or HTTP session, does the handshake, lists the tools and only then
 * publishes the result in the record's live state, waking whoever waits on live_changed. A record
 * can be stopped while its thread is still working, so the thread looks at the status again before
 * it publishes.
 */
#include "mcp/mcp_connections.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/native_error.h"
#include "core/text.h"
#include "net/fetch_client.h"
#include "shell/env/child_env.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"

namespace vek::mcp {
namespace {

using Registry = std::map<std::string, McpConnectionPtr>;

// Guards the map returned by registry(). Records are shared pointers, so code may copy one out
// under this lock and go on using it after unlocking, even if the map drops it meanwhile.
std::mutex& registry_mu() {
    static std::mutex mu;
    return mu;
}
Registry& registry() {
    static Registry* map = new Registry();  // never dropped: reader threads may outlive exit
    return *map;
}

// Matched as case-sensitive substrings, which is why both "Error" and "error" are listed; a line
// with only "ERROR" does not match.
constexpr std::string_view kErrorHintWords[] = {"Error", "error", "not found", "ENOENT", "Cannot find", "Traceback", "panic"};
// Counted in bytes after trimming, so a lone "}" or "---" is never quoted in a failure message.
constexpr std::size_t kHintMinBytes = 4;
constexpr std::size_t kHintLines = 2;
// After a failed start, how long the log may still take in what a dying server wrote last.
constexpr auto kStderrSettle = std::chrono::milliseconds(500);

// Atomic because connection threads read these limits while the test hook may be writing them.
std::atomic<int> g_handshake_secs{MCP_HANDSHAKE_TIMEOUT_SECS};
std::atomic<int> g_list_secs{MCP_LIST_TOOLS_TIMEOUT_SECS};

// One-shot flag that tells connect_stdio the server's stderr has closed. The flag is kept under
// the mutex and tested as the wait's predicate, so a set() that comes before wait_for() is not
// lost and a spurious wakeup does not end the wait early.
struct StderrEndSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    void set() {
        std::lock_guard lock(mu);
        ended = true;
        cv.notify_all();
    }
    void wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, limit, [this] { return ended; });
    }
};

// Releases client and session and marks the record stopped.
void stop_record(const McpConnectionPtr& record) {
    McpSessionPtr session;
    {
        // Status, client and session change in one critical section, so a reader under live_mu
        // cannot see a stopped record that still offers a client. The Failed status is also what
        // mcp_connect looks for when it finishes after the stop.
        std::lock_guard lock(record->live_mu);
        record->live.client.reset();
        session = std::move(record->live.session);
        record->live.status = McpConnStatus{McpConnStatusKind::Failed, "stopped"};
        record->live_changed.notify_all();
    }
    session.reset();  // ends the connection (and a stdio server's process group) outside the lock
}

// Result of one start attempt. A non-null session means success and makes the tools valid; a null
// session means failure, with the reason in error.
struct Outcome {
    McpSessionPtr session;
    std::vector<McpToolSummary> tools;
    std::string error;
};

// Takes ownership of the session. Every early return leaves out.session null and lets the
// parameter go out of scope, which closes the connection, so a caller never gets a
// half-initialised session.
Outcome handshake_and_list(McpSessionPtr session) {
    Outcome out;
    auto deadline = Clock::now() + std::chrono::seconds(g_handshake_secs.load());
    rpc::Message params{{"protocolVersion", kProtocolVersion},
                        {"capabilities", rpc::Message::object()},
                        {"clientInfo", {{"name", "vek-agent"}, {"version", "1.0"}}}};
    auto reply = session->rpc().request("initialize", params, deadline, nullptr);
    if (reply.outcome == rpc::Outcome::TimedOut) {
        out.error = native_error_to_string(native_error(NativeErrorKind::Timeout,
            "handshake did not complete within " + std::to_string(g_handshake_secs.load()) + " seconds"));
        return out;
    }
    if (reply.outcome != rpc::Outcome::Answered) {
        out.error = "MCP handshake failed: " + reply.error;
        return out;
    }
    auto version = reply.result.is_object() ? reply.result.find("protocolVersion") : reply.result.end();
    // The object test has to come first: the iterator is only compared and read once the result is
    // known to be an object.
    if (!reply.result.is_object() || version == reply.result.end() || !version->is_string()) {
        out.error = "MCP handshake failed: the initialize answer carries no protocol version";
        return out;
    }
    // The version named by the server is stored as it came, without comparing it to
    // kProtocolVersion, and before the next message goes out.
    session->set_protocol_version(version->get<std::string>());
    (void)session->rpc().notify("notifications/initialized", nullptr);
    // Listing starts its own time limit instead of using what is left of the handshake's. With the
    // default limits of 60 seconds each, the two steps together can take up to about 120 seconds.
    auto tools = mcp_list_tools(session->rpc());
    if (!tools) {
        out.error = tools.error();
        return out;  // the session is dropped with `session`, ending the server
    }
    out.tools = std::move(*tools);
    out.session = std::move(session);
    return out;
}

Outcome connect_stdio(const McpStdioConfig& config, const McpConnectionPtr& connection) {
    // Shared rather than a local object because the stderr callback can fire after this function
    // has returned, for instance when a server that started well exits much later.
    auto stderr_end = std::make_shared<StderrEndSignal>();
    // The reader holds the record so its log keeps filling until the server's stderr closes.
    auto started = start_stdio_session(
        stdio_launch_for(config), [connection](std::string line) { mcp_log_append(*connection, std::move(line)); },
        [stderr_end] { stderr_end->set(); });
    if (!started) return Outcome{nullptr, {}, started.error()};
    auto outcome = handshake_and_list(std::move(*started));
    // On failure the session is already gone at this point, so the server is ending and its stderr
    // should close soon. Waiting for that, at most kStderrSettle, lets its last lines reach the
    // log before mcp_connect builds the failure text from it.
    if (!outcome.session) stderr_end->wait_for(kStderrSettle);
    return outcome;
}

Outcome connect_http(const McpHttpConfig& config) {
    const std::string& url = config.url;
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return Outcome{nullptr, {}, native_error_to_string(invalid_argument(
            "URL must start with http:// or https://, got \"" + url + "\""))};
    }
    auto headers = http_headers_for(config);
    if (!headers) return Outcome{nullptr, {}, headers.error()};
    auto session = start_http_session(url, *headers);
    if (!session) return Outcome{nullptr, {}, session.error()};
    return handshake_and_list(std::move(*session));
}

// A missing key and a value that is not a string both give an empty string, so a malformed tool
// description does not fail the whole listing.
std::string text_member(const rpc::Message& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tab is the one control character let through. Bytes from 0x80 up also pass, so UTF-8 text in a
// value is accepted, while CR, LF, NUL and DEL are refused.
bool is_header_value_byte_ok(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

}  // namespace

// True as soon as either half is unusable: no JSON-RPC core, a closed core, a session already
// destroyed, or a session that reports itself closed. The weak pointer is locked only for the
// length of the check, so a handle held by a tool call does not keep a stopped server running.
bool McpClientHandle::closed() const {
    if (!rpc || rpc->closed()) return true;
    auto live = session.lock();
    return !live || live->closed();
}

// Returns null for an unknown name. The caller gets its own reference, so the record stays valid
// after a restart removes it from the map, though its status may by then be Failed.
McpConnectionPtr mcp_lookup(const std::string& name) {
    std::lock_guard lock(registry_mu());
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

void mcp_log_append(McpConnection& connection, std::string line) {
    std::lock_guard lock(connection.log_mu);
    while (connection.log.size() >= MCP_LOG_CAPACITY) connection.log.pop_front();
    // Room was made first, so the log holds at most MCP_LOG_CAPACITY lines: with 200 stored, the
    // oldest goes and the new one becomes the 200th.
    connection.log.push_back(std::move(line));
}

// Copies the lines, oldest first, so callers can scan or serialise them without holding log_mu
// while the stderr reader keeps appending.
std::vector<std::string> mcp_log_snapshot(McpConnection& connection) {
    std::lock_guard lock(connection.log_mu);
    return {connection.log.begin(), connection.log.end()};
}

// Returns the trimmed line if it looks like an error, otherwise nothing. "  Error: no key " gives
// "Error: no key", while "listening" gives no hint.
std::optional<std::string> stderr_error_hint(std::string_view line) {
    std::string trimmed = trim_unicode(line);
    if (trimmed.size() < kHintMinBytes) return std::nullopt;
    for (auto word : kErrorHintWords) {
        if (line.find(word) != std::string_view::npos) return trimmed;
    }
    return std::nullopt;
}

// Adds up to kHintLines log lines to the message, in full-width brackets and joined by " / ".
// mcp_connect calls this with live_mu held, so it may take log_mu but must not touch the live or
// registry lock. The snapshot has released log_mu before the append below takes it again; the
// mutex is not recursive.
std::string mcp_decorate_failure(McpConnection& connection, McpTransportKind transport, std::string message) {
    auto lines = mcp_log_snapshot(connection);
    std::vector<std::string> picked;
    // Scans from the oldest line, so the earliest errors win. For the lines "boot", "Error: a",
    // "panic: b", "Error: c" it picks "Error: a" and "panic: b".
    for (const auto& line : lines) {
        if (picked.size() >= kHintLines) break;
        if (auto hint = stderr_error_hint(line)) picked.push_back(std::move(*hint));
    }
    // Plain lines are used only when no line looked like an error. A single error line is
    // therefore quoted alone and not padded with unrelated output.
    if (picked.empty()) {
        for (const auto& line : lines) {
            if (picked.size() >= kHintLines) break;
            auto trimmed = trim_unicode(line);
            if (trimmed.size() >= kHintMinBytes) picked.push_back(std::move(trimmed));
        }
    }
    if (!picked.empty()) {
        message += "\xEF\xBC\x88";  // U+FF08
        for (std::size_t i = 0; i < picked.size(); ++i) {
            if (i > 0) message += " / ";
            message += picked[i];
        }
        message += "\xEF\xBC\x89";  // U+FF09
    }
    // An HTTP server has no stderr to fill its log, so the failure text itself is stored there and
    // mcp_logs has something to show.
    if (transport == McpTransportKind::Http) mcp_log_append(connection, message);
    return message;
}

// Gives one summary per array element, in order. An element that is not an object still gets one,
// with empty name and description, so the number of summaries matches the page.
std::vector<McpToolSummary> tool_summaries(const rpc::Message& tools) {
    std::vector<McpToolSummary> out;
    if (!tools.is_array()) return out;
    for (const auto& tool : tools) {
        McpToolSummary summary;
        if (tool.is_object()) {
            summary.name = text_member(tool, "name");
            summary.description = text_member(tool, "description");
            auto schema = tool.find("inputSchema");
            summary.input_schema = schema != tool.end() ? *schema : rpc::Message{{"type", "object"}};
        } else {
            summary.input_schema = rpc::Message{{"type", "object"}};
        }
        out.push_back(std::move(summary));
    }
    return out;
}

// Collects all pages or fails as a whole: an error on a later page discards the tools gathered so
// far. The peer must have finished the handshake first, as handshake_and_list sees to.
Result<std::vector<McpToolSummary>> mcp_list_tools(rpc::Peer& rpc) {
    // One deadline covers all the pages. With a limit of 60 seconds, a first page that takes 50
    // leaves 10 for the rest.
    auto deadline = Clock::now() + std::chrono::seconds(g_list_secs.load());
    std::vector<McpToolSummary> all;
    std::optional<std::string> cursor;
    for (int page = 0; page < kMaxToolPages; ++page) {
        rpc::Message params = rpc::Message::object();
        if (cursor) params["cursor"] = *cursor;
        auto reply = rpc.request("tools/list", params, deadline, nullptr);
        if (reply.outcome == rpc::Outcome::TimedOut) {
            return bare_error("failed to list tools: the server did not answer tools/list within " +
                              std::to_string(g_list_secs.load()) + " seconds");
        }
        if (reply.outcome != rpc::Outcome::Answered) return bare_error("failed to list tools: " + reply.error);
        if (!reply.result.is_object() || !reply.result.contains("tools") || !reply.result["tools"].is_array()) {
            return bare_error("failed to list tools: unexpected response: the answer holds no tools array");
        }
        auto summaries = tool_summaries(reply.result["tools"]);
        all.insert(all.end(), std::make_move_iterator(summaries.begin()), std::make_move_iterator(summaries.end()));
        auto next = reply.result.find("nextCursor");
        // An absent cursor, or one that is not a string, such as null, marks the last page. Any
        // string asks for another, and a server still sending one on page kMaxToolPages ends in
        // the error below.
        if (next == reply.result.end() || !next->is_string()) return all;
        cursor = next->get<std::string>();
    }
    return bare_error("failed to list tools: the server kept sending further pages (more than " +
                      std::to_string(kMaxToolPages) + ")");
}

StdioLaunch stdio_launch_for(const McpStdioConfig& config) {
    StdioLaunch launch;
    auto resolved = shell::resolve_executable(config.command);
    // If the command cannot be resolved, it is passed on as written, so the failure shows up when
    // the session is started and not here.
    launch.program = resolved ? utf8_lossy(*resolved) : config.command;
    launch.args = config.args;
    launch.cwd = config.cwd;
    auto pairs = shell::child_environment(config.env, /*terminal=*/false);
    launch.env = shell::current_environment_with(pairs);
    return launch;
}

// Lower-cases the names and returns them sorted, with one entry per name. One bad name or value
// refuses the whole configuration, so no request goes out with a header silently left out.
Result<std::vector<std::pair<std::string, std::string>>> http_headers_for(const McpHttpConfig& config) {
    std::map<std::string, std::pair<std::string, std::string>> by_lower;
    for (const auto& [name, value] : config.headers) {
        std::string trimmed = trim_unicode(name);
        if (trimmed.empty() || !net::is_http_token(trimmed)) {
            return invalid_argument("invalid HTTP header name \"" + name +
                                    "\" (only ASCII letters, digits and hyphens are allowed)");
        }
        for (char ch : value) {
            if (!is_header_value_byte_ok(static_cast<unsigned char>(ch))) {
                return invalid_argument("the value of HTTP header \"" + name +
                                        "\" contains a newline or control character and cannot be sent");
            }
        }
        std::string lower = to_lower_ascii(trimmed);
        // Names that differ only in case or outer spaces collapse into one, and the last one
        // visited wins. The configured headers are a sorted map, so of "X-Key" and "x-key" the
        // second is kept, as capitals sort first.
        by_lower[lower] = {lower, value};
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [key, pair] : by_lower) out.push_back(std::move(pair));
    return out;
}

// Runs the slow work without any lock, then publishes under live_mu. Both arguments are by value,
// so the thread owns its copy of the entry and keeps the record alive even if the registry has
// already dropped it.
void mcp_connect(McpServerEntry entry, McpConnectionPtr connection) {
    auto kind = transport_kind(entry.config);
    Outcome outcome = kind == McpTransportKind::Stdio
        ? connect_stdio(std::get<McpStdioConfig>(entry.config), connection)
        : connect_http(std::get<McpHttpConfig>(entry.config));
    McpSessionPtr stale;
    {
        std::lock_guard lock(connection->live_mu);
        // This thread is the one that moves a record out of Starting in the normal course, so
        // finding Failed here means stop_record ran in the meantime.
        bool stopped = connection->live.status.kind == McpConnStatusKind::Failed;
        if (outcome.session && stopped) {
            // A record stopped while it was connecting never runs a server: close it now.
            stale = std::move(outcome.session);
        } else if (outcome.session) {
            // The handle has to be built before the next line moves outcome.session away, since it
            // takes both the peer and the weak reference from it.
            connection->live.client = McpClientHandle{outcome.session->rpc().shared_from_this(), outcome.session};
            connection->live.session = std::move(outcome.session);
            connection->live.tools = std::move(outcome.tools);
            connection->live.status = McpConnStatus{McpConnStatusKind::Ready, {}};
        } else if (!stopped) {
            auto text = mcp_decorate_failure(*connection, kind, std::move(outcome.error));
            connection->live.status = McpConnStatus{McpConnStatusKind::Failed, std::move(text)};
        }
        connection->live_changed.notify_all();
    }
    // Closing a session can take time, so it happens after live_mu is released and does not hold
    // up readers of the record.
    stale.reset();
}

// Brings the registry in line with the entries in three steps: stop outdated records, set aside
// lost connections, start what is approved and has no record. The order matters, because a name
// freed by the first two steps can be started again by the third in the same call. A Failed record
// stays in the map and blocks a new start until it is restarted or outdated.
void mcp_ensure_connections(const std::vector<McpServerEntry>& entries, const McpPolicy& policy) {
    // Declared before the lock so that it is destroyed after the unlock; a lost session whose last
    // reference sits here is then torn down without holding up the registry.
    std::vector<McpConnectionPtr> released;
    std::lock_guard lock(registry_mu());
    auto& map = registry();
    // Names are collected first because erasing inside the loop over the map would invalidate its
    // iterator.
    std::vector<std::string> outdated;
    for (const auto& [name, record] : map) {
        if (mcp_connection_outdated(entries, policy, name, record->fingerprint)) outdated.push_back(name);
    }
    for (const auto& name : outdated) {
        auto record = map[name];
        map.erase(name);
        stop_record(record);
    }
    // Without permission to connect, outdated servers are still stopped but nothing is started or
    // reconnected.
    if (!policy.connect) return;
    std::map<std::string, std::uint32_t> reconnecting;
    for (const auto& [name, record] : map) {
        // The count passes from a lost record to its successor, so with kMaxReconnects at 3 a
        // server gets its first start plus three automatic ones. After that the lost record stays,
        // and a restart is needed.
        if (record->reconnects >= kMaxReconnects) continue;
        std::lock_guard live(record->live_mu);
        const auto& state = record->live;
        // A lost connection leaves the status at Ready, so the loss is found by asking the client
        // handle.
        if (state.status.kind == McpConnStatusKind::Ready && state.client && state.client->closed()) {
            reconnecting[name] = record->reconnects + 1;
        }
    }
    for (const auto& [name, count] : reconnecting) {
        released.push_back(map[name]);
        map.erase(name);
    }
    for (const auto& entry : entries) {
        if (mcp_policy_state(policy, entry) != McpPolicyState::Approved) continue;
        if (map.count(entry.name) != 0) continue;
        auto found = reconnecting.find(entry.name);
        auto record = std::make_shared<McpConnection>(entry.fingerprint, found == reconnecting.end() ? 0 : found->second);
        // The record enters the map before its thread starts, still under the registry lock, so a
        // later pass finds the name taken and does not start the server twice.
        map[entry.name] = record;
        std::thread(mcp_connect, entry, record).detach();
    }
}

// Only removes and stops the record; the next mcp_ensure_connections call that may connect starts
// the server again. That new record counts its reconnects from 0, because it does not come from
// the reconnecting list.
void mcp_restart(const std::string& name) {
    McpConnectionPtr record;
    {
        std::lock_guard lock(registry_mu());
        auto it = registry().find(name);
        if (it == registry().end()) return;
        record = it->second;
        registry().erase(it);
    }
    stop_record(record);
}

void mcp_set_start_limits_for_test(int handshake_secs, int list_secs) {
    g_handshake_secs = handshake_secs;
    g_list_secs = list_secs;
}

void mcp_registry_clear_for_test() {
    std::vector<McpConnectionPtr> records;
    {
        // The records are copied out under the lock and stopped after it, so the sessions close
        // while the registry is free.
        std::lock_guard lock(registry_mu());
        for (auto& [name, record] : registry()) records.push_back(record);
        registry().clear();
    }
    for (auto& record : records) stop_record(record);
}

}  // namespace vek::mcp
