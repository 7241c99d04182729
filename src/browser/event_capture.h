// Event capture: turns the browser's DevTools events into the session's console and network
// logs, keeps the network bookkeeping the readiness wait reads, answers JavaScript dialogs and
// stores screencast frames. Called by the session's reader for every event; never waits.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_session.h"
#include "core/json.h"

namespace vek::browser {

inline constexpr std::size_t kLogCapacity = 200;
inline constexpr std::size_t kDialogMessageChars = 200;
inline constexpr std::chrono::seconds kScreencastIdleStop{5};

enum class LogKind { Console, Network };

// Handles one event of the session's connection.
void capture_cdp_event(BrowserSession& session, const std::string& method, const Json& params,
                       const std::optional<std::string>& cdp_session_id);

// Redacts, appends (dropping the oldest beyond the capacity) and counts one line.
void append_log_line(BrowserSession& session, LogKind kind, std::string_view line);

// Replaces the values of token, password, key and session parameters, bearer tokens and
// "sk-" keys with "[REDACTED]".
std::string redact_secrets(std::string_view text);

// The text of one argument of a console call (a DevTools remote object).
std::string console_arg_text(const Json& argument);

struct EventsQuery {
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> limit;
    bool clear = false;
};
inline constexpr std::uint64_t kDefaultEventLimit = 100;

// Matching lines, oldest first, at most limit of the newest; clear empties the log after.
std::vector<std::string> query_event_log(Locked<EventLog>& log, const EventsQuery& query);

// The next screencast frame number of the process (the first is 1).
std::uint64_t next_frame_seq();

// Whether the tab behind a CDP session is one the user handed over rather than one the agent
// opened: dialogs that would discard the user's input are dismissed there.
bool is_users_tab(BrowserSession& session, const std::optional<std::string>& cdp_session_id);

}  // namespace vek::browser
