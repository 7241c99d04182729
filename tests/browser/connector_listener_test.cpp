// The connector listener against real WebSocket clients on loopback: a paired client becomes
// the connector session and carries DevTools calls; an unpaired client, a foreign origin and
// a client that never finishes its opening are turned away.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

#include "app/command_registry.h"
#include "browser/browser_session.h"
#include "support/calls.h"
#include "browser/connector_extension.h"
#include "browser/connector_listener.h"

using namespace vek;
using namespace vek::browser;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

const std::string kSecret(64, 'c');

// Plays the extension with blocking calls on its own io_context. read() waits until a message
// arrives or the connection ends, with no time limit of its own, so the tests for refused clients
// depend on the listener closing the socket.
struct Client {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};

    // Answers the error code, which is true on failure; a successful open is therefore checked
    // with ASSERT_FALSE.
    beast::error_code open(std::uint16_t port, const std::string& origin) {
        beast::error_code ec;
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return ec;
        // The decorator adds the Origin header to the upgrade request, so it must be set before
        // the handshake is sent.
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/connector", ec);
        return ec;
    }
    std::optional<Json> read() {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws.read(buf, ec);
        if (ec) return std::nullopt;
        return Json::parse(beast::buffers_to_string(buf.data()));
    }
    void write(const Json& j) {
        beast::error_code ec;
        ws.write(asio::buffer(j.dump()), ec);
    }
    // The extension's side of the pairing, with the secret it holds.
    bool pair(const std::string& secret) {
        // Both sides prove that they know the secret. The client answers the listener's nonce
        // under kExtensionRole, and the listener must answer the client's nonce under kAppRole, so
        // neither can simply send back the proof it received. A connection closed on the way makes
        // read() empty and the result false.
        auto challenge = read();
        if (!challenge || (*challenge)["type"] != "challenge") return false;
        const std::string nonce = random_nonce();
        write({{"type", "hello"}, {"version", "1.0.0"}, {"ua", "test"}, {"nonce", nonce},
               {"proof", pairing_proof(secret, kExtensionRole, (*challenge)["nonce"].get<std::string>())}});
        auto welcome = read();
        return welcome && (*welcome)["proof"] == pairing_proof(secret, kAppRole, nonce);
    }
};

const std::string kOrigin = "chrome-extension://" + std::string(kConnectorExtensionId);

class ConnectorListener : public ::testing::Test {
protected:
    void SetUp() override {
        set_connector_pairing_secret_for_test(kSecret);
        // Clears a link left by an earlier test, which wait_for_link would otherwise take for the
        // new one.
        take_browser_session(SessionSlot::Connector);
        ConnectorOptions options;
        options.ports = {0};  // a free port chosen at run time
        // Short enough that the test of a silent client ends quickly, while a loopback client that
        // answers at once has ample time.
        options.handshake_limit = std::chrono::milliseconds(500);
        auto bound = start_connector_listener(options);
        ASSERT_TRUE(bound);
        // Port 0 was asked for, so only the returned value tells the clients where to connect.
        port_ = *bound;
    }
    void TearDown() override {
        if (auto s = take_browser_session(SessionSlot::Connector)) s->stop();
    }
    // Polls for up to 10 seconds (500 times 20 ms), because the client can have its welcome before
    // the session is in the slot.
    SessionPtr wait_for_link() {
        for (int i = 0; i < 500; ++i) {
            if (auto s = browser_session(SessionSlot::Connector)) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(ConnectorRequest, HostAndOriginMustBeExact) {
    const std::string origin = kOrigin;
    EXPECT_TRUE(connector_request_admitted("127.0.0.1:47832", origin, 47832));
    EXPECT_TRUE(connector_request_admitted("localhost:47832", origin, 47832));
    // A neighbouring port, upper case, a missing port, the IPv6 loopback and an empty host are all
    // refused, although some of them could reach the same listener.
    for (const char* host : {"127.0.0.1:47831", "LOCALHOST:47832", "127.0.0.1", "[::1]:47832", ""}) {
        EXPECT_FALSE(connector_request_admitted(host, origin, 47832)) << host;
    }
    // The origin is compared whole: a trailing slash or another extension's id is enough to be
    // refused.
    for (std::string o : {std::string(), std::string("http://127.0.0.1"), origin + "/",
                          std::string("chrome-extension://abcdefghijklmnopabcdefghijklmnop")}) {
        EXPECT_FALSE(connector_request_admitted("127.0.0.1:47832", o, 47832)) << o;
    }
}

TEST_F(ConnectorListener, APairedExtensionBecomesTheConnectorSessionAndCarriesCalls) {
    Client client;
    ASSERT_FALSE(client.open(port_, kOrigin));
    ASSERT_TRUE(client.pair(kSecret));
    auto link = wait_for_link();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->attached);
    EXPECT_TRUE(link->via_connector);
    // The session carries the listener's own port, as there is no debugging port behind it.
    EXPECT_EQ(link->port, port_);
    // call blocks until the client replies, so it runs on another thread while this one plays the
    // extension. Capturing link by value keeps the session alive there.
    auto answer = std::async(std::launch::async, [link] { return link->call("Target.getTargets", Json::object()); });
    auto command = client.read();
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["method"], "Target.getTargets");
    // The reply must repeat the id of the command, since that is how an answer finds its waiting
    // call.
    client.write({{"id", (*command)["id"]}, {"result", {{"targetInfos", Json::array()}}}});
    auto got = answer.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["targetInfos"], Json::array());
}

