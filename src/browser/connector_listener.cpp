/*
 * Accepts connections on a loopback port and turns those that pass its checks into the session of
 * the Connector slot. Starting binds the first port it can and leaves a detached thread accepting.
 * That thread filters peers by address, owning user and number of openings, then gives each
 * survivor a thread of its own, which runs the WebSocket upgrade and pairing under a watchdog. All
 * these threads share one Listener through a shared pointer; its socket, port and options are set
 * before the accept thread starts, and afterwards only the atomic count of openings changes.
 */
#include "browser/connector_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "browser/browser_session.h"
#include "browser/connector_extension.h"
#include "core/files.h"
#include "core/json.h"

namespace vek::browser {

namespace {

constexpr std::uint64_t kMaxSocketTableBytes = 8 * 1024 * 1024;

struct Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
    ConnectorOptions options;
    std::atomic<std::size_t> openings{0};
};

// Reads one table; the columns are "sl local rem st tx:rx tr:tm retrnsmt uid ...".
std::optional<uid_t> uid_in_table(const std::string& path, std::uint16_t peer_port, std::uint16_t local_port) {
    auto text = read_regular_file(path, kMaxSocketTableBytes);
    if (!text.ok()) return std::nullopt;
    // Starting at the first line feed skips the table's header row.
    std::size_t pos = text->find('\n');
    while (pos != std::string::npos && pos + 1 < text->size()) {
        auto end = text->find('\n', pos + 1);
        // On a last line without a line feed, end is npos and the count reaches past the text, so
        // substr takes the rest; pos then ends the loop.
        std::string line = text->substr(pos + 1, end - pos - 1);
        pos = end;
        char local[64] = {};
        char remote[64] = {};
        unsigned uid = 0;
        // Starred fields are skipped and not counted, so 3 means that both addresses and the uid
        // were read.
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %*x %*s %*s %*s %u", local, remote, &uid) != 3) continue;
        std::string l(local), r(remote);
        // Addresses look like 0100007F:1F90, with the port in hex after the last colon; 1F90 gives
        // 8080.
        auto lport = std::strtoul(l.substr(l.rfind(':') + 1).c_str(), nullptr, 16);
        auto rport = std::strtoul(r.substr(r.rfind(':') + 1).c_str(), nullptr, 16);
        // The peer's own entry: its local end is the peer port, its remote end our port.
        if (lport == peer_port && rport == local_port) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

bool is_loopback_peer(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

void serve_connection(std::shared_ptr<Listener> listener, UniqueFd client, std::uint16_t peer_port) {
    auto secret = connector_pairing_secret();
    if (!secret.ok()) return;
    // The whole opening is bounded: the watchdog shuts the socket down when time runs out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    int raw = client.get();
    // Polling every 20 ms lets this thread end soon after the opening does, instead of sleeping
    // out the limit. The flag is shared by pointer because the thread can outlive the function
    // that made it.
    std::thread([done, raw, limit = listener->options.handshake_limit] {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!*done) ::shutdown(raw, SHUT_RDWR);
    }).detach();
    const std::uint16_t port = listener->port;
    AcceptSteps steps{
        [port](std::string_view host, std::string_view origin) { return connector_request_admitted(host, origin, port); },
        [&secret](TextExchange& ex) { return pair_with_extension(*secret, ex.send, ex.receive); },
    };
    SessionSetup setup{.port = port, .headless = false, .attached = true, .via_connector = true};
    // Returns once the opening has succeeded or failed; the flag set next keeps the watchdog from
    // shutting down a session that is already in use.
    auto session = cdp_ws_accept(client.release(), steps, std::move(setup));
    *done = true;
    (void)peer_port;
    // A failed opening leaves the slot's present session untouched.
    if (session.ok()) install_browser_session(*session, SessionSlot::Connector);
}

void accept_loop(std::shared_ptr<Listener> listener) {
    while (true) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listener->fd.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern the listening socket itself, so no later accept could succeed
            // and the thread ends.
            if (errno == EBADF || errno == EINVAL) return;
            continue;
        }
        UniqueFd client(fd);
        if (!is_loopback_peer(peer)) continue;
        std::uint16_t peer_port = ntohs(peer.sin_port);
        // Another user's program on this machine may dial loopback too: only our own user's.
        auto owner = loopback_peer_uid(peer_port, listener->port);
        // An owner that cannot be found is refused just like a foreign one.
        if (!owner || *owner != ::geteuid()) continue;
        // fetch_add answers the count before this opening. With a limit of 4, earlier counts 0 to
        // 3 pass; a fifth sees 4, takes its increment back and is dropped.
        if (listener->openings.fetch_add(1) >= listener->options.max_openings) {
            listener->openings.fetch_sub(1);
            continue;
        }
        // The lambda is mutable because it moves the socket on to serve_connection. Its listener
        // pointer keeps the counter alive until the decrement.
        std::thread([listener, client = std::move(client), peer_port]() mutable {
            serve_connection(listener, std::move(client), peer_port);
            listener->openings.fetch_sub(1);
        }).detach();
    }
}

std::optional<UniqueFd> bind_loopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 asks the kernel for a free port, which start_connector_listener then reads back.
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    if (::listen(fd.get(), 128) != 0) return std::nullopt;
    return fd;
}

}  // namespace

