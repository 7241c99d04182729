// The web fetch commands behind the agents' page, image, byte and link tools: every URL
// validated, every hop guarded, every body bounded. Each returns its answer or error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vek::net {

inline constexpr std::uint64_t kImageCap = 32 * 1048576ULL;
inline constexpr std::string_view kPageAccept =
    "text/markdown,text/html,application/xhtml+xml,application/xml;q=0.9,text/plain;q=0.8,*/*;q=0.5";
inline constexpr std::string_view kPageAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8";

// {url, finalUrl, status, contentType, body, bytes, truncated, isHtml, crossHostRedirect}
Result<OrderedJson> web_fetch(const std::string& url, bool allow_local, std::optional<std::uint64_t> max_bytes);
// The image's bytes as received.
// allow_local is false for the commands; tests reach their loopback servers with it.
Result<std::string> web_fetch_image(const std::string& url, std::optional<std::uint64_t> max_bytes,
                                    bool allow_local = false);
// Where a link's redirects end; HTTP statuses are not errors here.
Result<std::string> web_resolve_url(const std::string& url, bool allow_local = false);

}  // namespace vek::net
