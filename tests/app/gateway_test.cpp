#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/command_registry.h"
#include "app/gateway/gateway_registry.h"
#include "app/secrets/secret_store.h"
#include "support/calls.h"

using namespace vek;
using namespace vek::app;

namespace {

// The registry empty and the secret store on the file fallback under a temporary folder.
class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vek-gateway-XXXXXX";
        tmp_ = ::mkdtemp(tmpl);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", tmp_.c_str(), 1);
        secrets_switch_to_file_store();
        gateway_registry_reset_for_test();
        surface_ = make_command_surface();
    }
    void TearDown() override {
        gateway_registry_reset_for_test();
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }
    ipc::Answer call(const std::string& name, Json args) {
        return surface_->invoke_blocking(test::make_call(name, std::move(args)));
    }
    static Json route(const std::string& id, Json bases, Json proxy = {{"mode", "inherit"}}) {
        return {{"id", id}, {"bases", std::move(bases)}, {"proxy", std::move(proxy)}};
    }
    ipc::Answer sync(Json routes) { return call("gateway_sync", {{"routes", std::move(routes)}}); }
    static Result<ResolvedRoute> resolve(const std::string& id, const std::string& url) {
        return resolve_gateway_route(id, url, [] { return std::optional<std::string>("http://inherited:1"); });
    }

    std::string tmp_;
    std::optional<std::string> saved_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace

TEST_F(GatewayTest, IdCheck) {
    for (std::string bad : {std::string(65, 'a'), std::string("Upper"), std::string("under_score"), std::string()}) {
        EXPECT_EQ(call("gateway_key_status", {{"id", bad}}).body(), "INVALID_ARGUMENT: invalid gateway id: " + bad);
    }
    EXPECT_EQ(call("gateway_key_status", {{"id", std::string(64, 'a')}}).body(), R"({"hint":null,"present":false})");
    EXPECT_EQ(call("gateway_key_status", {{"id", "my-gw-2"}}).body(), R"({"hint":null,"present":false})");
}

TEST_F(GatewayTest, BaseNormalisationTable) {
    struct Case {
        const char* base;
        const char* result;  // nullptr: refused with `error`
        const char* error;
    } cases[] = {
        {"  HTTPS://API.Example.COM  ", "https://api.example.com/", nullptr},
        {"https://h.example/api", "https://h.example/api/", nullptr},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", nullptr},
        {"ftp://h/", nullptr, "gateway base must be http(s): ftp://h/"},
        {"", nullptr, "gateway base must be http(s): "},
        {"https://user:pw@h/", nullptr, "gateway base must not carry query, fragment or credentials: https://***@h/"},
        {"ftp://user:pw@h/", nullptr, "gateway base must be http(s): ftp://***@h/"},
        {"https://h/?q=1", nullptr, "gateway base must not carry query, fragment or credentials: https://h/?q=1"},
        {"https://h/#f", nullptr, "gateway base must not carry query, fragment or credentials: https://h/#f"},
        {"http:///x", nullptr, "gateway base has no host: http:///x"},
    };
    for (const auto& c : cases) {
        auto r = normalize_gateway_base(c.base);
        if (c.result) {
            ASSERT_TRUE(r.ok()) << c.base << ": " << r.error();
            EXPECT_EQ(*r, c.result);
        } else {
            ASSERT_FALSE(r.ok()) << c.base;
            EXPECT_EQ(r.error(), std::string("INVALID_ARGUMENT: ") + c.error);
        }
    }
    auto bad = normalize_gateway_base("http://exa mple/");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("INVALID_ARGUMENT: invalid gateway base http://exa mple/: ")) << bad.error();
    // A password in a base the parser refuses is not repeated either.
    auto unparsed = normalize_gateway_base("http://user:s3cret-pw@exa mple/");
    ASSERT_FALSE(unparsed.ok());
    EXPECT_TRUE(unparsed.error().starts_with("INVALID_ARGUMENT: invalid gateway base http://***@exa mple/: "))
        << unparsed.error();
    EXPECT_EQ(unparsed.error().find("s3cret"), std::string::npos) << unparsed.error();
}