bool connector_request_admitted(std::string_view host, std::string_view origin, std::uint16_t port) {
    const std::string p = std::to_string(port);
    bool host_ok = host == "127.0.0.1:" + p || host == "localhost:" + p;
    bool origin_ok = origin == "chrome-extension://" + std::string(kConnectorExtensionId);
    return host_ok && origin_ok;
}

std::optional<uid_t> loopback_peer_uid(std::uint16_t peer_port, std::uint16_t local_port) {
    if (auto uid = uid_in_table("/proc/net/tcp", peer_port, local_port)) return uid;
    return uid_in_table("/proc/net/tcp6", peer_port, local_port);
}

// Runs three messages: our challenge, the extension's hello with its proof and its own nonce, and
// our welcome with the proof over that nonce. Each failure returns before the next message is
// sent.
Result<void> pair_with_extension(std::string_view secret, const std::function<Result<void>(const std::string&)>& send,
                                 const std::function<Result<std::string>()>& receive) {
    const std::string challenge = random_nonce();
    if (auto sent = send(Json{{"type", "challenge"}, {"nonce", challenge}}.dump()); !sent.ok()) return sent;
    auto hello_text = receive();
    if (!hello_text.ok()) return std::move(hello_text).take_error();
    // With exceptions turned off, malformed text parses to a discarded value, which is_object
    // rejects. A missing proof or nonce reads as null and fails its string test.
    auto hello = Json::parse(*hello_text, nullptr, false);
    if (!hello.is_object() || hello.value("type", "") != "hello" || !hello["proof"].is_string() ||
        !hello["nonce"].is_string()) {
        return bare_error("not a connector hello");
    }
    if (!proofs_equal(hello["proof"].get<std::string>(), pairing_proof(secret, kExtensionRole, challenge))) {
        return bare_error("the extension is not paired with this application");
    }
    // Computed only after the extension's proof has held, so an unpaired client gets no HMAC from
    // us. The differing role keeps either side's proof from being replayed as the other's.
    auto proof = pairing_proof(secret, kAppRole, hello["nonce"].get<std::string>());
    return send(Json{{"type", "welcome"}, {"proof", proof}}.dump());
}

std::optional<std::uint16_t> start_connector_listener(const ConnectorOptions& options) {
    for (auto port : options.ports) {
        auto fd = bind_loopback(port);
        if (!fd) continue;
        auto listener = std::make_shared<Listener>();
        listener->fd = std::move(*fd);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(listener->fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        // Read back from the socket because a configured port of 0 differs from the one bound, and
        // the Host check and owner lookup need the real number.
        listener->port = ntohs(addr.sin_port);
        listener->options = options;
        std::thread(accept_loop, listener).detach();
        return listener->port;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> ensure_connector_listener() {
    static std::once_flag once;
    static std::optional<std::uint16_t> port;
    // The outcome is kept even when no port could be bound: later calls then answer nothing
    // without trying again.
    std::call_once(once, [] { port = start_connector_listener(ConnectorOptions{}); });
    return port;
}

}  // namespace vek::browser
