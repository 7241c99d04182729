/*
 * Performs web requests over libcurl and follows redirects by hand. redirect_walk loops over hops:
 * it has the current URL vetted, sends one request through send_web_request, and then returns,
 * fails, or resolves the Location header into the next URL. During a transfer curl calls back into
 * on_header, on_body and on_open_socket, which share one TransferState and can stop the transfer
 * early. read_limited_response joins these to a size-capped buffer. Curl handles come from a
 * process-wide pool guarded by a mutex and are reset on their way back.
 */
#include "net/web/web_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "net/fetch_client.h"
#include "net/proxy.h"

namespace vek::net {

namespace {

// ---- the handle pool -------------------------------------------------------------------------

constexpr std::size_t kMaxIdleHandles = 8;

// Idle easy handles kept for reuse, so consecutive requests keep their connections and TLS
// sessions. A handle is reset before it goes back.
class HandlePool {
public:
    CURL* acquire() {
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                // The handle released last is taken first, since its connections are the likeliest
                // to be still open.
                CURL* h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }
    void release(CURL* h) {
        // The options still point at the finished transfer's locals, such as its error buffer and
        // TransferState, so they must be cleared before another thread can take the handle. The
        // reset keeps open connections and the TLS session cache.
        curl_easy_reset(h);
        std::lock_guard lock(mu_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }

private:
    std::mutex mu_;
    std::vector<CURL*> idle_;
};

HandlePool& handle_pool() {
    static std::once_flag once;
    // curl_global_init has to finish before the first curl_easy_init, and call_once makes threads
    // racing here wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    static auto* pool = new HandlePool();  // NOLINT: process lifetime, used by pool threads
    return *pool;
}

// Ties a handle to a scope, so the early error returns in send_web_request give it back too. h is
// null when curl_easy_init fails, and then nothing goes to the pool.
struct PooledHandle {
    CURL* h = handle_pool().acquire();
    ~PooledHandle() {
        if (h != nullptr) handle_pool().release(h);
    }
};

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void slist_add(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    // curl_slist_append returns the head of the list, which is the old pointer unless the list was
    // empty. Ownership must be released before the reset, or the reset would free the list just
    // extended. On failure the result is null and the old list stays owned.
    if (next != nullptr) {
        (void)list.release();
        list.reset(next);
    }
}

// ---- one transfer ----------------------------------------------------------------------------

struct TransferState {
    WebRequest* req = nullptr;
    bool pinned = false;
    WebHead head;
    bool head_done = false;
    bool stopped_at_head = false;
    bool stopped_in_body = false;
};

std::string trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TransferState*>(user);
    std::string_view raw(data, size * count);
    std::string line = trim_line_end(raw);
    if (t.head_done) return raw.size();  // trailers
    if (line.starts_with("HTTP/")) {
        // A new status line starts a new head, so the headers of an interim answer such as 100 do
        // not mix with those of the final one.
        t.head = WebHead{};
        auto sp = line.find(' ');
        // For "HTTP/1.1 404 Not Found" atoi starts after the first space and stops at the next,
        // giving 404.
        if (sp != std::string::npos) t.head.status = std::atoi(line.c_str() + sp + 1);
        return raw.size();
    }
    if (line.empty()) {
        if (t.head.status >= 100 && t.head.status < 200) return raw.size();  // an interim head
        t.head_done = true;
        if (t.req->on_head && t.req->on_head(t.head) == BodyAction::Skip) {
            // Returning 0 for a non-empty line makes curl abort, so the flag has to be set first
            // for send_web_request to see a wanted stop.
            t.stopped_at_head = true;
            return 0;
        }
        return raw.size();
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return raw.size();
    // Names are stored in lower case because WebHead::header compares exactly. A repeated header
    // is kept as separate entries, of which header returns the first.
    std::string name = to_lower_ascii(line.substr(0, colon));
    std::string_view value(line);
    value.remove_prefix(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.head.headers.emplace_back(std::move(name), std::string(value));
    return raw.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TransferState*>(user);
    std::string_view piece(data, size * count);
    // Without an on_data callback the body is read and dropped.
    if (t.req->on_data && !t.req->on_data(piece)) {
        t.stopped_in_body = true;
        return 0;
    }
    return piece.size();
}

// The last line of defence behind the pinned addresses: a direct connection goes only to an
// address the guard vetted.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<TransferState*>(user);
    // Transfers through a proxy are not pinned: their socket goes to the proxy's address, which is
    // not in the vetted list.
    if (t.pinned) {
        IpAddress ip;
        if (address->family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(&address->addr);
            std::memcpy(ip.bytes.data(), &sin->sin_addr, 4);
        } else if (address->family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
            ip.v6 = true;
            std::memcpy(ip.bytes.data(), &sin6->sin6_addr, 16);
        } else {
            return CURL_SOCKET_BAD;
        }
        bool vetted = false;
        for (const auto& a : t.req->vetted.addresses) vetted = vetted || a == ip;
        // CURL_SOCKET_BAD makes curl fail this connection attempt, so no socket is opened for an
        // address outside the list.
        if (!vetted) return CURL_SOCKET_BAD;
    }
    // This callback replaces curl's own socket creation. SOCK_CLOEXEC keeps the descriptor from
    // being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string resolve_entry(const VettedHost& v) {
    std::string entry = v.host + ":" + std::to_string(v.port) + ":";
    for (std::size_t i = 0; i < v.addresses.size(); ++i) {
        if (i > 0) entry += ",";
        const auto& a = v.addresses[i];
        entry += a.v6 ? "[" + a.text() + "]" : a.text();
    }
    return entry;
}

std::string format_mb(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

Result<WebClient> http_client_build(std::optional<std::chrono::milliseconds> timeout) {
    WebClient client;
    client.timeout = timeout.value_or(kDefaultWebTimeout);
    client.proxy = effective_proxy_url();
    if (client.proxy) {
        if (auto usable = check_proxy_usable(*client.proxy); !usable) return std::move(usable).take_error();
    }
    return client;
}

std::optional<std::string> WebHead::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers) {
        if (k == lower_name) return v;
    }
    return std::nullopt;
}

// The body size the server declares, given just when it can be compared with decoded bytes: under
// a coding such as gzip, Content-Length counts the compressed ones. No value means unknown, not
// zero.
std::optional<std::uint64_t> WebHead::plain_length() const {
    auto coding = header("content-encoding");
    if (coding && !coding->empty() && to_lower_ascii(*coding) != "identity") return std::nullopt;
    auto len = header("content-length");
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the
    // loop below cannot overflow; longer values count as unknown.
    if (!len || len->empty() || len->size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *len) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::string describe_request_error(std::string_view error, const std::vector<std::string>& causes) {
    std::vector<std::string> list{std::string(error)};
    for (const auto& cause : causes) {
        bool contained = false;
        // A cause is dropped when its text already occurs inside an earlier entry: "timeout" with
        // causes "time" and "reset" lists "timeout" and "reset". An empty cause is found in every
        // string and so is dropped too.
        for (const auto& seen : list) contained = contained || seen.find(cause) != std::string::npos;
        if (!contained) list.push_back(cause);
    }
    std::string out = "request failed: ";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += " \u2190 ";
        out += list[i];
    }
    return out;
}

Result<WebOutcome> send_web_request(const WebClient& client, WebRequest request) {
    PooledHandle handle;
    CURL* e = handle.h;
    if (e == nullptr) return bare_error("failed to initialize the HTTP client: out of memory");
    TransferState t;
    t.req = &request;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(e, CURLOPT_URL, request.url.href.c_str());
    // Redirect targets do not pass through validate_fetch_url, so this option is what holds later
    // hops to http and https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects stay with redirect_walk, because each new host has to be vetted before a
    // connection is made; curl would follow them unvetted.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Transfers run on several threads, and curl's signal-based time-outs are not usable there.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // For curl 0 means no limit at all; a time-out of 0 is the shortest one instead.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(client.timeout.count())));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kWebConnectTimeout.count()));
    // The temporary string may die at the end of this statement because curl copies string
    // options. Lists and the error buffer are not copied and must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kWebUserAgent).c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // The proxy is always explicit: curl must never pick one up from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, client.proxy ? client.proxy->c_str() : "");
    // "*" turns proxying off for all hosts. With a proxy set, the empty string overrides a
    // no_proxy variable in the environment, so no host slips past the proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, client.proxy ? "" : "*");
    // Otherwise the proxy's answer to CONNECT would reach on_header and be taken for the server's
    // head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // No compression is asked for, but a body a server compresses anyway is decoded, so every
    // cap counts decoded bytes.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "HEAD") {
        // NOBODY also tells curl not to wait for a body; a custom "HEAD" verb alone would leave it
        // waiting for the declared length.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    Slist headers;
    // The empty ACCEPT_ENCODING above makes curl announce the codings it knows; this entry removes
    // that request header while decoding stays on.
    slist_add(headers, "Accept-Encoding:");
    for (const auto& [name, value] : request.headers) {
        // A bad header ends the call before anything is sent, and the error text names the header
        // without showing its value.
        if (!is_http_token(name) || !is_valid_header_value(value)) {
            return bare_error(describe_request_error("invalid header value", {name}));
        }
        // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
        slist_add(headers, value.empty() ? name + ";" : name + ": " + value);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    Slist resolve;
    t.pinned = !request.vetted.via_proxy && !request.vetted.addresses.empty();
    // A literal address needs no lookup, so it gets no resolve entry; on_open_socket still checks
    // it against the vetted list.
    if (t.pinned && !IpAddress::parse(request.vetted.host)) {
        slist_add(resolve, resolve_entry(request.vetted));
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(e);
    WebOutcome out;
    // The stop flags are read before rc, since a callback that returned 0 leaves rc set to an
    // error although the outcome is wanted.
    if (t.stopped_at_head) {
        out.head = std::move(t.head);
        out.end = WebEnd::HeadOnly;
        return out;
    }
    if (t.stopped_in_body) {
        out.head = std::move(t.head);
        out.end = WebEnd::Stopped;
        return out;
    }
    if (rc != CURLE_OK) {
        std::string detail = errbuf;
        std::string text = curl_easy_strerror(rc);
        if (client.proxy) {
            // curl's message can quote the proxy URL, so it is redacted before it goes into an
            // error text.
            detail = redact_proxy_in(detail, *client.proxy);
        }
        // Once the head is complete the server has answered, so the failure is reported as one of
        // reading the response, not of the request.
        if (t.head_done) {
            return bare_error("failed to read the response: " + (detail.empty() ? text : text + ": " + detail));
        }
        std::vector<std::string> causes;
        if (!detail.empty()) causes.push_back(detail);
        return bare_error(describe_request_error(text, causes));
    }
    out.head = std::move(t.head);
    return out;
}

// A Location with bytes outside printable ASCII and tab is treated like a missing one, so the
// caller reports both the same way.
std::optional<std::string> usable_location(const WebHead& head) {
    auto loc = head.header("location");
    if (!loc) return std::nullopt;
    for (unsigned char c : *loc) {
        if ((c < 0x20 || c > 0x7E) && c != '\t') return std::nullopt;
    }
    return loc;
}

// Relative targets are resolved against the page that sent them: "../c" from path /a/b gives /c on
// the same host. The result is parsed again by parse_url, so it has the same form as a URL typed
// in.
Result<ParsedUrl> resolve_location(const ParsedUrl& base, std::string_view location) {
    auto ref = boost::urls::parse_uri_reference(boost::core::string_view(location.data(), location.size()));
    if (!ref) return bare_error(ref.error().message());
    auto base_view = boost::urls::parse_uri(boost::core::string_view(base.href.data(), base.href.size()));
    if (!base_view) return bare_error(base_view.error().message());
    boost::urls::url dest;
    auto resolved = boost::urls::resolve(*base_view, *ref, dest);
    if (!resolved) return bare_error(resolved.error().message());
    return parse_url(std::string_view(dest.buffer().data(), dest.buffer().size()));
}

// A missing header and one with unprintable bytes both give an empty string.
std::string printable_header(const WebHead& head, std::string_view lower_name) {
    auto v = head.header(lower_name);
    if (!v) return "";
    for (unsigned char c : *v) {
        if ((c < 0x20 || c > 0x7E) && c != '\t') return "";
    }
    return *v;
}

namespace {
// "Text/HTML; charset=utf-8" becomes "text/html"; without a semicolon find yields npos and substr
// keeps the whole text.
std::string media_type(std::string_view content_type) {
    auto semi = content_type.find(';');
    return to_lower_ascii(trim(content_type.substr(0, semi)));
}
}  // namespace

// An empty type counts as text. "image/svg+xml" passes here through its +xml ending and also
// passes is_image_content_type, so the order in which a caller asks matters.
bool is_text_content_type(std::string_view content_type) {
    std::string m = media_type(content_type);
    if (m.empty()) return true;
    if (m.starts_with("text/") || m.ends_with("+json") || m.ends_with("+xml")) return true;
    for (std::string_view t : {"application/xml", "application/json", "application/ld+json", "application/rss+xml",
                               "application/x-ndjson", "application/atom+xml", "application/javascript"}) {
        if (m == t) return true;
    }
    return false;
}

bool is_image_content_type(std::string_view content_type) { return media_type(content_type).starts_with("image/"); }

Result<WalkResult> redirect_walk(const WebClient& client, const ParsedUrl& start, const WalkOptions& options) {
    WalkResult result;
    result.url = start;
    int hops = 0;
    bool exhausted = false;
    for (;;) {
        if (exhausted) return bare_error("more than " + std::to_string(kMaxWebRedirects) + " redirects");
        // The limit counts redirects, not requests. With a limit of 2, hops goes to 1 and 2 for
        // the first two requests, the third sets exhausted, and a redirect answered to that third
        // one fails at the top of the loop.
        if (hops < kMaxWebRedirects) {
            ++hops;
        } else {
            exhausted = true;
        }
        // Runs anew for each hop, since a public page may redirect to a private host.
        auto vetted = guard_public_host(result.url, options.allow_local);
        if (!vetted) return std::move(vetted).take_error();
        WebRequest req;
        req.method = options.method;
        req.url = result.url;
        req.headers = options.headers;
        req.vetted = std::move(*vetted);
        req.on_head = [&](const WebHead& head) {
            // The caller's on_head sees 2xx heads alone, so a callback with state is not disturbed
            // by the redirects before the final answer.
            if (head.status >= 200 && head.status < 300 && options.on_head) return options.on_head(head);
            if (head.status >= 200 && head.status < 300) return BodyAction::Read;
            return BodyAction::Skip;  // a redirect or an error status: its body is never read
        };
        req.on_data = options.on_data;
        auto sent = send_web_request(client, std::move(req));
        if (!sent) return std::move(sent).take_error();
        int status = sent->head.status;
        if (status >= 300 && status < 400) {
            auto loc = usable_location(sent->head);
            if (!loc) return bare_error(std::to_string(status) + " redirect without a Location header");
            auto target = resolve_location(result.url, *loc);
            if (!target) return bare_error("redirect target cannot be parsed: " + target.error());
            ParsedUrl next = upgrade_to_https(*target);
            // On a stop result.url stays at the redirecting page and stopped_target holds the next
            // URL, which guard_public_host has not seen yet.
            if (options.stop_before && options.stop_before(result.url, next)) {
                result.outcome = std::move(*sent);
                result.stopped_target = std::move(next);
                return result;
            }
            result.url = std::move(next);
            continue;
        }
        if (status >= 200 && status < 300) {
            result.outcome = std::move(*sent);
            return result;
        }
        return bare_error("HTTP " + std::to_string(status) + " (" + result.url.href + ")");
    }
}

std::string mb_one_decimal(std::uint64_t bytes) { return format_mb(static_cast<double>(bytes) / kMiB, 1); }
std::string mb_whole(std::uint64_t bytes) { return format_mb(static_cast<double>(bytes) / kMiB, 0); }

Result<std::string> read_limited_response(std::string_view url, std::optional<std::uint64_t> max_bytes,
                                          std::optional<std::uint64_t> timeout_ms, bool allow_local) {
    std::uint64_t cap = max_bytes ? std::min(*max_bytes, kMaxReadCap) : kDefaultReadCap;
    std::optional<std::chrono::milliseconds> timeout;
    // Clamped to INT32_MAX before the signed conversion, so a huge value cannot turn negative. The
    // time-out applies to each hop separately, not to the whole walk.
    if (timeout_ms) timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*timeout_ms, INT32_MAX)));
    auto client = http_client_build(timeout);
    if (!client) return std::move(client).take_error();
    auto start = validate_fetch_url(url);
    if (!start) return std::move(start).take_error();