TEST_F(ConnectorListener, AnUnpairedClientIsRefused) {
    Client client;
    ASSERT_FALSE(client.open(port_, kOrigin));
    // The wrong secret has the usual 64 characters, so the refusal comes from its value and not
    // from its length.
    EXPECT_FALSE(client.pair(std::string(64, 'x')));
    EXPECT_FALSE(client.read());  // the connection was closed
    EXPECT_FALSE(browser_session(SessionSlot::Connector));
}

TEST_F(ConnectorListener, AForeignOriginGetsForbidden) {
    Client client;
    // The refusal comes during the WebSocket handshake, so open itself fails and no challenge is
    // ever exchanged.
    auto ec = client.open(port_, "https://evil.example");
    EXPECT_TRUE(ec);
    EXPECT_FALSE(browser_session(SessionSlot::Connector));
}

TEST_F(ConnectorListener, AClientThatNeverFinishesItsOpeningIsCutOff) {
    Client client;
    ASSERT_FALSE(client.open(port_, kOrigin));
    // The listener speaks first. Reading the challenge proves that the upgrade worked and that the
    // later end is due to the missing hello.
    auto challenge = client.read();
    ASSERT_TRUE(challenge);
    // No hello: the handshake limit ends the connection.
    EXPECT_FALSE(client.read());
    EXPECT_FALSE(browser_session(SessionSlot::Connector));
}

TEST_F(ConnectorListener, LoginImportReadsAndShowsTheRealHostOfTheAddress) {
    Client client;
    ASSERT_FALSE(client.open(port_, kOrigin));
    ASSERT_TRUE(client.pair(kSecret));
    ASSERT_TRUE(wait_for_link());
    auto surface = make_command_surface();
    // The command waits for answers from the extension, so it runs on its own thread while the
    // loop below supplies them.
    auto answer = std::async(std::launch::async, [&] {
        // In a URL the part before the @ is user information, so this address leads to
        // bank.example although it begins with trusted.example.
        return surface->invoke_blocking(test::make_call("browser_import_login",
                                                        {{"url", "https://trusted.example@bank.example/account"}}));
    });
    std::vector<std::string> cookie_urls;
    // The extension's side: a temporary tab, its cookies (none), and the tab closed again.
    for (int i = 0; i < 4; ++i) {
        // At most four commands are answered. A missing one ends the test here, because read()
        // gives nothing once the connection is gone.
        auto command = client.read();
        ASSERT_TRUE(command);
        const std::string method = (*command)["method"];
        Json result = Json::object();
        // The ids are made up by the test; the command only needs them to name the tab and its
        // session in later calls.
        if (method == "Target.createTarget") result = {{"targetId", "7"}};
        if (method == "Target.attachToTarget") result = {{"sessionId", "tab-7"}};
        if (method == "Network.getCookies") {
            for (const auto& u : (*command)["params"]["urls"]) cookie_urls.push_back(u);
            result = {{"cookies", Json::array()}};
        }
        // The reply goes out before the loop is left, so the closing of the tab is answered too
        // and the command is not kept waiting.
        client.write({{"id", (*command)["id"]}, {"result", result}});
        if (method == "Target.closeTarget") break;
    }
    auto got = answer.get();
    ASSERT_FALSE(got.is_error()) << got.body();
    // The raw text is compared, so the order of the keys counts. The host is the real one, without
    // the user information.
    EXPECT_EQ(got.body(), R"({"host":"bank.example","cookies":0})");
    // Cookies are asked for at the full address without its user information, then at the root of
    // the host over https and over http, in this order.
    EXPECT_EQ(cookie_urls, (std::vector<std::string>{"https://bank.example/account", "https://bank.example/",
                                                      "http://bank.example/"}));
}
