// The public-address rule judged without any traffic: URL texts, address ranges (IPv6 forms
// that carry IPv4 included) and names resolved through a test resolver.
#include <gtest/gtest.h>

#include "net/proxy.h"
#include "net/web/url_guard.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::net;

namespace {

// Checks which web addresses may be fetched, at three levels that build on each other. The range
// predicates are called directly on parsed addresses, the URL text check is judged by the href or
// error it returns, and the guard itself runs through a fixture whose resolver reads names_ and
// logs to lookups_. That log lets a test prove that a host was refused or passed without being
// looked up. The proxy state is shared by the process, so the fixture clears it before a test and
// again afterwards; a proxy left set would make the guard skip name resolution.
const char* const kProxyVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

// No proxy from anywhere, and a resolver answering from a table.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both spellings of the variables are covered. The ScopedEnv objects stay in env_, so they
        // last as long as the fixture and not just this loop, and the unique_ptr lets the vector
        // grow without moving them.
        for (const char* v : kProxyVars) env_.emplace_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
        reset_proxy_override_for_test();
        // The lambda captures this, so the installed resolver is valid only while the fixture
        // lives.
        set_resolver_for_test([this](const std::string& host, std::uint16_t port) -> Result<std::vector<IpAddress>> {
            // Logged before the table is searched, so failed lookups are counted too. An entry has
            // the form "public.example:8443".
            lookups_.push_back(host + ":" + std::to_string(port));
            auto it = names_.find(host);
            // A name missing from the table is a failed lookup, while a name mapped to an empty
            // list succeeds with no addresses. The guard reports the two cases with different
            // messages.
            if (it == names_.end()) return bare_error("Name or service not known");
            std::vector<IpAddress> out;
            // The parse result is dereferenced unchecked, so the strings in names_ must be valid
            // address literals.
            for (const auto& a : it->second) out.push_back(*IpAddress::parse(a));
            return out;
        });
    }
    void TearDown() override {
        // Must run before the fixture is destroyed, because the resolver set in SetUp holds a
        // pointer to it.
        set_resolver_for_test({});
        reset_proxy_override_for_test();
    }
    // Parses with parse_url and not validate_fetch_url, so an http URL keeps its scheme and
    // default port 80 here. The check on the parse is an EXPECT because gtest's ASSERT macros
    // can't be used in a function that returns a value; the URLs passed in must therefore parse.
    Result<VettedHost> guard(const std::string& url, bool allow_local = false) {
        auto parsed = parse_url(url);
        EXPECT_TRUE(parsed.ok()) << url;
        return guard_public_host(*parsed, allow_local);
    }
    std::map<std::string, std::vector<std::string>> names_;
    std::vector<std::string> lookups_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

}  // namespace

