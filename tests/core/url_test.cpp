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

TEST(Text, TrimUnicode) {
    EXPECT_EQ(trim_unicode("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim_unicode("\xE2\x80\x8A"), "");
    EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");
}
