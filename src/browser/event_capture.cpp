// Event capture: the console and network lines, the readiness bookkeeping, dialog answers and
// screencast frames of a browser session.
#include "browser/event_capture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text.h"

namespace vek::browser {

namespace {

// Numbers streamed frames and the stills of frames.cpp from one counter, so a poller's last seen
// number can be compared with either kind.
std::atomic<std::uint64_t> g_frame_seq{0};

// A missing key, a non-object or a value of another type gives the fallback, so a malformed event
// still yields a line instead of a type error.
std::string member_text(const Json& value, const char* key, std::string_view fallback) {
    if (!value.is_object()) return std::string(fallback);
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::string(fallback);
    return it->get<std::string>();
}

// The result refers into value, or to one shared null, so lookups can be chained without checks
// between them. It is usable only while value lives.
const Json& member(const Json& value, const char* key) {
    static const Json kNull;
    if (!value.is_object()) return kNull;
    auto it = value.find(key);
    return it == value.end() ? kNull : *it;
}

std::uint32_t clamped_u32(const Json& value) {
    if (!value.is_number()) return 0;
    double number = value.get<double>();
    if (!(number > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(number, 4294967295.0));
}

// Arguments are joined by single spaces behind the call's type: a log call with "a" and 1 becomes
// "[log] a 1".
void capture_console_call(BrowserSession& session, const Json& params) {
    std::string line = "[" + member_text(params, "type", "log") + "] ";
    const Json& args = member(params, "args");
    if (args.is_array()) {
        bool first = true;
        for (const auto& arg : args) {
            if (!first) line += ' ';
            line += console_arg_text(arg);
            first = false;
        }
    }
    append_log_line(session, LogKind::Console, line);
}

// The text is often just "Uncaught" while the description carries the error itself, so both go
// into the line.
void capture_exception(BrowserSession& session, const Json& params) {
    const Json& details = member(params, "exceptionDetails");
    std::string text = member_text(details, "text", "exception");
    std::string description = member_text(member(details, "exception"), "description", "");
    append_log_line(session, LogKind::Console, "[error] " + text + " " + description);
}

void capture_dialog(BrowserSession& session, const Json& params, const std::optional<std::string>& sid) {
    std::string type = member_text(params, "type", "alert");
    std::string message = member_text(params, "message", "");
    // Confirm and prompt dialogs are dismissed in every tab. A beforeunload is accepted only
    // outside the user's tabs, where leaving the page costs the user nothing.
    bool accept = type == "alert" || (type == "beforeunload" && !is_users_tab(session, sid));
    append_log_line(session, LogKind::Console,
                    "[dialog] " + type + " \"" + truncate_chars(message, kDialogMessageChars) + "\" was " +
                        (accept ? "accepted" : "dismissed") + " automatically");
    // The page's script stands still until its dialog is answered. The answer needs the CDP
    // session the dialog came from.
    if (sid) session.send("Page.handleJavaScriptDialog", Json{{"accept", accept}}, sid);
}

void note_network_event(BrowserSession& session) { session.last_network_event.set(std::chrono::steady_clock::now()); }

void capture_request(BrowserSession& session, const Json& params) {
    std::string type = member_text(params, "type", "");
    const Json& request_id = member(params, "requestId");
    // WebSocket and EventSource connections stay open for as long as the page likes, so counting
    // them would keep the in-flight map from emptying. A redirect reuses its request id and
    // therefore restarts the time of the existing entry.
    if (type != "WebSocket" && type != "EventSource" && request_id.is_string()) {
        auto now = std::chrono::steady_clock::now();
        session.requests_in_flight.with([&](auto& requests) { requests[request_id.get<std::string>()] = now; });
    }
    note_network_event(session);
}

void capture_response(BrowserSession& session, const Json& params) {
    const Json& response = member(params, "response");
    const Json& status = member(response, "status");
    // A missing, negative or fractional status is logged as 0.
    std::uint64_t code = 0;
    if (status.is_number_unsigned()) code = status.get<std::uint64_t>();
    else if (status.is_number_integer() && status.get<std::int64_t>() >= 0) code = status.get<std::int64_t>();
    append_log_line(session, LogKind::Network,
                    std::to_string(code) + " " + member_text(params, "type", "") + " " + member_text(response, "url", ""));
}

// Serves finished and failed requests alike. Erasing an id that was never recorded, such as that
// of an EventSource, does nothing, but the event still counts as network activity.
void capture_request_end(BrowserSession& session, const Json& params) {
    const Json& request_id = member(params, "requestId");
    if (request_id.is_string()) {
        session.requests_in_flight.with([&](auto& requests) { requests.erase(request_id.get<std::string>()); });
    }
    note_network_event(session);
}

void capture_frame(BrowserSession& session, const Json& params, const std::optional<std::string>& sid) {
    const Json& metadata = member(params, "metadata");
    ScreencastFrame frame{member_text(params, "data", ""), next_frame_seq(), clamped_u32(member(metadata, "deviceWidth")),
                          clamped_u32(member(metadata, "deviceHeight"))};
    session.latest_frame.set(std::move(frame));
    auto now = std::chrono::steady_clock::now();
    session.last_frame_at.set(now);
    // Measured from the last browser_frame poll, not from the last frame: with the limit of 5
    // seconds, a frame arriving 6 seconds after that poll ends the screencast.
    bool stop = now - session.frame_requested_at.get() > kScreencastIdleStop;
    if (!sid) return;
    // The browser holds back further frames until earlier ones are acknowledged. The sessionId in
    // params is the screencast's own frame number, unlike sid, which addresses the tab.
    session.send("Page.screencastFrameAck", Json{{"sessionId", member(params, "sessionId")}}, sid);
    if (stop) {
        session.send("Page.stopScreencast", Json::object(), sid);
        // With the record cleared, the next poll makes ensure_screencast start a new screencast.
        session.screencast_tab.set(std::nullopt);
    }
}

// Written in lower case because they are compared with lowered text. The prefixed forms need
// entries of their own: an underscore is not among kKeyStarts, so "token=" does not match inside
// "access_token=".
constexpr std::array<std::string_view, 12> kSecretKeys = {
    "access_token=", "refresh_token=", "id_token=", "token=", "api_key=", "apikey=",
    "password=",     "passwd=",        "secret=",   "signature=", "sig=", "session=",
};
constexpr std::string_view kKeyStarts = " \"&',;?{";
// Stopping at these keeps the rest of the line readable: "token=abc&x=1" becomes
// "token=[REDACTED]&x=1".
constexpr std::string_view kValueEnds = "\n \"#&'),;";
constexpr std::string_view kRedacted = "[REDACTED]";

bool is_key_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

std::size_t skip_value(std::string_view text, std::size_t at) {
    while (at < text.size() && kValueEnds.find(text[at]) == std::string_view::npos) ++at;
    return at;
}

}  // namespace

std::uint64_t next_frame_seq() { return g_frame_seq.fetch_add(1) + 1; }

// The tab map runs from target id to CDP session, so the target is found by searching the values.
// Its lock is released before agent_tabs is taken, so the two are not held together here.
bool is_users_tab(BrowserSession& session, const std::optional<std::string>& cdp_session_id) {
    if (!session.attached || !cdp_session_id) return false;
    std::optional<std::string> target;
    session.tab_sessions.with([&](auto& tabs) {
        for (const auto& [id, sid] : tabs) {
            if (sid == *cdp_session_id) target = id;
        }
    });
    if (!target) return true;  // a tab we never attached through the agent's own path
    return session.agent_tabs.with([&](auto& mine) { return !mine.contains(*target); });
}

std::string redact_secrets(std::string_view text) {
    // Matches are found in the lowered copy and cut from the original, which works only while both
    // have the same length and offsets.
    std::string lower = to_lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // Without this check a key name would also match as the tail of a longer word, as "sig="
        // does in "mysig=1".
        bool key_may_start = at == 0 || kKeyStarts.find(text[at - 1]) != std::string_view::npos;
        bool matched = false;
        if (key_may_start) {
            for (auto key : kSecretKeys) {
                if (std::string_view(lower).substr(at, key.size()) != key) continue;
                out.append(text.substr(at, key.size()));
                out.append(kRedacted);
                at = skip_value(text, at + key.size());
                matched = true;
                break;
            }
        }
        // The position already stands behind the value, so the next round must look at that
        // character afresh. It has advanced by at least the key's length, even for an empty value.
        if (matched) continue;
        if (text.size() - at >= 7 && std::string_view(lower).substr(at, 7) == "bearer ") {
            out.append(text.substr(at, 7));
            out.append(kRedacted);
            at = skip_value(text, at + 7);
            continue;
        }
        if (std::string_view(lower).substr(at, 3) == "sk-") {
            std::size_t end = at + 3;
            while (end < text.size() && is_key_char(text[end])) ++end;
            // Short runs are ordinary text: "task-list" contains "sk-" but only four key
            // characters follow, so it stays as it is.
            if (end - (at + 3) >= 16) {
                out.append("sk-");
                out.append(kRedacted);
                at = end;
                continue;
            }
        }
        out.push_back(text[at]);
        ++at;
    }
    return out;
}

std::string console_arg_text(const Json& argument) {
    if (argument.is_object()) {
        auto value = argument.find("value");
        // Strings are used without quotes, other values as JSON. Objects passed by reference
        // usually carry only a description, and an argument with neither gives empty text.
        if (value != argument.end()) return value->is_string() ? value->get<std::string>() : json_dump(*value);
        auto description = argument.find("description");
        if (description != argument.end() && description->is_string()) return description->get<std::string>();
    }
    return {};
}

void append_log_line(BrowserSession& session, LogKind kind, std::string_view line) {
    // Redacting before the lock keeps the raw text out of the log and the time under the lock
    // short.
    std::string redacted = redact_secrets(line);
    auto& log = kind == LogKind::Console ? session.console_log : session.network_log;
    log.with([&](EventLog& held) {
        if (held.lines.size() >= kLogCapacity) held.lines.pop_front();
        held.lines.push_back(std::move(redacted));
        // Counts lines ever added: neither the drop at capacity nor a clearing query lowers it.
        held.appended += 1;
    });
}

std::vector<std::string> query_event_log(Locked<EventLog>& log, const EventsQuery& query) {
    std::optional<std::string> pattern;
    // An empty pattern counts as none. Otherwise the match is a plain substring search that
    // ignores case, not a regular expression.
    if (query.pattern && !query.pattern->empty()) pattern = unicode_lower(*query.pattern);
    // Reading and clearing share one lock, so a line appended meanwhile cannot be cleared without
    // having been looked at.
    return log.with([&](EventLog& held) {
        std::vector<std::string> matched;
        for (const auto& line : held.lines) {
            if (!pattern || unicode_lower(line).find(*pattern) != std::string::npos) matched.push_back(line);
        }
        // Clearing removes every held line, including those the pattern or the limit keeps out of
        // the answer.
        if (query.clear) held.lines.clear();
        std::uint64_t limit = query.limit.value_or(kDefaultEventLimit);
        // Cuts from the front to keep the newest: of 150 matches with a limit of 100, the first 50
        // go. A limit of 0 returns nothing.
        if (matched.size() > limit) matched.erase(matched.begin(), matched.end() - static_cast<std::ptrdiff_t>(limit));
        return matched;
    });
}

// Events with other method names are ignored. The CDP session is passed on only where a reply to
// the tab may be needed.
void capture_cdp_event(BrowserSession& session, const std::string& method, const Json& params,
                       const std::optional<std::string>& cdp_session_id) {
    if (method == "Log.entryAdded") {
        const Json& entry = member(params, "entry");
        append_log_line(session, LogKind::Console,
                        "[" + member_text(entry, "level", "info") + "] " + member_text(entry, "text", ""));
    } else if (method == "Runtime.consoleAPICalled") {
        capture_console_call(session, params);
    } else if (method == "Runtime.exceptionThrown") {
        capture_exception(session, params);
    } else if (method == "Page.javascriptDialogOpening") {
        capture_dialog(session, params, cdp_session_id);
    } else if (method == "Network.requestWillBeSent") {
        capture_request(session, params);
    } else if (method == "Network.responseReceived") {
        capture_response(session, params);
    } else if (method == "Network.loadingFinished") {
        capture_request_end(session, params);
    } else if (method == "Network.loadingFailed") {
        // A failure gets a network line of its own, since it may come without any response to log.
        capture_request_end(session, params);
        append_log_line(session, LogKind::Network,
                        "FAILED " + member_text(params, "errorText", "") + " (req " + member_text(params, "requestId", "") + ")");
    } else if (method == "Page.screencastFrame") {
        capture_frame(session, params, cdp_session_id);
    }
}

}  // namespace vek::browser
