// The one HTTP client of the agents' web tools: libcurl easy handles from a shared pool, the
// effective proxy or none, no automatic redirects, each transfer pinned to the addresses the
// public-address guard vetted. On top of it: the redirect walk that guards and upgrades every
// hop, and the bounded reader that stops at its cap (bodies are capped after decoding, so a
// compressed bomb ends at the cap too). Every call blocks: callers run on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/url.h"
#include "net/web/url_guard.h"

namespace vek::net {

using WebHeader = std::pair<std::string, std::string>;

inline constexpr int kMaxWebRedirects = 10;
inline constexpr std::chrono::milliseconds kDefaultWebTimeout{60000};
inline constexpr std::chrono::milliseconds kWebConnectTimeout{10000};
inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kDefaultReadCap = 10 * kMiB;
inline constexpr std::uint64_t kMaxReadCap = 32 * kMiB;
inline constexpr std::string_view kWebUserAgent = "Mozilla/5.0 (compatible; vek-agent/1.0; +https://vek-agent.app)";

// One client configuration, read once per build.
struct WebClient {
    std::chrono::milliseconds timeout = kDefaultWebTimeout;
    std::optional<std::string> proxy;
};

// The client for one call: the total time-out (default 60 s) and the effective proxy, which
// must be one curl can use ("proxy address is unusable (…): …").
Result<WebClient> http_client_build(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

struct WebHead {
    int status = 0;
    std::vector<WebHeader> headers;  // names lower-cased, values as sent (line end removed)

    std::optional<std::string> header(std::string_view lower_name) const;
    // The Content-Length of a body sent without a content coding; absent otherwise.
    std::optional<std::uint64_t> plain_length() const;
};

enum class BodyAction { Read, Skip };

struct WebRequest {
    std::string method = "GET";
    ParsedUrl url;
    std::vector<WebHeader> headers;  // sent in order
    VettedHost vetted;               // from guard_public_host: the addresses the transfer may use
    // Asked once the final head is in: Skip ends the transfer with the body unread.
    std::function<BodyAction(const WebHead&)> on_head;
    // Each piece of the (decoded) body; false stops reading there.
    std::function<bool(std::string_view)> on_data;
};

enum class WebEnd { Complete, HeadOnly, Stopped };

struct WebOutcome {
    WebHead head;
    WebEnd end = WebEnd::Complete;
};

// Sends one request. Failures before the head: "request failed: " + curl's error and its detail
// joined by " ← "; failures while the body arrives: "failed to read the response: " + error.
Result<WebOutcome> send_web_request(const WebClient& client, WebRequest request);

// "request failed: " + the error's text and each cause not already contained, joined by " ← ".
std::string describe_request_error(std::string_view error, const std::vector<std::string>& causes);

// The Location of a redirect when it is usable text (printable ASCII or TAB), else absent.
std::optional<std::string> usable_location(const WebHead& head);
// A redirect target resolved against the URL it came from; the error is the parser's reason.
Result<ParsedUrl> resolve_location(const ParsedUrl& base, std::string_view location);

// A header value that is printable ASCII or TAB, else "".
std::string printable_header(const WebHead& head, std::string_view lower_name);

bool is_text_content_type(std::string_view content_type);
bool is_image_content_type(std::string_view content_type);

// The redirect walk: at most 11 requests, each guarded; 3xx targets resolved and upgraded.
struct WalkOptions {
    std::string method = "GET";
    std::vector<WebHeader> headers;
    bool allow_local = false;
    // Asked for each resolved, upgraded redirect target: true ends the walk without requesting it.
    std::function<bool(const ParsedUrl& current, const ParsedUrl& target)> stop_before;
    // For the final 2xx head and its body, as in WebRequest.
    std::function<BodyAction(const WebHead&)> on_head;
    std::function<bool(std::string_view)> on_data;
};

struct WalkResult {
    ParsedUrl url;  // the URL of the last request
    WebOutcome outcome;
    std::optional<ParsedUrl> stopped_target;  // set when stop_before ended the walk
};

Result<WalkResult> redirect_walk(const WebClient& client, const ParsedUrl& start, const WalkOptions& options);

// A body kept whole up to its cap. Room for the whole cap is taken at once: a growing string
// would briefly hold its old and new buffers, half again above the cap. A body declared longer
// is refused before any of it is read, and reading stops at the first byte past the cap.
class CappedBody {
public:
    explicit CappedBody(std::uint64_t cap);
    BodyAction on_head(const WebHead& head);
    bool on_data(std::string_view piece);
    // Past the cap, or the transfer did not end whole.
    bool over(const WalkResult& walked) const;
    // The size part of a "too large" message: a declared length as "x.y MB, limit z MB"; a
    // body cut at the cap as "at least <n> bytes read, limit z MB", n being every byte received
    // (decoded), since the rest was never read and its true size is unknown.
    std::string too_large_text() const;
    std::uint64_t cap() const { return cap_; }
    std::string& text() { return text_; }

private:
    std::uint64_t cap_;
    std::uint64_t seen_ = 0;
    std::optional<std::uint64_t> declared_;
    std::string text_;
};

// "x.y MB" numbers of the size messages: one decimal, or none.
std::string mb_one_decimal(std::uint64_t bytes);
std::string mb_whole(std::uint64_t bytes);

// The shared bounded reader: GET with Accept "*/*", public addresses only, redirects followed,
// 2xx required, at most `max_bytes` (default 10 MiB, at most 32 MiB) kept; a longer body is
// refused as soon as it passes the cap, and a declared longer one before any of it is read.
// allow_local is false for every command; tests reach their loopback servers with it.
Result<std::string> read_limited_response(std::string_view url, std::optional<std::uint64_t> max_bytes,
                                          std::optional<std::uint64_t> timeout_ms, bool allow_local = false);

}  // namespace vek::net
