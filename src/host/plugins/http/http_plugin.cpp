// The HTTP plugin: requests to the origins the permission scope allows, run by libcurl on
// the blocking pool. fetch registers a request, fetch_send starts it and answers the head,
// fetch_read_body streams the body (chunk + 0x00, or a lone 0x01 at the end), and the two
// cancels end it. The proxy is always explicit (never taken from the environment); cookies
// are shared by all requests of the process; redirects are not followed, so every host
// reached is one the scope allowed.
// vek:registrar register_http_plugin
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "app/command_registry.h"
#include "app/config.h"
#include "host/plugins/http/http_requests.h"
#include "core/guarded.h"
#include "core/runtime.h"

namespace vek {
namespace {

using ipc::Answer;
using ipc::Args;
using ipc::Bytes;
using ipc::Mode;

constexpr std::uint8_t kMore = 0;
constexpr std::uint8_t kEnd = 1;
// The transfer pauses while this much body waits to be read.
constexpr std::size_t kMaxBuffered = 8u << 20;
constexpr long kConnectTimeoutMs = 30000;
constexpr std::string_view kCancelled = "Request cancelled";

struct Config {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // empty: none
    long connect_timeout_ms = kConnectTimeoutMs;
};

// Shared by the command threads and the pool worker that runs the transfer. config and label are
// filled in before the request is registered and only read afterwards, so they need no lock; the
// fields from started on are guarded by mu.
struct Request {
    Config config;
    std::string label;  // the web view that started it
    std::mutex mu;
    // Serves three waits: send for the head, read_body for a chunk and on_body for room. Different
    // waiters may sleep on it at once, hence notify_all throughout.
    std::condition_variable cv;
    bool started = false;
    // Set at the first body bytes or at a successful end, not when a header block ends, so an
    // interim 1xx head is not taken for the answer.
    bool head_ready = false;
    bool finished = false;
    bool cancelled = false;
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> response_headers;
    std::deque<std::string> chunks;
    // Sum of the sizes in chunks; both change together under mu.
    std::size_t buffered = 0;
    // Stays empty unless the transfer failed without being cancelled; read_body tells a failure
    // from a normal end by it.
    std::string error;
};

using RequestPtr = std::shared_ptr<Request>;

// An entry lives until its body is read to the end, the request fails or it is cancelled. Ids
// count up and are not reused, so a late call with an old rid cannot reach a newer request.
struct Registry {
    std::map<std::uint64_t, RequestPtr> requests;
    std::uint64_t next_rid = 1;
};

Guarded<Registry>& registry() {
    // Never destroyed: detached pool workers may still reach it while the process exits.
    static auto* r = new Guarded<Registry>("http request registry lock is unavailable");  // NOLINT
    return *r;
}

// Cookies kept between requests, as the backend session needs.
class CookieShare {
public:
    CookieShare() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        // libcurl needs these callbacks when transfers on several threads use one share. It locks
        // and unlocks in separate calls, so a scoped guard cannot be used.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, &mu_);
    }
    ~CookieShare() { curl_share_cleanup(share_); }
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data, curl_lock_access, void* mu) { static_cast<std::mutex*>(mu)->lock(); }
    static void unlock(CURL*, curl_lock_data, void* mu) { static_cast<std::mutex*>(mu)->unlock(); }
    CURLSH* share_ = nullptr;
    // curl keeps its address, so the object must stay where it was built.
    std::mutex mu_;
};

