#include "browser/lifecycle.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "browser/browser_process.h"
#include "browser/browser_session.h"
#include "browser/connector_extension.h"
#include "browser/connector_listener.h"
#include "browser/discovery.h"
#include "core/native_error.h"
#include "core/text.h"

namespace vek::browser {

namespace {

constexpr auto kReconnectLimit = std::chrono::seconds(3);
constexpr auto kPortDeadline = std::chrono::seconds(25);
constexpr auto kAttachLimit = std::chrono::seconds(120);
constexpr auto kCloseGrace = std::chrono::milliseconds(300);

constexpr std::string_view kNotFoundNote =
    "Chrome / Edge / Chromium not found. The managed browser backend requires a Chromium-based browser installed on "
    "this machine.";
constexpr std::string_view kFirstUseNote =
    "First use: a separate browser profile will be created, isolated from your own browser. Sites that need a login "
    "must be signed in there once.";

// Launches one at a time: two would each find the profile free and start two browsers on it.
std::mutex& launch_mutex() {
    static std::mutex m;
    return m;
}

std::string ws_address(const DevToolsEndpoint& endpoint) {
    return "ws://127.0.0.1:" + std::to_string(endpoint.port) + endpoint.ws_path;
}

// cdp_ws_connect with a limit on the whole connection; a late success is dropped.
Result<SessionPtr> connect_within(const std::string& address, SessionSetup setup, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Result<SessionPtr>>>();
    auto future = promise->get_future();
    std::thread([promise, address, setup = std::move(setup)]() mutable {
        promise->set_value(cdp_ws_connect(address, std::move(setup)));
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        return native_error(NativeErrorKind::Timeout, "no answer from " + address);
    }
    return future.get();
}

bool path_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

OrderedJson BrowserStatus::to_json() const {
    OrderedJson j;
    j["chrome_path"] = chrome_path;
    j["profile_path"] = profile_path;
    j["connected"] = connected;
    j["port"] = port;
    j["profile_exists"] = profile_exists;
    j["headless"] = headless;
    j["attached"] = attached;
    j["user_chrome"] = user_chrome;
    j["extension"] = extension;
    j["extension_folder"] = extension_folder;
    j["browsers"] = browsers;
    j["note"] = note;
    return j;
}

Result<BrowserStatus> build_browser_status(const AppHost& app) {
    ensure_connector_listener();
    browser_shots_dir(app);
    auto profile = managed_profile_dir(app);
    if (!profile.ok()) return std::move(profile).take_error();
    BrowserStatus s;
    auto exe = find_browser_executable();
    s.chrome_path = exe ? utf8_lossy(*exe) : "";
    s.profile_path = utf8_lossy(*profile);
    if (auto session = browser_session()) {
        s.connected = true;
        s.port = session->port;
        s.headless = session->headless;
        s.attached = session->attached;
        s.extension = session->via_connector;
    }
    if (auto user = user_browser_profile_dirs()) s.user_chrome = utf8_lossy(user->profile_dir);
    if (browser_session(SessionSlot::Connector)) s.extension = true;
    auto folder = write_connector_extension(app);
    s.extension_folder = folder.ok() ? utf8_lossy(*folder) : "";
    s.browsers = installed_browser_families();
    s.profile_exists = path_exists(*profile);
    if (!exe) s.note = kNotFoundNote;
    else if (s.profile_exists) s.note = "Ready";
    else s.note = kFirstUseNote;
    return s;
}

Result<BrowserStatus> launch_managed_browser(const AppHost& app, bool headless) {
    std::lock_guard launching(launch_mutex());
    browser_shots_dir(app);
    if (browser_session()) return build_browser_status(app);
    auto exe = find_browser_executable();
    if (!exe) {
        return native_error(NativeErrorKind::Unavailable,
                            "Chrome / Edge / Chromium not found. Install one of them first, or switch to another "
                            "backend.");
    }
    auto profile = managed_profile_dir(app);
    if (!profile.ok()) return std::move(profile).take_error();
    std::error_code ec;
    std::filesystem::create_directories(*profile, ec);
    if (ec) return bare_error("failed to create the browser profile directory: " + ec.message());

    if (auto left = read_devtools_active_port(*profile)) {
        auto again = connect_within(ws_address(*left), SessionSetup{.port = left->port}, kReconnectLimit);
        if (again.ok()) {
            install_browser_session(*again);
            return build_browser_status(app);
        }
    }
    stop_stale_instance(*profile);
    std::filesystem::remove(*profile + "/DevToolsActivePort", ec);
    patch_profile_preferences(*profile);

    auto started = start_browser(*exe, managed_browser_args(*profile, headless));
    if (!started.ok()) return std::move(started).take_error();
    // On any failure below the browser is ended with its group: a browser without a working
    // connection would only hold the profile.
    auto endpoint = wait_for_devtools_port(**started, *profile, kPortDeadline);
    if (!endpoint.ok()) return std::move(endpoint).take_error();
    SessionSetup setup{.port = endpoint->port, .headless = headless, .attached = false, .via_connector = false,
                       .process = std::move(*started)};
    auto session = cdp_ws_connect(ws_address(*endpoint), std::move(setup));
    if (!session.ok()) return std::move(session).take_error();
    install_browser_session(*session);
    return build_browser_status(app);
}

std::string close_browser() {
    SessionPtr session = take_browser_session();
    if (!session) return "the browser was not open";
    if (session->attached) {
        session->stop();
        return "disconnected from the user's Chrome (it keeps running; tabs Vek Agent opened stay open)";
    }
    (void)session->call("Browser.close", Json::object());
    session->stop();
    auto process = session->process.with([](std::unique_ptr<BrowserProcess>& p) { return std::move(p); });
    if (auto* managed = dynamic_cast<ManagedBrowserProcess*>(process.get())) managed->end(kCloseGrace);
    return "browser closed";
}

Result<BrowserStatus> browser_attach(const AppHost& app) {
    ensure_connector_listener();
    browser_shots_dir(app);
    if (auto current = browser_session(); current && current->attached) return build_browser_status(app);
    if (auto link = browser_session(SessionSlot::Connector)) {
        if (browser_session()) (void)close_browser();
        install_browser_session(link);
        auto tab = link->call("Target.createTarget", Json{{"url", "about:blank"}});
        if (!tab.ok()) return std::move(tab).take_error();
        if (tab->contains("targetId") && (*tab)["targetId"].is_string()) {
            link->agent_tabs.with([&](auto& tabs) { tabs.insert((*tab)["targetId"].template get<std::string>()); });
        }
        return build_browser_status(app);
    }
    auto user = user_browser_profile_dirs();
    if (!user) {
        return not_found(
            "remote debugging is not enabled in the user's Chrome (no DevToolsActivePort). The user has to open "
            "chrome://inspect/#remote-debugging once and turn it on (Chrome 144 or newer).");
    }
    if (browser_session()) (void)close_browser();
    auto session = connect_within(ws_address(user->endpoint),
                                  SessionSetup{.port = user->endpoint.port, .attached = true}, kAttachLimit);
    if (!session.ok()) {
        const std::string& why = session.error();
        if (why.starts_with("TIMEOUT: ")) {
            return native_error(NativeErrorKind::Timeout,
                                "no answer to Chrome's \"Allow remote debugging?\" prompt within 120s");
        }
        if (why.find("403") != std::string::npos) {
            return native_error(NativeErrorKind::Unavailable,
                                "Chrome refused the connection: the \"Allow remote debugging?\" prompt in Chrome was "
                                "not accepted.");
        }
        return native_error(NativeErrorKind::Unavailable,
                            "could not connect to the user's Chrome (" + why +
                                "). Chrome may have been closed since remote debugging was turned on.");
    }
    install_browser_session(*session);
    auto tab = (*session)->call("Target.createTarget", Json{{"url", "about:blank"}});
    if (!tab.ok()) return std::move(tab).take_error();
    if (tab->contains("targetId") && (*tab)["targetId"].is_string()) {
        (*session)->agent_tabs.with([&](auto& tabs) { tabs.insert((*tab)["targetId"].template get<std::string>()); });
    }
    return build_browser_status(app);
}

}  // namespace vek::browser