// Bases on internationalised host names are taken as a WHATWG URL parser takes them (the
// host in its IDNA ASCII form); what no such parser accepts stays refused, and so do
// credentials, queries and fragments whatever the host.
TEST_F(GatewayTest, InternationalHostsTable) {
    struct Case {
        const char* base;
        const char* result;  // nullptr: refused as an invalid base
    } cases[] = {
        {"https://b\xC3\xBC" "cher.example/v1", "https://xn--bcher-kva.example/v1/"},
        {"HTTPS://B\xC3\x9C" "CHER.Example:8443", "https://xn--bcher-kva.example:8443/"},
        {"https://b%C3%BC" "cher.example/", "https://xn--bcher-kva.example/"},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
        {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},                  // non-transitional: not "fass"
        {"https://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3.example/", "https://abc.example/"},  // full-width letters
        {"https://b\xC3\xBC" "cher.example/\xC3\xA4/", "https://xn--bcher-kva.example/%C3%A4/"},
        {"http://127.1:8080", "http://127.0.0.1:8080/"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        {"https://xn--zz.example/", nullptr},                                   // not Punycode
        {"https://a\xE2\x80\x8C" "b.example/", nullptr},                       // a joiner out of context
        {"https://\xD9\xA1\xD9\xA2.example/", nullptr},                         // bidi rule
        {"https://b\xC3\xBC cher.example/", nullptr},                           // a blank in the host
        {"https://exa%2Fmple/", nullptr},                                       // "/" once decoded
        {"https://b%FF.example/", nullptr},                                     // not UTF-8 once decoded
        {"http://1.2.3.256/", nullptr},                                         // ends in a number, not IPv4
    };
    for (const auto& c : cases) {
        auto r = normalize_gateway_base(c.base);
        if (c.result) {
            ASSERT_TRUE(r.ok()) << c.base << ": " << r.error();
            EXPECT_EQ(*r, c.result) << c.base;
        } else {
            ASSERT_FALSE(r.ok()) << c.base << " gave " << *r;
            EXPECT_TRUE(r.error().starts_with(std::string("INVALID_ARGUMENT: invalid gateway base ") + c.base + ": "))
                << r.error();
        }
    }
    EXPECT_EQ(normalize_gateway_base("https://u:p@b\xC3\xBC" "cher.example/").error(),
              "INVALID_ARGUMENT: gateway base must not carry query, fragment or credentials: https://***@b\xC3\xBC"
              "cher.example/");
    EXPECT_EQ(normalize_gateway_base("https://b\xC3\xBC" "cher.example/?q").error(),
              "INVALID_ARGUMENT: gateway base must not carry query, fragment or credentials: https://b\xC3\xBC"
              "cher.example/?q");

    // Requests to the gateway match in either spelling and go out to the checked ASCII form.
    call("gateway_key_set", {{"id", "gw"}, {"key", "k"}});
    ASSERT_EQ(sync({route("gw", {"https://b\xC3\xBC" "cher.example/v1"})}).body(), "null");
    for (const char* url : {"https://b\xC3\xBC" "cher.example/v1/chat", "https://xn--bcher-kva.example/v1/chat"}) {
        auto r = resolve("gw", url);
        ASSERT_TRUE(r.ok()) << url << ": " << r.error();
        EXPECT_EQ(r->url, "https://xn--bcher-kva.example/v1/chat");
    }
    EXPECT_FALSE(resolve("gw", "https://bucher.example/v1/chat").ok());
}

TEST_F(GatewayTest, SyncChecksAndKeepsPreviousRegistryOnFailure) {
    ASSERT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", "k-123"}}).body(), R"({"hint":null,"present":true})");
    ASSERT_EQ(sync({route("gw", {"http://good.example/"})}).body(), "null");
    EXPECT_EQ(sync({route("gw", Json::array())}).body(), "INVALID_ARGUMENT: gateway gw needs 1-8 bases");
    EXPECT_EQ(sync({route("gw", Json(std::vector<std::string>(9, "http://h/")))}).body(),
              "INVALID_ARGUMENT: gateway gw needs 1-8 bases");
    EXPECT_EQ(sync({route("gw", {"http://h/"}, {{"mode", "custom"}, {"url", "ftp://p"}})}).body(),
              "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: ftp://p");
    EXPECT_EQ(sync({route("ok", {"http://h/"}), route("Bad", {"http://h/"})}).body(),
              "INVALID_ARGUMENT: invalid gateway id: Bad");
    // Still the first registry.
    EXPECT_TRUE(resolve("gw", "http://good.example/v1").ok());
    EXPECT_EQ(resolve("ok", "http://h/").error(), "NOT_FOUND: gateway is not configured on this device: ok");
}

TEST_F(GatewayTest, SyncDecodingErrors) {
    EXPECT_EQ(sync({{{"id", "gw"}, {"bases", {"http://h/"}}}}).body(),
              "invalid args `routes` for command `gateway_sync`: missing field `proxy`");
    EXPECT_EQ(sync({route("gw", {"http://h/"}, {{"mode", "socks"}})}).body(),
              "invalid args `routes` for command `gateway_sync`: unknown variant `socks`, expected one of `inherit`, "
              "`direct`, `custom`");
}

TEST_F(GatewayTest, LaterDuplicateWinsAndMissingRoutesDisappear) {
    ASSERT_EQ(sync({route("gw", {"http://first.example/"}), route("gw", {"http://second.example/"}),
                    route("other", {"http://o/"})})
                  .body(),
              "null");
    call("gateway_key_set", {{"id", "gw"}, {"key", "k"}});
    EXPECT_TRUE(resolve("gw", "http://second.example/x").ok());
    EXPECT_FALSE(resolve("gw", "http://first.example/x").ok());
    ASSERT_EQ(sync({route("gw", {"http://second.example/"})}).body(), "null");
    EXPECT_EQ(resolve("other", "http://o/").error(), "NOT_FOUND: gateway is not configured on this device: other");
    // The key was carried over from the cache.
    EXPECT_EQ(resolve("gw", "http://second.example/x")->key, "k");
}

TEST_F(GatewayTest, UrlsUnderBases) {
    call("gateway_key_set", {{"id", "gw"}, {"key", "key-1"}});
    ASSERT_EQ(sync({route("gw", {"http://h.example/api/"})}).body(), "null");
    struct Case {
        const char* url;
        bool inside;
    } cases[] = {
        {"http://h.example/api/chat", true},  {"http://h.example/api", true},
        {"HTTP://H.EXAMPLE:80/api/chat", true}, {"http://h.example/apix", false},
        {"http://h.example:8080/api/chat", false}, {"https://h.example/api/chat", false},
        {"http://h.example/api/../admin", false}, {"not a url", false},
    };
    for (const auto& c : cases) {
        auto r = resolve("gw", c.url);
        if (c.inside) {
            EXPECT_TRUE(r.ok()) << c.url << ": " << r.error();
        } else {
            EXPECT_EQ(r.error(), std::string("INVALID_ARGUMENT: url is outside gateway gw: ") + c.url);
        }
    }
}

TEST_F(GatewayTest, ProxyChoices) {
    call("gateway_key_set", {{"id", "a"}, {"key", "k"}});
    call("gateway_key_set", {{"id", "b"}, {"key", "k"}});
    call("gateway_key_set", {{"id", "c"}, {"key", "k"}});
    ASSERT_EQ(sync({route("a", {"http://h/"}), route("b", {"http://h/"}, {{"mode", "direct"}}),
                    route("c", {"http://h/"}, {{"mode", "custom"}, {"url", "socks5h://p:1080"}})})
                  .body(),
              "null");
    EXPECT_EQ(resolve("a", "http://h/")->proxy, "http://inherited:1");
    EXPECT_EQ(resolve("b", "http://h/")->proxy, std::nullopt);
    EXPECT_EQ(resolve("c", "http://h/")->proxy, "socks5h://p:1080");
}

TEST_F(GatewayTest, KeysAndHints) {
    EXPECT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", "  sk-abcdefgh  "}}).body(),
              R"({"hint":null,"present":true})");  // 11 characters once trimmed
    EXPECT_EQ(secret_store_get("gateway-key.gw").value(), "sk-abcdefgh");
    EXPECT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", "sk-abcdefghi"}}).body(),
              R"({"hint":"sk-…fghi","present":true})");
    EXPECT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", "\xC3\xA9\xC3\xA9\xC3\xA9-12345678"}}).as_json()["hint"],
              "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6" "5678");
    const char* refused = "INVALID_ARGUMENT: gateway key is empty, too long or contains control characters";
    for (std::string bad : {std::string("a\tb"), std::string("   "), std::string(8193, 'k'), std::string("a\xC2\x85z")}) {
        EXPECT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", bad}}).body(), refused);
    }
    EXPECT_TRUE(call("gateway_key_set", {{"id", "gw"}, {"key", std::string(8192, 'k')}}).as_json()["present"]);
    // The key never comes back through gateway_auth.
    EXPECT_EQ(call("gateway_auth", {{"id", "gw"}, {"url", "http://h/"}}).body(),
              "NOT_SUPPORTED: gateway keys are injected by model_fetch and never returned to the webview");
}

