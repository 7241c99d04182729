// The web fetch commands against a scripted server on 127.0.0.1: the page fetch reaches it
// through localhost with allowLocal; the other readers are driven with local access through
// their functions, and through the command surface for what they refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "app/command_registry.h"
#include "fixtures/http_fixture.h"
#include "net/proxy.h"
#include "net/web/web_client.h"
#include "net/web/web_fetch.h"
#include "support/calls.h"
#include "support/scoped_env.h"

using namespace vek;
using namespace vek::net;
using vek::testing::FixtureRequest;
using vek::testing::FixtureResponse;
using vek::testing::HttpFixture;

namespace {

const char* const kProxyVars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

class WebFetchTest : public ::testing::Test {
protected:
    // The proxy variables are cleared first, so that settings on the machine running the tests
    // can't send these requests through a proxy. The override is reset before the surface is made
    // and again in TearDown, so none carries over between tests.
    void SetUp() override {
        for (const char* v : kProxyVars) env_.emplace_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
        reset_proxy_override_for_test();
        surface_ = make_command_surface();
    }
    void TearDown() override { reset_proxy_override_for_test(); }

    // Runs a command by name and hands back the whole answer, errors included, so tests can
    // compare the exact refusal text.
    ipc::Answer call(const std::string& name, Json args) {
        return surface_->invoke_blocking(test::make_call(name, std::move(args)));
    }
    // The server's address through the localhost name, which stays http.
    std::string local(std::string_view path) const { return "http://localhost:" + std::to_string(server_.port()) + std::string(path); }
    // For fetches that should succeed. The url and allowLocal set here replace any in extra; an
    // error answer is recorded as a failure and gives a null Json.
    Json fetch(const std::string& path, Json extra = Json::object()) {
        extra["url"] = local(path);
        extra["allowLocal"] = true;
        auto a = call("web_fetch", extra);
        EXPECT_FALSE(a.is_error()) << a.body();
        return a.is_error() ? Json() : a.as_json();
    }

