// The addresses a browser tab may be sent to: refused kinds, loopback and private hosts that
// need an approval naming them, and the public web.
#include <gtest/gtest.h>

#include "browser/navigation_rule.h"

using namespace vek;
using namespace vek::browser;

// Each test runs a table of addresses through check_navigation_url, which gives a verdict and a
// host, and through admit_navigation, which turns the same address plus a list of approved hosts
// into success or an error. The two have to agree: Refused goes with SANDBOX_DENIED, NeedsApproval
// with APPROVAL_REQUIRED until the list holds the host, and Allowed passes with an empty list.
TEST(NavigationRule, RefusesLocalFilesInternalPagesAndSourceViews) {
    // Upper case and leading spaces must not get a scheme past the rule, and text with no scheme
    // at all, including the empty string, is refused rather than completed.
    for (const char* url : {
             "file:///etc/passwd", "FILE:///etc/shadow", "  file:///home", "chrome://settings", "chrome://inspect",
             "chrome-extension://abcdefghijklmnopabcdefghijklmnop/page.html", "devtools://devtools/bundled/x.html",
             "about:config", "about:settings", "view-source:https://example.com/", "javascript:alert(1)",
             "edge://extensions", "brave://settings", "example.com", ""}) {
        auto check = check_navigation_url(url, false);
        EXPECT_EQ(check.verdict, NavigationVerdict::Refused) << url;
        auto admitted = admit_navigation(url, {});
        ASSERT_FALSE(admitted.ok()) << url;
        EXPECT_TRUE(admitted.error().starts_with("SANDBOX_DENIED: refusing to open ")) << admitted.error();
    }
}

TEST(NavigationRule, LocalAddressesNeedAnApprovalNamingThem) {
    // The host is the normalised form an approval must match: brackets are dropped from ::1, and
    // 0x7f000001 reads as bytes 7f, 00, 00, 01, so 127.0.0.1.
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://127.0.0.1:8080/admin", "127.0.0.1"}, {"http://localhost:3000/", "localhost"},
        {"http://[::1]/", "::1"},                     {"http://192.168.1.1/", "192.168.1.1"},
        {"https://10.0.0.5/", "10.0.0.5"},            {"http://169.254.169.254/latest/meta-data", "169.254.169.254"},
        {"http://0x7f000001/", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        auto check = check_navigation_url(c.url, false);
        EXPECT_EQ(check.verdict, NavigationVerdict::NeedsApproval) << c.url;
        EXPECT_EQ(check.host, c.host) << c.url;
        // An approval for some other host does not count.
        auto refused = admit_navigation(c.url, {"192.0.2.1"});
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with("APPROVAL_REQUIRED: opening ")) << refused.error();
        EXPECT_TRUE(admit_navigation(c.url, {c.host}).ok()) << c.url;
    }
}

TEST(NavigationRule, ThePublicWebAndBlankPagesPass) {
    // One extension id is admitted here, while another id under the same scheme is refused above.
    for (const char* url : {"https://example.com/", "http://93.184.216.34/", "about:blank", "ABOUT:BLANK",
                            "chrome-extension://inmbjkeklnfmiagniioancklncnkapcl/popup.html"}) {
        EXPECT_EQ(check_navigation_url(url, false).verdict, NavigationVerdict::Allowed) << url;
        EXPECT_TRUE(admit_navigation(url, {}).ok()) << url;
    }
}
