// Language-server sessions: one running server per server name and project root, kept in a
// process-wide registry for the life of the process. A session is started on first use,
// restarted (at most three times per key) when its process died, and reported to the
// interface through "lsp-server-status". The record's fields are used under its own lock;
// the state that the server's notifications feed sits beside it behind locks of its own, so
// the main loop never waits for a user of the record.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "lsp/rpc_channel.h"
#include "lsp/server_table.h"

namespace vek::lsp {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kInitializeLimit{15};
inline constexpr std::chrono::milliseconds kDyingServerPause{200};
inline constexpr std::uint32_t kRestartBudget = 3;
inline constexpr std::size_t kStderrLinesKept = 20;
inline constexpr std::chrono::seconds kCrashWatchInterval{2};
inline constexpr std::uint64_t kMaxDocumentBytes = 32u * 1024 * 1024;
inline constexpr std::string_view kStatusEvent = "lsp-server-status";

// The language server's process, in its own process group. Dropping it kills the group.
// Its exit query has a lock of its own, so it never waits for a user of the session.
class ServerProcess {
public:
    explicit ServerProcess(pid_t pid) : pid_(pid) {}
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // Without waiting: whether the process has ended (reaping it, and killing what is left of
    // its group). A failed query counts as running.
    bool has_exited();
    pid_t pid() const { return pid_; }

private:
    std::mutex mu_;
    pid_t pid_;
    bool reaped_ = false;
};

struct ProgressState {
    std::set<std::string> active;
    bool ever_started = false;
};

struct StoredDiagnostics {
    Json diagnostics = Json::array();
    std::int32_t version = 0;
    std::uint64_t arrival = 0;  // counts publications of the session, to tell a later one apart
    bool versioned = true;      // the server named the version; else it is the one sent last
};

struct ExpectedDiagnostics {
    Clock::time_point deadline;
    std::int32_t version = 0;
};

struct DiagnosticsStore {
    std::map<std::string, StoredDiagnostics> entries;
    std::map<std::string, ExpectedDiagnostics> expected;
    std::optional<Clock::time_point> pending_since;
    std::uint64_t publications = 0;
    // Publications without a version since each document's last change was sent. Past the
    // first, they may be late passes over an older text as well as passes over the new one.
    std::map<std::string, std::uint32_t> unversioned_since_change;
};

// What the server's notifications and requests update; shared with the main loop.
struct SessionShared {
    std::mutex sent_mu;
    std::map<std::string, std::int32_t> sent_versions;
    std::mutex progress_mu;
    ProgressState progress;
    std::condition_variable progress_changed;  // under progress_mu, on every begin and end
    std::mutex diagnostics_mu;
    DiagnosticsStore diagnostics;
    std::condition_variable diagnostics_changed;  // under diagnostics_mu, on every publication
    std::atomic<bool> refresh_requested{false};
    // Why the connection broke (a frame or message that could not be read), once it did.
    std::mutex broken_mu;
    std::optional<std::string> broken;
};

struct StderrLines {
    std::mutex mu;
    std::deque<std::string> lines;
    std::vector<std::string> snapshot();
};

struct LspSession {
    std::mutex mu;  // the record's own lock
    std::unique_ptr<ServerProcess> child;  // declared first: the process goes last
    std::map<std::string, std::int32_t> doc_versions;
    std::map<std::string, std::string> doc_languages;
    std::shared_ptr<SessionShared> shared;
    std::shared_ptr<RpcChannel> server;
    std::uint32_t restarts = 0;
    bool settled = false;
    bool pull_supported = false;
};

using SessionHandle = std::shared_ptr<LspSession>;

// A session can be used while its process runs and its connection is whole; a broken
// connection counts as a crash, so the next use restarts the server.
bool session_alive(LspSession& session);

// name@root
std::string session_key(const std::string& name, const std::string& root);

// The one way to obtain a session: the live one of the key, or a new start.
Result<SessionHandle> lsp_session_for(const std::string& name, const std::string& root, const LspServerConfig& config);

// The message with the server's last standard-error lines appended.
std::string with_server_output(const std::string& message, const std::vector<std::string>& lines);

// Sends "lsp-server-status" through the process's application handle, when there is one.
void lsp_status_event(const std::string& name, const std::string& root, const std::string& status,
                      const std::optional<std::string>& detail);

// The registry as the server listing reads it: every session and last start error.
struct RegistrySnapshot {
    std::map<std::string, SessionHandle> sessions;
    std::map<std::string, std::string> last_errors;
};
RegistrySnapshot registry_snapshot();

// Document synchronisation: reads the file and sends didOpen or didChange with the whole text.
// The caller holds the session's lock.
Result<void> sync_document(LspSession& session, const std::string& uri, const std::string& path,
                           const std::string& language_id);

// Gives a fresh server the chance to finish its start-up work (at most about 20 s).
bool wait_until_settled(SessionShared& shared);
bool progress_active(SessionShared& shared);
std::optional<Json> stored_diagnostics(SessionShared& shared, const std::string& uri);

// Router handlers of the main loop, exposed for tests.
RpcReply handle_server_request(SessionShared& shared, const std::string& method, const Json& params);
Result<void> handle_server_notification(SessionShared& shared, const std::string& method, const Json& params);

}  // namespace vek::lsp
