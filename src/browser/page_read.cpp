// Page text, script evaluation, the event logs and bringing a tab to the front.
#include "browser/page_read.h"

#include "browser/event_capture.h"
#include "browser/page_eval.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "core/text.h"

namespace vek::browser {

namespace {

// The 10 s named here is the timeout written into the wrapper's tail in page_scripts.cpp. Change
// both together.
constexpr std::string_view kUnsettled =
    "The returned Promise never settled within 10 s. Most often an exception inside a callback (setTimeout / event "
    "handler) stopped it from calling resolve, or a timer/event never fired. Rewrite it to return synchronously where "
    "possible.";

// Collects the errors the wrapper caught through its window listeners, such as those thrown in
// timers or handlers. Returns an empty text when there are none, so callers can append the result
// without a test.
std::string errs_text(const Json& report) {
    std::vector<std::string> errs;
    auto it = report.find("errs");
    if (it != report.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (auto text = json_string_value(e)) errs.push_back(*text);
        }
    }
    if (errs.empty()) return {};
    std::string out = "\n\nErrors thrown on the page while it ran:\n- ";
    for (std::size_t i = 0; i < errs.size(); ++i) {
        if (i > 0) out += "\n- ";
        out += errs[i];
    }
    return out;
}

Result<std::string> plain_eval(BrowserSession& session, const std::string& sid, const std::string& expression) {
    auto value = cdp_evaluate(session, sid, expression);
    if (!value) return std::move(value).take_error();
    return remote_value_to_text(*value);
}

// Runs the expression inside a wrapper that answers an object: ok with the value, or the error,
// plus the stray page errors seen meanwhile. Those errors are appended to success and failure
// alike, because a script may return a value although one of its callbacks threw.
Result<std::string> report_eval(BrowserSession& session, const std::string& sid, const std::string& expression) {
    auto wrapped = cdp_evaluate(session, sid, eval_report_wrapper(expression));
    if (!wrapped) {
        // The wrapper puts the code where only an expression may stand, so statements such as "let
        // a = 1; a" do not parse. Nothing has run at that point, so evaluating the code again bare
        // does not repeat any side effects.
        if (wrapped.error().find("SyntaxError") != std::string::npos) return plain_eval(session, sid, expression);
        return std::move(wrapped).take_error();
    }
    const Json& report = *wrapped;
    if (!report.is_object()) return bare_error("the page script threw an exception");
    std::string errs = errs_text(report);
    if (report.value("ok", Json()) == Json(true)) {
        // JSON has no undefined, so the wrapper sends null as the value and sets this flag.
        if (report.value("undef", Json()) == Json(true)) return "undefined" + errs;
        return remote_value_to_text(report.value("v", Json())) + errs;
    }
    // Tested before the general error text, because the wrapper's own timeout error would mean
    // nothing to the reader.
    if (report.value("unsettled", Json()) == Json(true)) return bare_error(std::string(kUnsettled) + errs);
    auto err = report.find("err");
    std::string text = err != report.end() && err->is_string() ? err->get<std::string>() : "the page script threw an exception";
    return bare_error(text + errs);
}

// Hands the session back through out as well as the tab, since the caller needs both for its next
// call. When no session is available, out stays untouched.
Result<TabRef> session_tab(SessionPtr& out, const std::optional<std::string>& tab) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    out = *session;
    return resolve_tab(*out, tab);
}

EventsQuery events_query(const EventsArgs& args) { return EventsQuery{args.pattern, args.limit, args.clear.value_or(false)}; }

}  // namespace

std::string remote_value_to_text(const Json& value) {
    // A script's null and its undefined both arrive here as JSON null.
    if (value.is_null()) return "undefined";
    if (value.is_string()) return value.get<std::string>();
    return json_dump(value);
}

std::string truncate_page_text(const std::string& text, std::uint64_t limit) {
    // A text never has more characters than bytes, so capping the limit at the byte size loses
    // nothing and keeps the conversion to size_t in range.
    std::string cut = truncate_chars(text, static_cast<std::size_t>(std::min<std::uint64_t>(limit, text.size())));
    // Equal sizes mean that nothing was cut, and the note is left out. The limit counts characters
    // and the note gives bytes, so the two numbers need not agree for text beyond ASCII.
    if (cut.size() == text.size()) return text;
    return cut + "\n\u2026 truncated (full size " + std::to_string(text.size()) + " bytes)";
}

Result<std::string> browser_text(const TextArgs& args) {
    SessionPtr session;
    auto tab = session_tab(session, args.tab);
    if (!tab) return std::move(tab).take_error();
    auto value = cdp_evaluate(*session, tab->cdp_session_id, std::string(page_text_script()));
    if (!value) return std::move(value).take_error();
    // Any value other than a string reads as an empty page and not as an error.
    std::string text = value->is_string() ? value->get<std::string>() : std::string();
    return truncate_page_text(text, args.max_chars.value_or(kPageTextDefaultLimit));
}

Result<std::string> browser_eval(const EvalArgs& args) {
    SessionPtr session;
    auto tab = session_tab(session, args.tab);
    if (!tab) return std::move(tab).take_error();
    // Without the report flag the expression runs bare: stray page errors are not collected and
    // the wrapper's 10 s limit does not apply.
    if (args.report.value_or(false)) return report_eval(*session, tab->cdp_session_id, args.expression);
    return plain_eval(*session, tab->cdp_session_id, args.expression);
}

// The log belongs to the session, so no tab is resolved here and the tab argument is not
// consulted.
Result<std::vector<std::string>> browser_console(const EventsArgs& args) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    return query_event_log((*session)->console_log, events_query(args));
}

Result<std::vector<std::string>> browser_network(const EventsArgs& args) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    return query_event_log((*session)->network_log, events_query(args));
}

Result<std::string> browser_front(const std::optional<std::string>& tab_id) {
    SessionPtr session;
    auto tab = session_tab(session, tab_id);
    if (!tab) return std::move(tab).take_error();
    auto brought = session->call("Page.bringToFront", Json::object(), tab->cdp_session_id);
    if (!brought) return std::move(brought).take_error();
    return "brought tab " + tab->target_id + " to the front";
}

}  // namespace vek::browser
