/*
 * Relays HTTP requests through libcurl on one background thread and lets other threads read the
 * answers piece by piece. FetchClient::send checks the request, wraps it in a Transfer and posts
 * it to RelayLoop, whose thread alone works on the curl handles. The curl callbacks put the
 * response head and body into the Transfer under its mutex; wait_head blocks for the head, and
 * next_chunk takes waiting data or parks a callback for it. Redirects are followed by hand, one
 * new curl handle per hop, so the reader sees the final answer. Destroying the response posts an
 * abort.
 */
#include "net/fetch_client.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "app/build_settings.h"
#include "core/guarded.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/url.h"

namespace vek::net {

namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kUserAgent = "vek-agent/" VEK_APP_VERSION;

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurluDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using CurluPtr = std::unique_ptr<CURLU, CurluDeleter>;

// Statuses such as 300 and 304 are left out on purpose: they reach the reader as ordinary answers,
// even with a Location header.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Printable ASCII or TAB: the header values handed on to the web view.
bool is_printable_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Headers that carry credentials: never sent on to another origin after a redirect.
bool is_redirect_sensitive(std::string_view lower_name) {
    return lower_name == "authorization" || lower_name == "x-api-key" || lower_name == "x-goog-api-key" ||
           lower_name == "cookie" || lower_name == "proxy-authorization" ||
           (lower_name.size() > 4 && lower_name.starts_with("x-va-"));
}

// These go away together with the body; otherwise a redirected GET would still announce the length
// and type of a body it no longer has.
bool is_body_header(std::string_view lower_name) {
    return lower_name == "content-type" || lower_name == "content-length" || lower_name == "content-encoding" ||
           lower_name == "transfer-encoding";
}

std::optional<std::string> origin_of(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    return parsed->origin;
}

}  // namespace

// A read parked until its chunk, the end or a cancel arrives.
struct PendingRead {
    StreamingResponse::ChunkDone done;
    std::unique_ptr<CancelReceiver::Listening> listening;
};

// One request through all its redirect hops. Curl's callbacks hold a plain pointer to it, so
// RelayLoop keeps a shared pointer in active_ for as long as the handle is running. After the
// request is posted, the I/O thread may rewrite req on a redirect, so other threads must leave it
// alone.
struct Transfer {
    RelayRequest req;
    std::optional<std::string> proxy;
    int redirects = 0;

    // Owned by the I/O thread.
    EasyPtr easy;
    // Curl does not copy the header list, so it has to stay in place while the handle uses it.
    SlistPtr slist;
    char errbuf[CURL_ERROR_SIZE] = {};
    int block_status = 0;
    std::vector<HeaderPair> block_headers;
    std::optional<std::string> location;
    // The I/O thread's own mark that the final head is out, read without the lock; head_ready is
    // its counterpart for waiting threads.
    bool head_published = false;
    std::optional<std::string> redirect_target;
    int redirect_status = 0;

    // Shared with the reading threads, under mu.
    std::mutex mu;
    std::shared_ptr<PendingRead> reader;  // a read waiting for the next chunk
    std::condition_variable cv;
    bool head_ready = false;
    ResponseHead head;
    std::string chunk;
    bool has_chunk = false;
    // Set when curl was told to hold data back because the chunk slot was full; the read that
    // empties the slot clears it and posts a Resume.
    bool paused = false;
    bool finished = false;
    std::optional<std::string> error;

    // Used when a cancel fires, which changes no field under mu. Taking the lock still matters:
    // without it the wake could fall between a waiter's check of its condition and its sleep, and
    // be lost.
    void notify() {
        std::lock_guard lock(mu);
        cv.notify_all();
    }
};

namespace {

enum class CommandKind { Add, Abort, Resume };

struct Command {
    CommandKind kind;
    std::shared_ptr<Transfer> transfer;
};

// The one thread that drives every relayed transfer through a curl multi handle. The multi
// handle's connection pool is shared by all transfers with the same proxy settings.
class RelayLoop {
public:
    static RelayLoop& get() {
        static auto* loop = new RelayLoop();  // NOLINT: process lifetime, its thread never ends
        return *loop;
    }

