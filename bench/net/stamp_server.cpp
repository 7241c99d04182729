/*
 * Serves paced, time-stamped events and bulk bodies to the bench over plain sockets. The
 * constructor binds and starts an accept thread, which hands each connection to a worker thread of
 * its own; the worker reads the request head, notes the time and picks the response by the start
 * of the path. Workers share the atomic request time, while the list of worker threads is guarded
 * by mu_. Destruction ends the accept thread first and then waits for the workers.
 */
#include "stamp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace vek::bench {

namespace {

constexpr std::size_t kBulkBlock = 1 << 20;
// Checked before each read, so a head can pass it by up to one 4096-byte buffer before it is
// refused.
constexpr std::size_t kMaxHead = 16 * 1024;

bool send_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into a false return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_all(int fd, std::string_view s) { return send_all(fd, s.data(), s.size()); }

// The request target of the head, or "" when the peer closed or sent nonsense.
std::string read_target(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) return {};
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        head.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /events?count=5 HTTP/1.1" the spaces are at 3 and 19, and the 15 characters between
    // them are the target.
    auto sp1 = head.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return {};
    return head.substr(sp1 + 1, sp2 - sp1 - 1);
}

// Turns "/events?count=5&gap_us=10" into count 5 and gap_us 10. Pairs without '=' are skipped, a
// repeated name keeps its last value, and text that does not start with a number becomes 0.
std::map<std::string, std::int64_t> query_numbers(std::string_view target) {
    std::map<std::string, std::int64_t> out;
    auto q = target.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos) {
            // The copy gives strtoll the terminating zero that a string_view lacks.
            out[std::string(pair.substr(0, eq))] = std::strtoll(std::string(pair.substr(eq + 1)).c_str(), nullptr, 10);
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// The fallback applies only to an absent name; "count=" is present and counts as 0.
std::int64_t param(const std::map<std::string, std::int64_t>& q, const char* name, std::int64_t fallback) {
    auto it = q.find(name);
    return it == q.end() ? fallback : it->second;
}

void sleep_until_ns(std::int64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    // The deadline is absolute, so an interrupted sleep can resume with the same value, and one
    // already past returns at once. The call returns its error number instead of setting errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// count events, one HTTP chunk each, `gap_us` apart after a lead of `lead_ms` (so that the
// receiver is waiting in its read loop when the first one goes out).
void serve_events(int fd, const std::map<std::string, std::int64_t>& q) {
    std::int64_t count = param(q, "count", 1000);
    std::int64_t gap_ns = param(q, "gap_us", 500) * 1000;
    std::int64_t lead_ns = param(q, "lead_ms", 50) * 1000000;
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
        return;
    }
    std::int64_t next = mono_ns() + lead_ns;
    char event[256];
    char chunk[300];
    for (std::int64_t i = 0; i < count; ++i) {
        sleep_until_ns(next);
        // Advances from the schedule and not from the actual send, so delays do not add up: with
        // the defaults, event 100 is due 50 + 100 * 0.5 = 100 ms after the start. After a stall,
        // overdue events go out without a pause.
        next += gap_ns;
        // Taken before formatting and sending, so both are part of the measured latency for either
        // receiver.
        std::int64_t sent = mono_ns();
        int elen = std::snprintf(event, sizeof event,
                                 "data: {\"seq\":%lld,\"sent\":%lld,\"delta\":\"a small token delta\"}\n\n",
                                 static_cast<long long>(i), static_cast<long long>(sent));
        // The chunk size is hexadecimal and covers only the event: 74 bytes are announced as 4a.
        // Building the whole chunk first lets it go out in one send.
        int clen = std::snprintf(chunk, sizeof chunk, "%x\r\n%s\r\n", elen, event);
        if (!send_all(fd, chunk, static_cast<std::size_t>(clen))) return;
    }
    // The zero-length chunk marks a complete body; without it the client would see a broken
    // transfer.
    send_all(fd, "0\r\n\r\n");
}

void serve_bulk(int fd, const std::map<std::string, std::int64_t>& q) {
    auto bytes = static_cast<std::uint64_t>(param(q, "bytes", 1 << 20));
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    // Built once, on first use, and only read afterwards, so workers can share it.
    static const std::string block = [] {
        std::string b(kBulkBlock, '\0');
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
        return b;
    }();
    while (bytes > 0) {
        // The last piece may be shorter: 200000000 bytes are 190 full blocks and 770560 bytes.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
        if (!send_all(fd, block.data(), n)) return;
        bytes -= n;
    }
}

}  // namespace

std::int64_t mono_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t event_sent_ns(std::string_view event) {
    constexpr std::string_view kKey = "\"sent\":";
    auto at = event.find(kKey);
    if (at == std::string_view::npos) return -1;
    std::int64_t v = 0;
    // Reads up to the first non-digit, so "sent":1500, gives 1500.
    for (std::size_t i = at + kKey.size(); i < event.size() && event[i] >= '0' && event[i] <= '9'; ++i) {
        v = v * 10 + (event[i] - '0');
    }
    return v;
}

StampServer::StampServer() {
    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd_.valid()) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_.get(), 64) != 0) {
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the new thread uses the listening socket at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

StampServer::~StampServer() {
    // Set before the shutdown, so that the woken accept loop finds it.
    stopping_ = true;
    ::shutdown(listen_fd_.get(), SHUT_RDWR);  // wakes the blocked accept
    // The accept thread adds to workers_, so it must be gone before the workers are joined.
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w.join();
}

std::string StampServer::url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

void StampServer::accept_loop() {
    while (!stopping_) {
        int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern a single call or connection; other errors, such as the one after
            // shutdown, end the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        UniqueFd conn(fd);
        std::lock_guard lock(mu_);
        // The descriptor moves into the thread's function, which makes the worker its only owner
        // and closes the connection when serve returns.
        workers_.emplace_back([this, c = std::move(conn)]() mutable { serve(std::move(c)); });
    }
}

void StampServer::serve(UniqueFd fd) {
    // Without TCP_NODELAY the kernel could hold back a small event until earlier data is
    // acknowledged, which would show up as latency.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string target = read_target(fd.get());
    if (target.empty()) return;
    // Stored before any byte of the response goes out, so a client that has the whole body finds
    // its own request's time here.
    last_request_ns_ = mono_ns();
    auto q = query_numbers(target);
    if (target.starts_with("/events")) serve_events(fd.get(), q);
    else if (target.starts_with("/bulk")) serve_bulk(fd.get(), q);
    else send_all(fd.get(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::shutdown(fd.get(), SHUT_WR);
}

}  // namespace vek::bench
