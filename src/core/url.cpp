#include "core/url.h"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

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

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    if (!parsed) return bare_error(parsed.error().message());
    boost::urls::url u(*parsed);
    u.normalize_path();

    ParsedUrl out;
    out.scheme = to_lower_ascii(std::string(u.scheme()));
    out.has_host = u.has_authority();
    out.host = to_lower_ascii(std::string(u.encoded_host()));
    out.has_userinfo = u.has_userinfo();
    out.has_query = u.has_query();
    out.has_fragment = u.has_fragment();
    if (u.has_port() && !u.port().empty()) {
        auto port = port_value(std::string_view(u.port().data(), u.port().size()));
        if (!port) return bare_error("invalid port number");
        if (default_port(out.scheme) != *port) out.port = static_cast<std::uint16_t>(*port);
    }
    out.path = std::string(u.encoded_path());
    if (out.has_host && out.path.empty()) out.path = "/";

    std::string authority;
    if (out.has_host) {
        authority = "//";
        if (out.has_userinfo) authority += std::string(u.encoded_userinfo()) + "@";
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

Result<void> validate_proxy_url(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "socks5://", "socks5h://"};
    std::string lower = to_lower_ascii(text);
    bool known = false;
    for (auto p : kPrefixes) known = known || lower.starts_with(p);
    if (!known) {
        return invalid_argument("proxy address must start with http://, https:// or socks5://: " + std::string(text));
    }
    auto start = lower.find("://") + 3;
    auto end = lower.find("://", start);
    std::string_view host = std::string_view(lower).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (trim_unicode(host).empty()) return invalid_argument("proxy address has no host");
    return {};
}

}  // namespace vek