    // Members are destroyed in reverse order: the environment guards go first, then the surface,
    // and the server last, so it outlives the surface that talks to it.
    HttpFixture server_;
    std::unique_ptr<CommandSurface> surface_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// The byte count of a message about a body cut at its cap ("… (at least <n> bytes read, limit
// <cap> MB)…"), checked to be a count past the cap and at most what was sent; 0 when absent.
std::uint64_t bytes_read_in(const std::string& message, std::string_view prefix, std::uint64_t cap_mb,
                            std::uint64_t sent) {
    // For a 10 MB cap, "response is too large (at least 10485761 bytes read, limit 10 MB)" gives
    // 10485761. The search for the tail starts after the head, so what lies between them should be
    // the digits alone.
    std::string head = std::string(prefix) + "(at least ";
    if (!message.starts_with(head)) return 0;
    auto end = message.find(" bytes read, limit " + std::to_string(cap_mb) + " MB)", head.size());
    if (end == std::string::npos) return 0;
    std::uint64_t n = std::stoull(message.substr(head.size(), end - head.size()));
    // A valid count is above the cap and so can't be 0, which leaves 0 free to mean a missing
    // message as well as a count out of range.
    return n > cap_mb * 1048576 && n <= sent ? n : 0;
}

// Without a content type no such header is set here, which is a different case from an empty one:
// the tests use it to see how an undeclared type is judged.
FixtureResponse typed(std::string body, std::optional<std::string> content_type) {
    FixtureResponse r;
    if (content_type) r.headers = {{"Content-Type", *content_type}};
    r.pieces = {{std::move(body), {}, {}}};
    return r;
}

// A body whose pieces wait for a gate that never opens: reading it would hang the call.
FixtureResponse held_body(std::string content_type, std::shared_ptr<vek::testing::Gate> gate) {
    FixtureResponse r;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.pieces = {{"%PDF-1.7 ...", {}, gate}};
    return r;
}

std::string gzip_of(const std::string& data) {
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, so it comes after deflateInit2. With a buffer of
    // at least that size a single deflate call with Z_FINISH can complete, and no loop is needed.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // avail_in is an unsigned int, commonly 32 bits; the largest input here, 64 MiB or 67108864
    // bytes, fits.
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case, so it is trimmed to the bytes really written; the
    // total is read before the stream is ended.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST_F(WebFetchTest, PageFieldsAndTheHeadersSent) {
    server_.route("/page", [](const FixtureRequest&) {
        return FixtureResponse::text(200, "  <html><body>Hi</body></html>", "text/html; charset=utf-8");
    });
    Json r = fetch("/page");
    EXPECT_EQ(r["url"], local("/page"));
    EXPECT_EQ(r["finalUrl"], local("/page"));
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["contentType"], "text/html; charset=utf-8");
    EXPECT_EQ(r["body"], "  <html><body>Hi</body></html>");
    // Two leading spaces, 12 bytes of opening tags, 2 of text and 14 of closing tags make 30, so
    // the spaces count and are kept in the body.
    EXPECT_EQ(r["bytes"], 30);
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["isHtml"], true);
    EXPECT_TRUE(r["crossHostRedirect"].is_null());
    // The record's fields come in their fixed order.
    std::string raw = call("web_fetch", {{"url", local("/page")}, {"allowLocal", true}}).body();
    std::size_t last = 0;
    // The quotes are part of each search, so "body" finds the key and not the <body> tag in the
    // page's text.
    for (const char* k : {"\"url\"", "\"finalUrl\"", "\"status\"", "\"contentType\"", "\"body\"", "\"bytes\"",
                          "\"truncated\"", "\"isHtml\"", "\"crossHostRedirect\""}) {
        auto at = raw.find(k);
        ASSERT_NE(at, std::string::npos) << k;
        // Positions may only grow from key to key; a field moved ahead of its predecessor gives a
        // smaller position and fails here.
        EXPECT_GE(at, last) << k;
        last = at;
    }
    auto req = server_.requests().back();
    EXPECT_EQ(req.header("Accept"), std::string(kPageAccept));
    EXPECT_EQ(req.header("Accept-Language"), std::string(kPageAcceptLanguage));
    EXPECT_TRUE(req.header("User-Agent")->starts_with("Mozilla/5.0 (compatible; vek-agent/1.0; +"));
    // The page fetch doesn't ask for compression, so a server isn't invited to send an encoded
    // body.
    EXPECT_FALSE(req.header("Accept-Encoding").has_value());
}

TEST_F(WebFetchTest, ContentTypesDecideTextAndHtml) {
    // With no declared type the body decides, and whitespace before the first tag is skipped. A
    // declared type wins over the body: JSON that begins with "<" is not HTML.
    struct Case {
        std::optional<std::string> type;
        std::string body;
        bool is_html;
    } cases[] = {
        {std::nullopt, "\n\t <p>x</p>", true},
        {std::nullopt, "plain words", false},
        {"application/xhtml+xml", "<x/>", true},
        {"application/json", "<not html>", false},
        {"text/plain", "caf\xE9", false},
        {"application/vnd.api+json; charset=x", "{}", false},
    };
    for (const auto& c : cases) {
        // The handler refers to the loop's c, which is fine because /t is set anew in each pass
        // and fetched before the pass ends.
        server_.route("/t", [&](const FixtureRequest&) { return typed(c.body, c.type); });
        Json r = fetch("/t");
        EXPECT_EQ(r["isHtml"], c.is_html) << c.body;
        // An absent content type is reported as an empty string, not as null.
        EXPECT_EQ(r["contentType"], c.type.value_or("")) << c.body;
    }
    // A Latin-1 byte is no UTF-8: it comes back as U+FFFD.
    server_.route("/latin1", [](const FixtureRequest&) { return typed("caf\xE9!", "text/plain"); });
    // In UTF-8 the byte E9 would begin a three-byte character, but "!" can't continue it. Only E9
    // is replaced, and the "!" after it survives.
    EXPECT_EQ(fetch("/latin1")["body"], "caf\xEF\xBF\xBD!");
}

