// Page evaluation and readiness.
#include "browser/page_eval.h"

#include <thread>

#include "browser/tabs.h"

namespace vek::browser {

namespace {

using Clock = std::chrono::steady_clock;

// Installs a MutationObserver once per document and answers the milliseconds since the last
// mutation outside the program's own overlay.
constexpr const char* kMutationTrackerScript =
    "(()=>{if(window.__vaMut===undefined){window.__vaMut=performance.now();"
    "const ov=n=>!!n&&(!!n.__vaOverlay||!!(n.parentNode&&n.parentNode.__vaOverlay));"
    "new MutationObserver(rs=>{for(const r of rs){if(ov(r.target))continue;"
    "let hit=false;for(const n of r.addedNodes)if(ov(n))hit=true;for(const n of r.removedNodes)if(ov(n))hit=true;"
    "if(!hit){window.__vaMut=performance.now();return;}}}).observe(document,"
    "{subtree:true,childList:true,attributes:true,characterData:true});}"
    "return String(Math.round(performance.now()-window.__vaMut));})()";

// With returnByValue the answer carries the value itself as JSON rather than a handle to a page
// object, and awaitPromise holds the answer back until a returned promise settles.
Json evaluate_params(const std::string& expression) {
    return Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
}

// Prefers the exception's own description, then the general text, and ends with a fixed sentence,
// so the caller gets a string whatever shape the details have.
std::string exception_text(const Json& details) {
    if (details.is_object()) {
        auto exception = details.find("exception");
        if (exception != details.end() && exception->is_object()) {
            auto description = exception->find("description");
            if (description != exception->end() && description->is_string()) return description->get<std::string>();
        }
        auto text = details.find("text");
        if (text != details.end() && text->is_string()) return text->get<std::string>();
    }
    return "the page script threw an exception";
}

// A plain unsigned decimal (an optional leading "+"); anything else is unreadable.
std::optional<std::uint64_t> parse_quiet_ms(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the multiplication below cannot
    // overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A failed or unreadable answer counts as quiet, so a tab that cannot be probed does not use up
// the whole settle wait.
bool dom_quiet(BrowserSession& session, const std::string& sid) {
    auto answer = evaluate_string(session, sid, kMutationTrackerScript);
    if (!answer) return true;
    auto ms = parse_quiet_ms(*answer);
    // The first probe in a document starts the clock and answers about 0, so it is not quiet yet.
    // On a still page with a poll every 60 ms, the answer passes 200 at roughly the fourth probe
    // after that.
    return !ms || *ms >= kDomQuietMs;
}

}  // namespace

Result<Json> cdp_evaluate(BrowserSession& session, const std::string& cdp_session_id, const std::string& expression) {
    auto answer = session.call("Runtime.evaluate", evaluate_params(expression), cdp_session_id);
    if (!answer) return std::move(answer).take_error();
    // A script that throws still yields a successful call, with the exception described inside the
    // answer, so this has to be tested apart from the call's own failure.
    if (answer->is_object() && answer->contains("exceptionDetails")) {
        return bare_error(exception_text((*answer)["exceptionDetails"]));
    }
    if (!answer->is_object()) return Json();
    auto result = answer->find("result");
    if (result == answer->end() || !result->is_object()) return Json();
    auto value = result->find("value");
    // A missing value, as for a script that returns undefined, becomes JSON null and not an error.
    return value == result->end() ? Json() : *value;
}

// Folds a failed call, a thrown exception and a value that is not text into the same empty result.
// Callers that need to tell these apart use cdp_evaluate.
std::optional<std::string> evaluate_string(BrowserSession& session, const std::string& cdp_session_id,
                                           const std::string& expression) {
    auto answer = session.call("Runtime.evaluate", evaluate_params(expression), cdp_session_id);
    if (!answer || !answer->is_object()) return std::nullopt;
    auto result = answer->find("result");
    if (result == answer->end() || !result->is_object()) return std::nullopt;
    auto value = result->find("value");
    if (value == result->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Must run before the action. page_state later compares the page, the tab list and both log counts
// with this mark to work out what the action caused.
ActionMark take_action_mark(BrowserSession& session, const std::string& cdp_session_id) {
    ActionMark mark;
    mark.url_before = evaluate_string(session, cdp_session_id, "location.href").value_or("");
    // If the targets cannot be listed, tabs_before stays empty, and every tab that page_state then
    // finds is reported as opened.
    if (auto tabs = cdp_get_targets(session)) {
        for (const auto& tab : *tabs) mark.tabs_before.push_back(tab.id);
    }
    // Console count first, then network: the one lock order used for both counts.
    session.console_log.with([&](EventLog& console) {
        // These are running totals of appended lines, not the number of lines held now. The
        // network lock is taken inside the console lock, so both counts belong to the same moment.
        mark.console_mark = console.appended;
        session.network_log.with([&](EventLog& network) { mark.network_mark = network.appended; });
    });
    return mark;
}

bool network_idle(BrowserSession& session) {
    auto now = Clock::now();
    bool busy = session.requests_in_flight.with([&](auto& requests) {
        bool young = false;
        for (auto it = requests.begin(); it != requests.end();) {
            // A start time later than now is possible, since a request can be recorded after now
            // was read. It counts as young.
            if (it->second > now || now - it->second < kRequestStaleAfter) {
                young = true;
                ++it;
            } else {
                // erase returns the next element, so the loop must not advance the iterator again
                // here.
                it = requests.erase(it);
            }
        }
        return young;
    });
    if (busy) return false;
    // Having no open request is not enough: a page often starts the next one right after the last
    // has finished, so the network must also have been silent for 300 ms.
    return now - session.last_network_event.get() >= kNetworkQuietFor;
}

void wait_page_ready(BrowserSession& session, const std::string& cdp_session_id, std::chrono::milliseconds load_limit,
                     std::chrono::milliseconds quiet_limit) {
    auto t0 = Clock::now();
    while (Clock::now() - t0 < load_limit) {
        // An empty answer never equals "complete", so a failed probe simply leads to another poll.
        if (evaluate_string(session, cdp_session_id, "document.readyState") == "complete") break;
        std::this_thread::sleep_for(kReadyPoll);
    }
    // The settle wait has its own clock. It runs in full even when loading used up its limit, so
    // the longest wait is about the sum of both limits plus the time of the last probes.
    auto t1 = Clock::now();
    while (Clock::now() - t1 < quiet_limit) {
        bool idle = network_idle(session);
        // Probed even when the network is busy, so that the mutation observer is installed from
        // the first round and its quiet time can already build up.
        bool quiet = dom_quiet(session, cdp_session_id);
        if (idle && quiet) return;
        std::this_thread::sleep_for(kReadyPoll);
    }
}

}  // namespace vek::browser
