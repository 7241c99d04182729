/*
 * Picks the language server, language identifier and project root for a file by comparing paths as
 * text components and looking extensions up in the server table. Server lookups build the table
 * anew from the workspace and the approved servers, then keep entries whose command is available.
 * The path helpers do not resolve links or "..", so callers' paths are compared as written.
 */
#include "lsp/server_choice.h"

#include <sys/stat.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::lsp {
namespace {

constexpr const char* kProjectMarkers[] = {"Cargo.toml", "go.mod", "tsconfig.json", "package.json", "pyproject.toml"};

// The leading slash is a component of its own, which keeps absolute and relative paths apart:
// "/a//b/" gives "/", "a", "b". A "." is kept only in first place, as in "./a".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    if (!path.empty() && path[0] == '/') out.push_back("/");
    while (pos < path.size()) {
        auto slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // "." components and repeated slashes do not count, as a path's components go.
        if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

// "/a/b" gives "/a" and "/a" gives "/"; a path of one component, such as "/" or "a", has no
// parent, which ends the upward walk in project_root_for.
std::optional<std::string> parent_of(const std::string& path) {
    auto parts = components(path);
    if (parts.size() <= 1) return std::nullopt;
    parts.pop_back();
    std::string out;
    for (const auto& p : parts) {
        if (p == "/") out = "/";
        else out = out.empty() || out == "/" ? out + p : out + "/" + p;
    }
    return out;
}

std::string join_names(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += sep;
        out += n;
    }
    return out;
}

}  // namespace

// Whole components are compared, so "/work/app" does not contain "/work/app2". A path lies within
// itself.
bool path_within(const std::string& outer, const std::string& inner) {
    auto o = components(outer), i = components(inner);
    if (o.size() > i.size()) return false;
    for (std::size_t k = 0; k < o.size(); ++k)
        if (o[k] != i[k]) return false;
    return true;
}

std::optional<std::string> extension_key(const std::string& file) {
    auto parts = components(file);
    if (parts.empty()) return std::nullopt;
    const std::string& name = parts.back();
    auto dot = name.rfind('.');
    // The last dot counts, so "a.tar.gz" gives ".gz"; a dot in first or last place gives no
    // extension. Case is kept, so ".RS" does not match ".rs".
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return "." + ext;
}

std::optional<LspServerEntry> server_for_file(const std::string& workspace, const std::string& file,
                                              const ApprovedServers& approved) {
    auto key = extension_key(file);
    if (!key) return std::nullopt;
    // The table is a map by name: its order is already ascending by bytes.
    for (auto& [name, entry] : lsp_server_table(workspace, approved)) {
        // The first match by name wins. The extension is tested first because command_available
        // may have to run rustup.
        if (entry.config.extensions.contains(*key) && command_available(entry.config.command)) return entry;
    }
    return std::nullopt;
}

std::string language_id_for(const LspServerConfig& config, const std::string& file) {
    auto key = extension_key(file);
    if (!key) return "plaintext";
    auto it = config.extensions.find(*key);
    return it == config.extensions.end() ? "plaintext" : it->second;
}

// The nearest directory with a marker wins: with /w as workspace and /w/a/Cargo.toml present,
// /w/a/src/main.rs gives /w/a. Without a marker the result is the workspace.
std::string project_root_for(const std::string& workspace, const std::string& file) {
    std::string dir;
    if (is_directory(file)) dir = file;
    else if (auto parent = parent_of(file)) dir = *parent;
    else dir = workspace;
    for (;;) {
        for (const char* marker : kProjectMarkers)
            if (is_regular_file(join_path(dir, marker))) return dir;
        // Tested after the markers, so the workspace directory itself is searched too. Comparing
        // components makes "/w/" equal to "/w".
        auto a = components(dir), w = components(workspace);
        if (a == w) return workspace;
        auto parent = parent_of(dir);
        // A starting directory outside the workspace is not climbed from unless its parent is
        // inside; the workspace is used instead.
        if (!parent || !path_within(workspace, *parent)) return workspace;
        dir = *parent;
    }
}

std::vector<LspServerEntry> available_servers(const std::string& workspace, const ApprovedServers& approved) {
    std::vector<LspServerEntry> out;
    for (auto& [name, entry] : lsp_server_table(workspace, approved))
        if (command_available(entry.config.command)) out.push_back(entry);
    return out;
}

// A recipe is offered only while no available server has its name: with just gopls available, the
// tail lists rust-analyzer, typescript and pyright.
std::string no_server_message(const std::string& workspace, const ApprovedServers& approved) {
    std::vector<std::string> available, installable;
    for (const auto& e : available_servers(workspace, approved)) available.push_back(e.name);
    for (const char* recipe : kInstallRecipeNames)
        if (std::find(available.begin(), available.end(), recipe) == available.end()) installable.push_back(recipe);
    std::string tail = installable.empty() ? "" : "\nInstallable with lsp_install: " + join_names(installable, ", ") + ".";
    if (!available.empty())
        return "No server handles this file extension. Currently available: " + join_names(available, ", ") + "." + tail;
    return "No language server is available on this machine." + tail;
}

}  // namespace vek::lsp
