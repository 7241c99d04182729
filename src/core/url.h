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
    bool has_userinfo = false;
    bool has_query = false;
    bool has_fragment = false;
    std::string href;                   // the whole serialisation
    std::string origin;                 // "https://api.example.com:8443"
};

// Parses an absolute URL (surrounding blanks are not accepted here: callers trim).
// The error is the parser's reason, for example "leftover" or "mismatch".
Result<ParsedUrl> parse_url(std::string_view text);

// True when `url` (a serialisation) lies under `base` (a serialisation ending in "/"):
// base is a byte prefix of url, or url + "/" equals base.
bool url_under_base(std::string_view url, std::string_view base);

// The check of a proxy address: the lower-cased text must start with http://, https://,
// socks5:// or socks5h:// and name a non-blank host part. Errors are INVALID_ARGUMENT.
Result<void> validate_proxy_url(std::string_view text);

}  // namespace vek
