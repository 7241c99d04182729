#include "core/url.h"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <idn2.h>
#include <memory>
#include <vector>

#include "core/text.h"

namespace vek {

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// A decimal port of at most 65535; nullopt for anything else.
std::optional<std::uint32_t> port_value(std::string_view digits) {
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return v;
}


// ---- WHATWG host processing of special URLs -------------------------------------------

constexpr std::string_view kRedacted = "***";
constexpr std::uint64_t kIpv4Limit = 0x100000000ULL;  // 2^32: every IPv4 number is below it

bool is_special_scheme(std::string_view lower) {
    return lower == "http" || lower == "https" || lower == "ws" || lower == "wss" || lower == "ftp";
}

// The forbidden domain code points of the URL standard (all of them are ASCII).
bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address in the standard's number forms: 0x hex, leading-0 octal,
// decimal. Values from 2^32 up are all reported as 2^32 (too large for any part).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int d = hex_digit(c);
        if (d < 0 || d >= radix) return std::nullopt;
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                        kIpv4Limit);
    }
    return value;
}

// The standard's "ends in a number": such a host must be an IPv4 address.
bool ends_in_number(std::string_view host) {
    auto parts = split_labels(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool digits = !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
    return digits || ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_labels(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return bare_error("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return bare_error("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return bare_error("invalid IPv4 address");
    }
    std::uint64_t address = numbers.back();
    if (address >= (1ULL << (8 * (5 - numbers.size())))) return bare_error("invalid IPv4 address");
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Non-ASCII, or an ASCII label in Punycode form: both need the IDNA processing.
bool needs_idna(std::string_view domain) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (auto label : split_labels(domain)) {
        if (to_lower_ascii(label.substr(0, 4)) == "xn--") return true;
    }
    return false;
}

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

// UTS #46 non-transitional processing (the URL standard's domain to ASCII).
Result<std::string> domain_to_ascii(const std::string& domain) {
    if (!needs_idna(domain)) return to_lower_ascii(domain);
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, Idn2Free> out(raw);
    if (rc != IDN2_OK || !out) {
        return bare_error(std::string("invalid international domain name (") + idn2_strerror(rc) + ")");
    }
    return std::string(out.get());
}

// Bytes the URL standard percent-encodes in a path, query or fragment (a superset here:
// what the RFC 3986 parser underneath would refuse is encoded too, so both agree).
bool needs_percent_encoding(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    return std::string_view("\"<>`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode_rest(std::string_view rest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : rest) {
        auto c = static_cast<unsigned char>(ch);
        if (!needs_percent_encoding(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

// A special URL with its host in WHATWG form and its other parts encoded, ready for the
// RFC 3986 parser; other URLs unchanged. IPv6 literals and empty hosts are left to it.
Result<std::string> whatwg_special_form(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    if (!is_special_scheme(to_lower_ascii(text.substr(0, colon))) || text.substr(colon + 1, 2) != "//") {
        return std::string(text);
    }
    std::size_t auth_start = colon + 3;
    std::size_t auth_end = std::min(text.find_first_of("/\\?#", auth_start), text.size());
    std::string_view authority = text.substr(auth_start, auth_end - auth_start);
    auto at = authority.rfind('@');
    std::string_view userinfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string host_out(hostport);
    if (!hostport.starts_with('[')) {
        auto port_colon = hostport.find(':');
        std::string_view host = hostport.substr(0, port_colon);
        if (host.empty()) return std::string(text);
        auto ascii = parse_special_host(host);
        if (!ascii) return std::move(ascii).take_error();
        host_out = *ascii;
        if (port_colon != std::string_view::npos) host_out += hostport.substr(port_colon);
    }
    return std::string(text.substr(0, auth_start)) + std::string(userinfo) + host_out +
           percent_encode_rest(text.substr(auth_end));
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool escape =
            text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0;
        if (escape) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

Result<std::string> parse_special_host(std::string_view host) {
    std::string domain = percent_decode(host);
    if (!is_valid_utf8(domain)) return bare_error("invalid international domain name (not UTF-8)");
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ascii->empty()) return bare_error("empty host");
    for (char c : *ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return bare_error("forbidden domain code point");
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

Result<ParsedUrl> parse_url(std::string_view raw) {
    auto prepared = whatwg_special_form(raw);
    if (!prepared) return std::move(prepared).take_error();
    std::string_view text = *prepared;
    auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    if (!parsed) return bare_error(parsed.error().message());
    boost::urls::url u(*parsed);
    u.normalize_path();

    ParsedUrl out;
    out.scheme = to_lower_ascii(std::string(u.scheme()));
    out.has_host = u.has_authority();
    out.host = to_lower_ascii(std::string(u.encoded_host()));
    // As the URL standard has it: user information counts only when the user name or the
    // password is non-empty ("https://:@h/" is "https://h/").
    out.user = std::string(u.encoded_user());
    out.has_password = u.has_password() && !u.encoded_password().empty();
    out.has_userinfo = !out.user.empty() || out.has_password;
    out.has_query = u.has_query();
    out.has_fragment = u.has_fragment();
    if (u.has_port() && !u.port().empty()) {
        auto port = port_value(std::string_view(u.port().data(), u.port().size()));
        if (!port) return bare_error("invalid port number");
        if (default_port(out.scheme) != *port) out.port = static_cast<std::uint16_t>(*port);
    }
    out.path = std::string(u.encoded_path());
    // Dot segments above the root vanish, as the URL standard (and RFC 3986) resolve them;
    // the parser's own normalisation keeps them.
    if (out.has_host) {
        while (out.path.starts_with("/../")) out.path.erase(0, 3);
        if (out.path == "/..") out.path = "/";
    }
    if (out.has_host && out.path.empty()) out.path = "/";

    std::string authority;
    if (out.has_host) {
        authority = "//";
        if (out.has_userinfo) {
            authority += out.user;
            if (out.has_password) authority += ":" + std::string(u.encoded_password());
            authority += "@";
        }
        authority += out.host;
        if (out.port) authority += ":" + std::to_string(*out.port);
    }
    out.origin = out.scheme + ":" + authority;
    if (out.has_userinfo) {
        out.origin = out.scheme + "://" + out.host + (out.port ? ":" + std::to_string(*out.port) : "");
    }
    out.href = out.scheme + ":" + authority + out.path;
    if (out.has_query) out.href += "?" + std::string(u.encoded_query());
    if (out.has_fragment) out.href += "#" + std::string(u.encoded_fragment());
    return out;
}

bool url_under_base(std::string_view url, std::string_view base) {
    if (url.substr(0, base.size()) == base) return true;
    return url.size() + 1 == base.size() && base.substr(0, url.size()) == url && base.back() == '/';
}

namespace {

// Control characters (C0, DEL, C1) and Unicode white space: a proxy address holds none.
bool has_space_or_control(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return true;
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        std::string_view ch = text.substr(i, len);
        if (ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) return true;
        if (len > 1 && trim_unicode(ch).empty()) return true;
        i += len;
    }
    return false;
}

// Where the user information of a URL-like text lies: from after "://" (or the start) up to
// the last "@". Taking the last "@" anywhere may hide more than the user information of an
// odd text, never less.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view text) {
    auto sep = text.find("://");
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    auto at = text.rfind('@');
    if (at == std::string_view::npos || at < start) return std::nullopt;
    return std::make_pair(start, at);
}

// The host and port of a proxy address (after the scheme's "://", without user information).
Result<void> check_proxy_authority(std::string_view text) {
    auto start = text.find("://") + 3;
    std::string_view rest = text.substr(start);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid_argument("proxy address has no host");
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return invalid_argument("proxy address has an invalid port");
        port = after.empty() ? after : after.substr(1);
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return invalid_argument("proxy address has no host");
    // The port is not quoted: in an odd text it may be part of a password.
    if (!port.empty() && !port_value(port)) return invalid_argument("proxy address has an invalid port");
    return {};
}

}  // namespace

Result<void> validate_proxy_url(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "socks5://", "socks5h://"};
    std::string lower = to_lower_ascii(text);
    bool known = false;
    for (auto p : kPrefixes) known = known || lower.starts_with(p);
    if (!known) {
        return invalid_argument("proxy address must start with http://, https:// or socks5://: " +
                                redact_proxy_url(text));
    }
    auto start = lower.find("://") + 3;
    auto end = lower.find("://", start);
    std::string_view host = std::string_view(lower).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (trim_unicode(host).empty()) return invalid_argument("proxy address has no host");
    // Refused here rather than when a request first uses the address.
    if (has_space_or_control(text)) {
        return invalid_argument("proxy address must not contain white space or control characters");
    }
    return check_proxy_authority(text);
}

std::string redact_proxy_url(std::string_view text) {
    auto span = userinfo_span(text);
    if (!span) return std::string(text);
    return std::string(text.substr(0, span->first)) + std::string(kRedacted) + std::string(text.substr(span->second));
}

std::string redact_proxy_in(std::string_view text, std::string_view proxy) {
    std::string out(text);
    auto span = userinfo_span(proxy);
    if (!span || span->second == span->first) return out;
    std::string_view userinfo = proxy.substr(span->first, span->second - span->first);
    for (auto pos = out.find(userinfo); pos != std::string::npos; pos = out.find(userinfo, pos + kRedacted.size())) {
        out.replace(pos, userinfo.size(), kRedacted);
    }
    return out;
}

}  // namespace vek
