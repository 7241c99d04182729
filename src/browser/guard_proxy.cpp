#include "browser/guard_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/url.h"
#include "net/web/url_guard.h"

namespace vek::browser {

namespace {

constexpr std::size_t kMaxHeadBytes = 32 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr int kHeadTimeoutMs = 10'000;
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kIdleTimeoutMs = 30'000;
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

void send_text(int fd, std::string_view text) { (void)write_all(fd, text); }

// Reads until the end of the request head; false on timeout, close or an oversized head.
bool read_head(int fd, std::string& buf, std::size_t& head_end, int wait_ms = kHeadTimeoutMs) {
    char chunk[4096];
    while (true) {
        auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            head_end = end + 4;
            return true;
        }
        if (buf.size() > kMaxHeadBytes) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

UniqueFd connect_with_timeout(const net::IpAddress& ip, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (ip.v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
        len = sizeof *a;
    }
    UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (errno != EINPROGRESS) return {};
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, kConnectTimeoutMs) <= 0) return {};
        int err = 0;
        socklen_t elen = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) return {};
    }
    int flags = 0;  // back to blocking for the relay's plain reads and writes
    ::ioctl(fd.get(), FIONBIO, &flags);
    return fd;
}

UniqueFd connect_vetted(const net::VettedHost& vetted) {
    for (const auto& ip : vetted.addresses) {
        if (auto fd = connect_with_timeout(ip, vetted.port); fd.valid()) return fd;
    }
    return {};
}

// Copies one way until the source closes, `limit` bytes have gone, or nothing moves for the
// idle limit.
void copy_until_close(int from, int to, std::size_t limit = SIZE_MAX) {
    char buf[16384];
    pollfd p{from, POLLIN, 0};
    while (limit > 0 && ::poll(&p, 1, kIdleTimeoutMs) > 0) {
        auto n = ::recv(from, buf, std::min(sizeof buf, limit), 0);
        if (n <= 0) return;
        limit -= static_cast<std::size_t>(n);
        if (!write_all(to, std::string_view(buf, static_cast<std::size_t>(n))).ok()) return;
    }
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The Content-Length a head declares; none when it is chunked or says nothing.
std::optional<std::size_t> declared_length(std::string_view head) {
    std::string lower = lowered(head);
    if (lower.find("\r\ntransfer-encoding:") != std::string::npos) return std::nullopt;
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// A request body's length: none for chunked bodies (refused), zero when nothing is declared.
std::optional<std::size_t> content_length(std::string_view head) {
    if (lowered(head).find("\r\ntransfer-encoding:") != std::string::npos) return std::nullopt;
    return declared_length(head).value_or(0);
}

// Reads the rest of a request body the head announced, bounded.
bool read_body(int fd, std::string& buf, std::size_t want) {
    char chunk[16384];
    while (buf.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kHeadTimeoutMs) <= 0) return false;
        auto n = ::recv(fd, chunk, std::min(sizeof chunk, want - buf.size()), 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Copies bytes both ways until either side closes or nothing moves for the idle limit.
void relay(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, kIdleTimeoutMs) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            auto n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (!write_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n))).ok()) return;
        }
    }
}

// Forwards one response. A server may keep the connection open after the answer despite
// "Connection: close"; a response whose length is known ends with its last byte instead of
// waiting out the idle limit with the page's load held open.
void relay_response(int upstream, int client, bool head_request) {
    std::string buf;
    std::size_t head_end = 0;
    if (!read_head(upstream, buf, head_end, kIdleTimeoutMs)) {
        // An oversized or unfinished head: pass on what came, then whatever follows.
        if (!buf.empty() && write_all(client, buf).ok()) copy_until_close(upstream, client);
        return;
    }
    if (!write_all(client, buf).ok()) return;
    std::string_view head(buf.data(), head_end);
    int status = 0;
    if (auto sp = head.find(' '); sp != std::string_view::npos) status = std::atoi(buf.c_str() + sp + 1);
    // An interim answer (1xx) is followed by the real one: nothing to count on, copy to the close.
    if (status >= 100 && status < 200) return copy_until_close(upstream, client);
    if (head_request || status == 204 || status == 304) return;
    auto length = declared_length(head);
    if (!length) return copy_until_close(upstream, client);
    std::size_t have = buf.size() - head_end;
    if (have >= *length) return;
    copy_until_close(upstream, client, *length - have);
}

struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
};