    // May be called from any thread, including the I/O thread itself through a read callback. A
    // wakeup sent before the loop reaches its poll makes that poll return at once, so a command
    // does not sit out the one-second wait.
    void post(CommandKind kind, std::shared_ptr<Transfer> t) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back({kind, std::move(t)});
        }
        curl_multi_wakeup(multi_);
    }

private:
    // The multi handle must exist before the thread starts, because run() uses it right away.
    RelayLoop() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        std::thread([this] { run(); }).detach();
    }

    // Commands are taken first so that new transfers join this round's perform, and reap comes
    // after perform because that is what produces the completion messages. The poll then sleeps
    // until there is network activity, a curl timer, a wakeup or one second has passed.
    void run() {
        for (;;) {
            drain();
            int running = 0;
            curl_multi_perform(multi_, &running);
            reap();
            int events = 0;
            curl_multi_poll(multi_, nullptr, 0, 1000, &events);
        }
    }

    void drain() {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mu_);
            // The queue is swapped out so that commands run without mu_. An abort can call a
            // reader's callback, which may destroy its response and post again; with mu_ held,
            // that would deadlock.
            commands.swap(queue_);
        }
        for (auto& c : commands) {
            switch (c.kind) {
                case CommandKind::Add: start(c.transfer); break;
                case CommandKind::Abort: abort(c.transfer); break;
                case CommandKind::Resume:
                    // The transfer may have ended before its Resume came up, so the handle is
                    // checked first. Unpausing can call on_write from inside curl_easy_pause, so
                    // the transfer's lock must not be held here.
                    if (c.transfer->easy && active_.contains(c.transfer->easy.get())) {
                        curl_easy_pause(c.transfer->easy.get(), CURLPAUSE_CONT);
                    }
                    break;
            }
        }
    }

    // A setup failure ends the transfer with an error, so the waiting thread hears of it in the
    // same way as of a network failure. Used for the first request and again for each redirect
    // hop.
    void start(const std::shared_ptr<Transfer>& t) {
        if (auto configured = configure(*t); !configured) {
            finish(*t, configured.error());
            return;
        }
        curl_multi_add_handle(multi_, t->easy.get());
        active_[t->easy.get()] = t;
    }

    // Also correct for a transfer that has already ended: the handle is gone then, and an earlier
    // error stays in place. A read still parked is answered, so its callback is not left waiting.
    void abort(const std::shared_ptr<Transfer>& t) {
        if (t->easy && active_.erase(t->easy.get()) > 0) {
            // Removing an unfinished transfer closes its connection rather than reusing it.
            curl_multi_remove_handle(multi_, t->easy.get());
        }
        t->easy.reset();
        std::unique_lock lock(t->mu);
        t->finished = true;
        t->cv.notify_all();
        answer_parked_end(*t, lock);
    }

    void reap() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active_.find(msg->easy_handle);
            if (it == active_.end()) continue;
            // The copy keeps the transfer alive once its entry is erased, and the result is read
            // before the handle is removed, because removal makes curl's message invalid.
            auto t = it->second;
            CURLcode result = msg->data.result;
            active_.erase(it);
            curl_multi_remove_handle(multi_, t->easy.get());
            // Tested before the result code: end_of_head_block stops a redirected transfer on
            // purpose, and curl reports that stop as a write error.
            if (t->redirect_target) {
                redirect(t);
                continue;
            }
            std::optional<std::string> error;
            if (result != CURLE_OK) error = transfer_error(*t, result);
            else if (!t->head_published) error = "connection closed before a response head arrived";
            t->easy.reset();
            finish(*t, error);
        }
    }

    // curl's own text, which may quote the proxy address: its user information is hidden.
    static std::string transfer_error(const Transfer& t, CURLcode result) {
        std::string text = t.errbuf[0] ? std::string(t.errbuf) : curl_easy_strerror(result);
        return t.proxy ? redact_proxy_in(text, *t.proxy) : text;
    }

    static void finish(Transfer& t, std::optional<std::string> error) {
        std::unique_lock lock(t.mu);
        t.finished = true;
        t.error = std::move(error);
        t.cv.notify_all();
        answer_parked_end(t, lock);
    }

    // A parked reader learns the end or the failure (nothing can be waiting in the chunk slot:
    // a reader parks only when it is empty, and a chunk goes straight to a parked reader).
    static void answer_parked_end(Transfer& t, std::unique_lock<std::mutex>& lock) {
        auto reader = std::move(t.reader);
        if (!reader) return;
        std::string text = t.error.value_or("");
        ReadOutcome outcome = t.error ? ReadOutcome::Failed : ReadOutcome::End;
        // The callback may ask for the next chunk at once, which takes the same mutex, so the text
        // is copied out and the lock released first.
        lock.unlock();
        reader->done(outcome, std::move(text));
    }

    // Follows one redirect by hand: the hop is checked, the method and body change as
    // browsers do, and credentials stay behind when the origin changes.
    void redirect(const std::shared_ptr<Transfer>& t) {
        std::string target = std::move(*t->redirect_target);
        t->redirect_target.reset();
        t->easy.reset();
        // The count covers the whole chain: hop number kMaxRedirects is still followed, the next
        // one fails.
        if (++t->redirects > kMaxRedirects) {
            finish(*t, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
            return;
        }
        if (t->req.allow_redirect) {
            if (auto allowed = t->req.allow_redirect(target); !allowed) {
                finish(*t, allowed.error());
                return;
            }
        }
        std::string method = t->req.method;
        // A POST answered with 302 becomes a GET without a body, and so does a PUT answered with
        // 303. A POST answered with 307 or 308 is sent again unchanged, and a HEAD stays a HEAD.
        bool drop_body = (t->redirect_status == 303 && method != "HEAD") ||
                         ((t->redirect_status == 301 || t->redirect_status == 302) && method == "POST");
        if (drop_body) {
            t->req.method = "GET";
            t->req.body.clear();
        }
        // Two addresses that cannot be parsed would compare as equal, so a target without an
        // origin is counted as foreign on its own.
        bool cross_origin = origin_of(t->req.url) != origin_of(target) || !origin_of(target);
        // Headers are erased from the request itself, so a credential dropped on the way from host
        // A to host B does not come back if B redirects to A.
        std::erase_if(t->req.headers, [&](const HeaderPair& h) {
            std::string name = to_lower_ascii(h.first);
            return (cross_origin && is_redirect_sensitive(name)) || (drop_body && is_body_header(name));
        });
        // The new address also becomes the base for a relative Location in the next answer.
        t->req.url = std::move(target);
        start(t);
    }

    // Builds a new handle for one hop and clears what the previous hop left in the header fields.
    // The handle points into the Transfer for its address data, body, headers and error buffer, so
    // these must not move or change while it runs.
    static Result<void> configure(Transfer& t) {
        t.easy.reset(curl_easy_init());
        if (!t.easy) return bare_error("failed to initialize the HTTP client: curl_easy_init failed");
        CURL* e = t.easy.get();
        t.errbuf[0] = 0;
        t.block_status = 0;
        t.block_headers.clear();
        t.location.reset();
        t.head_published = false;

        curl_slist* list = nullptr;
        bool has_expect = false;
        bool has_content_type = false;
        for (const auto& [name, value] : t.req.headers) {
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
            std::string lower = to_lower_ascii(name);
            has_expect = has_expect || lower == "expect";
            has_content_type = has_content_type || lower == "content-type";
        }
        // No "Expect: 100-continue" round trip for large bodies unless the caller asked for it.
        if (!has_expect) list = curl_slist_append(list, "Expect:");
        // A body goes out with the caller's headers only: without this, curl labels it
        // application/x-www-form-urlencoded on its own.
        if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
        t.slist.reset(list);

        // Curl copies this string, unlike the request body further down.
        curl_easy_setopt(e, CURLOPT_URL, t.req.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        // Curl must not follow redirects itself, or the allow_redirect check and the removal of
        // credentials in redirect() would be skipped.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent.data());
        // The body is passed on as the server encoded it, so the Content-Encoding header handed to
        // the reader still matches the bytes.
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        // Keeps a proxy's answer to CONNECT away from on_header, which would otherwise take it for
        // the head of the response.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // The proxy is always explicit: curl must never read the *_proxy variables itself.
        curl_easy_setopt(e, CURLOPT_PROXY, t.proxy ? t.proxy->c_str() : "");
        // With a proxy, the empty list means no host is exempt from it; without one, the star
        // exempts all hosts.
        curl_easy_setopt(e, CURLOPT_NOPROXY, t.proxy ? "" : "*");
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        // Receive in reads as large as a chunk may grow: fewer system calls on a long body.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxChunkBytes));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.slist.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

        if (t.req.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (!t.req.body.empty()) {
            // Curl keeps this pointer instead of copying the body, which therefore stays in the
            // Transfer. The size is given separately, so zero bytes in the body do not cut it
            // short.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body.size()));
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        // Changes just the method word on the request line; the options chosen above decide
        // whether a body is sent or expected. This is how a PUT with a body goes out through the
        // POST fields.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.req.method.c_str());
        return {};
    }

    static std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
        CurluPtr u(curl_url());
        if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
        // Setting a second address on the same handle resolves it against the first: a base path
        // of /a/b with Location "c" gives /a/c. A full address replaces the base.
        if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
        char* out = nullptr;
        if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }

    // Curl calls this once per header line. Returning the full length goes on, and any other value
    // stops the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        size_t len = size * count;
        if (t.head_published) return len;  // trailers
        std::string_view line(data, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // A status line opens a new block, so headers of an interim answer such as 103 are dropped
        // before the final ones arrive. For "HTTP/1.1 200 OK" the three characters after the first
        // space give 200.
        if (line.starts_with("HTTP/")) {
            auto sp = line.find(' ');
            t.block_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
            t.block_headers.clear();
            t.location.reset();
            return len;
        }
        if (line.empty()) return end_of_head_block(t) ? len : 0;
        if (line.front() == ' ' || line.front() == '\t') return len;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return len;
        std::string name = to_lower_ascii(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        // Taken before the printable test: a Location with other bytes can still be followed,
        // though it is not listed among the headers.
        if (name == "location") t.location = value;
        if (is_printable_value(value)) t.block_headers.emplace_back(std::move(name), std::move(value));
        return len;
    }

    // False stops the transfer (a redirect to follow).
    static bool end_of_head_block(Transfer& t) {
        if (t.block_status >= 100 && t.block_status < 200) return true;  // interim answer
        // A redirect status without a Location, or with one that cannot be resolved, falls through
        // and is published as the final answer.
        if (is_redirect_status(t.block_status) && t.location) {
            auto target = resolve_location(t.req.url, *t.location);
            if (target) {
                t.redirect_target = std::move(target);
                t.redirect_status = t.block_status;
                return false;
            }
        }
        t.head_published = true;
        std::lock_guard lock(t.mu);
        t.head.status = t.block_status;
        t.head.headers = std::move(t.block_headers);
        t.head_ready = true;
        t.cv.notify_all();
        return true;
    }

    // At most one chunk waits per transfer: what arrived while its reader was busy joins it,
    // up to kMaxChunkBytes; beyond that the transfer pauses until the chunk is read. Nothing
    // waits to fill a chunk: a reader takes whatever has arrived.
    static size_t on_write(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        size_t len = size * count;
        std::unique_lock lock(t.mu);
        if (t.reader) {
            // A read is parked: answer it from here, without waking another thread first.
            auto reader = std::move(t.reader);
            lock.unlock();
            reader->done(ReadOutcome::Chunk, std::string(data, len));
            return len;
        }
        if (t.has_chunk) {
            // With a limit of 100 bytes, 70 waiting and 40 arriving would make 110, so nothing is
            // taken and the transfer pauses. Curl keeps the refused bytes and delivers them again
            // after the Resume, so none are lost or doubled.
            if (t.chunk.size() + len > kMaxChunkBytes) {
                t.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            t.chunk.append(data, len);
            return len;
        }
        t.chunk.assign(data, len);
        t.has_chunk = true;
        t.cv.notify_all();
        return len;
    }

    CURLM* multi_ = nullptr;
    std::mutex mu_;
    std::deque<Command> queue_;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;
};

// Keyed by proxy address, with nullopt for direct connections. Open connections belong to
// RelayLoop's multi handle, so emptying this cache does not close them.
Guarded<std::map<std::optional<std::string>, std::shared_ptr<const FetchClient>>>& client_cache() {
    using Cache = Guarded<std::map<std::optional<std::string>, std::shared_ptr<const FetchClient>>>;
    static auto* cache = new Cache(std::string(kPoisoned));  // NOLINT: process lifetime, used by pool threads
    return *cache;
}

}  // namespace

Result<void> check_proxy_usable(const std::string& proxy) {
    auto unusable = [&](const std::string& why) {
        // The address may carry a user name and password: neither is ever repeated.
        return Result<void>(
            bare_error("proxy address is unusable (" + redact_proxy_url(proxy) + "): " + redact_proxy_in(why, proxy)));
    };
    CurluPtr u(curl_url());
    if (!u) return unusable("out of memory");
    // The flags accept an address without a scheme, which curl then guesses, and let unknown
    // schemes parse. So "ftp" gets past this call and is refused by the list below with its name
    // in the message.
    auto rc = curl_url_set(u.get(), CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return unusable(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return unusable("no scheme");
    std::string s = to_lower_ascii(scheme);
    curl_free(scheme);
    if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" && s != "socks5h") {
        return unusable("unsupported proxy scheme " + s);
    }
    return {};
}

// Handles belong to the I/O thread, so the destructor just posts the abort and returns without
// waiting for it.
StreamingResponse::~StreamingResponse() {
    if (transfer_) RelayLoop::get().post(CommandKind::Abort, std::move(transfer_));
}

// A cancel wins even if the head has arrived. A head wins over an error: when the body fails after
// the head, the error comes out of a later read.
HeadOutcome StreamingResponse::wait_head(const CancelReceiver& cancel, ResponseHead& head, std::string& error) {
    auto t = transfer_;
    auto listening = cancel.listen([t] { t->notify(); });
    std::unique_lock lock(t->mu);
    t->cv.wait(lock, [&] { return t->head_ready || t->finished || cancel.fired(); });
    if (cancel.fired()) return HeadOutcome::Cancelled;
    if (t->head_ready) {
        head = t->head;
        return HeadOutcome::Head;
    }
    error = t->error.value_or("the request was stopped before a response head arrived");
    return HeadOutcome::Failed;
}

namespace {

// What a read can answer at once, taken out of the transfer (t.mu held); nullopt: nothing yet.
std::optional<ReadOutcome> take_ready(Transfer& t, const CancelReceiver& cancel, std::string& data, bool& resume) {
    if (cancel.fired()) return ReadOutcome::Cancelled;
    // A waiting chunk goes out before the end or the error is looked at, so bytes that arrived
    // before a failure still reach the reader.
    if (t.has_chunk) {
        data = std::move(t.chunk);
        t.chunk.clear();
        t.has_chunk = false;
        resume = t.paused;
        t.paused = false;
        return ReadOutcome::Chunk;
    }
    if (!t.finished) return std::nullopt;
    if (t.error) {
        // The data string carries the error text in this case.
        data = *t.error;
        return ReadOutcome::Failed;
    }
    return ReadOutcome::End;
}

// Answers a parked read with Cancelled on the async pool: the cancel fires on the thread that
// removed the entry, under the registry's lock, which the answer needs.
void cancel_parked(const std::shared_ptr<Transfer>& t) {
    std::shared_ptr<PendingRead> reader;
    {
        std::lock_guard lock(t->mu);
        reader = std::move(t->reader);
    }
    if (reader) rt_spawn([reader] { reader->done(ReadOutcome::Cancelled, {}); });
}

}  // namespace

// Answers on the calling thread when something is ready; otherwise the callback runs later, on the
// I/O thread or, after a cancel, on the async pool. There is one slot for a parked read, so the
// caller must wait for its answer before asking again. Whoever moves the reader out of the slot
// under mu is the one to answer it, which keeps the callback to a single call.
void StreamingResponse::next_chunk(const CancelReceiver& cancel, ChunkDone done) {
    // Only locals from here on: `done` may destroy this response.
    auto t = transfer_;
    std::string data;
    bool resume = false;
    std::optional<ReadOutcome> ready;
    auto parked = std::make_shared<PendingRead>();
    {
        std::lock_guard lock(t->mu);
        ready = take_ready(*t, cancel, data, resume);
        if (!ready) {
            parked->done = std::move(done);
            t->reader = parked;
        }
    }
    if (ready) {
        // Posted after the lock is released, and handled on the I/O thread, so the unpausing
        // cannot overlap with a curl callback for the same transfer.
        if (resume) RelayLoop::get().post(CommandKind::Resume, t);
        done(*ready, std::move(data));
        return;
    }
    // Listening starts after parking; a cancel that fired in between is caught by the check.
    parked->listening =
        std::make_unique<CancelReceiver::Listening>(cancel.state(), cancel.state()->listen([t] { cancel_parked(t); }));
    if (cancel.fired()) cancel_parked(t);
}

// Returns before any connection is made: an error here means a malformed request, while network
// failures appear in wait_head. Checking names and values first keeps line breaks out of the
// header lines built in configure().
Result<std::unique_ptr<StreamingResponse>> FetchClient::send(RelayRequest request) const {
    if (!is_http_token(request.method)) return bare_error("invalid HTTP method: " + request.method);
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name)) return bare_error("invalid HTTP header name: " + utf8_lossy(name));
        if (!is_valid_header_value(value)) return bare_error("invalid HTTP header value for " + name);
    }
    auto t = std::make_shared<Transfer>();
    t->req = std::move(request);
    t->proxy = proxy_;
    RelayLoop::get().post(CommandKind::Add, t);
    return std::make_unique<StreamingResponse>(std::move(t));
}

Result<std::shared_ptr<const FetchClient>> build_fetch_client(const std::optional<std::string>& proxy) {
    return client_cache().with([&](auto& cache) -> Result<std::shared_ptr<const FetchClient>> {
        // The lookup and the insertion happen in one guarded call, so two threads asking for the
        // same proxy get the same client. An unusable proxy is not stored and is checked again
        // next time.
        if (auto it = cache.find(proxy); it != cache.end()) return it->second;
        if (proxy) {
            if (auto usable = check_proxy_usable(*proxy); !usable) return std::move(usable).take_error();
        }
        auto client = std::make_shared<const FetchClient>(proxy);
        // Clients in use elsewhere stay usable: their holders keep them alive.
        if (cache.size() >= kMaxCachedClients) cache.clear();
        cache.emplace(proxy, client);
        return std::shared_ptr<const FetchClient>(client);
    });
}

std::size_t fetch_client_cache_size() {
    auto size = client_cache().with([](auto& cache) { return cache.size(); });
    // Zero also stands for a cache that could not be entered.
    return size ? *size : 0;
}

void fetch_client_cache_clear_for_test() {
    (void)client_cache().with([](auto& cache) { cache.clear(); });
}

// Accepts the characters HTTP allows in a method or header name. An empty text is refused, as are
// spaces, colons and bytes above 0x7E.
bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Wider than is_printable_value: bytes from 0x80 up are allowed in what the caller sends. CR and
// LF are refused, since they would start a new header line. An empty value passes.
bool is_valid_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// A status not in the table, such as 299, gives an empty view. The views point at string literals,
// so callers may keep them.
std::string_view reason_phrase(int status) {
    static const std::map<int, std::string_view> kPhrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    auto it = kPhrases.find(status);
    return it == kPhrases.end() ? std::string_view() : it->second;
}

}  // namespace vek::net
