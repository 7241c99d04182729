// The window side of the web-view crash guard: turns a dead web process into a crash record
// and brings the view back, by reload or, past the reload cap, with the crash page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace vek::host {

// The bundle page shown instead of another reload once a view keeps crashing.
inline constexpr std::string_view kCrashPagePath = "/crash.html";

struct CrashKind {
    std::string kind;
    std::optional<std::string> detail;
};

// The record's kind and detail for a termination reason; nothing for a termination the
// application asked for itself.
std::optional<CrashKind> crash_kind_for(int reason);

// Handles one "web-process-terminated": on a crash, `drop_requests(label)` ends the view's
// requests in flight, the record is written and the view is reloaded (at once, after 15 s) or
// shown the crash page. The view is held weakly: one closed meanwhile is left alone.
void guard_web_process_crash(WebKitWebView* view, const std::string& label, WebKitWebProcessTerminationReason reason,
                             const std::function<void(const std::string&)>& drop_requests);

}  // namespace vek::host
