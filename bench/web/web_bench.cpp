// Web access benchmarks against a loopback server of their own:
//   bytes: a 500 MiB body read with a 10 MiB cap must end at the cap (peak RSS growth ≤ cap +
//          1 MiB), with a declared length (refused before reading) and chunked (stopped mid-body);
//   repo:  repo_download of a .tar.gz served through the server acting as forward proxy, side by
//          side with `curl -o` plus `tar -xzf --strip-components 1` on the same server.
// Usage: bench_web bytes | bench_web repo <archive.tar.gz> [runs]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/proxy.h"
#include "net/web/github.h"
#include "net/web/repo_download.h"
#include "net/web/web_client.h"

using namespace vek;
namespace fs = std::filesystem;

namespace {

// 524,288,000 bytes, exactly 2,000 of the 256 KiB pieces that serve() sends, so the body has the
// length the /declared header promises. A new total must stay a multiple of the piece size to keep
// that true.
constexpr std::uint64_t kStreamBytes = 500ULL * 1048576;

// One request per connection: "/declared" and "/chunked" stream kStreamBytes of 'x';
// "/repos/…" answers a small size; any path ending in "/tar.gz/HEAD" sends the archive file.
class BenchServer {
public:
    // The accept thread starts last, once the socket listens and port_ is known, because loop()
    // uses fd_ straight away and callers ask for port() as soon as the constructor returns.
    explicit BenchServer(std::string archive) : archive_(std::move(archive)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves the port at 0, which asks the kernel for a free one;
        // getsockname below reads back its choice.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The flag is set before the shutdown, which makes a blocked accept4 return an error; loop()
    // then tests stop_ again and ends, so join() can return.
    ~BenchServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Counts bytes the kernel took from send_all, headers and chunk framing included, so it can
    // run ahead of what the client has read. Archive bytes go out through sendfile and aren't
    // counted.
    std::uint64_t sent() const { return sent_.load(); }
    void reset_sent() { sent_ = 0; }

private:
    void loop() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    bool send_all(int c, const char* p, std::size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a closed peer into an error return. A client that stops at its
            // cap could otherwise raise SIGPIPE and end this process, which holds client and
            // server alike.
            ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            sent_ += static_cast<std::uint64_t>(w);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    void serve(int c) {
        std::string head;
        char buf[4096];
        // The header can arrive in several reads. If the peer closes without sending anything,
        // find(' ') below gives npos, npos + 1 wraps to 0, and the empty target matches no branch,
        // so the connection is closed unanswered.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
            head.append(buf, static_cast<std::size_t>(r));
        }
        // The second word of the request line. A proxy client puts a whole URL with scheme and
        // host here instead of a path, which is why the branches test endings and substrings, not
        // equality.
        std::string target = head.substr(head.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        std::string piece(256 * 1024, 'x');
        if (target.ends_with("/declared")) {
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(kStreamBytes) + "\r\nConnection: close\r\n\r\n";
            if (send_all(c, h.data(), h.size())) {
                for (std::uint64_t s = 0; s < kStreamBytes && send_all(c, piece.data(), piece.size()); s += piece.size()) {
                }
            }
        } else if (target.ends_with("/chunked")) {
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            std::string chunk = size + piece + "\r\n";
            if (send_all(c, h.data(), h.size())) {
                // s advances by the payload alone, so the chunk framing isn't taken for part of
                // the 500 MiB.
                for (std::uint64_t s = 0; s < kStreamBytes && send_all(c, chunk.data(), chunk.size()); s += piece.size()) {
                }
            }
        } else if (target.find("/repos/") != std::string::npos) {
            std::string body = R"({"size":1})";
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            send_all(c, h.data(), h.size());
        } else if (target.ends_with("/tar.gz/HEAD")) {
            int f = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            ::fstat(f, &st);
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/x-gzip\r\nContent-Length: " +
                            std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
            if (send_all(c, h.data(), h.size())) {
                off_t off = 0;
                // sendfile moves off forward itself and may send less than asked, hence the loop
                // over the remainder.
                while (off < st.st_size && ::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off)) > 0) {
                }
            }
            ::close(f);
        }
        ::close(c);
    }

