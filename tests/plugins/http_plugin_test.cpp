// The HTTP plugin against a loopback server started here, through a router whose capability
// scopes the plugin to that server only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/files.h"
#include "host/plugins/http/http_requests.h"
#include "plugin_call.h"

namespace vek {
// Drives the HTTP plugin through its command router over real sockets, with a small server in the
// same process on the other end. A request takes steps that must come in order: fetch checks the
// URL and returns an id, fetch_send returns the response head with an id for the body, and
// repeated fetch_read_body calls return the data, each answer ending in a flag byte. The server
// picks its reply by path and keeps the last request, so tests can check both what was sent and
// what came back. Cancelling and page loads cut this sequence short.
void register_http_plugin(ipc::CommandTable&, ipc::PluginRouter&);

namespace {

// A small HTTP/1.1 server: one request per connection, answers chosen by path.
class LoopbackServer {
public:
    // The port in addr stays zero, so the kernel picks a free one and getsockname reads it back.
    // The thread starts last, once the socket is listening and port_ is set; by then the members
    // declared after thread_ are constructed too.
    LoopbackServer() {
        fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_.get(), 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. stop_ is set first, then shutdown wakes the accept call that would
    // otherwise block the join. Once the accepting thread has ended, workers_ can't grow any more
    // and is free to be walked here. The descriptor is shut down, not closed, so its number can't
    // be reused while that thread still holds it.
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
        thread_.join();
        for (auto& t : workers_) t.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string last_request() {
        std::lock_guard lock(mu_);
        return last_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            // The normal way out: accept fails after the destructor's shutdown.
            if (c < 0) return;
            // The worker takes ownership of the descriptor, so the connection closes when answer
            // returns.
            workers_.emplace_back([this, c] { answer(UniqueFd(c)); });
        }
    }
    // Loops because send may take just part of the data. MSG_NOSIGNAL turns a closed peer into an
    // error return; without it, a client that cancels could end the test process with SIGPIPE.
    static void put(int fd, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<size_t>(n));
        }
    }
    void answer(UniqueFd c) {
        std::string req;
        char buf[4096];
        // The head may arrive in several pieces, so the whole text is searched again after each
        // receive.
        while (req.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(c.get(), buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
        }
        auto head_end = req.find("\r\n\r\n") + 4;
        size_t length = 0;
        // 16 is the length of "Content-Length: " with its space. A request without that header
        // counts as having no body.
        if (auto p = req.find("Content-Length: "); p != std::string::npos) length = std::stoul(req.substr(p + 16));
        while (req.size() < head_end + length) {
            auto n = ::recv(c.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        {
            // Stored before the reply is sent, so a test that has received a response finds that
            // request in last_request().
            std::lock_guard lock(mu_);
            last_ = req;
        }
        // Takes the text between the first two spaces. In "GET /login HTTP/1.1" they are at 3 and
        // 10, so 6 characters from index 4 give "/login". A proxied request has a full URL here,
        // which matches no path below and gets the plain "ok" reply.
        auto path = req.substr(req.find(' ') + 1, req.find(' ', req.find(' ') + 1) - req.find(' ') - 1);
        if (path == "/login") {
            put(c.get(), "HTTP/1.1 200 OK\r\nSet-Cookie: sid=s3cr3t; Path=/\r\nContent-Type: application/json\r\n"
                         "Content-Length: 8\r\nConnection: close\r\n\r\n{\"a\":1}\n");
        } else if (path == "/stream") {
            put(c.get(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (const char* part : {"5\r\nfirst\r\n", "6\r\nsecond\r\n", "0\r\n\r\n"}) {
                // The pause separates the chunks in time, so that a client passing data on as it
                // comes sees more than one part.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                put(c.get(), part);
            }
        } else if (path == "/redirect") {
            put(c.get(), "HTTP/1.1 302 Found\r\nLocation: http://192.0.2.1/elsewhere\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/stall") {
            // Promises 100 bytes but sends 7, so the client keeps waiting for the rest.
            put(c.get(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
            // Holds the connection open until the client closes it; returning would close it and
            // end the stall.
            while (!stop_ && ::recv(c.get(), buf, sizeof buf, 0) > 0) {
            }
        } else {
            put(c.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }
    }

    UniqueFd fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;  // touched only by the accepting thread until it ends
    // Guards last_, which workers write and the test thread reads.
    std::mutex mu_;
    std::string last_;
};

class HttpPlugin : public ::testing::Test {
protected:
    // Uses server_ to build the router's capability, which works because server_ is declared
    // before router_ and so is constructed first.
    HttpPlugin() : router_(capability(server_.origin())) { register_http_plugin(table_, router_); }

    static ipc::Capability capability(const std::string& origin) {
        ipc::Capability cap;
        cap.command_scopes[0] = ipc::Scope{{Json{{"url", origin + "/**"}}}, {}};
        for (const char* c : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
            cap.grants[std::string("plugin:http|") + c].push_back(ipc::Grant{{"main"}, 0});
        }
        return cap;
    }
    ipc::Answer call(const std::string& command, Json args) {
        return test::dispatch(router_, test::make_call("plugin:http|" + command, std::move(args)));
    }
    // Runs fetch and fetch_send and returns the response head, whose "rid" is then used to read
    // the body. Keys in extra replace the defaults, so {"method", "post"} overrides GET.
    Json start(const std::string& path, Json extra = Json::object()) {
        Json config = {{"method", "GET"}, {"url", server_.origin() + path}, {"headers", Json::array()}};
        config.update(extra);
        auto rid = call("fetch", {{"clientConfig", config}});
        EXPECT_FALSE(rid.is_error()) << rid.body();
        return call("fetch_send", {{"rid", rid.as_json()}}).as_json();
    }
    // Reads the body to its end flag, checking the flag byte of every answer.
    std::string read_all(const Json& rid) {
        std::string body;
        for (;;) {
            auto part = call("fetch_read_body", {{"rid", rid}});
            EXPECT_EQ(part.kind(), ipc::Answer::Kind::Bytes) << part.body();
            const auto& bytes = part.body();
            // The end is an answer holding the single byte 1. Data answers end in a zero byte,
            // which is stripped: "ok\0" adds "ok".
            if (bytes == std::string(1, '\x01')) return body;
            EXPECT_EQ(bytes.back(), '\0');
            body += bytes.substr(0, bytes.size() - 1);
        }
    }

    LoopbackServer server_;
    ipc::CommandTable table_;
    ipc::PluginRouter router_;
};

TEST_F(HttpPlugin, SendsHeadersAndBodyAndKeepsCookies) {
    // The method is given in lower case and must go out as POST. The data is a list of byte
    // values: 123 and 125 are "{" and "}", the body checked below.
    auto head = start("/login", {{"method", "post"},
                                 {"headers", Json::parse(R"([["x-lang","zh-CN"],["content-type","application/json"]])")},
                                 {"data", Json::array({123, 125})}});
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_NE(std::find(head["headers"].begin(), head["headers"].end(), Json::array({"content-type", "application/json"})),
              head["headers"].end());
    EXPECT_EQ(read_all(head["rid"]), "{\"a\":1}\n");
    auto sent = server_.last_request();
    EXPECT_TRUE(sent.starts_with("POST /login HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("x-lang: zh-CN\r\n"), std::string::npos);
    EXPECT_TRUE(sent.ends_with("\r\n\r\n{}")) << sent;
    // A second request to another path, made to see whether the cookie set by /login, valid for
    // Path=/, is sent back.
    read_all(start("/other")["rid"]);
    EXPECT_NE(server_.last_request().find("Cookie: sid=s3cr3t"), std::string::npos) << server_.last_request();
}

TEST_F(HttpPlugin, StreamsChunksAsTheyArrive) {
    auto head = start("/stream");
    std::vector<std::string> parts;
    for (;;) {
        auto part = call("fetch_read_body", {{"rid", head["rid"]}}).body();
        if (part == "\x01") break;
        parts.push_back(part.substr(0, part.size() - 1));
    }
    // Two parts are enough to show that the body wasn't held back until complete. The exact split
    // depends on timing, so the content is compared after joining.
    ASSERT_GE(parts.size(), 2u);
    std::string joined;
    for (const auto& p : parts) joined += p;
    EXPECT_EQ(joined, "firstsecond");
}

TEST_F(HttpPlugin, RefusesUrlsOutsideTheScopeAndDoesNotFollowRedirects) {
    // The second URL has the right host but the wrong port. These are refused by fetch itself,
    // before anything is sent.
    for (const char* url : {"https://example.com/", "http://127.0.0.1:1/x", "http://user@127.0.0.1/"}) {
        auto answer = call("fetch", {{"clientConfig", {{"url", url}}}});
        EXPECT_EQ(answer.body(), std::string("url not allowed on the configured scope: ") + url);
    }
    auto head = start("/redirect");
    // The server's own 302 reaches the caller; its target lies outside the scope.
    EXPECT_EQ(head["status"], 302);
}

TEST_F(HttpPlugin, CancelEndsAStalledBody) {
    auto head = start("/stall");
    // The length is given because the literal contains a zero byte: 7 characters of text plus the
    // flag.
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).body(), std::string("partial\0", 8));
    // The delay gives the main thread time to block in the read below, so the cancel has to
    // interrupt a waiting call.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        call("fetch_cancel_body", {{"rid", head["rid"]}});
    });
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).body(), "Request cancelled");
    // Must be joined before head goes out of scope, since the lambda refers to it.
    canceller.join();
    EXPECT_EQ(call("fetch_send", {{"rid", head["rid"]}}).body(), "Request cancelled");
}

TEST_F(HttpPlugin, APageLoadDropsOnlyThatWebViewsRequests) {
    // Three requests in different states: one with its body partly read, and two that were fetched
    // but not yet sent.
    auto head = start("/stall");
    auto other = call("fetch", {{"clientConfig", {{"url", server_.origin() + "/plain"}}}});
    auto second = test::dispatch(router_, test::make_call("plugin:http|fetch",
                                                          {{"clientConfig", {{"url", server_.origin() + "/plain"}}}},
                                                          nullptr, "main"));
    // Another web view's name must leave these requests alone, so the read that follows still
    // delivers data.
    plugins::drop_http_requests_of_webview("elsewhere");
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).body(), std::string("partial\0", 8));
    plugins::drop_http_requests_of_webview("main");
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).body(), "Request cancelled");
    EXPECT_EQ(call("fetch_send", {{"rid", other.as_json()}}).body(), "Request cancelled");
    EXPECT_EQ(call("fetch_send", {{"rid", second.as_json()}}).body(), "Request cancelled");
}

TEST_F(HttpPlugin, UsesOnlyTheProxyItIsGiven) {
    // Needs its own router, because the fixture's scope covers just the loopback server and not
    // example.test.
    ipc::PluginRouter router(capability("http://example.test"));
    ipc::CommandTable table;
    register_http_plugin(table, router);
    auto via_proxy = [&](const std::string& no_proxy) {
        Json config = {{"url", "http://example.test/x"},
                       {"proxy", {{"all", {{"url", server_.origin()}, {"noProxy", no_proxy}}}}}};
        auto rid = test::dispatch(router, test::make_call("plugin:http|fetch", {{"clientConfig", config}}));
        return test::dispatch(router, test::make_call("plugin:http|fetch_send", {{"rid", rid.as_json()}}));
    };
    // The list names the proxy's own address but not the target. It is matched against the target,
    // so the request still goes through the proxy, which shows in the full URL on the request
    // line.
    auto head = via_proxy("localhost,127.0.0.1,::1");
    ASSERT_FALSE(head.is_error()) << head.body();
    EXPECT_TRUE(server_.last_request().starts_with("GET http://example.test/x HTTP/1.1\r\n")) << server_.last_request();
    // A host on the no-proxy list is reached directly (and this one does not resolve).
    EXPECT_TRUE(via_proxy("example.test").is_error());
}

TEST_F(HttpPlugin, IgnoresProxiesFromTheEnvironment) {
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    auto head = start("/plain");
    // Unset as soon as the request has been made, so that later tests don't inherit the variables.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(read_all(head["rid"]), "ok");
}

TEST_F(HttpPlugin, ConnectionFailuresAreErrors) {
    // The scope covers the target, so fetch accepts it and the failure comes from connecting in
    // fetch_send.
    ipc::PluginRouter router(capability("http://127.0.0.1:9"));
    ipc::CommandTable table;
    register_http_plugin(table, router);
    auto rid = test::dispatch(router, test::make_call("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:9/"}}}}));
    auto head = test::dispatch(router, test::make_call("plugin:http|fetch_send", {{"rid", rid.as_json()}}));
    ASSERT_TRUE(head.is_error());
    // Only the start is compared, since the text after the URL may vary with the cause.
    EXPECT_TRUE(head.body().starts_with("error sending request for url (http://127.0.0.1:9/)")) << head.body();
}

}  // namespace
}  // namespace vek
