// The process-wide proxy setting: an in-memory override the interface sets, and the one rule
// (override, else the proxy environment variables, else none) that every outgoing request and
// child environment asks through effective_proxy_url. Nothing here is cached.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/url.h"

namespace vek::net {

// The override, else env_proxy_url(). Never fails; read afresh at every call.
std::optional<std::string> effective_proxy_url();

// The first non-blank (trimmed) valid-UTF-8 value of https_proxy, HTTPS_PROXY, http_proxy,
// HTTP_PROXY, all_proxy, ALL_PROXY.
std::optional<std::string> env_proxy_url();

// {effective, source, overrideUrl, envUrl, systemUrl}, in that order; user information in
// the addresses is shown as "***".
OrderedJson proxy_status();

// Sets (a non-blank text, checked by validate_proxy_url) or clears (absent or blank) the override.
Result<void> set_proxy_override(const std::optional<std::string>& url);

// Test hook: leaves the override's lock unusable, as a failed writer would.
void poison_proxy_override_for_test();
// Test hook: a fresh, unset override with a usable lock.
void reset_proxy_override_for_test();

}  // namespace vek::net
