/*
 * Decides which URLs and network addresses a web request may reach. URL text is trimmed, parsed,
 * checked and moved to https; later the host is turned into addresses, and each address is tested
 * against tables of non-global IPv4 and IPv6 ranges. One refused address refuses the whole host,
 * and the addresses that pass are handed back for the caller to connect to. With a proxy in force
 * no lookup is made, and just literals and localhost names are judged. The one shared mutable
 * state is a replaceable resolver behind a mutex.
 */
#include "net/web/url_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/runtime.h"
#include "core/text.h"
#include "net/proxy.h"

namespace vek::net {

namespace {

constexpr std::string_view kPublicOnly = ". This tool only reads public web pages.";

NativeError sandbox_denied(std::string message) {
    return native_error(NativeErrorKind::SandboxDenied, std::move(message));
}

// Brackets are peeled from both ends, so "[::1]" becomes "::1", the form inet_pton accepts; a host
// without brackets comes back unchanged.
std::string strip_brackets(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return std::string(host);
}

std::optional<std::uint16_t> scheme_default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

// ---- address ranges -----------------------------------------------------------------------

struct V4Range {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

constexpr V4Range kNonGlobalV4[] = {
    {v4(0, 0, 0, 0), 8},        // "this network"
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // shared address space
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast included
};

bool in_v4_range(std::uint32_t addr, const V4Range& r) {
    std::uint32_t mask = r.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - r.prefix);
    return (addr & mask) == (r.base & mask);
}

bool is_not_global_v4(std::uint32_t addr) {
    for (const auto& r : kNonGlobalV4) {
        if (in_v4_range(addr, r)) return true;
    }
    return false;
}

using V6Bytes = std::array<std::uint8_t, 16>;

struct V6Range {
    V6Bytes base;
    int prefix;
};

// Whole bytes are compared first, then the leftover high bits of the next one. For fe80::/10 that
// is one full byte and 2 bits with mask 0xC0, so febf:: matches and fec0:: does not.
bool in_v6_range(const V6Bytes& addr, const V6Range& r) {
    int full = r.prefix / 8;
    for (int i = 0; i < full; ++i) {
        if (addr[i] != r.base[i]) return false;
    }
    int rest = r.prefix % 8;
    // Returning here also keeps addr[full] in bounds for a prefix of 128, where full would be 16.
    if (rest == 0) return true;
    auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (addr[full] & mask) == (r.base[full] & mask);
}

// IPv6 space that is not globally routable and carries no IPv4 address to judge instead.
const V6Range kNonGlobalV6[] = {
    {{0xff}, 8},                                 // multicast
    {{0xfc}, 7},                                 // unique local
    {{0xfe, 0x80}, 10},                          // link-local
    {{0xfe, 0xc0}, 10},                          // site-local (deprecated, never routed)
    {{0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64},        // discard-only
    {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48},  // NAT64 for local use
    {{0x20, 0x01, 0x0d, 0xb8}, 32},              // documentation
    {{0x3f, 0xff, 0x00}, 20},                    // documentation
    {{0x20, 0x01, 0x00, 0x02, 0x00, 0x00}, 48},  // benchmarking
    {{0x20, 0x01, 0x00, 0x10}, 28},              // ORCHID (deprecated)
    {{0x5f, 0x00}, 16},                          // segment routing identifiers
};

std::uint32_t v4_at(const V6Bytes& b, int offset) {
    return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
           (std::uint32_t{b[offset + 2]} << 8) | b[offset + 3];
}

bool all_zero(const V6Bytes& b, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// The IPv4 addresses an IPv6 address carries, by the forms that route to them.
std::vector<std::uint32_t> embedded_v4(const V6Bytes& b) {
    if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return {v4_at(b, 12)};  // ::ffff:a.b.c.d
    if (all_zero(b, 0, 12)) return {v4_at(b, 12)};                                      // ::a.b.c.d
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b, 4, 12)) {
        return {v4_at(b, 12)};  // NAT64 64:ff9b::/96
    }
    // The IPv4 address sits right after the 16-bit prefix: 2002:a00:5:: yields 10.0.0.5.
    if (b[0] == 0x20 && b[1] == 0x02) return {v4_at(b, 2)};  // 6to4 2002::/16
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
        // Teredo 2001::/32: the server's address, then the client's, stored inverted.
        return {v4_at(b, 4), ~v4_at(b, 12)};
    }
    return {};
}

// ---- resolver -----------------------------------------------------------------------------

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

Result<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
    // Ownership is taken before rc is looked at, so each return below frees the list; unique_ptr
    // skips the deleter for a null pointer.
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (rc != 0) return bare_error(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    std::vector<IpAddress> out;
    for (auto* a = list.get(); a != nullptr; a = a->ai_next) {
        IpAddress ip;
        if (a->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            // sin_addr is already in network order, so its bytes land as a, b, c, d. The other
            // twelve stay zero, which the defaulted operator== relies on.
            std::memcpy(ip.bytes.data(), &sin->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            ip.v6 = true;
            std::memcpy(ip.bytes.data(), &sin6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(ip);
    }
    return out;
}

struct ResolverSlot {
    std::mutex mu;
    Resolver test_resolver;
};

ResolverSlot& resolver_slot() {
    static ResolverSlot slot;
    return slot;
}

Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) {
    Resolver r;
    {
        // The function is copied under the lock and called after its release, so a slow lookup
        // does not block other threads and a resolver may itself call set_resolver_for_test.
        std::lock_guard lock(resolver_slot().mu);
        r = resolver_slot().test_resolver;
    }
    return r ? r(host, port) : system_resolve(host, port);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    std::string s(text);
    IpAddress ip;
    if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
    if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.v6 = true;
        return ip;
    }
    return std::nullopt;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

std::string IpAddress::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

void set_resolver_for_test(Resolver resolver) {
    std::lock_guard lock(resolver_slot().mu);
    resolver_slot().test_resolver = std::move(resolver);
}

Result<ParsedUrl> validate_fetch_url(std::string_view text) {
    std::string t = trim_unicode(text);
    if (t.empty()) return invalid_argument("url is empty");
    // Measured after trimming and in bytes, so surrounding blanks do not count, while a multi-byte
    // character counts more than once.
    if (t.size() > kMaxFetchUrlBytes) {
        return invalid_argument("url exceeds " + std::to_string(kMaxFetchUrlBytes) + " characters");
    }
    auto parsed = parse_url(t);
    if (!parsed) return invalid_argument("url cannot be parsed (" + parsed.error() + "): " + t);
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return invalid_argument("only http/https are supported, got " + parsed->scheme);
    }
    if (parsed->has_userinfo) return invalid_argument("url must not embed a username or password");
    if (!parsed->has_host || parsed->host.empty()) return invalid_argument("url has no host");
    return upgrade_to_https(*parsed);
}

// Just the scheme text is swapped, so an explicit port such as 8080 survives and the https request
// goes to that same port.
ParsedUrl upgrade_to_https(const ParsedUrl& url) {
    if (url.scheme != "http" || is_localhost_name(url.host)) return url;
    // Parsing the https form again drops an explicit 443 as the new scheme's default.
    auto upgraded = parse_url("https" + url.href.substr(url.scheme.size()));
    // If the rewritten text does not parse, the caller gets the http URL unchanged.
    return upgraded ? *upgraded : url;
}

bool is_localhost_name(std::string_view host) {
    std::string h = to_lower_ascii(strip_brackets(host));
    if (h == "localhost" || h == "::1") return true;
    auto ip = IpAddress::parse(h);
    if (!ip) return false;
    return is_loopback_address(*ip);
}

bool is_loopback_address(const IpAddress& ip) {
    if (!ip.v6) return ip.bytes[0] == 127;
    return all_zero(ip.bytes, 0, 15) && ip.bytes[15] == 1;
}

bool is_not_global_address(const IpAddress& ip) {
    if (!ip.v6) return is_not_global_v4(v4_at(ip.bytes, 0));
    if (all_zero(ip.bytes, 0, 15) && ip.bytes[15] <= 1) return true;  // :: and ::1
    for (const auto& r : kNonGlobalV6) {
        if (in_v6_range(ip.bytes, r)) return true;
    }
    for (std::uint32_t inner : embedded_v4(ip.bytes)) {
        if (is_not_global_v4(inner)) return true;
    }
    return false;
}

bool is_blocked_address(const IpAddress& ip, std::string_view host, bool allow_local) {
    if (!is_not_global_address(ip)) return false;
    if (!allow_local) return true;
    if (is_loopback_address(ip)) return !is_localhost_name(host);
    return true;
}

Result<VettedHost> guard_public_host(const ParsedUrl& url, bool allow_local) {
    if (!url.has_host || url.host.empty()) return invalid_argument("url has no host");
    const std::string& h = url.host;
    VettedHost vetted;
    vetted.host = strip_brackets(h);
    vetted.port = url.port.value_or(scheme_default_port(url.scheme).value_or(443));
    // Literals are judged ahead of the proxy branch, because that branch returns without looking
    // at addresses.
    if (auto lit = IpAddress::parse(vetted.host)) {
        if (is_blocked_address(*lit, h, allow_local)) {
            return sandbox_denied("refusing to access a non-public address: " + h + std::string(kPublicOnly));
        }
    }
    // A literal resolves to itself.
    auto literal = IpAddress::parse(vetted.host);
    if (effective_proxy_url()) {
        // Loopback literals were already refused above when allow_local is off, so this check is
        // there for the name "localhost", which does not parse as an address.
        if (!allow_local && is_localhost_name(h)) return sandbox_denied("refusing to access a local address: " + h);
        vetted.via_proxy = true;
        return vetted;
    }
    // Placeholder state: the try block either assigns the real result or the handler returns.
    Result<std::vector<IpAddress>> found = bare_error("");
    try {
        found = literal ? Result<std::vector<IpAddress>>(std::vector<IpAddress>{*literal})
                        : resolve(vetted.host, vetted.port);
    } catch (const std::exception& e) {
        return bare_error(std::string(kBackgroundTaskFailed) + e.what());
    }
    if (!found) return bare_error("DNS resolution failed (" + h + "): " + found.error());
    if (found->empty()) return bare_error("DNS resolved no address for " + h);
    for (const auto& ip : *found) {
        if (is_blocked_address(ip, h, allow_local)) {
            return sandbox_denied("refusing to access a non-public address: " + h + " \u2192 " + ip.text() +
                                  std::string(kPublicOnly));
        }
    }
    // send_web_request pins the connection to this list, so it has to be the very one checked
    // above.
    vetted.addresses = std::move(*found);
    return vetted;
}

}  // namespace vek::net
