// Tabs and targets of a browser session.
#include "browser/tabs.h"

#include "core/native_error.h"

namespace vek::browser {

namespace {

// Answers an empty string for a missing member as well as for one of another type.
std::string text_member(const Json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kTabDomains[] = {"Runtime.enable", "Log.enable", "Page.enable", "Network.enable"};

}  // namespace

OrderedJson tab_info_json(const TabInfo& tab) {
    OrderedJson out;
    out["id"] = tab.id;
    out["title"] = tab.title;
    out["url"] = tab.url;
    // Tests presence, not truth, so a stored false is still written.
    if (tab.mine) out["mine"] = *tab.mine;
    return out;
}

OrderedJson tab_list_json(const std::vector<TabInfo>& tabs) {
    OrderedJson out = OrderedJson::array();
    for (const auto& tab : tabs) out.push_back(tab_info_json(tab));
    return out;
}

Result<std::vector<TabInfo>> cdp_get_targets(BrowserSession& session) {
    auto answer = session.call("Target.getTargets", Json::object());
    if (!answer) return std::move(answer).take_error();
    std::vector<TabInfo> tabs;
    // An answer of an unexpected shape gives an empty list, not an error.
    if (!answer->is_object()) return tabs;
    auto infos = answer->find("targetInfos");
    if (infos == answer->end() || !infos->is_array()) return tabs;
    for (const auto& info : *infos) {
        // Comparing whole JSON values lets a missing or non-string type simply fail to match,
        // where reading it as a string could throw.
        if (!info.is_object() || info.value("type", Json()) != Json("page")) continue;
        tabs.push_back({text_member(info, "targetId"), text_member(info, "title"), text_member(info, "url"), std::nullopt});
    }
    return tabs;
}

Result<std::string> cdp_create_target(BrowserSession& session) {
    auto answer = session.call("Target.createTarget", Json{{"url", "about:blank"}});
    if (!answer) return std::move(answer).take_error();
    std::string id = answer->is_object() ? text_member(*answer, "targetId") : std::string();
    // Recorded whether or not the session is attached; newest_agent_tab relies on this entry to
    // find the tab again for a later command.
    session.agent_tabs.with([&](auto& tabs) { tabs.insert(id); });
    return id;
}

Result<std::string> cdp_attach_target(BrowserSession& session, const std::string& target_id) {
    auto cached = session.tab_sessions.with([&](auto& tabs) -> std::optional<std::string> {
        auto it = tabs.find(target_id);
        if (it == tabs.end()) return std::nullopt;
        return it->second;
    });
    if (cached) return *cached;
    auto answer = session.call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}});
    if (!answer) return std::move(answer).take_error();
    // Checked before the cache is written, so an answer without a session id is not remembered and
    // the next call attaches again.
    if (!answer->is_object() || !answer->contains("sessionId") || !(*answer)["sessionId"].is_string()) {
        return bare_error("attachToTarget returned no sessionId");
    }
    std::string sid = (*answer)["sessionId"].get<std::string>();
    session.tab_sessions.with([&](auto& tabs) { tabs[target_id] = sid; });
    // Reached only when no cached id was found. The results are dropped, so attaching succeeds
    // even if a domain cannot be enabled.
    for (const char* domain : kTabDomains) (void)session.call(domain, Json::object(), sid);
    return sid;
}

namespace {

// Newest means last in the list's order: with tabs A, B, C of which A and B are recorded, the
// backward walk gives B. Recorded ids that are no longer listed are passed over.
std::optional<std::string> newest_agent_tab(BrowserSession& session, const std::vector<TabInfo>& tabs) {
    auto mine = session.agent_tabs.get();
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
        if (mine.contains(it->id)) return it->id;
    }
    return std::nullopt;
}

}  // namespace

Result<TabRef> resolve_tab(BrowserSession& session, const std::optional<std::string>& tab, TabChoice choice) {
    auto tabs = cdp_get_targets(session);
    if (!tabs) return std::move(tabs).take_error();
    std::string chosen;
    if (tab && !tab->empty()) {
        bool listed = false;
        for (const auto& info : *tabs) listed = listed || info.id == *tab;
        // Requiring the id in the fresh list turns a closed tab into a clear error, even if its
        // session id is still cached.
        if (!listed) return not_found("tab " + *tab + " not found; run tabs to see the current ones");
        chosen = *tab;
    } else if (session.attached) {
        auto mine = newest_agent_tab(session, *tabs);
        if (mine) {
            chosen = *mine;
        } else {
            // The only branch where choice matters; a command that acts goes on to open a tab.
            if (choice == TabChoice::ExistingOnly) {
                return not_found("no agent tab open; run new_tab or goto first");
            }
            // The list fetched above predates this tab, so its id is taken straight from the
            // create answer.
            auto created = cdp_create_target(session);
            if (!created) return std::move(created).take_error();
            chosen = *created;
        }
    } else {
        // No tab is created for a managed browser, whatever choice says.
        if (tabs->empty()) return not_found("no tab available; run new_tab or goto first");
        chosen = tabs->back().id;
    }
    auto sid = cdp_attach_target(session, chosen);
    if (!sid) return std::move(sid).take_error();
    return TabRef{chosen, *sid};
}

}  // namespace vek::browser