TEST_F(WebFetchTest, NonTextIsRefusedWithItsBodyUnread) {
    // The gate is shared with the handler and is not opened anywhere in this test, so an answer
    // can only rest on the headers.
    auto gate = std::make_shared<vek::testing::Gate>();
    server_.route("/doc.pdf", [gate](const FixtureRequest&) { return held_body("application/pdf", gate); });
    auto started = std::chrono::steady_clock::now();
    auto a = call("web_fetch", {{"url", local("/doc.pdf")}, {"allowLocal", true}});
    // A generous bound: the refusal needs only the headers, while a call waiting for the held body
    // would run on until some time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(a.body(),
              "NOT_SUPPORTED: not text content (Content-Type: application/pdf); this tool only reads web pages and "
              "text. Download binaries with run_shell instead");
    // Refusing isn't enough; the client must also drop the connection rather than leave it open
    // with the body pending.
    EXPECT_TRUE(server_.wait_for_close(0, std::chrono::seconds(5)));
    EXPECT_FALSE(gate->is_open());
}

TEST_F(WebFetchTest, CapsCutThePageAndCountItsDeclaredLength) {
    std::string big(12 * 1048576, 'a');
    server_.route("/big", [&](const FixtureRequest&) { return FixtureResponse::text(200, big); });
    Json r = fetch("/big");
    // The full 12 MiB, 12 * 1048576 = 12582912, are reported although the body holds only the
    // first 10 MiB: bytes tells the page's declared size, not the size of what is returned.
    EXPECT_EQ(r["bytes"], 12582912);
    EXPECT_EQ(r["truncated"], true);
    EXPECT_EQ(r["body"].get<std::string>().size(), 10u * 1048576);

    // Zero is a real cap and not a request for the default: the body is empty and marked as
    // truncated.
    Json zero = fetch("/big", {{"maxBytes", 0}});
    EXPECT_EQ(zero["body"], "");
    EXPECT_EQ(zero["truncated"], true);

    // A multi-byte character cut by the cap ends in one U+FFFD.
    server_.route("/euro", [](const FixtureRequest&) { return FixtureResponse::text(200, "ab\xE2\x82\xAC"); });
    // The page is "ab" plus the three bytes of the euro sign, 5 in all. A cap of 3 keeps "ab" and
    // E2, and that lone byte becomes one U+FFFD. The replacement takes three bytes itself, so the
    // returned body can be longer than the cap.
    Json cut = fetch("/euro", {{"maxBytes", 3}});
    EXPECT_EQ(cut["body"], "ab\xEF\xBF\xBD");
    EXPECT_EQ(cut["bytes"], 5);
    EXPECT_EQ(cut["truncated"], true);
}

TEST_F(WebFetchTest, RedirectsSameHostFollowedCrossHostReported) {
    // The target is relative: ".." from /a can't climb above the root, so it becomes /b, and the
    // query stays in the final address.
    server_.route("/a", [](const FixtureRequest&) { return FixtureResponse::redirect(302, "../b?x=1"); });
    server_.route("/b", [](const FixtureRequest&) { return FixtureResponse::text(200, "at b"); });
    Json r = fetch("/a");
    EXPECT_EQ(r["finalUrl"], local("/b?x=1"));
    EXPECT_EQ(r["body"], "at b");

    std::string elsewhere = "http://127.0.0.1:" + std::to_string(server_.port()) + "/secret";
    server_.route("/away", [&](const FixtureRequest&) { return FixtureResponse::redirect(301, elsewhere); });
    auto before = server_.request_count();
    Json x = fetch("/away");
    // A cross-host redirect is a successful answer: it names the target for the caller to decide
    // on, keeps the 301 and the address that sent it, and carries no body.
    EXPECT_EQ(x["crossHostRedirect"], elsewhere);
    EXPECT_EQ(x["status"], 301);
    EXPECT_EQ(x["finalUrl"], local("/away"));
    EXPECT_EQ(x["body"], "");
    EXPECT_EQ(x["bytes"], 0);
    EXPECT_EQ(server_.request_count(), before + 1);  // the target was never asked
}

