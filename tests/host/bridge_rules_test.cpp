// The bridge's rules as tables: which ipc: requests are admitted, which paths name a command,
// where a web view may navigate, and how events with bad text are written.
#include <gtest/gtest.h>

#include "host/bridge_rules.h"

namespace vek::host {
namespace {

// The key cases below are built on its 32 characters: the wrong key differs only in the last one,
// and the prefix is one character short.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// A request that passes every check. The cases below start from it and spoil something, so a
// refusal can be traced to that change.
IpcRequestFacts top_frame_call() {
    IpcRequestFacts r;
    r.method = "POST";
    r.origin = "vek://localhost";
    r.referer = "vek://localhost/index.html";
    r.key = kKey;
    r.from_known_view = true;
    // The fragment shows that a route inside the page does not stop the view from counting as
    // being on the bundle.
    r.view_uri = "vek://localhost/index.html#/chat";
    return r;
}

TEST(BridgeRules, AdmitsOnlyTheTopFrameOfOurBundleWithTheKey) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. kKey is a
        // constant at namespace scope and can be used without a capture.
        void (*change)(IpcRequestFacts&);
        IpcAdmission expected;
    };
    const Case cases[] = {
        {"the top frame of our page", [](IpcRequestFacts&) {}, IpcAdmission::Admit},
        {"a preflight", [](IpcRequestFacts& r) { r.method = "OPTIONS"; }, IpcAdmission::Preflight},
        {"a GET", [](IpcRequestFacts& r) { r.method = "GET"; }, IpcAdmission::Refuse},
        {"no method", [](IpcRequestFacts& r) { r.method.reset(); }, IpcAdmission::Refuse},
        {"a lower-case method", [](IpcRequestFacts& r) { r.method = "post"; }, IpcAdmission::Refuse},
        {"another origin", [](IpcRequestFacts& r) { r.origin = "http://127.0.0.1:8000"; }, IpcAdmission::Refuse},
        {"an opaque origin", [](IpcRequestFacts& r) { r.origin = "null"; }, IpcAdmission::Refuse},
        {"no origin", [](IpcRequestFacts& r) { r.origin.reset(); }, IpcAdmission::Refuse},
        {"a srcdoc frame", [](IpcRequestFacts& r) { r.referer = "about:srcdoc"; }, IpcAdmission::Refuse},
        {"a preview frame",
         [](IpcRequestFacts& r) {
             // Origin and referrer change together here, as both belong to the preview page. The
             // next case changes the origin alone, to show that our referrer does not make up for
             // it.
             r.origin = "vekpreview://localhost";
             r.referer = "vekpreview://localhost/doc/a?t=%7B%7D&n=1";
         },
         IpcAdmission::Refuse},
        {"a preview frame with our referrer", [](IpcRequestFacts& r) { r.origin = "vekpreview://localhost"; },
         IpcAdmission::Refuse},
        {"an empty frame", [](IpcRequestFacts& r) { r.referer = "about:blank"; }, IpcAdmission::Refuse},
        {"no referrer", [](IpcRequestFacts& r) { r.referer.reset(); }, IpcAdmission::Refuse},
        {"a referrer on another host", [](IpcRequestFacts& r) { r.referer = "vek://localhost.evil/"; },
         IpcAdmission::Refuse},
        {"a wrong key", [](IpcRequestFacts& r) { r.key = "0123456789abcdef0123456789abcdee"; }, IpcAdmission::Refuse},
        {"a key prefix", [](IpcRequestFacts& r) { r.key = kKey.substr(0, 31); }, IpcAdmission::Refuse},
        {"no key", [](IpcRequestFacts& r) { r.key.reset(); }, IpcAdmission::Refuse},
        {"an unknown view", [](IpcRequestFacts& r) { r.from_known_view = false; }, IpcAdmission::Refuse},
        {"a view that left the bundle", [](IpcRequestFacts& r) { r.view_uri = "http://127.0.0.1:8000/"; },
         IpcAdmission::Refuse},
        {"a view on an empty page", [](IpcRequestFacts& r) { r.view_uri = "about:blank"; }, IpcAdmission::Refuse},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that no change carries over into the next one.
        IpcRequestFacts r = top_frame_call();
        c.change(r);
        EXPECT_EQ(admit_ipc_request(r, kKey), c.expected) << c.what;
    }
    // The request itself is the one admitted above. Only the expected key is empty, and that alone
    // must lead to a refusal.
    EXPECT_EQ(admit_ipc_request(top_frame_call(), ""), IpcAdmission::Refuse) << "no key made for this run";
}