std::optional<RequestLine> parse_request_line(std::string_view head) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto s1 = line.find(' ');
    auto s2 = line.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
    return RequestLine{std::string(line.substr(0, s1)), std::string(line.substr(s1 + 1, s2 - s1 - 1)),
                       std::string(line.substr(s2 + 1))};
}

// The head of an absolute-form request rewritten for the origin server: origin-form target,
// no proxy headers, one request per connection.
std::string origin_head(std::string_view head, const RequestLine& line, const ParsedUrl& url) {
    std::string target = url.path.empty() ? "/" : url.path;
    auto q = line.target.find('?');
    if (q != std::string::npos) target += line.target.substr(q, line.target.find('#', q) - q);
    // HTTP/1.0 without keep-alive: the server ends the connection with its answer.
    std::string out = line.method + " " + target + " HTTP/1.0\r\n";
    std::string_view rest = head.substr(head.find("\r\n") + 2);
    while (!rest.empty()) {
        auto eol = rest.find("\r\n");
        std::string_view field = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
        if (field.empty()) break;
        std::string lower(field.substr(0, field.find(':')));
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.starts_with("proxy-") || lower == "connection" || lower == "keep-alive") continue;
        out.append(field).append("\r\n");
    }
    out += "Connection: close\r\n\r\n";
    return out;
}

}  // namespace

Result<std::unique_ptr<GuardProxy>> GuardProxy::start(bool allow_local) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return bare_error(std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 64) != 0) {
        return bare_error(std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    std::unique_ptr<GuardProxy> proxy(new GuardProxy(std::move(fd), ntohs(addr.sin_port), allow_local));
    proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
    return proxy;
}

GuardProxy::GuardProxy(UniqueFd listener, std::uint16_t port, bool allow_local)
    : listener_(std::move(listener)), port_(port), allow_local_(allow_local) {}

GuardProxy::~GuardProxy() { stop(); }

void GuardProxy::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

std::vector<std::string> GuardProxy::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

bool GuardProxy::claim_slot(int fd) {
    std::lock_guard lock(mu_);
    if (stopping_ || open_fds_.size() >= kMaxConnections) return false;
    open_fds_.push_back(fd);
    return true;
}

void GuardProxy::release_slot(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
}

void GuardProxy::accept_loop() {
    while (!stopping_) {
        int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_ || errno == EINVAL || errno == EBADF) return;
            continue;
        }
        if (!claim_slot(client)) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, client] {
            serve(client);
            release_slot(client);
            ::close(client);
        });
    }
}

void GuardProxy::serve(int client) {
    std::string buf;
    std::size_t head_end = 0;
    if (!read_head(client, buf, head_end)) return;
    std::string_view head(buf.data(), head_end);
    auto line = parse_request_line(head);
    if (!line) return send_text(client, kBadRequest);
    bool tunnel = line->method == "CONNECT";
    std::string url_text = tunnel ? "https://" + line->target + "/" : line->target;
    auto url = parse_url(url_text);
    if (!url.ok() || !url->has_host || (url->scheme != "http" && url->scheme != "https")) {
        return send_text(client, kBadRequest);
    }
    // The local exception admits loopback by name only: a literal address is judged as such.
    bool literal = net::IpAddress::parse(url->host).has_value() || url->host.starts_with('[');
    auto vetted = net::guard_public_host(*url, allow_local_ && !literal);
    if (!vetted.ok() || vetted->via_proxy || vetted->addresses.empty()) {
        std::lock_guard lock(mu_);
        refused_.push_back(url->host + ":" + std::to_string(url->port.value_or(tunnel ? 443 : 80)));
        return send_text(client, kForbidden);
    }
    UniqueFd upstream = connect_vetted(*vetted);
    if (!upstream.valid()) return send_text(client, kBadGateway);
    {
        std::lock_guard lock(mu_);
        open_fds_.push_back(upstream.get());
    }
    if (tunnel) {
        send_text(client, kEstablished);
        if (buf.size() > head_end) (void)write_all(upstream.get(), std::string_view(buf).substr(head_end));
        relay(client, upstream.get());
    } else {
        // One request per client connection: a second one on the same connection could name
        // another host, so nothing more is read from the client after this body.
        auto length = content_length(head);
        std::string body = buf.substr(head_end);
        if (!length || body.size() > *length || !read_body(client, body, *length)) {
            send_text(client, kBadRequest);
        } else {
            (void)write_all(upstream.get(), origin_head(head, *line, *url) + body);
            relay_response(upstream.get(), client, line->method == "HEAD");
        }
    }
    release_slot(upstream.get());
}

}  // namespace vek::browser
