// Servers over streamable HTTP: the reference server started on 127.0.0.1 by the test, and the
// checks of URL and headers made before anything is sent.
#include "mcp/mcp_test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/cancel.h"
#include "shell/env/child_process.h"
#include "shell/runner/child_wait.h"

namespace vek::mcp {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Binding with the port left at 0 makes the kernel pick an unused loopback port, and getsockname
// reads back which one. The socket is closed on return, so the number is not held for the caller,
// who should start the server on it at once.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One probe of the wait in SetUp: the connection succeeds once something listens on the port, and
// is dropped again without sending a byte.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Runs the reference server as a real child process for each test. The tests and TearDown signal
// it through -pid_, which relies on the child leading its own process group.
class McpHttp : public McpHome {
protected:
    void SetUp() override {
        McpHome::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the
        // fixture would go on to launch node with a script that is not installed.
        if (IsSkipped()) return;
        port_ = free_port();
        shell::ChildSpec spec;
        // env finds node on the PATH and then replaces itself with it, so the pid from spawn_child
        // stays that of the server.
        spec.program = "/usr/bin/env";
        spec.args = {"node", everything(), "streamableHttp"};
        spec.env = shell::current_environment_with({{"PORT", std::to_string(port_)}});
        auto child = shell::spawn_child(spec);
        ASSERT_TRUE(child) << child.error();
        pid_ = child->pid;
        // Up to 300 probes 50 ms apart allow about 15 seconds. The loop can also end by running
        // out of tries, so the assertion below probes once more.
        for (int i = 0; i < 300 && !accepts(port_); ++i) std::this_thread::sleep_for(milliseconds(50));
        ASSERT_TRUE(accepts(port_));
    }
    // The base class clears the registry first, while the server still answers. The guard covers a
    // skipped test, a failed spawn and a test that has already reaped the server: with pid_ at -1,
    // kill(-pid_) would aim at process 1.
    void TearDown() override {
        McpHome::TearDown();
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            shell::reap_child(pid_);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(McpHttp, ReferenceServerListsCallsCancelsAndRestarts) {
    auto policy = configure({{"web", Json{{"url", url()}, {"headers", {{"X-Trace", "t1"}}}}}});
    Json s = settled(policy, "web");
    ASSERT_EQ(s["state"], "ready") << s.dump();
    EXPECT_EQ(s["transport"], "http");
    EXPECT_GT(s["tools"].size(), 5u);

    auto echoed = call(policy, "web", "echo", {{"message", "over http"}});
    ASSERT_FALSE(echoed.is_error()) << echoed.body();
    // The body is the tool result as JSON text. The message is searched for, not compared, so the
    // server may put words of its own around it.
    EXPECT_NE(Json::parse(echoed.body())["content"][0]["text"].get<std::string>().find("over http"), std::string::npos);

    auto image = call(policy, "web", "get-tiny-image", Json::object());
    ASSERT_FALSE(image.is_error()) << image.body();
    bool has_image = false;
    // The trace stays in force to the end of the test, so later failures print the start of this
    // body too.
    SCOPED_TRACE(image.body().substr(0, 400));
    Json blocks = Json::parse(image.body())["content"];
    for (const auto& b : blocks) has_image = has_image || b["type"] == "image";
    EXPECT_TRUE(has_image);

    // call() blocks until its answer comes, so the cancel has to come from a second thread. The
    // 500 ms give the call time to get under way.
    std::thread canceller([] {
        std::this_thread::sleep_for(milliseconds(500));
        native_cancel("http-long");
    });
    auto started = std::chrono::steady_clock::now();
    auto cancelled = call(policy, "web", "trigger-long-running-operation", {{"duration", 30}, {"steps", 3}}, "http-long");
    canceller.join();
    EXPECT_EQ(cancelled.body(), "cancelled");
    // The operation asks for 30 seconds, so an answer in under 5 can't be its normal end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(call(policy, "web", "echo", {{"message", "still there"}}).is_error());

    // The server process belongs to the fixture and keeps running; what has to come back is the
    // connection to it.
    restart("web");
    EXPECT_EQ(settled(policy, "web")["state"], "ready");
    EXPECT_FALSE(call(policy, "web", "echo", {{"message", "after restart"}}).is_error());
}

TEST_F(McpHttp, ServerGoneIsALostConnectionOrAFailedStart) {
    auto policy = configure({{"web", Json{{"url", url()}}}});
    ASSERT_EQ(settled(policy, "web")["state"], "ready");
    ::kill(-pid_, SIGKILL);
    // Once reaped, the pid may be given to another process, so pid_ is reset to keep TearDown from
    // signalling it.
    shell::reap_child(pid_);
    pid_ = -1;
    auto answer = call(policy, "web", "echo", {{"message", "x"}});
    ASSERT_TRUE(answer.is_error());
    McpPolicy watch = policy;
    // With connect off, the catalog reports the state without starting a new attempt that could
    // replace the detail under test.
    watch.connect = false;
    std::string seen = server_of(catalog(watch), "web")["detail"];
    // Which comes first is a race: the call finding the connection closed, or the event stream
    // noticing it and the reconnection that follows failing its handshake before the call starts.
    bool reconnected_first = answer.body().find(" is unavailable: MCP handshake failed: connection closed: ") != std::string::npos;
    if (reconnected_first) {
        EXPECT_EQ(seen.rfind("MCP handshake failed: connection closed: ", 0), 0u) << seen;
    } else {
        // rfind with position 0 tests for a prefix. The bytes C2 B7 are a middle dot in UTF-8, and
        // the literal is split after them because the e of echo would be read as another digit of
        // the hex escape.
        EXPECT_EQ(answer.body().rfind("calling web\xC2\xB7" "echo failed: connection closed: ", 0), 0u) << answer.body();
        EXPECT_EQ(seen, "connection lost (the remote closed the session or the network dropped). Click Restart to try again");
    }
    restart("web");
    Json failed = settled(policy, "web");
    EXPECT_EQ(failed["state"], "error");
    std::string detail = failed["detail"];
    EXPECT_EQ(detail.rfind("MCP handshake failed: connection closed: ", 0), 0u) << detail;
    Json log = logs("web");
    ASSERT_TRUE(log.is_array() && !log.empty()) << log.dump();
    EXPECT_EQ(log.back(), detail) << "an http server's log holds its failure";
    // The log is held to one line only where the call itself found the loss; after an earlier
    // reconnection its length is left open.
    if (!reconnected_first) EXPECT_EQ(log.size(), 1u) << log.dump();
}

// Uses McpHome directly, since each setting is refused before a server is needed.
TEST_F(McpHome, HttpSettingsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        Json server;
        std::string detail;
    };
    // The first case shows that the scheme is matched by case. The third has a bad URL and a bad
    // header name, and expects the URL to be the one reported.
    const Case cases[] = {
        {Json{{"url", "HTTP://127.0.0.1:9/"}}, "INVALID_ARGUMENT: URL must start with http:// or https://, got \"HTTP://127.0.0.1:9/\""},
        {Json{{"url", "ftp://h/"}}, "INVALID_ARGUMENT: URL must start with http:// or https://, got \"ftp://h/\""},
        {Json{{"url", "http:/h"}, {"headers", {{"bad name", "v"}}}}, "INVALID_ARGUMENT: URL must start with http:// or https://, got \"http:/h\""},
        {Json{{"url", "http://127.0.0.1:9/"}, {"headers", {{"bad name", "v"}}}},
         "INVALID_ARGUMENT: invalid HTTP header name \"bad name\" (only ASCII letters, digits and hyphens are allowed)"},
        {Json{{"url", "http://127.0.0.1:9/"}, {"headers", {{"   ", "v"}}}},
         "INVALID_ARGUMENT: invalid HTTP header name \"   \" (only ASCII letters, digits and hyphens are allowed)"},
        {Json{{"url", "http://127.0.0.1:9/"}, {"headers", {{"X-A", "a\nb"}}}},
         "INVALID_ARGUMENT: the value of HTTP header \"X-A\" contains a newline or control character and cannot be sent"},
        {Json{{"url", "http://127.0.0.1:9/"}, {"headers", {{"X-A", "a\x7f"}}}},
         "INVALID_ARGUMENT: the value of HTTP header \"X-A\" contains a newline or control character and cannot be sent"},
    };
    for (const auto& c : cases) {
        // The cases share the name "h", so the record of the previous one must go before the next
        // is read.
        mcp_registry_clear_for_test();
        auto policy = configure({{"h", c.server}});
        Json s = settled(policy, "h", std::chrono::seconds(10));
        EXPECT_EQ(s["state"], "error");
        EXPECT_EQ(s["detail"], c.detail) << c.server.dump();
    }
    // Names are trimmed and lowercased, so " X-Token " and "x-token" collide and the later value,
    // "lower", is kept. The result is in name order, and a tab or a non-ASCII letter is allowed in
    // a value.
    auto merged = http_headers_for(McpHttpConfig{"http://h", {{" X-Token ", "upper"}, {"x-token", "lower"}, {"T", "tab\there é"}}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, (std::vector<std::pair<std::string, std::string>>{{"t", "tab\there é"}, {"x-token", "lower"}}));
}

}  // namespace
}  // namespace vek::mcp
