/*
 * Registers plugin command bodies under "plugin:<plugin>|<command>" keys and routes calls to them
 * once the capability data admits the calling window. dispatch checks the grants before it looks
 * for a body, so an ungranted key is answered as not allowed whether or not it is registered. On
 * the way it appends the matching scopes to the call, which is how the body learns its limits.
 * entries_ has no lock, so registration has to be finished before other threads dispatch.
 */
#include "ipc/plugins.h"

namespace vek::ipc {
namespace {

// Window label patterns allow "*" as a wildcard for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label) {
    if (pattern.empty()) return label.empty();
    if (pattern[0] == '*') {
        // The star tries every length from nothing to the whole label, so i has to reach
        // label.size(): "main*" matches "main" as well as "main-2".
        for (std::size_t i = 0; i <= label.size(); ++i) {
            if (label_matches(pattern.substr(1), label.substr(i))) return true;
        }
        return false;
    }
    return !label.empty() && pattern[0] == label[0] && label_matches(pattern.substr(1), label.substr(1));
}

// In "plugin:fs|read" the colon is at 6 and the bar at 9, so the two characters from 7 give "fs".
// A key without both marks in that order gives an empty name.
std::string plugin_of(std::string_view key) {
    auto colon = key.find(':');
    auto bar = key.find('|');
    if (colon == std::string_view::npos || bar == std::string_view::npos || bar < colon) return {};
    return std::string(key.substr(colon + 1, bar - colon - 1));
}

}  // namespace

std::string command_not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

void PluginRouter::add(std::string_view plugin, std::string_view command, Mode mode, Handler handler) {
    std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    // Assignment through the key means that a second registration replaces the first.
    entries_[key] = std::make_shared<const Entry>(Entry{mode, std::move(handler)});
}

void PluginRouter::add_blocking(std::string_view plugin, std::string_view command, Handler handler) {
    std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    entries_[key] = std::make_shared<const Entry>(Entry{Mode::Async, std::move(handler), /*blocks=*/true});
}

void PluginRouter::add_deferred(std::string_view plugin, std::string_view command, Mode mode,
                                DeferredHandler handler) {
    std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
    // dispatch tells the two kinds of entry apart by whether deferred is set, so handler stays
    // empty here.
    entries_[key] = std::make_shared<const Entry>(Entry{mode, nullptr, false, std::move(handler)});
}

bool PluginRouter::has(std::string_view key) const { return entries_.find(key) != entries_.end(); }

std::vector<std::string> PluginRouter::registered_keys() const {
    std::vector<std::string> out;
    for (const auto& [key, _] : entries_) out.push_back(key);
    return out;
}

void PluginRouter::dispatch(Call call, Responder respond) const {
    auto grants = capability_.grants.find(call.name);
    if (grants == capability_.grants.end()) {
        respond(Answer::error(command_not_allowed(call.name)));
        return;
    }
    bool allowed = false;
    // The loop goes on after a match, because the scopes of all grants that name this window add
    // up in the call.
    for (const auto& grant : grants->second) {
        bool window_ok = false;
        for (const auto& pattern : grant.windows) window_ok = window_ok || label_matches(pattern, call.label);
        if (!window_ok) continue;
        allowed = true;
        if (grant.scope_id) {
            auto scope = capability_.command_scopes.find(*grant.scope_id);
            if (scope != capability_.command_scopes.end()) {
                call.scope_allow.insert(call.scope_allow.end(), scope->second.allow.begin(), scope->second.allow.end());
                call.scope_deny.insert(call.scope_deny.end(), scope->second.deny.begin(), scope->second.deny.end());
            }
        }
    }
    if (!allowed) {
        respond(Answer::error(command_not_allowed(call.name)));
        return;
    }
    // Global scopes join only after a grant has admitted the call; they never admit one
    // themselves.
    if (auto global = capability_.global_scopes.find(plugin_of(call.name)); global != capability_.global_scopes.end()) {
        call.scope_allow.insert(call.scope_allow.end(), global->second.allow.begin(), global->second.allow.end());
        call.scope_deny.insert(call.scope_deny.end(), global->second.deny.begin(), global->second.deny.end());
    }
    auto it = entries_.find(call.name);
    if (it == entries_.end()) {
        respond(Answer::error(command_not_found(call.name)));
        return;
    }
    auto entry = it->second;
    if (entry->deferred) {
        run_deferred(entry->deferred, call, std::move(respond));
        return;
    }
    // The handler shares the entry's lifetime, so a task never outlives what it runs.
    std::shared_ptr<const Handler> handler(entry, &entry->handler);
    run_placed(placement_of(entry->mode, entry->blocks), std::move(handler), std::move(call), std::move(respond));
}

}  // namespace vek::ipc
