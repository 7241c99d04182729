/*
 * Sorts a web address into allowed, needing approval or refused, and turns that verdict into a
 * result for the caller. The text is trimmed and lower-cased first, then its scheme picks the
 * branch, and http and https addresses go on to a check of their host. Any scheme without a branch
 * of its own ends in a refusal, so a new one stays closed until it is added. No state is kept
 * between calls, but the host check may block on a name lookup.
 */
#include "browser/navigation_rule.h"

#include <algorithm>

#include "browser/connector_extension.h"
#include "core/native_error.h"
#include "core/url.h"
#include "net/web/url_guard.h"

namespace vek::browser {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

NavigationCheck refused(std::string reason) { return {NavigationVerdict::Refused, {}, std::move(reason)}; }

std::string_view trim_controls(std::string_view s) {
    // Browsers strip leading and trailing C0 controls and blanks before they parse.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

// Tries the cheap tests first: localhost names, then literal addresses, then a lookup. It returns
// the host without brackets, which is the spelling an approval has to match.
NavigationCheck check_web_host(const ParsedUrl& url, bool resolve) {
    std::string host = url.host;
    // An IPv6 host comes in brackets that the address parser should not see: "[::1]" becomes
    // "::1".
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (net::is_localhost_name(host)) return {NavigationVerdict::NeedsApproval, host, {}};
    if (auto ip = net::IpAddress::parse(host)) {
        if (net::is_not_global_address(*ip)) return {NavigationVerdict::NeedsApproval, host, {}};
        return {NavigationVerdict::Allowed, host, {}};
    }
    // Without a lookup, a name is allowed on its spelling alone.
    if (!resolve) return {NavigationVerdict::Allowed, host, {}};
    auto vetted = net::guard_public_host(url, false);
    if (vetted.ok()) return {NavigationVerdict::Allowed, host, {}};
    // A name that resolves to a private address is as local as the address itself; one that
    // does not resolve at all is left to the browser, which will fail to open it.
    if (vetted.error().find("SANDBOX_DENIED") == 0) return {NavigationVerdict::NeedsApproval, host, {}};
    return {NavigationVerdict::Allowed, host, {}};
}

}  // namespace

NavigationCheck check_navigation_url(std::string_view raw, bool resolve) {
    std::string_view text = trim_controls(raw);
    std::string low = lower(text);
    if (low == "about:blank") return {NavigationVerdict::Allowed, {}, {}};
    // The scheme is whatever precedes the first colon. "example.com/a" has none and is refused
    // here, while "example.com:8080" yields the scheme "example.com" and falls through to the last
    // refusal.
    auto colon = low.find(':');
    if (colon == std::string::npos) return refused("not an absolute address");
    std::string scheme = low.substr(0, colon);
    if (scheme == "http" || scheme == "https") {
        auto parsed = parse_url(text);
        if (!parsed.ok() || !parsed->has_host || parsed->host.empty()) return refused("not a valid web address");
        return check_web_host(*parsed, resolve);
    }
    if (scheme == "chrome-extension") {
        // The closing slash belongs to the prefix, so a longer id that merely begins with ours
        // does not match.
        std::string own = "chrome-extension://" + std::string(kConnectorExtensionId) + "/";
        if (low.starts_with(own)) return {NavigationVerdict::Allowed, {}, {}};
        return refused("another extension's pages are not opened");
    }
    if (scheme == "file") return refused("local files are not opened in the browser");
    if (scheme == "view-source") return refused("source views are not opened");
    return refused("the browser's internal pages (" + scheme + ":) are not opened");
}

Result<void> admit_navigation(std::string_view url, const std::vector<std::string>& approved_hosts) {
    auto check = check_navigation_url(url);
    switch (check.verdict) {
        case NavigationVerdict::Allowed:
            return {};
        case NavigationVerdict::NeedsApproval: {
            auto wanted = lower(check.host);
            bool approved = std::any_of(approved_hosts.begin(), approved_hosts.end(),
                                        [&](const std::string& h) { return lower(h) == wanted; });
            if (approved) return {};
            return native_error(NativeErrorKind::ApprovalRequired,
                                "opening " + check.host + " needs the user's approval for this local-network address");
        }
        case NavigationVerdict::Refused:
            break;
    }
    return native_error(NativeErrorKind::SandboxDenied, "refusing to open " + std::string(url) + ": " + check.reason);
}

}  // namespace vek::browser
