// Application lookup. A name matches exactly first, then as the start of exactly one listed
// name: a loose "contains" rule would let an empty or short name match every query.
#include "gui/app_lookup.h"

#include "core/text.h"
#include "gui/accessibility.h"

namespace vek::gui {

namespace {

// A pid lookup gets the long limit because its failure ends the search. The short limits below go
// to first attempts that have a fallback.
constexpr auto kPidLimit = std::chrono::seconds(3);
constexpr auto kNameLimit = std::chrono::milliseconds(300);
constexpr auto kFocusQuickLimit = std::chrono::milliseconds(300);
constexpr auto kFocusLimit = std::chrono::seconds(3);

}  // namespace

// Returns an index into names, ignoring case. With "Files" and "Firefox", "fire" gives 1 but "fi"
// gives nothing, as both start with it. An empty query is a prefix of every name, so
// find_application calls this only with non-blank text.
std::optional<std::size_t> match_application_name(const std::vector<std::string>& names, const std::string& query) {
    std::string wanted = unicode_lower(query);
    // A full pass for equality comes first, so "code" picks "Code" even when "Code Helper" is
    // listed earlier. Among equal names the first wins.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (unicode_lower(names[i]) == wanted) return i;
    }
    std::optional<std::size_t> prefix;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower = unicode_lower(names[i]);
        if (lower.empty() || !lower.starts_with(wanted)) continue;
        if (prefix) return std::nullopt;
        prefix = i;
    }
    return prefix;
}

// Gives the focused application's pid, or nothing if the lookup fails or the application carries
// no pid.
std::optional<std::uint32_t> bounded_platform_call() {
    auto app = focused_application(kFocusQuickLimit);
    if (!app) return std::nullopt;
    return app->pid;
}

// A pid takes precedence and the name is then ignored. With neither, or a name that is blank after
// trimming, the focused application is returned.
Result<GuiApplication> find_application(const std::optional<std::string>& name, std::optional<std::uint32_t> pid) {
    if (pid) {
        auto app = application_by_pid(*pid, kPidLimit);
        if (!app) return not_found("no application with pid " + std::to_string(*pid) + ": " + app.error());
        return app;
    }
    std::string trimmed = name ? trim_unicode(*name) : std::string();
    if (!trimmed.empty()) {
        if (auto exact = application_by_name(trimmed, kNameLimit)) return exact;
        auto listed = list_applications();
        if (!listed) {
            return not_found("application \"" + trimmed + "\" not found, and the running applications could not be listed: " +
                             listed.error());
        }
        std::vector<std::string> names;
        for (const auto& app : *listed) names.push_back(app.name);
        if (auto index = match_application_name(names, trimmed)) {
            const GuiApplication& taken = (*listed)[*index];
            // The listed entry only supplies the pid; the result is looked up afresh, so it can
            // fail if the application has exited since the listing.
            auto app = application_by_pid(taken.pid.value_or(0), kPidLimit);
            if (!app) return bare_error("found \"" + taken.name + "\" but could not attach to it: " + app.error());
            return app;
        }
        std::string running;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) running += ", ";
            running += names[i];
        }
        return not_found("application \"" + trimmed + "\" not found. Currently running: " + running +
                         ". Use one of these names (or its pid).");
    }
    // Failures here are dropped on purpose: control falls through to the longer attempt below,
    // whose error is the one reported.
    if (auto focus = bounded_platform_call()) {
        if (auto app = application_by_pid(*focus, kPidLimit)) return app;
    }
    auto app = focused_application(kFocusLimit);
    if (!app) return bare_error("failed to get the foreground application: " + app.error());
    return app;
}

}  // namespace vek::gui