TEST_F(WebFetchTest, TenRedirectsEndWellAndAnEleventhFails) {
    server_.fallback([](const FixtureRequest& req) {
        // Each path holds the number of redirects still to come: /r/10 leads to /r/9 and so on
        // down to /r/0, which answers with the page.
        int n = std::stoi(req.path.substr(3));  // "/r/<n>"
        if (n == 0) return FixtureResponse::text(200, "end");
        return FixtureResponse::redirect(302, "/r/" + std::to_string(n - 1));
    });
    auto before = server_.request_count();
    Json r = fetch("/r/10");
    EXPECT_EQ(r["body"], "end");
    // Ten redirects take eleven requests, /r/10 down to /r/0. Starting from /r/11 needs one
    // redirect more than the limit.
    EXPECT_EQ(server_.request_count(), before + 11);
    auto a = call("web_fetch", {{"url", local("/r/11")}, {"allowLocal", true}});
    EXPECT_EQ(a.body(), "more than 10 redirects");
}

TEST_F(WebFetchTest, RedirectAndStatusFailures) {
    server_.route("/noloc", [](const FixtureRequest&) { return FixtureResponse::text(302, "x"); });
    // A 304 is in the 3xx range and is handled like the other redirects here, so without a
    // Location it fails with the same message.
    server_.route("/304", [](const FixtureRequest&) { return FixtureResponse::text(304, ""); });
    // The Location holds raw non-ASCII bytes. It is expected to count as absent, so the error is
    // the one for a missing header.
    server_.route("/raw", [](const FixtureRequest&) { return FixtureResponse::redirect(302, "/caf\xC3\xA9"); });
    server_.route("/private", [](const FixtureRequest&) { return FixtureResponse::redirect(302, "http://192.168.1.1/"); });
    server_.route("/gone", [](const FixtureRequest&) { return FixtureResponse::text(404, "missing"); });
    struct Case {
        const char* path;
        // A string and not a literal, since one of the messages contains the server's port, known
        // only at run time.
        std::string error;
    } cases[] = {
        {"/noloc", "302 redirect without a Location header"},
        {"/304", "304 redirect without a Location header"},
        {"/raw", "302 redirect without a Location header"},
        {"/gone", "HTTP 404 (" + local("/gone") + ")"},
    };
    for (const auto& c : cases) {
        auto a = call("web_fetch", {{"url", local(c.path)}, {"allowLocal", true}});
        EXPECT_EQ(a.body(), c.error) << c.path;
    }
    // A redirect to a private address fails at the guard of the next hop, before any request.
    EXPECT_EQ(read_limited_response(local("/private"), std::nullopt, std::nullopt, true).error(),
              "SANDBOX_DENIED: refusing to access a non-public address: 192.168.1.1. This tool only reads public web "
              "pages.");
    // Without local access the server is out of reach, by name and by number.
    EXPECT_EQ(call("web_fetch", {{"url", local("/gone")}}).body(),
              "SANDBOX_DENIED: refusing to access a non-public address: localhost \u2192 127.0.0.1. This tool only "
              "reads public web pages.");
    // With a numeric host there is no name to resolve, so the message shows the address alone; for
    // localhost it shows the name, an arrow and the address found.
    EXPECT_EQ(call("web_fetch_bytes", {{"url", server_.url("/gone")}}).body(),
              "SANDBOX_DENIED: refusing to access a non-public address: 127.0.0.1. This tool only reads public web "
              "pages.");
}

