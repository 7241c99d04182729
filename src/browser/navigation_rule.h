// Which addresses the agent may open in a browser tab. Local files, the browser's own pages
// and source views are never opened; loopback and private hosts only with the user's approval
// naming that host (asked for by the interface's local-network dialog).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vek::browser {

enum class NavigationVerdict {
    Allowed,        // a public web address, about:blank, or our own extension's page
    NeedsApproval,  // a loopback or private host: allowed once the user approved that host
    Refused,        // file:, browser-internal or view-source: pages, and anything unparsable
};

struct NavigationCheck {
    NavigationVerdict verdict = NavigationVerdict::Refused;
    std::string host;    // the host an approval must name (NeedsApproval)
    std::string reason;  // why it was refused
};

// Judges the address as the browser would read it. Host names are resolved only when
// `resolve` is set (the lookup blocks).
NavigationCheck check_navigation_url(std::string_view url, bool resolve = true);

// Refuses unless allowed, or approved for exactly the host the check names. The errors:
// SANDBOX_DENIED "refusing to open <url>: <reason>", and APPROVAL_REQUIRED
// "opening <host> needs the user's approval for this local-network address".
Result<void> admit_navigation(std::string_view url, const std::vector<std::string>& approved_hosts);

}  // namespace vek::browser