TEST(AddressRanges, EveryReservedRangeAndTheAddressesAroundIt) {
    struct Case {
        const char* ip;
        bool not_global;
    } cases[] = {
        // IPv4: each reserved range at its edges, and the public neighbours just outside.
        {"0.0.0.0", true},         {"0.255.255.255", true},   {"1.0.0.0", false},
        {"10.0.0.0", true},        {"10.255.255.255", true},  {"11.0.0.0", false},        {"9.255.255.255", false},
        {"100.63.255.255", false}, {"100.64.0.0", true},      {"100.127.255.255", true},  {"100.128.0.0", false},
        {"127.0.0.1", true},       {"127.255.255.255", true}, {"128.0.0.0", false},
        {"169.254.0.1", true},     {"169.253.255.255", false}, {"169.255.0.0", false},
        {"172.15.255.255", false}, {"172.16.0.0", true},      {"172.31.255.255", true},   {"172.32.0.0", false},
        {"192.0.0.0", true},       {"192.0.0.255", true},     {"192.0.1.0", false},
        {"192.0.2.1", true},       {"192.0.3.0", false},
        {"192.168.0.1", true},     {"192.167.255.255", false}, {"192.169.0.0", false},
        {"198.17.255.255", false}, {"198.18.0.0", true},      {"198.19.255.255", true},   {"198.20.0.0", false},
        {"198.51.100.7", true},    {"198.51.101.0", false},
        {"203.0.113.9", true},     {"203.0.114.0", false},
        {"224.0.0.1", true},       {"239.255.255.255", true},
        {"240.0.0.1", true},       {"255.255.255.255", true}, {"223.255.255.255", false},
        {"8.8.8.8", false},        {"93.184.216.34", false},
        // IPv6 of its own.
        {"::", true},              {"::1", true},             {"ff02::1", true},          {"fc00::1", true},
        {"fdff::1", true},         {"fe80::1", true},         {"febf::1", true},          {"fec0::1", true},
        {"2001:db8::1", true},     {"100::1", true},          {"3fff::1", true},          {"2001:2::1", true},
        {"2606:4700::1111", false}, {"2a00:1450:4001::200e", false}, {"fbff::1", false},
        // IPv6 carrying IPv4: judged by the IPv4 inside.
        {"::ffff:10.0.0.1", true},  {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false},
        {"::10.0.0.1", true},       {"::8.8.8.8", false},
        {"64:ff9b::a00:1", true},   {"64:ff9b::808:808", false}, {"64:ff9b:1::808:808", true},
        {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
        // Teredo: server 65.54.227.120, client 10.0.0.1 stored inverted (f5ff:fffe).
        {"2001:0:4136:e378:8000:63bf:f5ff:fffe", true},
        // Teredo with a public client 8.8.8.8 (inverted f7f7:f7f7) and a public server.
        {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},
        // Teredo whose server part is private.
        {"2001:0:a00:1:8000:63bf:f7f7:f7f7", true},
    };
    for (const auto& c : cases) {
        auto ip = IpAddress::parse(c.ip);
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(ip) << c.ip;
        EXPECT_EQ(is_not_global_address(*ip), c.not_global) << c.ip;
    }
}

TEST(AddressRanges, LocalAccessReachesLoopbackThroughLocalhostNamesOnly) {
    struct Case {
        const char* ip;
        const char* host;
        bool allow_local;
        bool blocked;
    } cases[] = {
        {"127.0.0.1", "localhost", false, true},   {"127.0.0.1", "localhost", true, false},
        {"127.0.0.1", "127.0.0.1", true, false},   {"127.0.0.2", "127.0.0.2", true, false},
        {"::1", "[::1]", true, false},             {"127.0.0.1", "dev.example", true, true},
        {"127.0.0.1", "localhost.", true, true},   {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]", true, true},
        {"192.168.1.10", "192.168.1.10", true, true}, {"10.0.0.1", "localhost", true, true},
        {"8.8.8.8", "dns.example", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blocked_address(*IpAddress::parse(c.ip), c.host, c.allow_local), c.blocked)
            << c.ip << " " << c.host << " " << c.allow_local;
    }
}

TEST(AddressRanges, LocalhostNames) {
    for (const char* yes : {"localhost", "LOCALHOST", "::1", "[::1]", "127.0.0.1", "127.1.2.3"}) {
        EXPECT_TRUE(is_localhost_name(yes)) << yes;
    }
    for (const char* no : {"localhost.", "a.localhost", "10.0.0.1", "::ffff:127.0.0.1", "", "127.1", "example.com"}) {
        EXPECT_FALSE(is_localhost_name(no)) << no;
    }
}

TEST(FetchUrl, TextsRefusedWithTheirMessages) {
    std::string long_url = "https://example.com/" + std::string(2001 - 20, 'a');
    ASSERT_EQ(long_url.size(), 2001u);
    struct Case {
        // The blank row includes U+3000, the ideographic space, so trimming has to go beyond ASCII
        // to reach the "url is empty" answer. A password without a username is refused just like a
        // username alone.
        std::string in;
        std::string error;
    } cases[] = {
        {"", "INVALID_ARGUMENT: url is empty"},
        {" \t\u3000 ", "INVALID_ARGUMENT: url is empty"},
        {long_url, "INVALID_ARGUMENT: url exceeds 2000 characters"},
        {"example.com/page", "INVALID_ARGUMENT: url cannot be parsed ("},
        {"ftp://example.com/f", "INVALID_ARGUMENT: only http/https are supported, got ftp"},
        {"file:///etc/passwd", "INVALID_ARGUMENT: only http/https are supported, got file"},
        {"https://user@example.com/", "INVALID_ARGUMENT: url must not embed a username or password"},
        {"https://:secret@example.com/", "INVALID_ARGUMENT: url must not embed a username or password"},
    };
    for (const auto& c : cases) {
        auto r = validate_fetch_url(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        // Compared as a prefix because the parse failure message goes on after its opening bracket
        // with detail that this test doesn't fix.
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.in << " gave " << r.error();
    }
    // A 2000-byte text goes on to parsing and passes.
    std::string exact = "https://example.com/" + std::string(2000 - 20, 'a');
    EXPECT_TRUE(validate_fetch_url(exact).ok());
}

// http becomes https unless the host is a localhost name, which keeps its scheme and port. An
// explicit port survives the upgrade, as 8080 does, but 80 is dropped as the http default and 443
// as the https default. Hosts are lowercased and converted to Punycode, while the path keeps its
// case. Empty credentials, written "@" or ":@", are accepted and removed, unlike the filled ones
// refused above.
TEST(FetchUrl, AcceptedTextsAreNormalisedAndUpgraded) {
    struct Case {
        const char* in;
        const char* href;
    } cases[] = {
        {"  https://example.com/a  ", "https://example.com/a"},
        {"HTTP://ExAmple.COM/Path?q=1", "https://example.com/Path?q=1"},
        {"http://example.com:8080/x", "https://example.com:8080/x"},
        {"http://example.com:80/x", "https://example.com/x"},
        {"http://example.com:443/x", "https://example.com/x"},
        {"https://@example.com/", "https://example.com/"},
        {"https://:@example.com/", "https://example.com/"},
        {"http://localhost:3000/", "http://localhost:3000/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://127.0.0.2/", "http://127.0.0.2/"},
        {"http://bücher.example/", "https://xn--bcher-kva.example/"},
    };
    for (const auto& c : cases) {
        auto r = validate_fetch_url(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
        EXPECT_EQ(r->href, c.href) << c.in;
    }
}

TEST_F(GuardTest, LiteralAddressesAreJudgedBeforeAnyLookup) {
    struct Case {
        const char* url;
        bool allow_local;
        const char* error;  // empty: passes
    } cases[] = {
        {"https://127.0.0.1/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: 127.0.0.1. This tool only reads public web pages."},
        {"https://[::ffff:10.0.0.1]/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: [::ffff:10.0.0.1]. This tool only reads public "
         "web pages."},
        {"https://[64:ff9b::a00:1]/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: [64:ff9b::a00:1]. This tool only reads public web "
         "pages."},
        {"http://127.0.0.1:3000/", true, ""},
        {"http://192.168.1.10/", true,
         "SANDBOX_DENIED: refusing to access a non-public address: 192.168.1.10. This tool only reads public web "
         "pages."},
        {"http://[::ffff:127.0.0.1]/", true,
         "SANDBOX_DENIED: refusing to access a non-public address: [::ffff:127.0.0.1]. This tool only reads public "
         "web pages."},
        {"https://8.8.8.8/", false, ""},
        // Number forms of an IPv4 host are the same address once parsed.
        {"https://0x7f000001/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: 127.0.0.1. This tool only reads public web pages."},
        {"https://2130706433/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: 127.0.0.1. This tool only reads public web pages."},
        {"https://0300.0250.1.1/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: 192.168.1.1. This tool only reads public web "
         "pages."},
    };
    for (const auto& c : cases) {
        auto r = guard(c.url, c.allow_local);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok()) << c.url << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.url;
            EXPECT_EQ(r.error(), c.error) << c.url;
        }
    }
    // lookups_ gathers entries over the whole loop, so this one check covers the rows that pass as
    // well as those refused.
    EXPECT_TRUE(lookups_.empty());
}

TEST_F(GuardTest, ResolvedNamesArePinnedToTheirVettedAddresses) {
    names_["public.example"] = {"93.184.216.34", "2606:2800:220:1::1"};
    // One public and one private address: a single private answer must refuse the whole name, and
    // the message names that address.
    names_["rebind.example"] = {"93.184.216.34", "10.0.0.5"};
    names_["nat64.example"] = {"64:ff9b::c0a8:101"};
    // The same loopback address as localhost below, under a name that allow_local doesn't cover.
    names_["dev.example"] = {"127.0.0.1"};
    names_["localhost"] = {"127.0.0.1", "::1"};
    names_["localhost."] = {"127.0.0.1"};
    // The lookup succeeds but yields nothing, which the guard must treat as an error and not as a
    // host with nothing to object to.
    names_["empty.example"] = {};

    auto ok = guard("https://public.example:8443/x");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->host, "public.example");
    EXPECT_EQ(ok->port, 8443);
    EXPECT_FALSE(ok->via_proxy);
    // Both answers are kept, in the resolver's order, so the IPv6 address is at index 1. The size
    // check is fatal because that index is read next.
    ASSERT_EQ(ok->addresses.size(), 2u);
    EXPECT_EQ(ok->addresses[1].text(), "2606:2800:220:1::1");
    EXPECT_EQ(lookups_.back(), "public.example:8443");
    ASSERT_TRUE(guard("http://public.example/").ok());
    // With no port in the URL, the scheme's default of 80 is what reaches the resolver.
    EXPECT_EQ(lookups_.back(), "public.example:80");

    struct Case {
        const char* url;
        bool allow_local;
        const char* error;
    } cases[] = {
        {"https://rebind.example/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: rebind.example \u2192 10.0.0.5. This tool only "
         "reads public web pages."},
        {"https://nat64.example/", false,
         "SANDBOX_DENIED: refusing to access a non-public address: nat64.example \u2192 64:ff9b::c0a8:101. This "
         "tool only reads public web pages."},
        {"http://dev.example/", true,
         "SANDBOX_DENIED: refusing to access a non-public address: dev.example \u2192 127.0.0.1. This tool only "
         "reads public web pages."},
        {"http://localhost./", true,
         "SANDBOX_DENIED: refusing to access a non-public address: localhost. \u2192 127.0.0.1. This tool only "
         "reads public web pages."},
        {"https://unknown.example/", false, "DNS resolution failed (unknown.example): Name or service not known"},
        {"https://empty.example/", false, "DNS resolved no address for empty.example"},
    };
    for (const auto& c : cases) {
        auto r = guard(c.url, c.allow_local);
        ASSERT_FALSE(r.ok()) << c.url;
        // Compared in full, so the order "name, arrow, address" is part of what is checked. The
        // two DNS failures carry no SANDBOX_DENIED prefix.
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    // The counterpart of the dev.example and "localhost." rows: the plain name with allow_local
    // passes with both of its loopback addresses.
    auto local = guard("http://localhost:3000/", true);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(local->addresses.size(), 2u);
}

TEST_F(GuardTest, BehindAProxyNamesAreLeftToTheProxy) {
    // The guard's own checks are what is tested here; the test sends no request through this
    // proxy.
    ASSERT_TRUE(set_proxy_override(std::string("http://127.0.0.1:9")).ok());
    // This private address would be refused if the guard looked the name up, so passing below
    // shows that it did not.
    names_["printer.local"] = {"192.168.1.20"};
    auto r = guard("https://printer.local/");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->via_proxy);
    EXPECT_TRUE(lookups_.empty());
    // Without a lookup, localhost is recognised by its name, and the message speaks of a local
    // address instead of a non-public one.
    EXPECT_EQ(guard("http://localhost/").error(), "SANDBOX_DENIED: refusing to access a local address: localhost");
    EXPECT_TRUE(guard("http://localhost/", true).ok());
    // A literal address needs no lookup, so a proxy doesn't exempt it from the range check.
    EXPECT_EQ(guard("https://10.1.2.3/").error(),
              "SANDBOX_DENIED: refusing to access a non-public address: 10.1.2.3. This tool only reads public web pages.");
}