TEST_F(GatewayTest, KeySetBeforeSyncAndDelete) {
    call("gateway_key_set", {{"id", "gw"}, {"key", "k"}});
    // An entry without bases: nothing lies under it.
    EXPECT_EQ(resolve("gw", "http://h/").error(), "INVALID_ARGUMENT: url is outside gateway gw: http://h/");
    ASSERT_EQ(sync({route("gw", {"http://h/"})}).body(), "null");
    EXPECT_EQ(resolve("gw", "http://h/x")->key, "k");
    EXPECT_EQ(call("gateway_key_delete", {{"id", "gw"}}).body(), "null");
    EXPECT_EQ(call("gateway_key_delete", {{"id", "gw"}}).body(), "null");
    EXPECT_EQ(resolve("gw", "http://h/x").error(), "NOT_FOUND: gateway gw has no key on this device");
    // A request that sends no credential still reaches the route's own bases, and only them.
    auto keyless = resolve_gateway_route("gw", "http://h/x", [] { return std::optional<std::string>(); }, KeyNeed::NotSent);
    ASSERT_TRUE(keyless.ok());
    EXPECT_EQ(keyless->key, "");
    EXPECT_EQ(resolve_gateway_route("gw", "http://elsewhere/x", {}, KeyNeed::NotSent).error(),
              "INVALID_ARGUMENT: url is outside gateway gw: http://elsewhere/x");
    EXPECT_EQ(call("gateway_key_status", {{"id", "gw"}}).body(), R"({"hint":null,"present":false})");
    EXPECT_EQ(secret_store_get("gateway-key.gw").value(), std::nullopt);
}

