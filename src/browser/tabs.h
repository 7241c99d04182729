// Tabs and targets: the browser's page tabs, opening a blank one, attaching to one so page
// commands reach it, and choosing the tab a command works on (resolve_tab).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/browser_session.h"

namespace vek::browser {

struct TabInfo {
    std::string id;
    std::string title;
    std::string url;
    std::optional<bool> mine;  // only the tab listing of an attached session sets it
};

OrderedJson tab_info_json(const TabInfo& tab);
OrderedJson tab_list_json(const std::vector<TabInfo>& tabs);

// The page tabs, in the browser's order (workers, frames and other targets left out).
Result<std::vector<TabInfo>> cdp_get_targets(BrowserSession& session);
// Opens about:blank and records it as the agent's tab; answers its target id.
Result<std::string> cdp_create_target(BrowserSession& session);
// The tab's flattened CDP session id; the first attach switches on the event domains.
Result<std::string> cdp_attach_target(BrowserSession& session, const std::string& target_id);

// How resolve_tab may treat an attached session without an agent tab.
enum class TabChoice {
    OpenWhenNone,  // open a blank agent tab (a command that acts)
    ExistingOnly,  // never create a tab (a read-only poll)
};

// The tab a command works on: the given id, else the default tab (the last page tab of the
// managed browser; the newest agent tab of the user's own browser).
Result<TabRef> resolve_tab(BrowserSession& session, const std::optional<std::string>& tab,
                           TabChoice choice = TabChoice::OpenWhenNone);

}  // namespace vek::browser
