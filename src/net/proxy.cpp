/*
 * Holds a proxy override in memory and weighs it against the proxy environment variables. Readers
 * copy the override under a shared lock and setters replace it under an exclusive one, while the
 * environment is read again on each call. A new override is trimmed and validated before the lock
 * is taken, so a refused address leaves the old one standing. Both registered commands answer, on
 * success, with the same redacted status.
 */
#include "net/proxy.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek::net {

namespace {

// The order is the priority: with all_proxy and HTTP_PROXY both set, HTTP_PROXY wins, whatever the
// scheme of the later request.
constexpr std::array<const char*, 6> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                        "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
constexpr std::string_view kLockUnavailable = "proxy settings lock is unavailable";

// The override behind a readers-writer lock; a writer that failed leaves it poisoned.
struct ProxyOverride {
    std::shared_mutex mu;
    bool poisoned = false;
    std::optional<std::string> url;
};

ProxyOverride& override_slot() {
    static auto* slot = new ProxyOverride();  // NOLINT: process lifetime, read from every thread
    return *slot;
}

// The override as readers see it: unset when the lock is unusable.
std::optional<std::string> read_override() {
    auto& slot = override_slot();
    std::shared_lock lock(slot.mu);
    // Readers do not fail on a poisoned lock: effective_proxy_url then falls back to the
    // environment.
    if (slot.poisoned) return std::nullopt;
    return slot.url;
}

}  // namespace

std::optional<std::string> env_proxy_url() {
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        // An unusable value does not end the search: a blank https_proxy beside a filled
        // HTTPS_PROXY yields the latter.
        if (value == nullptr || !is_valid_utf8(value)) continue;
        std::string trimmed = trim_unicode(value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<std::string> effective_proxy_url() {
    if (auto o = read_override()) return o;
    return env_proxy_url();
}

namespace {
// A status answer shows where the proxy is, never its user name or password.
OrderedJson shown(const std::optional<std::string>& url) {
    return url ? OrderedJson(redact_proxy_url(*url)) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson proxy_status() {
    // Each source is read once, so all fields of one answer agree even if the override changes
    // meanwhile.
    auto override_url = read_override();
    auto env_url = env_proxy_url();
    OrderedJson out = OrderedJson::object();
    if (override_url) {
        out["effective"] = shown(override_url);
        out["source"] = "override";
    } else if (env_url) {
        out["effective"] = shown(env_url);
        out["source"] = "env";
    } else {
        out["effective"] = nullptr;
        out["source"] = "none";
    }
    out["overrideUrl"] = shown(override_url);
    out["envUrl"] = shown(env_url);
    out["systemUrl"] = nullptr;
    return out;
}

Result<void> set_proxy_override(const std::optional<std::string>& url) {
    // Stays unset for absent or blank input, and storing it unset is what clears the override.
    std::optional<std::string> next;
    if (url) {
        std::string trimmed = trim_unicode(*url);
        if (!trimmed.empty()) {
            if (auto checked = validate_proxy_url(trimmed); !checked) return checked;
            next = std::move(trimmed);
        }
    }
    auto& slot = override_slot();
    std::unique_lock lock(slot.mu);
    // Tested for clearing as well as setting, so both fail alike while the lock is poisoned.
    if (slot.poisoned) return bare_error(std::string(kLockUnavailable));
    slot.url = std::move(next);
    return {};
}

void poison_proxy_override_for_test() {
    auto& slot = override_slot();
    std::unique_lock lock(slot.mu);
    slot.poisoned = true;
}

void reset_proxy_override_for_test() {
    auto& slot = override_slot();
    std::unique_lock lock(slot.mu);
    slot.poisoned = false;
    slot.url.reset();
}

}  // namespace vek::net

namespace vek {

// vek:registrar register_proxy_commands
void register_proxy_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    table.add("net_proxy_status", ipc::Mode::Sync, [](const ipc::Args&) { return Answer::ordered(net::proxy_status()); });
    table.add("net_proxy_set_override", ipc::Mode::Sync, [](const ipc::Args& a) -> Answer {
        auto url = a.opt_str("url");
        if (auto set = net::set_proxy_override(url); !set) return Answer(std::move(set));
        return Answer::ordered(net::proxy_status());
    });
}

}  // namespace vek
