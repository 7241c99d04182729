// URL parsing shared by every area that checks where a request may go (gateway bases,
// the model relay, web fetches): one parser, one serialisation, so two modules never
// disagree about what a URL is. Also the check of a proxy address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek {

// An absolute URL in its normal form: scheme and host lower-cased, a default port dropped,
// dot segments removed, an empty path of a hierarchical URL given as "/".
struct ParsedUrl {
    std::string scheme;                 // "https"
    std::string host;                   // "api.example.com", "127.0.0.1", "[::1]"; empty when none
    bool has_host = false;
    std::optional<std::uint16_t> port;  // absent when none was given or it was the scheme's default
    std::string path;                   // "/v1/chat"
    bool has_userinfo = false;          // a non-empty user name or password
    std::string user;                   // percent-encoded, as written
    bool has_password = false;          // a non-empty password
    bool has_query = false;
    bool has_fragment = false;
    std::string href;                   // the whole serialisation
    std::string origin;                 // "https://api.example.com:8443"
};

// Parses an absolute URL (surrounding blanks are not accepted here: callers trim).
// The error is the parser's reason, for example "leftover" or "mismatch".
// For the special schemes (http, https, ws, wss, ftp) the host is processed as the WHATWG URL
// standard does: percent-decoded, internationalised names turned into their ASCII form
// (IDNA through libidn2), forbidden code points refused and IPv4 number forms normalised;
// characters outside ASCII in the path, query and fragment are percent-encoded.
Result<ParsedUrl> parse_url(std::string_view text);

// "%" and two hex digits become that byte; every other byte, a stray "%" included, stays.
std::string percent_decode(std::string_view text);

// The WHATWG host processing of a special URL's host text (no port): the ASCII host, or the
// reason it is not a valid host.
Result<std::string> parse_special_host(std::string_view host);

// True when `url` (a serialisation) lies under `base` (a serialisation ending in "/"):
// base is a byte prefix of url, or url + "/" equals base.
bool url_under_base(std::string_view url, std::string_view base);

// The check of a proxy address: the lower-cased text must start with http://, https://,
// socks5:// or socks5h:// and name a non-blank host part; no white space or control
// character anywhere, a host after any user information, and a port (when given) of 0-65535.
// Errors are INVALID_ARGUMENT and never show the user information.
Result<void> validate_proxy_url(std::string_view text);

// The proxy address with its user information (a name and password before "@") shown as
// "***", for errors and status answers. Works on any text, valid URL or not.
std::string redact_proxy_url(std::string_view text);
// `text` with every appearance of the proxy address's user information replaced by "***"
// (an HTTP client's error that quotes the address).
std::string redact_proxy_in(std::string_view text, std::string_view proxy);

}  // namespace vek
