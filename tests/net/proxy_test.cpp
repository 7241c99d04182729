#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command_registry.h"
#include "net/proxy.h"
#include "support/calls.h"

using namespace vek;

namespace {

const char* const kVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

// Clears the proxy variables and the override for one test, restoring the variables after.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) {
            if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
            ::unsetenv(v);
        }
        net::reset_proxy_override_for_test();
        surface_ = make_command_surface();
    }
    void TearDown() override {
        for (const char* v : kVars) ::unsetenv(v);
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
        net::reset_proxy_override_for_test();
    }
    ipc::Answer call(const std::string& name, Json args = Json::object()) {
        return surface_->invoke_blocking(test::make_call(name, std::move(args)));
    }
    std::vector<std::pair<std::string, std::string>> saved_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace

TEST_F(ProxyTest, NothingSet) {
    EXPECT_EQ(net::effective_proxy_url(), std::nullopt);
    EXPECT_EQ(call("net_proxy_status").body(),
              R"({"effective":null,"source":"none","overrideUrl":null,"envUrl":null,"systemUrl":null})");
}

TEST_F(ProxyTest, EnvironmentOrderAndBlanks) {
    ::setenv("https_proxy", "   ", 1);
    ::setenv("HTTPS_PROXY", "  http://upper:1  ", 1);
    EXPECT_EQ(net::env_proxy_url(), "http://upper:1");
    ::unsetenv("HTTPS_PROXY");
    ::setenv("all_proxy", "socks5://all:2", 1);
    ::setenv("http_proxy", "http://plain:3", 1);
    EXPECT_EQ(net::effective_proxy_url(), "http://plain:3");
    ::setenv("http_proxy", "\xff\xfe", 1);  // not UTF-8: skipped
    EXPECT_EQ(net::effective_proxy_url(), "socks5://all:2");
}

TEST_F(ProxyTest, OverrideSetReplaceAndClear) {
    ::setenv("HTTP_PROXY", "http://env:8080", 1);
    auto set = call("net_proxy_set_override", {{"url", "  SOCKS5H://Proxy.Example:1080  "}});
    EXPECT_EQ(set.body(),
              R"({"effective":"SOCKS5H://Proxy.Example:1080","source":"override","overrideUrl":"SOCKS5H://Proxy.Example:1080","envUrl":"http://env:8080","systemUrl":null})");
    EXPECT_EQ(net::effective_proxy_url(), "SOCKS5H://Proxy.Example:1080");

    // Accepted and used as typed; the status shows it without its user name and password.
    EXPECT_EQ(call("net_proxy_set_override", {{"url", "http://u:p@h:3128/path"}}).as_json()["overrideUrl"],
              "http://***@h:3128/path");

    // Refused values leave the override as it was.
    EXPECT_EQ(call("net_proxy_set_override", {{"url", "ftp://h"}}).body(),
              "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: ftp://h");
    EXPECT_EQ(call("net_proxy_set_override", {{"url", "http://   "}}).body(),
              "INVALID_ARGUMENT: proxy address has no host");
    EXPECT_EQ(net::effective_proxy_url(), "http://u:p@h:3128/path");

    for (Json clear : {Json("   "), Json(""), Json(nullptr)}) {
        call("net_proxy_set_override", {{"url", "http://again:1"}});
        auto answer = call("net_proxy_set_override", {{"url", clear}}).as_json();
        EXPECT_EQ(answer["source"], "env");
        EXPECT_EQ(answer["overrideUrl"], nullptr);
    }
    call("net_proxy_set_override", {{"url", "http://again:1"}});
    EXPECT_EQ(call("net_proxy_set_override").as_json()["source"], "env");
}

TEST_F(ProxyTest, PoisonedLock) {
    call("net_proxy_set_override", {{"url", "http://before:1"}});
    net::poison_proxy_override_for_test();
    EXPECT_EQ(call("net_proxy_set_override", {{"url", "http://after:1"}}).body(), "proxy settings lock is unavailable");
    EXPECT_EQ(net::effective_proxy_url(), std::nullopt);
    EXPECT_EQ(call("net_proxy_status").as_json()["source"], "none");
}

// A bad address is refused when it is set, not when a request first uses it; no answer, error
// or status shows the user information of a proxy address.
TEST_F(ProxyTest, UnusableOverridesRefusedAndCredentialsNeverShown) {
    call("net_proxy_set_override", {{"url", "http://before:1"}});
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"http://user:s3 cret@proxy.example:8080",
         "INVALID_ARGUMENT: proxy address must not contain white space or control characters"},
        {"http://user:s3cret@proxy.example:8080\r\nX: y",
         "INVALID_ARGUMENT: proxy address must not contain white space or control characters"},
        {"http://user:s3cret@proxy.example:99999", "INVALID_ARGUMENT: proxy address has an invalid port"},
        {"ftp://user:s3cret@proxy.example",
         "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: ftp://***@proxy.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("net_proxy_set_override", {{"url", c.url}}).body(), c.error) << c.url;
    EXPECT_EQ(net::effective_proxy_url(), "http://before:1");

    ::setenv("https_proxy", "http://user:s3 cret@env.example:1", 1);  // the environment is never refused
    call("net_proxy_set_override", {{"url", "socks5h://me:s3cret@proxy.example:1080"}});
    EXPECT_EQ(call("net_proxy_status").body(),
              R"({"effective":"socks5h://***@proxy.example:1080","source":"override",)"
              R"("overrideUrl":"socks5h://***@proxy.example:1080","envUrl":"http://***@env.example:1","systemUrl":null})");
    EXPECT_EQ(net::effective_proxy_url(), "socks5h://me:s3cret@proxy.example:1080");  // used as given
    call("net_proxy_set_override", {{"url", nullptr}});
    EXPECT_EQ(call("net_proxy_status").as_json()["effective"], "http://***@env.example:1");
}
