// Page evaluation and readiness: running a script in a tab (its JSON value or the page's
// exception text), the before-action read, and the wait until a page has loaded and settled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_session.h"

namespace vek::browser {

// Requests older than this no longer hold the readiness wait (long polls, streams, stuck
// requests); they are pruned from the bookkeeping when the wait looks at them.
inline constexpr std::chrono::seconds kRequestStaleAfter{2};
inline constexpr std::chrono::milliseconds kNetworkQuietFor{300};
inline constexpr std::uint64_t kDomQuietMs = 200;
inline constexpr std::chrono::milliseconds kReadyPoll{60};

struct ActionMark {
    std::string url_before;
    std::vector<std::string> tabs_before;
    std::uint64_t console_mark = 0;
    std::uint64_t network_mark = 0;
};

// The script's value (awaited when a promise), or the page's exception text.
Result<Json> cdp_evaluate(BrowserSession& session, const std::string& cdp_session_id, const std::string& expression);
// The script's value when it is a text; nothing otherwise.
std::optional<std::string> evaluate_string(BrowserSession& session, const std::string& cdp_session_id,
                                           const std::string& expression);

ActionMark take_action_mark(BrowserSession& session, const std::string& cdp_session_id);

// Waits for document.readyState "complete" (at most load_limit), then for a quiet network and
// DOM (at most quiet_limit). Never fails.
void wait_page_ready(BrowserSession& session, const std::string& cdp_session_id, std::chrono::milliseconds load_limit,
                     std::chrono::milliseconds quiet_limit);

// True when no request younger than kRequestStaleAfter is open and the last network event is
// kNetworkQuietFor old; older requests are dropped from the session's bookkeeping.
bool network_idle(BrowserSession& session);

}  // namespace vek::browser
