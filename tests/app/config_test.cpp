#include <gtest/gtest.h>

#include "app/config.h"

using namespace vek;
using namespace vek::app;

TEST(ContentSecurityPolicy, OneHashSourcePerScriptAndNoUnsafeEval) {
    auto csp = content_security_policy({"AAA=", "BBB="});
    EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src"));
    EXPECT_NE(csp.find("connect-src ipc: http://ipc.localhost"), std::string::npos);
    EXPECT_NE(csp.find("frame-src vekpreview: http://vekpreview.localhost"), std::string::npos);
}

TEST(Capability, GrantsMainOnlyAndScopes) {
    auto cap = make_capability();
    std::size_t grants = 0;
    for (auto& [k, g] : cap.grants) grants += g.size();
    EXPECT_EQ(cap.grants.size(), 156u);  // 158 keys less the two fs scope keys that name no command
    EXPECT_EQ(grants, 158u);
    EXPECT_FALSE(cap.grants.contains("plugin:window|set_size"));
    EXPECT_EQ(cap.grants["plugin:opener|open_url"].size(), 2u);
}

TEST(UrlScope, PatternTable) {
    struct Case {
        std::string pattern, url;
        bool match;
    } cases[] = {
        {"http://127.0.0.1:7001/**", "http://127.0.0.1:7001/api/x", true},
        {"http://127.0.0.1:7001/**", "http://127.0.0.1:7001", true},
        {"http://127.0.0.1:7001/**", "http://127.0.0.1:7002/", false},
        {"http://127.0.0.1:7001/**", "http://127.0.0.1:7001@evil.com/", false},
        {"https://*", "https://example.com/a", true},
        {"http://*", "https://example.com/a", false},
        {"mailto:*", "mailto:a@b.c", true},
        {"ms-settings:privacy-microphone", "ms-settings:privacy-microphone", true},
        {"https://*", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}
