#include <gtest/gtest.h>

#include "core/text.h"
#include "core/url.h"

using namespace vek;

TEST(Url, NormalForm) {
    struct Case {
        const char* in;
        const char* href;
        const char* origin;
    };
    const Case cases[] = {
        {"HTTPS://API.Example.COM", "https://api.example.com/", "https://api.example.com"},
        {"https://api.example.com:443/v1/", "https://api.example.com/v1/", "https://api.example.com"},
        {"http://127.0.0.1:7001/a/./b/../c?x=1#f", "http://127.0.0.1:7001/a/c?x=1#f", "http://127.0.0.1:7001"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080"},
        {"http://h:80", "http://h/", "http://h"},
        {"http://h/../../b", "http://h/b", "http://h"},
        {"http://h/a/../..", "http://h/", "http://h"},
        {"https://:@h/", "https://h/", "https://h"},
        {"https://u:@h/", "https://u@h/", "https://h"},
        {"https://:p@h/", "https://:p@h/", "https://h"},
    };
    for (const auto& c : cases) {
        auto u = parse_url(c.in);
        ASSERT_TRUE(u.ok()) << c.in << ": " << u.error();
        EXPECT_EQ(u->href, c.href) << c.in;
        EXPECT_EQ(u->origin, c.origin) << c.in;
    }
}

TEST(Url, PartsAndFailures) {
    auto u = parse_url("https://user:pw@h.example/p?q#f");
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(u->has_userinfo);
    EXPECT_TRUE(u->has_query);
    EXPECT_TRUE(u->has_fragment);
    EXPECT_EQ(u->origin, "https://h.example");
    for (const char* bad : {"", "not a url", "http://h:99999/", "http://exa mple.com/", "/relative"}) {
        EXPECT_FALSE(parse_url(bad).ok()) << bad;
    }
    EXPECT_FALSE(parse_url("mailto:x@y").value().has_host);
}

TEST(Url, UnderBase) {
    EXPECT_TRUE(url_under_base("http://h/api/chat", "http://h/api/"));
    EXPECT_TRUE(url_under_base("http://h/api", "http://h/api/"));
    EXPECT_FALSE(url_under_base("http://h/apix", "http://h/api/"));
    EXPECT_FALSE(url_under_base("http://h:81/api/chat", "http://h/api/"));
    EXPECT_FALSE(url_under_base("https://h/api/chat", "http://h/api/"));
}

TEST(Url, ProxyCheck) {
    for (const char* ok : {"http://p:3128", "HTTPS://P", "socks5://u:pw@h:1080/x", "SOCKS5H://proxy", "http://h://more"}) {
        EXPECT_TRUE(validate_proxy_url(ok).ok()) << ok;
    }
    EXPECT_EQ(validate_proxy_url("ftp://p").error(),
              "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: ftp://p");
    EXPECT_EQ(validate_proxy_url("http://   ").error(), "INVALID_ARGUMENT: proxy address has no host");
    EXPECT_EQ(validate_proxy_url("http://  ://h").error(), "INVALID_ARGUMENT: proxy address has no host");
}

// Addresses that would only fail when a request uses them are refused when they are set, and
// no error quotes the user name or password.
TEST(Url, ProxyCheckRefusesUnusableAddresses) {
    const std::string blanks = "INVALID_ARGUMENT: proxy address must not contain white space or control characters";
    const std::string port = "INVALID_ARGUMENT: proxy address has an invalid port";
    const std::string host = "INVALID_ARGUMENT: proxy address has no host";
    struct Case {
        std::string proxy;
        std::string error;
    } cases[] = {
        {"http://user:s3 cret@proxy.example:8080", blanks},
        {"http://proxy.example:8080 ", blanks},
        {"http://proxy\t.example:8080", blanks},
        {"http://proxy.example\x01:8080", blanks},
        {"http://proxy.example\x7f", blanks},
        {"http://proxy.example\xC2\x85:1", blanks},         // NEL, a C1 control
        {"http://user:pw\xE3\x80\x80x@proxy.example", blanks},  // ideographic space
        {"http://proxy.example:99999", port},
        {"http://proxy.example:80a", port},
        {"http://user:s3cret@proxy.example:-1", port},
        {"http://user:pass/word@proxy.example:1", port},    // "pass/word@…" is not a port
        {"socks5://[::1]x", port},
        {"http://user:s3cret@", host},
        {"http://user:s3cret@:8080", host},
        {"http://[", host},
    };
    for (const auto& c : cases) {
        auto r = validate_proxy_url(c.proxy);
        ASSERT_FALSE(r.ok()) << c.proxy;
        EXPECT_EQ(r.error(), c.error) << c.proxy;
        EXPECT_EQ(r.error().find("s3"), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("pass"), std::string::npos) << r.error();
    }
    for (const char* ok : {"http://user:s3cret@proxy.example:8080/path", "socks5h://[::1]:1080", "http://h:",
                           "https://proxy.example:0", "http://b\xC3\xBC" "cher.example:3128"}) {
        EXPECT_TRUE(validate_proxy_url(ok).ok()) << ok << ": " << validate_proxy_url(ok).error();
    }
    EXPECT_EQ(validate_proxy_url("ftp://user:s3cret@h").error(),
              "INVALID_ARGUMENT: proxy address must start with http://, https:// or socks5://: ftp://***@h");
}

TEST(Url, ProxyRedaction) {
    struct Case {
        const char* in;
        const char* shown;
    } cases[] = {
        {"http://user:s3 cret@proxy.example:8080", "http://***@proxy.example:8080"},
        {"socks5h://u@h:1080/x", "socks5h://***@h:1080/x"},
        {"http://user:pa@ss@h:1", "http://***@h:1"},
        {"http://user:pass/word@h:1", "http://***@h:1"},
        {"user:pw@h:3128", "***@h:3128"},
        {"http://proxy.example:8080", "http://proxy.example:8080"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.in), c.shown) << c.in;
    EXPECT_EQ(redact_proxy_in("Unsupported proxy syntax in 'http://user:s3 cret@h:1': bad", "http://user:s3 cret@h:1"),
              "Unsupported proxy syntax in 'http://***@h:1': bad");
    EXPECT_EQ(redact_proxy_in("no proxy named", "http://u:p@h"), "no proxy named");
}

TEST(Url, SpecialHosts) {
    struct Case {
        const char* host;
        const char* ascii;  // nullptr: not a valid host
    } cases[] = {
        {"B\xC3\xBC" "cher.Example", "xn--bcher-kva.example"}, {"example.com.", "example.com."},
        {"exa_mple.com", "exa_mple.com"},                   {"a-.example", "a-.example"},
        {"192.168.0.1", "192.168.0.1"},                     {"0300.0250.0.1", "192.168.0.1"},
        {"0xC0A80001", "192.168.0.1"},                      {"3232235521", "192.168.0.1"},
        {"1.2.3.4.5", nullptr},                             {"1.2.3.09", nullptr},
        {"4294967296", nullptr},                            {"0x", "0.0.0.0"},
        {"a.0x", nullptr},
        {"ex<ample", nullptr},                              {"%", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_special_host(c.host);
        if (c.ascii) {
            ASSERT_TRUE(r.ok()) << c.host << ": " << r.error();
            EXPECT_EQ(*r, c.ascii) << c.host;
        } else {
            EXPECT_FALSE(r.ok()) << c.host << " gave " << *r;
        }
    }
}

TEST(Text, TrimUnicode) {
    EXPECT_EQ(trim_unicode("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim_unicode("\xE2\x80\x8A"), "");
    EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");
}