TEST_F(WebFetchTest, BoundedReaderTakesTheCapExactly) {
    std::string ten(10 * 1048576, 'b');
    server_.route("/ten", [&](const FixtureRequest&) { return FixtureResponse::text(200, ten); });
    // One byte over the cap. Rounded to one decimal it still prints as 10.0 MB, which is why the
    // message below seems to call a size equal to the limit too large.
    server_.route("/ten1", [&](const FixtureRequest&) { return FixtureResponse::text(200, ten + "b"); });
    // The same without a declared length: the reader stops as soon as the cap is passed.
    server_.route("/chunked", [&](const FixtureRequest&) {
        FixtureResponse r;
        r.chunked = true;
        // The first piece fills the cap exactly, the single "b" passes it, and the last MiB is
        // there to be left unread. All that is sent comes to 10485760 + 1 + 1048576 = 11534337
        // bytes, the upper bound given to bytes_read_in.
        r.pieces = {{ten, {}, {}}, {"b", {}, {}}, {std::string(1048576, 'c'), {}, {}}};
        return r;
    });
    // No limit is given, so the default of 10 MiB applies, and a body of just that size is
    // accepted whole.
    auto exact = read_limited_response(local("/ten"), std::nullopt, std::nullopt, true);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->size(), ten.size());
    auto over = read_limited_response(local("/ten1"), std::nullopt, std::nullopt, true);
    EXPECT_EQ(over.error(), "response is too large (10.0 MB, limit 10 MB): " + local("/ten1"));
    // Cut at the cap, the size is unknown: the message names the bytes read, as a lower bound.
    auto chunked = read_limited_response(local("/chunked"), std::nullopt, std::nullopt, true);
    ASSERT_FALSE(chunked.ok());
    // How far past the cap the reader gets depends on how the data arrives, so the count is
    // checked as a range and not as a fixed number.
    EXPECT_NE(bytes_read_in(chunked.error(), "response is too large ", 10, ten.size() + 1 + 1048576), 0u)
        << chunked.error();
    EXPECT_TRUE(chunked.error().ends_with("): " + local("/chunked"))) << chunked.error();
    // A limit above 32 MiB counts as 32 MiB; the declared length is refused before reading.
    std::string big(33554433, 'd');
    server_.route("/big", [&](const FixtureRequest&) { return FixtureResponse::text(200, big); });
    EXPECT_EQ(read_limited_response(local("/big"), 100 * 1048576ULL, std::nullopt, true).error(),
              "response is too large (32.0 MB, limit 32 MB): " + local("/big"));
    // As with the page fetch, a limit of 0 is taken literally and doesn't fall back to the
    // default.
    EXPECT_EQ(read_limited_response(local("/ten"), 0, std::nullopt, true).error(),
              "response is too large (10.0 MB, limit 0 MB): " + local("/ten"));
}

TEST_F(WebFetchTest, CompressedBodyIsBoundedAfterDecoding) {
    // 64 MiB of zeros in well under 1 MiB: the cap counts what the body unpacks to.
    std::string bomb = gzip_of(std::string(64 * 1048576, '\0'));
    // The compressed body must be far below the 10 MiB cap. Otherwise the refusal below could come
    // from the bytes on the wire and would prove nothing about the decoded size.
    ASSERT_LT(bomb.size(), 1048576u);
    server_.route("/bomb", [&](const FixtureRequest&) {
        FixtureResponse r;
        r.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Encoding", "gzip"}};
        r.pieces = {{bomb, {}, {}}};
        return r;
    });
    auto got = read_limited_response(local("/bomb"), std::nullopt, std::nullopt, true);
    ASSERT_FALSE(got.ok());
    // The count has to lie above 10 MiB and at most at 64 MiB. The body travels as less than 1
    // MiB, so only decoded bytes can reach that range.
    EXPECT_NE(bytes_read_in(got.error(), "response is too large ", 10, 64 * 1048576), 0u) << got.error();
    std::string small = gzip_of("hello, decoded");
    server_.route("/small", [&](const FixtureRequest&) {
        FixtureResponse r;
        r.headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}};
        r.pieces = {{small, {}, {}}};
        return r;
    });
    EXPECT_EQ(*read_limited_response(local("/small"), std::nullopt, std::nullopt, true), "hello, decoded");
}