CookieShare& cookies() {
    static CookieShare share;
    return share;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

std::string trim_crlf(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

// curl calls this once per header line, including the status line and the blank line that closes
// the head; the latter has no colon and is passed over. Returning a count other than the one
// received would make curl abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* req = static_cast<Request*>(user);
    std::string_view line(data, size * n);
    std::lock_guard lock(req->mu);
    if (line.starts_with("HTTP/")) {
        // A new status line (after 1xx): the head starts over.
        req->response_headers.clear();
        // The text after the second space is kept: "HTTP/1.1 404 Not Found" gives "Not Found",
        // while "HTTP/2 200" has no second space and gives an empty text.
        auto sp = line.find(' ');
        auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        req->status_text = sp2 == std::string_view::npos ? "" : trim_crlf(line.substr(sp2 + 1));
        return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // The cast matters because std::tolower is undefined for negative char values.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // Repeated names stay separate entries in the order received, so two Set-Cookie lines are
        // both kept.
        req->response_headers.emplace_back(std::move(name), trim_crlf(value));
    }
    return size * n;
}

// The caller must hold req.mu. Later calls change nothing, so on_body can call it for every piece
// of body.
void mark_head(Request& req, CURL* curl) {
    if (req.head_ready) return;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &req.status);
    req.head_ready = true;
}

struct WriteContext {
    Request* req;
    CURL* curl;
};

// Runs on the pool worker inside curl_easy_perform. It marks the head before it may wait, and its
// notify wakes both a send waiting for the head and a read_body waiting for data.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<WriteContext*>(user);
    Request& req = *ctx->req;
    std::unique_lock lock(req.mu);
    mark_head(req, ctx->curl);
    // Blocking here stops curl from reading more until read_body takes a chunk. The limit is soft:
    // with 8388607 bytes waiting, a piece of 16384 is still accepted, giving 8404991. Cancellation
    // belongs in the condition because on_progress cannot run while this callback sleeps.
    req.cv.wait(lock, [&] { return req.cancelled || req.buffered < kMaxBuffered; });
    if (req.cancelled) return 0;  // aborts the transfer
    req.chunks.emplace_back(data, size * n);
    req.buffered += size * n;
    req.cv.notify_all();
    return size * n;
}

// A nonzero result aborts the transfer. curl also calls this while no data moves, so a cancel
// takes hold on a stalled connection where on_body would not be called.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* req = static_cast<Request*>(user);
    std::lock_guard lock(req->mu);
    return req->cancelled ? 1 : 0;
}

