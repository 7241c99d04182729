// The public-address rule of the agents' web tools: URL texts are checked and upgraded to
// https by validate_fetch_url, and every request (every redirect hop too) passes
// guard_public_host, which resolves the host once and answers the vetted addresses that the
// transfer is then pinned to, so a second lookup can never slip a private address in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/url.h"

namespace vek::net {

inline constexpr std::size_t kMaxFetchUrlBytes = 2000;

// An IPv4 or IPv6 address as bytes (IPv4 in the first four).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    // Strict dotted-quad IPv4 or IPv6 text (no brackets, no zone).
    static std::optional<IpAddress> parse(std::string_view text);
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // The standard text form ("10.0.0.5", "::ffff:10.0.0.1", "2001:db8::1").
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

// The addresses a host name resolves to, in the resolver's order, or the resolver's error text.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

// Replaces the system resolver for tests (an empty function restores it).
void set_resolver_for_test(Resolver resolver);

// What a request may connect to once its host has been vetted.
struct VettedHost {
    std::string host;                  // without brackets, as curl's resolve entries write it
    std::uint16_t port = 0;            // the URL's port, else the scheme's default
    bool via_proxy = false;            // names are left to the proxy: nothing to pin
    std::vector<IpAddress> addresses;  // every address the host resolved to (all of them public)
};

// The text an agent supplied, trimmed, parsed, checked (http/https, no credentials, a host)
// and upgraded to https unless the host is the local machine.
Result<ParsedUrl> validate_fetch_url(std::string_view text);

// http to https, unless the host is a localhost name; an explicit 443 then disappears.
ParsedUrl upgrade_to_https(const ParsedUrl& url);

bool is_localhost_name(std::string_view host);

// Outside the globally routable space: the reserved IPv4 ranges, the reserved IPv6 ranges, and
// IPv6 forms that carry an IPv4 address (mapped, compatible, 6to4, NAT64, Teredo) judged by the
// IPv4 address inside.
bool is_not_global_address(const IpAddress& ip);

// Loopback in the sense of the local-access exception: 127.0.0.0/8 or exactly ::1.
bool is_loopback_address(const IpAddress& ip);

bool is_blocked_address(const IpAddress& ip, std::string_view host, bool allow_local);

// Resolves the URL's host (unless a proxy takes the names) and refuses it when any address
// is not public. Blocks for the lookup: callers run on the blocking pool.
Result<VettedHost> guard_public_host(const ParsedUrl& url, bool allow_local);

}  // namespace vek::net
