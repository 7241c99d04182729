/*
 * Carries out the tab commands by sending DevTools protocol calls over the browser session and
 * turning the answers into JSON reports or errors. Commands share state in the session:
 * tab_sessions maps a target id to its protocol session id, and agent_tabs holds the ids that
 * count as the agent's. Navigation first resolves a tab and attaches to it, because page-level
 * calls need a session id, then evaluates scripts there to read the address, title and load state.
 */
#include "browser/tab_commands.h"

#include <chrono>
#include <thread>

#include "browser/browser_session.h"
#include "browser/navigation_rule.h"
#include "core/native_error.h"

namespace vek::browser {

namespace {

// Bounds for wait_until_ready: 15 s in steps of 100 ms allows at most about 150 polls.
constexpr auto kReadyLimit = std::chrono::seconds(15);
constexpr auto kReadyStep = std::chrono::milliseconds(100);
// Reload and history.back() can return while the old page is still in place with readyState
// "complete"; the pause lets the change begin before polling.
constexpr auto kHistoryPause = std::chrono::milliseconds(150);

struct PageTab {
    std::string id;
    std::string title;
    std::string url;
};

// A missing member and one that is not a string both come back as an empty string.
std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Page targets only: service workers, extension pages and browser_ui surfaces are not tabs.
Result<std::vector<PageTab>> page_tabs(BrowserSession& session) {
    auto answer = session.call("Target.getTargets", Json::object());
    if (!answer.ok()) return std::move(answer).take_error();
    std::vector<PageTab> tabs;
    auto infos = answer->find("targetInfos");
    if (infos == answer->end() || !infos->is_array()) return tabs;
    for (const auto& info : *infos) {
        if (!info.is_object() || text_at(info, "type") != "page") continue;
        tabs.push_back({text_at(info, "targetId"), text_at(info, "title"), text_at(info, "url")});
    }
    return tabs;
}

OrderedJson tab_json(const PageTab& tab, std::optional<bool> mine) {
    OrderedJson j;
    j["id"] = tab.id;
    j["title"] = tab.title;
    j["url"] = tab.url;
    // Tests whether a value was given, not whether it is true: false is still written out.
    if (mine) j["mine"] = *mine;
    return j;
}

// Reuses the cached session id; only a target missing from the cache is attached and has its
// domains enabled.
Result<std::string> attach_tab(BrowserSession& session, const std::string& target_id) {
    if (auto known = session.tab_sessions.with([&](auto& m) -> std::optional<std::string> {
            auto it = m.find(target_id);
            return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
        })) {
        return *known;
    }
    auto answer = session.call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}});
    if (!answer.ok()) return std::move(answer).take_error();
    std::string sid = text_at(*answer, "sessionId");
    session.tab_sessions.with([&](auto& m) { m[target_id] = sid; });
    // The answers are dropped, so a domain that fails to enable does not fail the attach.
    for (const char* domain : {"Page.enable", "Runtime.enable"}) (void)session.call(domain, Json::object(), sid);
    return sid;
}

// The named tab, else the last page tab (the last the agent opened, in the user's browser).
Result<std::pair<std::string, std::string>> resolve_tab(BrowserSession& session, const std::optional<std::string>& tab) {
    auto tabs = page_tabs(session);
    if (!tabs.ok()) return std::move(tabs).take_error();
    auto mine = session.agent_tabs.get();
    std::string chosen;
    // There is no break, so the last match wins. With tabs A, B, C of which A and B are the
    // agent's, an attached session picks B and a managed one picks C. An empty tab id counts as
    // none given.
    for (const auto& t : *tabs) {
        if (tab && !tab->empty()) {
            if (t.id == *tab) chosen = t.id;
        } else if (!session.attached || mine.count(t.id)) {
            chosen = t.id;
        }
    }
    if (chosen.empty()) {
        if (tab && !tab->empty()) return not_found("no tab " + *tab);
        return not_found("no tab available; run new_tab or goto first");
    }
    auto sid = attach_tab(session, chosen);
    if (!sid.ok()) return std::move(sid).take_error();
    return std::pair{chosen, *sid};
}

Result<Json> evaluate(BrowserSession& session, const std::string& sid, const std::string& expression) {
    auto answer = session.call("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}}, sid);
    if (!answer.ok()) return std::move(answer).take_error();
    auto result = answer->find("result");
    // A script that yields undefined, such as history.back(), has no value member; that is a
    // success with null, not an error.
    if (result == answer->end() || !result->contains("value")) return Json(nullptr);
    return (*result)["value"];
}

// Polls until the document is complete or the limit passes, without telling the caller which. A
// failed evaluation counts as not ready and is tried again, since the script context can vanish
// during navigation.
void wait_until_ready(BrowserSession& session, const std::string& sid) {
    auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto state = evaluate(session, sid, "document.readyState");
        if (state.ok() && *state == "complete") return;
        std::this_thread::sleep_for(kReadyStep);
    }
}

}  // namespace