TEST_F(GatewayTest, SyncReadsStoredKeysAfterRestart) {
    ASSERT_TRUE(secret_store_set("gateway-key.gw", "from-an-earlier-run").ok());
    EXPECT_EQ(call("gateway_key_status", {{"id", "gw"}}).body(), R"({"hint":"fro…-run","present":true})");
    ASSERT_EQ(sync({route("gw", {"http://h/"})}).body(), "null");
    EXPECT_EQ(resolve("gw", "http://h/")->key, "from-an-earlier-run");
}

TEST_F(GatewayTest, AuthHeaders) {
    struct Case {
        std::optional<std::string> style;
        std::optional<HeaderPair> header;
    } cases[] = {
        {std::nullopt, HeaderPair{"authorization", "Bearer K"}},
        {"bearer", HeaderPair{"authorization", "Bearer K"}},
        {"x-api-key", HeaderPair{"x-api-key", "K"}},
        {"x-goog-api-key", HeaderPair{"x-goog-api-key", "K"}},
        {"none", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(gateway_auth_header(c.style, "K").value(), c.header);
    EXPECT_EQ(gateway_auth_header("Bearer", "K").error(), "INVALID_ARGUMENT: unknown gateway auth style: Bearer");
}

TEST_F(GatewayTest, PoisonedLock) {
    call("gateway_key_set", {{"id", "gw"}, {"key", "stored-before-poison"}});
    gateway_registry_poison_for_test();
    EXPECT_EQ(sync({route("gw", {"http://h/"})}).body(), "gateway registry lock is unavailable");
    EXPECT_EQ(call("gateway_key_set", {{"id", "gw"}, {"key", "new-key"}}).body(), "gateway registry lock is unavailable");
    EXPECT_EQ(secret_store_get("gateway-key.gw").value(), "new-key");  // stored before the lock was needed
    EXPECT_EQ(resolve("gw", "http://h/").error(), "gateway registry lock is unavailable");
    EXPECT_EQ(call("gateway_key_status", {{"id", "gw"}}).as_json()["present"], true);
    EXPECT_EQ(call("gateway_key_delete", {{"id", "gw"}}).body(), "null");
    EXPECT_EQ(call("gateway_key_status", {{"id", "gw"}}).as_json()["present"], false);
}
