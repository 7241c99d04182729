/*
 * Builds one JSON row for each known language server by joining the server table with the state of
 * its sessions. lsp_servers takes one registry snapshot and passes it to each row, so all rows
 * describe the same moment. Servers from the table and those awaiting approval go through the same
 * row function, told apart by the approval word, and are then sorted by name.
 */
#include "lsp/listing.h"

#include <algorithm>

#include "lsp/install.h"
#include "lsp/server_choice.h"
#include "lsp/session.h"

namespace vek::lsp {
namespace {

// The keys of the server's sessions (or errors) whose project root lies in the workspace.
template <class Map>
std::vector<typename Map::const_iterator> in_workspace(const Map& map, const std::string& name, const std::string& workspace) {
    // The iterators point into the caller's map, which must outlive the result.
    std::vector<typename Map::const_iterator> out;
    std::string prefix = name + "@";
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Keys read "<name>@<root>". Comparing with the "@" included keeps a server "go" from
        // matching "gopls@/w".
        if (it->first.compare(0, prefix.size(), prefix) != 0) continue;
        if (path_within(workspace, it->first.substr(prefix.size()))) out.push_back(it);
    }
    return out;
}

OrderedJson row(const LspServerEntry& e, const std::string& workspace, const RegistrySnapshot& registry, const char* approval) {
    std::vector<std::string> extensions;
    for (const auto& [ext, _] : e.config.extensions) extensions.push_back(ext);
    bool running = false, crashed = false;
    std::uint32_t restarts = 0;
    // Sessions are matched by name alone, so a row awaiting approval reads none; it could
    // otherwise show the state of another entry with that name.
    if (std::string_view(approval) != "required") {
        for (auto it : in_workspace(registry.sessions, e.name, workspace)) {
            // One live session is enough for "running", and "crashed" shows only when none is
            // alive. Restarts are the highest count, not the sum: 1 and 3 give 3.
            if (!session_alive(*it->second)) crashed = true;
            else running = true;
            restarts = std::max(restarts, it->second->restarts);
        }
    }
    bool available = command_available(e.config.command);
    OrderedJson hint = nullptr;
    // The hint stays null when the command is available, when no recipe exists, or when the
    // install directory is unknown.
    if (!available) {
        if (auto recipe = install_recipe_for(e.name))
            if (auto args = substitute_lsp_home(recipe->args)) hint = install_command_line(recipe->tool, *args);
    }
    OrderedJson last_error = nullptr;
    if (std::string_view(approval) != "required") {
        auto errors = in_workspace(registry.last_errors, e.name, workspace);
        // With several failed roots this takes the first in map order, which need not be the
        // latest.
        if (!errors.empty()) last_error = errors.front()->second;
    }
    OrderedJson r;
    r["name"] = e.name;
    r["command"] = e.config.command;
    r["available"] = available;
    r["extensions"] = extensions;
    r["source"] = source_word(e.source);
    r["status"] = running ? "running" : crashed ? "crashed" : "idle";
    r["restarts"] = restarts;
    r["lastError"] = last_error;
    r["installHint"] = hint;
    r["approval"] = approval;
    r["fingerprint"] = e.fingerprint.empty() ? OrderedJson(nullptr) : OrderedJson(e.fingerprint);
    r["overridesBuiltin"] = e.overrides_builtin;
    // What a workspace server would run, shown whole to the user who approves it.
    r["args"] = e.config.args;
    r["env"] = e.source == ServerSource::WorkspaceConfig ? OrderedJson(e.config.env) : OrderedJson(nullptr);
    return r;
}

}  // namespace

OrderedJson lsp_servers(const std::string& workspace, const ApprovedServers& approved) {
    auto registry = registry_snapshot();
    auto view = lsp_server_table_view(workspace, approved);
    std::vector<std::pair<std::string, OrderedJson>> rows;
    for (const auto& [name, e] : view.table)
        rows.emplace_back(name, row(e, workspace, registry, e.source == ServerSource::WorkspaceConfig ? "approved" : "not_needed"));
    for (const auto& e : view.unapproved) rows.emplace_back(e.name, row(e, workspace, registry, "required"));
    // The sort is stable, so among equal names the table's row stays ahead of the one awaiting
    // approval.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    OrderedJson out = OrderedJson::array();
    for (auto& [_, r] : rows) out.push_back(std::move(r));
    return out;
}

}  // namespace vek::lsp