Result<OrderedJson> browser_tabs() {
    auto session = require_browser_session();
    if (!session.ok()) return std::move(session).take_error();
    auto tabs = page_tabs(**session);
    if (!tabs.ok()) return std::move(tabs).take_error();
    auto mine = (*session)->agent_tabs.get();
    OrderedJson list = OrderedJson::array();
    for (const auto& t : *tabs) {
        std::optional<bool> flag;
        if ((*session)->attached) flag = mine.count(t.id) > 0;
        list.push_back(tab_json(t, flag));
    }
    return list;
}

Result<OrderedJson> browser_new_tab(const std::optional<std::string>& url, const std::vector<std::string>& approved_hosts) {
    std::string target = url.value_or("about:blank");
    // Checked before a session is requested, so a refused address never reaches the browser; the
    // about:blank default goes through the same rule.
    if (auto admitted = admit_navigation(target, approved_hosts); !admitted.ok()) return std::move(admitted).take_error();
    auto session = require_browser_session();
    if (!session.ok()) return std::move(session).take_error();
    auto created = (*session)->call("Target.createTarget", Json{{"url", target}});
    if (!created.ok()) return std::move(created).take_error();
    std::string id = text_at(*created, "targetId");
    // Recorded before attaching, so the tab still counts as the agent's if a later step fails.
    if ((*session)->attached) (*session)->agent_tabs.with([&](auto& s) { s.insert(id); });
    if (auto sid = attach_tab(**session, id); !sid.ok()) return std::move(sid).take_error();
    // Only the id is taken from the create answer, so title and address come from a fresh list,
    // without waiting for the page to load.
    auto tabs = page_tabs(**session);
    if (!tabs.ok()) return std::move(tabs).take_error();
    for (const auto& t : *tabs) {
        if (t.id == id) return tab_json(t, std::nullopt);
    }
    return bare_error("the tab was created but cannot be found");
}

Result<std::string> browser_close_tab(const std::string& tab) {
    auto session = require_browser_session();
    if (!session.ok()) return std::move(session).take_error();
    auto closed = (*session)->call("Target.closeTarget", Json{{"targetId", tab}});
    // The cached session id is dropped only after a successful close, so a tab that stays open
    // keeps its entry.
    if (!closed.ok()) return std::move(closed).take_error();
    (*session)->tab_sessions.with([&](auto& m) { m.erase(tab); });
    return "closed tab " + tab;
}

Result<OrderedJson> browser_navigate(const NavigateRequest& request) {
    auto session = require_browser_session();
    if (!session.ok()) return std::move(session).take_error();
    auto tab = resolve_tab(**session, request.tab);
    if (!tab.ok()) return std::move(tab).take_error();
    const std::string& sid = tab->second;
    // Must be read before the navigation replaces the page. A failure does not stop the command;
    // url_before is then empty.
    auto before = evaluate(**session, sid, "location.href");
    std::string word;
    if (!request.mode) {
        if (auto admitted = admit_navigation(request.url, request.approved_hosts); !admitted.ok()) {
            return std::move(admitted).take_error();
        }
        auto answer = (*session)->call("Page.navigate", Json{{"url", request.url}}, sid);
        if (!answer.ok()) return std::move(answer).take_error();
        // Page.navigate can answer successfully and still carry a load failure, such as an
        // unresolved host name, in errorText.
        if (answer->contains("errorText") && (*answer)["errorText"].is_string()) {
            return bare_error("failed to open " + request.url + ": " + (*answer)["errorText"].get<std::string>());
        }
        word = "opened";
    } else if (*request.mode == "reload") {
        auto answer = (*session)->call("Page.reload", Json::object(), sid);
        if (!answer.ok()) return std::move(answer).take_error();
        word = "reloaded";
    } else if (*request.mode == "back") {
        auto answer = evaluate(**session, sid, "history.back()");
        if (!answer.ok()) return std::move(answer).take_error();
        word = "went back to";
    } else {
        return invalid_argument("unknown navigation mode " + *request.mode + "; expected back or reload");
    }
    auto started = std::chrono::steady_clock::now();
    // Falls inside the measured time, so reload and back report at least 150 ms.
    if (request.mode) std::this_thread::sleep_for(kHistoryPause);
    wait_until_ready(**session, sid);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    auto url = evaluate(**session, sid, "location.href");
    auto title = evaluate(**session, sid, "document.title");
    OrderedJson report;
    report["message"] = word + " (page settled in " + std::to_string(ms) + " ms)";
    report["url_before"] = before.ok() && before->is_string() ? before->get<std::string>() : "";
    report["url"] = url.ok() && url->is_string() ? url->get<std::string>() : "";
    report["title"] = title.ok() && title->is_string() ? title->get<std::string>() : "";
    report["tab"] = tab->first;
    return report;
}

}  // namespace vek::browser