    // One buffer serves the whole walk: redirect_walk skips the bodies of other statuses, so just
    // a 2xx answer writes to it.
    CappedBody body(cap);
    WalkOptions opts;
    opts.headers = {{"Accept", "*/*"}};
    opts.allow_local = allow_local;
    opts.on_head = [&](const WebHead& head) { return body.on_head(head); };
    opts.on_data = [&](std::string_view piece) { return body.on_data(piece); };
    auto walked = redirect_walk(*client, *start, opts);
    if (!walked) return std::move(walked).take_error();
    // Checked before the text is handed out, because a stopped transfer still counts as a success
    // for redirect_walk and leaves a partial body.
    if (body.over(*walked)) {
        return bare_error("response is too large (" + body.too_large_text() + "): " + walked->url.href);
    }
    return std::move(body.text());
}

// The full cap is reserved up front; on_data keeps text_ within it, so appending does not
// reallocate.
CappedBody::CappedBody(std::uint64_t cap) : cap_(cap) { text_.reserve(static_cast<std::size_t>(cap)); }

BodyAction CappedBody::on_head(const WebHead& head) {
    declared_ = head.plain_length();
    // A declared length over the cap ends the transfer before the body is read; an unknown one is
    // left to the count in on_data.
    return declared_ && *declared_ > cap_ ? BodyAction::Skip : BodyAction::Read;
}

// The piece that crosses the cap is counted but not stored: with a cap of 10 and two pieces of 6
// bytes, seen_ is 12 and text_ keeps the first 6. A body of exactly the cap is accepted.
bool CappedBody::on_data(std::string_view piece) {
    seen_ += piece.size();
    if (seen_ > cap_) return false;
    text_.append(piece);
    return true;
}

bool CappedBody::over(const WalkResult& walked) const { return walked.outcome.end != WebEnd::Complete || seen_ > cap_; }

std::string CappedBody::too_large_text() const {
    std::string limit = ", limit " + mb_whole(cap_) + " MB";
    // Reading stopped partway, so the count is a lower bound. The other wording serves the case
    // where the declared length alone led to the refusal.
    if (seen_ > cap_) return "at least " + std::to_string(seen_) + " bytes read" + limit;
    return mb_one_decimal(declared_.value_or(seen_)) + " MB" + limit;
}

}  // namespace vek::net