TEST(BridgeRules, RequestPathsNameOneCommand) {
    struct Case {
        std::string_view path;
        // nullopt means that the path names no command.
        std::optional<std::string> name;
    };
    // The name is what follows the leading slash, with percent escapes decoded, so "%3A" and "%7C"
    // give the same name as a literal ":" and "|". There is no name when the slash is missing,
    // nothing follows it, an escape is broken or cut short, or the decoded bytes are not UTF-8, as
    // with a lone C3, which starts a two-byte character.
    const Case cases[] = {
        {"/platform_capabilities", "platform_capabilities"},
        {"/plugin%3Asql%7Cload", "plugin:sql|load"},
        {"/plugin:sql|load", "plugin:sql|load"},
        {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"platform_capabilities", std::nullopt},
        {"/%zz", std::nullopt},
        {"/abc%4", std::nullopt},
        {"/abc%", std::nullopt},
        {"/%ff%fe", std::nullopt},
        {"/%C3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ipc_command_name(c.path), c.name) << "path: " << c.path;
}

TEST(BridgeRules, OurPagesAreTheBundleOnly) {
    EXPECT_TRUE(is_bundle_uri("vek://localhost/index.html"));
    EXPECT_TRUE(is_bundle_uri("vek://localhost/"));
    for (std::string_view other : {"vek://localhost", "vek://localhost.evil/", "vek://localhostx/", "VEK://localhost/",
                                   "http://localhost/", "about:blank", "about:srcdoc", ""}) {
        EXPECT_FALSE(is_bundle_uri(other)) << other;
    }
}

TEST(BridgeRules, NavigationsStayInTheBundleAndLinksOpenOutside) {
    using V = NavigationVerdict;
    struct Case {
        // The braces fill the address first and then the flags in their declared order. Rows that
        // give only an address leave the flags at their defaults.
        NavigationFacts nav;
        V expected;
    };
    const Case cases[] = {
        {{"vek://localhost/index.html"}, V::Allow},
        {{"vek://localhost/index.html", false, true, true}, V::Allow},
        {{"vekpreview://localhost/doc/a?t=%7B%7D"}, V::Allow},
        {{"about:blank"}, V::Refuse},
        {{"about:blank", false, true, true}, V::Refuse},
        {{"ABOUT:blank#top"}, V::Refuse},
        {{"about:blank", true, false, true}, V::Refuse},
        {{"https://www.example.com/embed"}, V::Allow},
        {{"about:srcdoc"}, V::Refuse},
        {{"blob:vek://localhost/5d1e0c2a-1111-2222-3333-444455556666"}, V::Refuse},
        {{"https://example.com/", false, true, true}, V::OpenOutside},
        {{"HTTP://example.com/", false, true, true}, V::OpenOutside},
        {{"mailto:someone@example.com", false, true, true}, V::OpenOutside},
        {{"https://example.com/", true, false, true}, V::OpenOutside},
        {{"https://example.com/", true, false, false}, V::Refuse},
        {{"https://example.com/", false, true, false}, V::Allow},
        {{"file:///etc/passwd", false, true, true}, V::Allow},
        {{"file:///etc/passwd", true, false, true}, V::Refuse},
        {{"vek://localhost/index.html", true, false, true}, V::Refuse},
        {{"about:srcdoc", false, true, true}, V::Refuse},
    };
    for (const auto& c : cases) {
        // The flags are printed with the address because the same address appears in several rows
        // with different verdicts.
        EXPECT_EQ(judge_navigation(c.nav), c.expected)
            << c.nav.uri << " new_window=" << c.nav.new_window << " link=" << c.nav.link_click
            << " gesture=" << c.nav.user_gesture;
    }
}

TEST(BridgeRules, EventTextThatIsNotUtf8ArrivesReplaced) {
    struct Case {
        std::string_view event;
        Json payload;
        // nullopt means that the event's name was rejected, so no entry is written at all.
        std::optional<std::string> entry;
    };
    // Each bad byte becomes one U+FFFD, written as EF BF BD: "\xff\xfe" gives two of them and the
    // lone C3 gives one. The literals are split before "b" because b is a hex digit and would
    // otherwise be read as part of the escape. An empty name, or one with a space and an
    // exclamation mark, gives no entry.
    const Case cases[] = {
        {"shell-task-line", Json{{"line", "ok"}}, R"({"event":"shell-task-line","payload":{"line":"ok"}})"},
        {"shell-task-line", Json{{"line", "a\xff\xfe" "b"}},
         "{\"event\":\"shell-task-line\",\"payload\":{\"line\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}}"},
        {"deep-link", Json::array({"vekagent://share/\xC3"}),
         "{\"event\":\"deep-link\",\"payload\":[\"vekagent://share/\xEF\xBF\xBD\"]}"},
        // Longer than an entry's first reservation and than the writer's buffer, the bad byte last.
        {"shell-task-line", Json{{"line", std::string(600, 'a') + "\xff"}},
         "{\"event\":\"shell-task-line\",\"payload\":{\"line\":\"" + std::string(600, 'a') + "\xEF\xBF\xBD\"}}"},
        {"bad name!", Json(nullptr), std::nullopt},
        {"", Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(event_entry(c.event, c.payload), c.entry) << c.event;
}

TEST(BridgeRules, TheKeyIsHandedOutOnceAndShownOnlyToAutomation) {
    const std::string key = "0123abcd";
    // Both scripts are checked as text and are not run, so a change of spacing or variable names
    // in the script has to be made in these strings too.
    auto once = invoke_key_script(key, KeyExposure::TakeOnce);
    auto readable = invoke_key_script(key, KeyExposure::Readable);
    // One copy of the key, inside the closure that take() empties; the global object has no
    // field that holds it.
    EXPECT_EQ(once.find(key), once.rfind(key));
    EXPECT_NE(once.find("var k='" + key + "'"), std::string::npos);
    // The value is copied before the variable is cleared, so the first call returns the key and
    // each later one null.
    EXPECT_NE(once.find("take:function(){var v=k;k=null;return v;}"), std::string::npos);
    EXPECT_EQ(once.find("key:"), std::string::npos);
    // The readable form adds a field with the key and still offers take(), so a caller of take()
    // works with either form.
    EXPECT_NE(readable.find("key:'" + key + "'"), std::string::npos);
    EXPECT_NE(readable.find("take:function()"), std::string::npos);
}

}  // namespace
}  // namespace vek::host