    std::string archive_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// Linux gives ru_maxrss in KiB as a high-water mark that doesn't fall, so the difference of two
// readings shows only growth beyond the earlier peak.
long peak_rss_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int bench_bytes() {
    BenchServer server("");
    const std::uint64_t cap = 10 * 1048576;
    int failures = 0;
    for (const char* path : {"/declared", "/chunked"}) {
        server.reset_sent();
        long before = peak_rss_kb();
        auto t = std::chrono::steady_clock::now();
        auto got = net::read_limited_response("http://localhost:" + std::to_string(server.port()) + path, cap,
                                              std::nullopt, true);
        double secs = seconds_since(t);
        long growth_kb = peak_rss_kb() - before;
        // Success is a refusal: an answer with a body counts as missed even when memory stayed
        // low. The limit is (10,485,760 + 1,048,576) / 1024 = 11,264 KiB, and the server's own
        // buffers count towards it because it runs in this process.
        bool ok = !got.ok() && growth_kb <= static_cast<long>((cap + 1048576) / 1024);
        failures += ok ? 0 : 1;
        std::printf("%-10s %6.3f s  peak RSS growth %6.1f MiB (limit %.0f MiB)  server sent %7.1f MiB of %llu  %s\n",
                    path, secs, growth_kb / 1024.0, (cap + 1048576) / 1048576.0, server.sent() / 1048576.0,
                    static_cast<unsigned long long>(kStreamBytes / 1048576), ok ? "met" : "MISSED");
        std::printf("           answer: %s\n", got.ok() ? "(body)" : got.error().c_str());
    }
    return failures == 0 ? 0 : 1;
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

int bench_repo(const std::string& archive, int runs) {
    BenchServer server(archive);
    char tmpl[] = "/tmp/vek-web-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    // The made-up host names needn't resolve: over plain http a proxy receives the full URL, and
    // the override below makes this server the proxy.
    net::set_github_hosts_for_test(net::GithubHosts{"github.com", "http://api.bench.test", "http://codeload.bench.test"});
    (void)net::set_proxy_override("http://127.0.0.1:" + std::to_string(server.port()));
    double ours = 1e9;
    double theirs = 1e9;
    for (int i = 0; i < runs; ++i) {
        // curl -o plus tar: the same bytes from the same server, the same proxy.
        std::string dir = root + "/peer" + std::to_string(i);
        fs::create_directories(dir + "/out");
        // Creating the directories and removing them stay outside the timed span.
        auto t = std::chrono::steady_clock::now();
        int rc = run("curl -s -o " + dir + "/a.tar.gz -x http://127.0.0.1:" + std::to_string(server.port()) +
                     " http://codeload.bench.test/o/big/tar.gz/HEAD && tar -xzf " + dir + "/a.tar.gz -C " + dir +
                     "/out --strip-components 1");
        double peer = seconds_since(t);
        if (rc != 0) std::printf("peer run failed\n");
        fs::remove_all(dir);

        std::string home = root + "/home" + std::to_string(i);
        t = std::chrono::steady_clock::now();
        auto got = net::repo_download_into(home, "o/big", std::nullopt);
        double mine = seconds_since(t);
        if (!got.ok()) std::printf("repo_download failed: %s\n", got.error().c_str());
        fs::remove_all(home);
        std::printf("run %d: repo_download %.2f s, curl -o + tar -xzf %.2f s\n", i + 1, mine, peer);
        ours = std::min(ours, mine);
        theirs = std::min(theirs, peer);
    }
    fs::remove_all(root);
    // Compares the fastest run of each side, the one least disturbed by other load. For example,
    // 2.2 s against 2.0 s gives 1.10x and exit code 0, while 2.6 s gives 1.30x and exit code 1.
    double ratio = ours / theirs;
    std::printf("best of %d: repo_download %.2f s, curl + tar %.2f s, ratio %.2fx (goal <= 1.2x: %s)\n", runs, ours,
                theirs, ratio, ratio <= 1.2 ? "met" : "missed");
    return ratio <= 1.2 ? 0 : 1;
}

}  // namespace

// The exit code is 0 for a goal met, 1 for one missed and 2 for wrong usage, which includes repo
// without an archive.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "bytes";
    if (mode == "bytes") return bench_bytes();
    if (mode == "repo" && argc > 2) return bench_repo(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr, "usage: bench_web bytes | bench_web repo <archive.tar.gz> [runs]\n");
    return 2;
}
