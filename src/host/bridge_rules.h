// The rules of the bridge between the pages and the native side, apart from the window so
// that each is a plain function with a table test: which ipc: requests are admitted, how a
// request path names a command, which pages are the application's own bundle, where a web
// view may navigate, and how one event is written for the pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vek::host {

inline constexpr std::string_view kBundleScheme = "vek";
inline constexpr std::string_view kBundleOrigin = "vek://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kInvokeKeyHeader = "x-vek-invoke-key";
// The answer to a request whose path names no command.
inline constexpr std::string_view kMalformedPathError = "malformed IPC request path";

// True for a page of the application's own bundle: "vek://localhost/" and a path.
bool is_bundle_uri(std::string_view uri);

// What the ipc: handler knows of one request; a header that was not sent is nullopt.
struct IpcRequestFacts {
    std::optional<std::string_view> method;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    std::optional<std::string_view> key;
    bool from_known_view = false;
    std::string_view view_uri;  // the page the calling web view shows now
};

enum class IpcAdmission {
    Preflight,  // an OPTIONS request: answered with the CORS headers, no command runs
    Admit,      // the call goes to the command surface
    Refuse,     // answered 403, nothing about the call is told
};

// Admits a POST only from the top document of our bundle in one of our web views, carrying
// this run's key. A sub-frame's document (srcdoc pages send "about:srcdoc" as their referrer)
// and a page the view navigated to are refused, whatever key they hold.
IpcAdmission admit_ipc_request(const IpcRequestFacts& request, std::string_view run_key);

// The command a request path names: "/" then the percent-encoded name. Nothing when the path
// names no command (empty, no leading "/", a broken escape, a name that is not UTF-8).
std::optional<std::string> ipc_command_name(std::string_view path);

struct NavigationFacts {
    std::string_view uri;
    bool new_window = false;    // a request for a new window (target "_blank", window.open)
    bool link_click = false;    // the user followed a link
    bool user_gesture = false;  // started by a click or key press
};

enum class NavigationVerdict {
    Allow,
    Refuse,
    OpenOutside,  // not in the window: handed to the user's browser or mail client
};

// Where a web view may go. Our own pages load; a document the application did not ship in
// the bundle's origin (srcdoc, blobs made by the page) never does, nor does an about: page
// (the main view would show it with nothing to stop it); links the user follows
// out of the bundle and every new window with a web address open outside. Other frames load
// (previews, embeds); the main frame leaving the bundle is stopped when its load starts.
NavigationVerdict judge_navigation(const NavigationFacts& navigation);

// Whether the page's globals show the invoke key: only automation runs, whose harness calls
// commands from outside the page, read it there.
enum class KeyExposure { TakeOnce, Readable };

// The script injected at document start into the top frame of our pages: it hands this run's
// key out once, through window.__VEK_IPC__.take(), to the bridge as it loads and before the
// page makes any frame; a frame of our origin reaches the window's globals but never the
// bridge's own scope, so it finds no key there. The key is hex text.
std::string invoke_key_script(std::string_view key, KeyExposure exposure);

// One entry of an events script, {"event":<name>,"payload":<json>}. Strings that are not
// UTF-8 are written with U+FFFD in place of the bad bytes. Nothing for an invalid name.
std::optional<std::string> event_entry(std::string_view event, const Json& payload);

// The content filter rules of every web view: no frame but the top one reaches the bridge.
std::string_view bridge_filter_rules();

}  // namespace vek::host