TEST_F(WebFetchTest, StalledBodyFailsWithinItsTimeOut) {
    server_.route("/stall", [](const FixtureRequest&) {
        FixtureResponse r;
        r.headers = {{"Content-Type", "text/plain"}};
        // The headers and a first piece are meant to arrive before the silence, so the failure
        // falls in reading the body, as the start of the expected message shows.
        r.stall = true;
        r.pieces = {{"first bytes", {}, {}}};
        return r;
    });
    auto started = std::chrono::steady_clock::now();
    // The third argument is the time limit in milliseconds; the second, left empty, is the size
    // limit.
    auto got = read_limited_response(local("/stall"), std::nullopt, 1000, true);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("failed to read the response: ")) << got.error();
    EXPECT_LT(took, std::chrono::seconds(20));  // its 1 s limit, far below the default 60 s
}

TEST_F(WebFetchTest, ImagesByTypeSizeAndEmptiness) {
    server_.route("/svg", [](const FixtureRequest&) { return typed("<svg/>", "image/svg+xml"); });
    server_.route("/html", [](const FixtureRequest&) { return typed("<p>", "text/html"); });
    // The bytes begin like a GIF, but the content is not used to guess a type: with no header the
    // image is refused and its type given as unknown.
    server_.route("/none", [](const FixtureRequest&) { return typed("GIF89a", std::nullopt); });
    server_.route("/empty", [](const FixtureRequest&) { return typed("", "image/png"); });
    // One byte above the 2 MiB limit used below. The length is declared here, so the message can
    // give a size, rounded to 2.0 MB.
    server_.route("/big", [](const FixtureRequest&) { return typed(std::string(2 * 1048576 + 1, 'x'), "image/png"); });
    EXPECT_EQ(*web_fetch_image(local("/svg"), std::nullopt, true), "<svg/>");
    EXPECT_EQ(server_.requests().back().header("Accept"), "image/*");
    EXPECT_EQ(web_fetch_image(local("/html"), std::nullopt, true).error(),
              "NOT_SUPPORTED: not image content (Content-Type: text/html)");
    EXPECT_EQ(web_fetch_image(local("/none"), std::nullopt, true).error(),
              "NOT_SUPPORTED: not image content (Content-Type: unknown)");
    // An image type alone doesn't pass: a body of no bytes is an error and not an empty success.
    EXPECT_EQ(web_fetch_image(local("/empty"), std::nullopt, true).error(), "the image response is empty");
    EXPECT_EQ(web_fetch_image(local("/big"), 2 * 1048576ULL, true).error(), "image is too large (2.0 MB, limit 2 MB)");
    server_.route("/big-chunked", [](const FixtureRequest&) {
        FixtureResponse r = typed(std::string(3 * 1048576, 'x'), "image/png");
        // Chunked sending declares no length, so the limit is noticed only while reading, and the
        // message gives a lower bound in place of a size.
        r.chunked = true;
        return r;
    });
    auto cut = web_fetch_image(local("/big-chunked"), 2 * 1048576ULL, true);
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(bytes_read_in(cut.error(), "image is too large ", 2, 3 * 1048576), 0u) << cut.error();
}

