/*
 * Reacts to the end of a web process in two steps. The first runs at once: it sorts the reason,
 * drops the view's requests and has the crash recorded, which yields a plan. The second runs later
 * from the main loop and carries out the plan on the view, if it still exists, by reloading it or
 * loading the crash page.
 */
#include "host/crash_guard.h"

#include <memory>

#include "app/crash/crash_guard.h"
#include "core/clock.h"
#include "host/bridge_rules.h"

namespace vek::host {
namespace {

// The view to bring back, unless it is gone by the time the plan runs.
struct PendingRecovery {
    GWeakRef view;
    bool crash_page = false;
    PendingRecovery(WebKitWebView* v, bool page) : crash_page(page) { g_weak_ref_init(&view, v); }
    ~PendingRecovery() { g_weak_ref_clear(&view); }
    PendingRecovery(const PendingRecovery&) = delete;
    PendingRecovery& operator=(const PendingRecovery&) = delete;
};

gboolean recover(gpointer data) {
    // Takes over the record made by the guard, so it is freed on every return. The source must
    // therefore run only once, hence G_SOURCE_REMOVE throughout.
    std::unique_ptr<PendingRecovery> pending(static_cast<PendingRecovery*>(data));
    // Gives a strong reference or null; the reference keeps the view alive through the load and is
    // dropped below.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view));
    if (!view) return G_SOURCE_REMOVE;
    if (pending->crash_page) {
        std::string url = std::string(kBundleOrigin) + std::string(kCrashPagePath);
        webkit_web_view_load_uri(view, url.c_str());
    } else {
        webkit_web_view_reload(view);
    }
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<CrashKind> crash_kind_for(int reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return CrashKind{std::string(app::kKindRenderExited), "reason=Crashed"};
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return CrashKind{std::string(app::kKindMemoryLimit), std::nullopt};
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return std::nullopt;
        default:
            // A reason not listed is still recorded as a crash, with its number kept: 7 gives
            // "reason=Unknown(7)".
            return CrashKind{std::string(app::kKindRenderExited), "reason=Unknown(" + std::to_string(reason) + ")"};
    }
}

void guard_web_process_crash(WebKitWebView* view, const std::string& label, WebKitWebProcessTerminationReason reason,
                             const std::function<void(const std::string&)>& drop_requests) {
    auto kind = crash_kind_for(reason);
    if (!kind) return;
    if (drop_requests) drop_requests(label);
    auto plan = app::handle_web_process_crash(app::crash_guard(), label, kind->kind, kind->detail,
                                              app::logs_dir_of(DirectoryHost()), now_ms());
    auto* pending = new PendingRecovery(view, plan.action == app::ReloadPlan::Action::ShowCrashPage);
    // On the main loop, where the view lives; a later reload waits as a timer, not a thread.
    if (plan.delay_ms == 0) {
        g_idle_add(recover, pending);
    } else {
        g_timeout_add(static_cast<guint>(plan.delay_ms), recover, pending);
    }
}

}  // namespace vek::host
