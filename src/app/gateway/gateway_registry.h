// The gateway route registry: per user-added model gateway, the base URLs its requests may go
// to, its proxy choice and its key (kept in the secret store, cached here). Keys go in from
// the interface and never come back out: the model relay asks resolve_gateway_route and
// gateway_auth_header for the credential it injects itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ipc/args.h"

namespace vek::app {

inline constexpr std::string_view kGatewayKeyPrefix = "gateway-key.";
inline constexpr std::size_t kMaxGatewayBases = 8;
inline constexpr std::size_t kMaxGatewayIdLen = 64;
inline constexpr std::size_t kMaxGatewayKeyBytes = 8192;

enum class ProxyMode { Inherit, Direct, Custom };

struct ProxyChoice {
    ProxyMode mode = ProxyMode::Inherit;
    std::string url;  // Custom only
};

struct GatewayRoute {
    std::string id;
    std::vector<std::string> bases;
    ProxyChoice proxy;
};

// What the relay needs of a route: its key and the proxy to use (none: connect directly).
struct ResolvedRoute {
    std::string key;
    std::optional<std::string> proxy;
    // The request URL in the normal form the check was made on (an internationalised host in
    // its ASCII form): the URL to send, so the check and the request never read it differently.
    std::string url;
};

using HeaderPair = std::pair<std::string, std::string>;
// The application's effective proxy, asked when a route inherits it.
using InheritedProxy = std::function<std::optional<std::string>()>;

// 1-64 bytes of a-z, 0-9 and "-".
Result<void> check_gateway_id(std::string_view id);
// The normal form of one base: http(s), a host, no credentials, query or fragment, ending "/".
Result<std::string> normalize_gateway_base(std::string_view base);

Result<void> gateway_sync(const std::vector<GatewayRoute>& routes);
// Answers the key status {present, hint} of the stored (trimmed) key.
Result<Json> gateway_key_set(std::string_view id, std::string_view key);
Result<void> gateway_key_delete(std::string_view id);
Result<Json> gateway_key_status(std::string_view id);

// Whether a request needs the route's key: one that sends no credential (auth style "none",
// as a keyless local server takes) may use a route that has none.
enum class KeyNeed { Required, NotSent };

// The route's key and proxy for a request to `url`, which must lie under one of its bases.
// With KeyNeed::NotSent a route without a key resolves with an empty key.
Result<ResolvedRoute> resolve_gateway_route(std::string_view id, std::string_view url, const InheritedProxy& inherited,
                                            KeyNeed need = KeyNeed::Required);
// The credential header of an auth style (absent: bearer; "none": no header).
Result<std::optional<HeaderPair>> gateway_auth_header(const std::optional<std::string>& style, std::string_view key);

// `text` (a gateway's answer) with every appearance of the key shown as "***": an upstream that
// quotes the credential it was sent in an error never hands the key to the web view.
std::string mask_gateway_key(std::string_view text, std::string_view key);

// {present, hint}: hint is the first 3 and last 4 characters around "…" for keys of 12+ characters.
Json gateway_key_status_of(const std::optional<std::string>& key);

// Test hooks: an empty registry with a usable lock; a lock left unusable.
void gateway_registry_reset_for_test();
void gateway_registry_poison_for_test();

}  // namespace vek::app

namespace vek::ipc {
template <>
struct ArgDecoder<app::GatewayRoute> {
    static std::optional<std::string> decode(const Json& v, app::GatewayRoute& out);
};
template <>
struct ArgDecoder<std::vector<app::GatewayRoute>> {
    static std::optional<std::string> decode(const Json& v, std::vector<app::GatewayRoute>& out);
};
}  // namespace vek::ipc