TEST_F(WebFetchTest, ResolveUrlFollowsHeadThenRangedGet) {
    server_.route("/start", [](const FixtureRequest&) { return FixtureResponse::redirect(301, "/head-refused"); });
    server_.route("/head-refused", [](const FixtureRequest& req) {
        // HEAD is refused with 405 while GET redirects, so the chain can be followed further only
        // by trying the same address again with GET.
        if (req.method == "HEAD") return FixtureResponse::text(405, "");
        return FixtureResponse::redirect(302, "/end");
    });
    server_.route("/end", [](const FixtureRequest&) { return FixtureResponse::text(404, "gone"); });
    auto got = web_resolve_url(local("/start"), true);
    ASSERT_TRUE(got.ok()) << got.error();
    // The chain ends at a 404, and that is still a success: what is asked for is the last address,
    // not whether its page exists.
    EXPECT_EQ(*got, local("/end"));
    bool ranged = false;
    for (const auto& req : server_.requests()) {
        // The fallback GET asks for the first byte only, so finding out where an address leads
        // doesn't download the page behind it.
        if (req.path == "/head-refused" && req.method == "GET") ranged = req.header("Range") == "bytes=0-0";
    }
    EXPECT_TRUE(ranged);
    // Resolving guards each hop as well: local access lets the localhost server through but not a
    // redirect to a private address.
    server_.route("/to-private", [](const FixtureRequest&) { return FixtureResponse::redirect(302, "http://10.0.0.7/"); });
    EXPECT_EQ(web_resolve_url(local("/to-private"), true).error(),
              "SANDBOX_DENIED: refusing to access a non-public address: 10.0.0.7. This tool only reads public web pages.");
    auto a = call("web_resolve_url", {{"url", "ftp://x.example/"}});
    EXPECT_EQ(a.body(), "INVALID_ARGUMENT: only http/https are supported, got ftp");
}

TEST_F(WebFetchTest, UnusableProxyFailsEveryTool) {
    // Set for this test only, on top of the cleared variables from SetUp. Each command must report
    // the unusable proxy; going on without it would give a different answer.
    test::ScopedEnv proxy("https_proxy", "ftp://nowhere.example");
    for (const char* command : {"web_fetch", "web_fetch_image", "web_fetch_bytes", "web_resolve_url"}) {
        auto a = call(command, {{"url", "https://example.com/"}});
        EXPECT_TRUE(a.body().starts_with("proxy address is unusable (ftp://nowhere.example): ")) << command << a.body();
    }
}

TEST_F(WebFetchTest, ArgumentsAndTheLocalNetworkProbe) {
    EXPECT_EQ(call("web_fetch", Json::object()).is_error(), true);
    EXPECT_TRUE(call("web_fetch", {{"url", "https://example.com"}, {"maxBytes", -1}}).is_error());
    // The probe answers "unsupported" as a normal result, with or without a host; a missing host
    // comes back as an empty string.
    auto none = call("local_network_probe", Json::object());
    EXPECT_EQ(none.body(), R"({"state":"unsupported","host":""})");
    auto printer = call("local_network_probe", {{"host", "printer.local"}, {"port", 631}});
    EXPECT_EQ(printer.body(), R"({"state":"unsupported","host":"printer.local"})");
    // Ports end at 65535, so 70000 is refused as an argument even though the probe itself does
    // nothing with a valid port here.
    EXPECT_TRUE(call("local_network_probe", {{"port", 70000}}).is_error());
}

TEST_F(WebFetchTest, TheTransferConnectsOnlyToTheVettedAddresses) {
    server_.route("/pin", [](const FixtureRequest&) { return FixtureResponse::text(200, "pinned"); });
    // The guard's lookup says 127.0.0.2, where nothing listens; the system's own lookup would have
    // found the server on 127.0.0.1. The transfer must follow the guard.
    set_resolver_for_test([](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
        return std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 2)};
    });
    // The count is taken before the call: an unchanged count shows that the server wasn't reached
    // by any other lookup, which the error text alone wouldn't prove.
    auto before = server_.request_count();
    auto a = call("web_fetch", {{"url", local("/pin")}, {"allowLocal", true}});
    EXPECT_TRUE(a.body().starts_with("request failed: ")) << a.body();
    EXPECT_EQ(server_.request_count(), before);
    // The same call with the resolver now naming the server's address. Its success shows that the
    // failure above came from the address and not from the route.
    set_resolver_for_test([](const std::string&, std::uint16_t) -> Result<std::vector<IpAddress>> {
        return std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)};
    });
    EXPECT_EQ(fetch("/pin")["body"], "pinned");
    // The resolver is replaced for the whole process, so it has to be put back or later tests
    // would use it. The checks above are EXPECTs, which don't leave the test early and skip this
    // line.
    set_resolver_for_test({});
}
