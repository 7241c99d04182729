// The site an address names for a sign-in copy, and the cookie records handed from one
// browser to the other.
#include <gtest/gtest.h>

#include "browser/login_cookies.h"

using namespace vek;
using namespace vek::browser;

TEST(LoginSite, TheHostWhoseCookiesAreReadIsTheOneShown) {
    struct Case {
        const char* url;
        const char* host;
        const char* first_cookie_url;
    } cases[] = {
        // User information that looks like a site is not the site.
        {"https://trusted.example@bank.example/", "bank.example", "https://bank.example/"},
        {"https://user:pw@bank.example/login?next=1#top", "bank.example", "https://bank.example/login?next=1"},
        {"https://Shop.Example:8443/cart?x=1", "shop.example:8443", "https://shop.example:8443/cart?x=1"},
        {"http://intranet.example", "intranet.example", "http://intranet.example/"},
    };
    for (const auto& c : cases) {
        auto site = login_site_of(c.url);
        ASSERT_TRUE(site.ok()) << c.url << site.error();
        EXPECT_EQ(site->host, c.host) << c.url;
        ASSERT_EQ(site->cookie_urls.size(), 3u);
        EXPECT_EQ(site->cookie_urls[0], c.first_cookie_url);
        EXPECT_EQ(site->cookie_urls[1], std::string("https://") + c.host + "/");
        EXPECT_EQ(site->cookie_urls[2], std::string("http://") + c.host + "/");
        for (const auto& u : site->cookie_urls) EXPECT_EQ(u.find('@'), std::string::npos) << u;
    }
}

TEST(LoginSite, AddressesThatNameNoSiteAreRefused) {
    for (const char* url : {"bank.example", "https://", "file:///etc/passwd", "javascript:alert(1)", ""}) {
        auto site = login_site_of(url);
        ASSERT_FALSE(site.ok()) << url;
        EXPECT_EQ(site.error(), std::string("INVALID_ARGUMENT: not a site address: ") + url);
    }
}

TEST(CookieParams, KeepsTheSettableMembersOnly) {
    std::vector<Json> in = {
        Json::parse(R"({"name":"sid","value":"v","domain":".bank.example","path":"/","secure":true,
                        "httpOnly":true,"sameSite":"Lax","expires":1893456000.5,"size":9,"priority":"High"})"),
        Json::parse(R"({"name":"s","value":"1","expires":-1,"sameSite":3})"),
        Json::parse(R"({"name":"z","expires":0})"),
        Json(7),
    };
    auto out = cookie_params_from_cookies(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], Json::parse(R"({"name":"sid","value":"v","domain":".bank.example","path":"/","secure":true,
                                      "httpOnly":true,"sameSite":"Lax","expires":1893456000.5})"));
    EXPECT_FALSE(out[1].contains("expires"));
    EXPECT_FALSE(out[1].contains("sameSite"));
    EXPECT_FALSE(out[2].contains("expires"));
    EXPECT_EQ(out[3], Json::parse(R"({"name":null,"value":null,"domain":null,"path":null,"secure":null,"httpOnly":null})"));
    EXPECT_TRUE(cookie_params_from_cookies({}).empty());
}