// Runs one transfer from start to end on a pool thread. The handle, the header list, ctx and the
// request must all outlive curl_easy_perform, since curl holds plain pointers to them.
void perform(const RequestPtr& req) {
    CurlPtr curl(curl_easy_init());
    SlistPtr headers;
    for (const auto& [name, value] : req->config.headers) {
        // curl copies the text, so the temporary may go, and returns the head of the list, which
        // headers then owns again.
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
    }
    // Without this curl adds "Expect: 100-continue" to larger bodies and waits for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    WriteContext ctx{req.get(), curl.get()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req->config.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req->config.method.c_str());
    // CURLOPT_CUSTOMREQUEST changes only the method word; without this option curl would still
    // expect a body after a HEAD answer.
    if (req->config.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (req->config.body) {
        // curl does not copy these bytes; they stay valid because req holds them. The explicit
        // size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req->config.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->config.body->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROXY, req->config.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, req->config.no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req->config.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_SHARE, cookies().get());
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, req.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, req.get());
    // The callbacks run on this thread during the call and lock req->mu themselves, so the lock
    // may be taken only after it returns.
    CURLcode rc = curl_easy_perform(c);
    std::lock_guard lock(req->mu);
    if (rc == CURLE_OK) {
        // Covers answers without a body, such as 204 or a HEAD reply, for which on_body was not
        // called.
        mark_head(*req, c);
    } else if (!req->cancelled) {
        req->error = std::string("error sending request for url (") + req->config.url + "): " + curl_easy_strerror(rc);
    }
    // Set under the same lock as the head or the error, so a woken waiter sees the complete
    // outcome.
    req->finished = true;
    req->cv.notify_all();
}

// Checks the caller's settings before anything is registered. A missing or wrongly typed optional
// setting falls back to its default, whereas a malformed method, header or body entry is refused.
Result<Config> parse_config(const Args& a) {
    auto cfg = a.get<Json>("clientConfig");
    if (!cfg.is_object() || !cfg.contains("url") || !cfg["url"].is_string()) {
        return invalid_argument("clientConfig needs a url");
    }
    Config out;
    out.url = cfg["url"];
    if (cfg.contains("method") && cfg["method"].is_string()) out.method = cfg["method"];
    for (auto& ch : out.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (out.method.empty() || out.method.find_first_of(" \r\n\t") != std::string::npos) {
        return invalid_argument("invalid method: " + out.method);
    }
    if (cfg.contains("headers") && cfg["headers"].is_array()) {
        for (const auto& h : cfg["headers"]) {
            if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
                return invalid_argument("headers must be [name, value] pairs of texts");
            }
            std::string name = h[0], value = h[1];
            // A line break would begin another header line, and a colon in the name would move the
            // point where name and value divide.
            if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                return invalid_argument("invalid header " + name);
            }
            out.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    if (cfg.contains("data") && cfg["data"].is_array()) {
        Bytes bytes;
        if (auto err = ipc::ArgDecoder<Bytes>::decode(cfg["data"], bytes)) return invalid_argument("data: " + *err);
        out.body = std::string(bytes.begin(), bytes.end());
    }
    // In milliseconds; a negative or fractional number is passed over and 30000 stays.
    if (cfg.contains("connectTimeout") && cfg["connectTimeout"].is_number_unsigned()) {
        out.connect_timeout_ms = cfg["connectTimeout"].get<long>();
    }
    // "all" may be the proxy URL itself or an object with "url" and "noProxy"; only the object
    // form can name exceptions.
    if (cfg.contains("proxy") && cfg["proxy"].is_object() && cfg["proxy"].contains("all")) {
        const auto& all = cfg["proxy"]["all"];
        if (all.is_string()) out.proxy = all;
        if (all.is_object() && all.contains("url") && all["url"].is_string()) out.proxy = all["url"];
        if (all.is_object() && all.contains("noProxy") && all["noProxy"].is_string()) out.no_proxy = all["noProxy"];
    }
    return out;
}

// Hands out a shared pointer, so the request survives even if another thread removes its entry
// meanwhile. An unknown or already ended rid gets the same error as a cancelled one.
Result<RequestPtr> find(std::uint64_t rid) {
    return registry().with([&](Registry& r) -> Result<RequestPtr> {
        auto it = r.requests.find(rid);
        if (it == r.requests.end()) return bare_error(std::string(kCancelled));
        return it->second;
    });
}

// Only raises the flag and wakes the waiters; the transfer itself ends when on_body or on_progress
// next sees it. The caller must not hold req->mu.
void cancel(const RequestPtr& req) {
    std::lock_guard lock(req->mu);
    req->cancelled = true;
    req->cv.notify_all();
}

// Removes the entry under the registry lock and cancels after releasing it, so the two locks are
// not nested. It also cleans up after a finished transfer, where the flag no longer affects
// anything.
void forget(std::uint64_t rid) {
    RequestPtr req;
    (void)registry().with([&](Registry& r) {
        auto it = r.requests.find(rid);
        if (it == r.requests.end()) return;
        req = it->second;
        r.requests.erase(it);
    });
    if (req) cancel(req);
}

// Only checks and registers; no network traffic happens until send. The scope is judged here,
// before the URL is stored, and send does not judge it again.
Answer fetch(const Args& a) {
    auto config = parse_config(a);
    if (!config) return std::move(config).take_error();
    if (!app::scope_allows_url(a.call().scope_allow, a.call().scope_deny, config->url)) {
        return bare_error("url not allowed on the configured scope: " + config->url);
    }
    auto req = std::make_shared<Request>();
    req->config = std::move(*config);
    req->label = a.call().label;
    return registry().with([&](Registry& r) -> Json {
        auto rid = r.next_rid++;
        r.requests[rid] = req;
        return Json(rid);
    });
}

Answer send(const Args& a) {
    auto rid = a.get<std::uint64_t>("rid");
    auto found = find(rid);
    if (!found) return std::move(found).take_error();
    RequestPtr req = *found;
    {
        // Test and set share one lock, so of two simultaneous sends only one starts a transfer.
        std::lock_guard lock(req->mu);
        if (req->started) return bare_error("request " + std::to_string(rid) + " was already sent");
        req->started = true;
    }
    // The captured pointer keeps the request alive for the worker even after its registry entry is
    // gone.
    blocking_pool().post([req] { perform(req); });
    std::unique_lock lock(req->mu);
    req->cv.wait(lock, [&] { return req->head_ready || req->finished || req->cancelled; });
    if (req->cancelled) return bare_error(std::string(kCancelled));
    // Finished without a head means the transfer failed early. A failure after the head is
    // reported by read_body instead.
    if (!req->head_ready) {
        auto error = req->error;
        // forget locks req->mu again through cancel, so keeping the lock here would deadlock.
        lock.unlock();
        forget(rid);
        return bare_error(error);
    }
    Json headers = Json::array();
    for (const auto& [name, value] : req->response_headers) headers.push_back(Json::array({name, value}));
    return Answer::json(Json{{"status", req->status}, {"statusText", req->status_text}, {"url", req->config.url},
                             {"headers", headers}, {"rid", rid}});
}

// Gives one chunk per call; the caller repeats until the lone end byte. Chunks already received go
// out before an end or an error is reported.
Answer read_body(const Args& a) {
    auto rid = a.get<std::uint64_t>("rid");
    auto found = find(rid);
    if (!found) return std::move(found).take_error();
    RequestPtr req = *found;
    std::unique_lock lock(req->mu);
    req->cv.wait(lock, [&] { return !req->chunks.empty() || req->finished || req->cancelled; });
    if (req->cancelled) return bare_error(std::string(kCancelled));
    if (!req->chunks.empty()) {
        std::string chunk = std::move(req->chunks.front());
        req->chunks.pop_front();
        req->buffered -= chunk.size();
        // Wakes on_body if it is waiting for room.
        req->cv.notify_all();
        Bytes out(chunk.begin(), chunk.end());
        // The marker comes last, so a body chunk holding the single byte 0x01 goes out as 01 00
        // and cannot be mistaken for the end.
        out.push_back(kMore);
        return Answer::bytes(std::move(out));
    }
    auto error = req->error;
    lock.unlock();
    // The rid ends here: a further read is answered with "Request cancelled".
    forget(rid);
    if (!error.empty()) return bare_error(error);
    return Answer::bytes(Bytes{kEnd});
}

}  // namespace

void plugins::drop_http_requests_of_webview(std::string_view label) {
    // Keeps the requests alive past their removal, so that they can be cancelled once the registry
    // lock is released.
    std::vector<RequestPtr> dropped;
    (void)registry().with([&](Registry& r) {
        for (auto it = r.requests.begin(); it != r.requests.end();) {
            if (it->second->label == label) {
                dropped.push_back(it->second);
                it = r.requests.erase(it);
            } else {
                ++it;
            }
        }
    });
    for (const auto& req : dropped) cancel(req);
}

void register_http_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add("http", "fetch", Mode::Async, fetch);
    // send and read_body wait for the network, so they are registered as blocking; fetch and the
    // cancels do not wait for it.
    plugins.add_blocking("http", "fetch_send", send);
    plugins.add_blocking("http", "fetch_read_body", read_body);
    // Cancelling a rid that has already ended is no error: forget finds nothing and the answer is
    // still null.
    auto cancel = [](const Args& a) {
        forget(a.get<std::uint64_t>("rid"));
        return Answer::null();
    };
    plugins.add("http", "fetch_cancel", Mode::Sync, cancel);
    plugins.add("http", "fetch_cancel_body", Mode::Sync, cancel);
}

}  // namespace vek
