// The render guard as a browser meets it: plain requests relayed to a real loopback server,
// answers that end where their length says even when the server keeps the line open, and
// literal private addresses refused with 403.
#include "browser/guard_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "core/files.h"
#include "fixtures/http_fixture.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::browser;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;

namespace {

struct Exchange {
    std::string answer;
    bool closed = false;  // the proxy ended the connection (rather than the read timing out)
};

// Sends `request` through the proxy and reads until it closes or `wait` seconds pass with nothing.
Exchange through(std::uint16_t port, const std::string& request, int wait = 20) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    timeval tv{wait, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!write_all(fd.get(), request).ok()) return {};
    Exchange out;
    char buf[4096];
    while (true) {
        auto n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n == 0) out.closed = true;
        if (n <= 0) break;
        out.answer.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

class GuardProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            no_proxy_.emplace_back(std::make_unique<vek::test::ScopedEnv>(v, std::nullopt));
        }
        server_.route("/page", [](const FixtureRequest&) { return FixtureResponse::text(200, "hello page", "text/html"); });
        server_.route("/empty", [](const FixtureRequest&) { return FixtureResponse::text(204, ""); });
        auto proxy = GuardProxy::start(true);
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        proxy_ = std::move(*proxy);
    }
    std::string local(const std::string& path) const { return "http://localhost:" + std::to_string(server_.port()) + path; }

    std::vector<std::unique_ptr<vek::test::ScopedEnv>> no_proxy_;
    vek::testing::HttpFixture server_;
    std::unique_ptr<GuardProxy> proxy_;
};

}  // namespace

// The fixture keeps its side open after answering a "Connection: close" request until the
// client goes, as some servers do: the answer must still end once its body is complete.
TEST_F(GuardProxyTest, AnAnswerEndsWithItsBodyWhileTheServerKeepsTheLineOpen) {
    struct Case {
        std::string method;
        std::string path;
        std::string status_line;
        std::string body;
    } cases[] = {
        {"GET", "/page", "HTTP/1.1 200", "hello page"},
        {"HEAD", "/page", "HTTP/1.1 200", ""},
        {"GET", "/empty", "HTTP/1.1 204", ""},
    };
    for (const auto& c : cases) {
        auto got = through(proxy_->port(), c.method + " " + local(c.path) + " HTTP/1.1\r\nHost: localhost\r\n"
                                                                         "Proxy-Connection: keep-alive\r\n\r\n");
        EXPECT_TRUE(got.closed) << c.method << " " << c.path << ": the answer never ended";
        EXPECT_TRUE(got.answer.starts_with(c.status_line)) << got.answer;
        EXPECT_EQ(got.answer.substr(got.answer.find("\r\n\r\n") + 4), c.body) << c.method << " " << c.path;
    }
    // The origin saw no proxy headers and was asked to close.
    for (const auto& r : server_.requests()) {
        EXPECT_FALSE(r.header("proxy-connection").has_value());
        EXPECT_EQ(r.header("connection").value_or(""), "close");
    }
}

TEST_F(GuardProxyTest, LiteralLoopbackAndPrivateAddressesAreRefused) {
    const std::string port = std::to_string(server_.port());
    for (const std::string request : {"GET http://127.0.0.1:" + port + "/page HTTP/1.1\r\nHost: x\r\n\r\n",
                                      std::string("CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n\r\n"),
                                      "GET http://[::1]:" + port + "/page HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        auto got = through(proxy_->port(), request);
        EXPECT_TRUE(got.answer.starts_with("HTTP/1.1 403")) << request << " → " << got.answer;
    }
    EXPECT_EQ(proxy_->refused().size(), 3u);
    EXPECT_EQ(server_.request_count(), 0u);
}
