// The agent's tabs and navigation: listing page tabs (the user's own tabs marked as not the
// agent's), opening and closing tabs, and sending a tab to an address that passed the
// navigation rule, then waiting for the page to settle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

struct NavigateRequest {
    std::string url;
    std::optional<std::string> tab;
    std::optional<std::string> mode;          // absent: open url; "reload"; "back"
    std::vector<std::string> approved_hosts;  // local-network hosts the user approved
};

Result<OrderedJson> browser_tabs();
Result<OrderedJson> browser_new_tab(const std::optional<std::string>& url, const std::vector<std::string>& approved_hosts);
Result<std::string> browser_close_tab(const std::string& tab);
Result<OrderedJson> browser_navigate(const NavigateRequest& request);

}  // namespace vek::browser
