// The browser session: one DevTools WebSocket connection to a Chromium-family browser, the
// state the browser commands keep about it, and the process-wide slots that hold the current
// one. Create a session with cdp_ws_connect (a page or browser DevTools WebSocket URL), put it
// in a slot with install_browser_session, and make calls with BrowserSession::call:
//
//   auto session = cdp_ws_connect("ws://127.0.0.1:9222/devtools/browser/…", {.port = 9222});
//   if (!session) return session.error();
//   auto targets = (*session)->call("Target.getTargets", Json::object());
//
// Every protocol event of the connection goes to the event capture (event_capture.h). The
// WebSocket library stays inside browser_session.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long a call waits for the browser's answer.
inline constexpr std::chrono::seconds kCdpCallDeadline{30};
// The largest message and frame the browser may send: a full-page screenshot is one message.
inline constexpr std::size_t kMaxIncomingMessageBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxIncomingFrameBytes = 16ull * 1024 * 1024;
inline constexpr std::size_t kWriteBufferBytes = 128 * 1024;

// An answer of the browser: the command's result, or the error text callers pass on unchanged.
using CdpReply = Result<Json>;

// A value behind its own lock. No caller holds it across a wait for the browser.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mu_);
        return fn(value_);
    }
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

// The browser process the program started; the lifecycle code derives its own handle. The
// session keeps it until the browser is closed.
class BrowserProcess {
public:
    virtual ~BrowserProcess() = default;
};

// A bounded log of event lines and the number of lines ever appended to it.
struct EventLog {
    std::deque<std::string> lines;
    std::uint64_t appended = 0;
};

struct ScreencastFrame {
    std::string data;  // JPEG in standard base64
    std::uint64_t seq = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A tab as DevTools commands reach it: its target id and the flattened session attached to it.
struct TabRef {
    std::string target_id;
    std::string cdp_session_id;
    bool operator==(const TabRef&) const = default;
};

struct PreviousSnapshot {
    std::string url;
    std::string text;
};

// What the connector knows when it builds a session.
struct SessionSetup {
    std::uint16_t port = 0;
    bool headless = false;
    bool attached = false;       // the user's own browser, not the managed one
    bool via_connector = false;  // the transport is the connector extension
    std::unique_ptr<BrowserProcess> process;
};

class CdpChannel;

class BrowserSession {
public:
    BrowserSession(std::shared_ptr<CdpChannel> channel, SessionSetup setup);
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // Sends one protocol command and waits for its answer, a lost connection or the deadline.
    // cdp_session_id names the tab's session; none for browser-level methods. Any thread may
    // call it, concurrently with others.
    CdpReply call(std::string_view method, const Json& params,
                  const std::optional<std::string>& cdp_session_id = std::nullopt,
                  std::chrono::milliseconds deadline = kCdpCallDeadline);
    // Queues a command whose answer nobody waits for (event acknowledgements, dialog
    // answers). Safe from inside the event capture.
    void send(std::string_view method, const Json& params, const std::optional<std::string>& cdp_session_id);
    // Closes the connection from this side; calls still waiting fail, later ones too.
    void stop();
    // True while the connection's reader runs.
    bool connected() const;
    // Calls written and still waiting for their answer (for diagnostics and tests).
    std::size_t pending_calls() const;

    const std::uint16_t port;
    const bool headless;
    const bool attached;
    const bool via_connector;

    Locked<EventLog> console_log;
    Locked<EventLog> network_log;
    Locked<std::map<std::string, SteadyTime>> requests_in_flight;
    Locked<SteadyTime> last_network_event;
    Locked<std::optional<ScreencastFrame>> latest_frame;
    Locked<std::optional<SteadyTime>> last_frame_at;
    Locked<std::optional<TabRef>> screencast_tab;
    Locked<SteadyTime> frame_requested_at;
    Locked<std::map<std::string, std::string>> tab_sessions;  // target id → CDP session id
    Locked<std::set<std::string>> agent_tabs;                 // target ids the agent opened
    Locked<std::map<std::string, PreviousSnapshot>> previous_snapshots;
    Locked<std::optional<std::pair<double, double>>> click_point;
    Locked<std::unique_ptr<BrowserProcess>> process;

private:
    std::shared_ptr<CdpChannel> channel_;
};

using SessionPtr = std::shared_ptr<BrowserSession>;

// Opens the DevTools WebSocket at address ("ws://127.0.0.1:<port>/devtools/…") and starts the
// connection's reader. Errors are bare texts: "failed to connect to the debugging port
// (<address>): <cause>"; a refused upgrade names its HTTP status. The process handle is
// released on failure (the process keeps running).
Result<SessionPtr> cdp_ws_connect(const std::string& address, SessionSetup setup);

// The server side of a connection the connector listener accepted (a connected TCP socket,
// handed over): `admit` judges the upgrade request by its Host and Origin (false: the answer is
// "403 Forbidden" and the connection closes); `pair` then exchanges text messages over the open
// WebSocket before the reader starts (an error closes it). The caller bounds the whole opening
// in time by shutting the socket down.
struct TextExchange {
    std::function<Result<void>(const std::string&)> send;
    std::function<Result<std::string>()> receive;
};
struct AcceptSteps {
    std::function<bool(std::string_view host, std::string_view origin)> admit;
    std::function<Result<void>(TextExchange&)> pair;
};
Result<SessionPtr> cdp_ws_accept(int fd, const AcceptSteps& steps, SessionSetup setup);

// The two process-wide slots: the current session, and the connector extension's link.
enum class SessionSlot { Current, Connector };

// The session in the slot, or none.
SessionPtr browser_session(SessionSlot slot = SessionSlot::Current);
// The current session, or UNAVAILABLE "the browser is not running; run open first".
Result<SessionPtr> require_browser_session();
// Puts a session in the slot and answers the one it replaces.
SessionPtr install_browser_session(SessionPtr session, SessionSlot slot = SessionSlot::Current);
// Empties the slot and answers what it held.
SessionPtr take_browser_session(SessionSlot slot = SessionSlot::Current);
// Empties every slot that holds exactly this session (its connection ended).
void release_browser_session(const BrowserSession* session);

// The error texts of the channel, for callers that recognise them.
inline constexpr std::string_view kNoBrowser = "the browser is not running; run open first";
inline constexpr std::string_view kConnectionLostRetry = "browser connection lost; run open again and retry";
inline constexpr std::string_view kConnectionLost = "browser connection lost";
inline constexpr std::string_view kConnectionClosed = "browser connection closed";
inline constexpr std::string_view kWriteFailed = "failed to write to the debugging connection";

}  // namespace vek::browser
