// Snapshot of a 5,000-element page and a full-page screenshot through the browser session,
// side by side with a bare client: one synchronous Beast WebSocket making the same DevTools
// calls with no queue, reader thread or promises. Both talk to one headless Chromium, in
// alternating rounds, so the machine's load weighs on both alike. Prints medians and ratios.
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "browser/browser_session.h"
#include "browser/chromium_fixture.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "fixtures/http_fixture.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace vek;

namespace {

// Times two DevTools operations, running the snapshot script and capturing a PNG, through two
// clients attached to the same tab. The session creates the target and loads a generated page from
// a local HTTP server; the bare client then attaches to that target over a connection of its own.
// A round adds one sample per client and operation, and the medians are printed as a Markdown
// table.
constexpr int kRounds = 7;

// The bare peer: blocking write, then blocking reads until the answer with that id.
class BareClient {
public:
    explicit BareClient(const std::string& ws_url) : ws_(ioc_) {
        auto rest = ws_url.substr(std::string("ws://").size());
        auto slash = rest.find('/');
        auto hostport = rest.substr(0, slash);
        auto colon = hostport.find(':');
        tcp::resolver resolver(ioc_);
        asio::connect(ws_.next_layer(), resolver.resolve(hostport.substr(0, colon), hostport.substr(colon + 1)));
        // A screenshot arrives as base64 text in a single message, which can exceed Beast's
        // default limit of 16 MiB.
        ws_.read_message_max(64ull * 1024 * 1024);
        ws_.handshake(hostport, rest.substr(slash));
    }
    // One request is outstanding at a time, so the answer is simply the next message with the same
    // id. An answer without a result, such as an error, comes back as null JSON. An empty sid
    // addresses the browser itself rather than a tab.
    Json call(const std::string& method, const Json& params, const std::string& sid = "") {
        Json message{{"id", ++id_}, {"method", method}, {"params", params}};
        if (!sid.empty()) message["sessionId"] = sid;
        ws_.text(true);
        ws_.write(asio::buffer(message.dump()));
        for (;;) {
            // A new buffer for each message, because read appends to what the buffer already
            // holds.
            beast::flat_buffer buffer;
            ws_.read(buffer);
            Json answer = Json::parse(beast::buffers_to_string(buffer.data()));
            // Events carry no id and are dropped here while the loop goes on reading.
            if (answer.contains("id") && answer["id"] == id_) return answer.value("result", Json());
        }
    }

private:
    // Must stay declared before ws_, which is constructed from it and has to be destroyed first.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    std::uint64_t id_ = 0;
};

// Even numbers become links and odd ones buttons, 5,000 in total. After every tenth element comes
// a paragraph, which adds 500 more.
std::string big_page() {
    std::string html = "<!doctype html><body>";
    for (int i = 0; i < 5000; ++i) {
        html += i % 2 ? "<button>Button " + std::to_string(i) + "</button>" : "<a href='#" + std::to_string(i) + "'>Link " + std::to_string(i) + "</a>";
        if (i % 10 == 9) html += "<p>Paragraph text " + std::to_string(i) + "</p>";
    }
    return html + "</body>";
}

// Sorts its own copy, so the caller's samples keep their order. Seven samples give the one at
// index 3; an even count would give the upper of the middle two, and an empty list is not allowed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// returnByValue puts the whole result into the answer instead of a handle to it, so its transfer
// is part of the measured time. Both clients use these same parameters.
Json evaluate_params(std::string_view expression) {
    return Json{{"expression", std::string(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
}

}  // namespace

int main() {
    vek::test::Chromium chromium;
    if (!chromium.started()) {
        std::fprintf(stderr, "chromium: %s\n", chromium.why().c_str());
        return 1;
    }
    vek::testing::HttpFixture server;
    std::string html = big_page();
    // The handler refers to html rather than copying it, so the string must stay in place while
    // requests can arrive.
    server.route("/big", [&](const vek::testing::FixtureRequest&) { return vek::testing::FixtureResponse::text(200, html, "text/html"); });

    auto session = browser::cdp_ws_connect(chromium.ws_url(), {.port = chromium.port()});
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    auto target = browser::cdp_create_target(**session);
    auto sid = browser::cdp_attach_target(**session, *target);
    (void)(*session)->call("Page.navigate", Json{{"url", server.url("/big")}}, *sid);
    // Page.navigate answers before the page has finished loading; the pause gives the load time to
    // end before the first sample.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    BareClient bare(chromium.ws_url());
    // With flatten set, the tab's messages share this connection and are told apart by the
    // sessionId field that call adds.
    Json attached = bare.call("Target.attachToTarget", Json{{"targetId", *target}, {"flatten", true}});
    std::string bare_sid = attached["sessionId"];

    Json shot_params{{"format", "png"}, {"captureBeyondViewport", true}};
    std::vector<double> snap_ours, snap_bare, shot_ours, shot_bare;
    for (int round = 0; round < kRounds; ++round) {
        // Who goes first alternates: the first evaluation after a full-page capture pays the
        // page's relayout.
        auto ours = [&] {
            snap_ours.push_back(time_ms([&] { (void)(*session)->call("Runtime.evaluate", evaluate_params(browser::page_snapshot_script()), *sid); }));
            shot_ours.push_back(time_ms([&] { (void)(*session)->call("Page.captureScreenshot", shot_params, *sid); }));
        };
        auto theirs = [&] {
            snap_bare.push_back(time_ms([&] { (void)bare.call("Runtime.evaluate", evaluate_params(browser::page_snapshot_script()), bare_sid); }));
            shot_bare.push_back(time_ms([&] { (void)bare.call("Page.captureScreenshot", shot_params, bare_sid); }));
        };
        // With seven rounds the session goes first in four and the bare client in three.
        if (round % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    }
    std::printf("| | bare Beast client (ms) | session (ms) | ratio |\n|---|---:|---:|---:|\n");
    // A ratio above 1 means the session is slower: 12 ms against 10 ms prints 1.20.
    std::printf("| snapshot, 5,000 elements | %.1f | %.1f | %.2f× |\n", median(snap_bare), median(snap_ours), median(snap_ours) / median(snap_bare));
    std::printf("| full-page screenshot | %.1f | %.1f | %.2f× |\n", median(shot_bare), median(shot_ours), median(shot_ours) / median(shot_bare));
    (*session)->stop();
    return 0;
}
