/*
 * Supplies the default directory answers of AppHost, keeps one host for the whole process behind a
 * mutex, and checks event names.
 */
#include "core/app_host.h"

#include <mutex>

#include "core/paths.h"

namespace vek {

// Without the vek:: prefix the name would find this method itself and recurse.
Result<std::string> AppHost::app_home_dir() const { return vek::app_home_dir(); }
Result<std::string> AppHost::default_workspace_dir() const { return vek::default_workspace_dir(); }
Result<std::string> AppHost::dev_secrets_dir() const { return vek::dev_secrets_dir(); }

namespace {
std::mutex g_process_host_mu;
AppHostPtr& process_host_cell() {
    static auto* cell = new AppHostPtr();  // outlives detached threads at exit
    return *cell;
}
}  // namespace

void keep_process_app_host(AppHostPtr host) {
    std::lock_guard lock(g_process_host_mu);
    // A null host is not stored, so a later real one can still win.
    if (!process_host_cell() && host) process_host_cell() = std::move(host);
}

AppHostPtr process_app_host() {
    std::lock_guard lock(g_process_host_mu);
    return process_host_cell();
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Explicit ASCII ranges keep the result independent of the locale; "a.b" is refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vek
