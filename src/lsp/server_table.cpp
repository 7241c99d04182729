/*
 * Builds the table of language servers from the built-in list, the user's lsp.json and the
 * workspace's lsp.json, and tells whether a server's command can be run. Each file is parsed
 * strictly, and each entry gets a fingerprint; a workspace entry takes part only if its
 * fingerprint is among the approved ones. Configured entries are gathered first and then laid over
 * the built-in ones by name. Nothing is kept between calls except the built-in list and the
 * short-lived rustup answers.
 */
#include "lsp/server_table.h"

#include <sys/stat.h>

#include <vector>

#include "core/digest.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "lsp/rustup_proxy.h"
#include "shell/env/login_env.h"

namespace vek::lsp {
namespace {

constexpr std::size_t kMaxConfigBytes = 4u * 1024 * 1024;

// npm marks a program that is looked up with node_bin_lookup when the table is built; the others
// keep their bare name, which command_available looks up on the PATH.
struct Builtin {
    const char* name;
    const char* program;
    bool npm;
    std::vector<std::string> args;
    std::map<std::string, std::string> extensions;
};

const std::vector<Builtin>& builtins() {
    static const std::vector<Builtin> list = {
        {"rust-analyzer", "rust-analyzer", false, {}, {{".rs", "rust"}}},
        {"typescript", "typescript-language-server", true, {"--stdio"},
         {{".ts", "typescript"}, {".tsx", "typescriptreact"}, {".js", "javascript"}, {".jsx", "javascriptreact"}}},
        {"pyright", "pyright-langserver", true, {"--stdio"}, {{".py", "python"}}},
        {"gopls", "gopls", false, {}, {{".go", "go"}}},
    };
    return list;
}

// One value that is not a string refuses the whole map rather than being skipped.
Result<std::map<std::string, std::string>> string_map(const Json& v) {
    if (!v.is_object()) return bare_error("not an object");
    std::map<std::string, std::string> out;
    for (auto& [k, val] : v.items()) {
        if (!val.is_string()) return bare_error("a value is not a string");
        out[k] = val.get<std::string>();
    }
    return out;
}

// Known keys of the wrong type refuse the server, while unknown keys are ignored. Only command is
// required.
Result<LspServerConfig> parse_server(const Json& v) {
    if (!v.is_object()) return bare_error("a server is not an object");
    LspServerConfig c;
    // contains comes first because indexing a const Json with a missing key is undefined.
    if (!v.contains("command") || !v["command"].is_string()) return bare_error("command missing");
    c.command = v["command"].get<std::string>();
    if (v.contains("args")) {
        if (!v["args"].is_array()) return bare_error("args not a list");
        for (auto& a : v["args"]) {
            if (!a.is_string()) return bare_error("args not strings");
            c.args.push_back(a.get<std::string>());
        }
    }
    if (v.contains("env")) {
        auto env = string_map(v["env"]);
        if (!env) return std::move(env).take_error();
        c.env = std::move(*env);
    }
    bool ext = v.contains("extensions"), ext2 = v.contains("extensionToLanguage");
    // Both keys fill the same map, so giving both leaves no rule for which one counts and is
    // refused.
    if (ext && ext2) return bare_error("both extension keys");
    if (ext || ext2) {
        auto map = string_map(v[ext ? "extensions" : "extensionToLanguage"]);
        if (!map) return std::move(map).take_error();
        c.extensions = std::move(*map);
    }
    // An explicit null counts as absent, so it also gives the same fingerprint as leaving the key
    // out.
    if (v.contains("initializationOptions") && !v["initializationOptions"].is_null())
        c.initialization_options = v["initializationOptions"];
    return c;
}

// The file's servers, or nothing when the file takes no part.
std::optional<std::map<std::string, LspServerConfig>> read_file_servers(const std::string& path) {
    if (!is_regular_file(path)) return std::nullopt;
    auto text = read_regular_file(path, kMaxConfigBytes);
    if (!text) return std::nullopt;
    auto servers = parse_lsp_json(*text);
    // The reason is dropped here: a file with one bad server adds no servers at all, and the table
    // is built from the remaining sources.
    if (!servers) return std::nullopt;
    return std::move(*servers);
}

}  // namespace

std::string source_word(ServerSource source) { return source == ServerSource::Builtin ? "builtin" : "config"; }

Result<std::map<std::string, LspServerConfig>> parse_lsp_json(const std::string& text) {
    if (!is_valid_utf8(text)) return bare_error("not UTF-8");
    // The parser keeps the last value of a repeated key; a key given twice inside one server
    // object refuses the file, so the object keys are watched as they are read.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    // Depth counts the enclosing containers: in {"gopls": {"command": "x"}} the key "gopls"
    // arrives at depth 1 and "command" at depth 2. Only depth 2 is watched, so a repeated server
    // name, or a repeated key inside env, keeps its last value.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Each open object has its own set, pushed and popped with it, so two servers can both
        // have a "command" without counting as a repeat.
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        else if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == Json::parse_event_t::key && depth == 2 && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second) repeated = true;
        }
        // Returning false would make the parser discard the value; the repeat is only noted here
        // and refused after parsing.
        return true;
    };
    Json root = Json::parse(text, watch, false);
    if (root.is_discarded() || !root.is_object()) return bare_error("not a JSON object");
    if (repeated) return bare_error("a key is given twice in one server");
    std::map<std::string, LspServerConfig> out;
    for (auto& [name, value] : root.items()) {
        auto config = parse_server(value);
        if (!config) return std::move(config).take_error();
        out[name] = std::move(*config);
    }
    return out;
}

// The name and every field of the configuration go in, so a change to any of them, such as one
// more argument, asks for a new approval. The same command under another name needs its own.
std::string server_fingerprint(const std::string& name, const LspServerConfig& config) {
    // A JSON array of the parts: every text is quoted and escaped, so no two different
    // configurations share an encoding.
    Json parts = Json::array({"lsp-server/1", name, config.command, config.args, config.env, config.extensions,
                              config.initialization_options ? *config.initialization_options : Json(nullptr)});
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw.
    return sha256_hex(parts.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<std::string> lsp_servers_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return join_path(join_path(*home, ".vek-agent"), "lsp-servers");
}

// A copy under the agent's own lsp-servers directory goes before one on the PATH. If neither
// exists the bare name is returned, so the entry stays in the table and its availability is judged
// later.
std::string node_bin_lookup(const std::string& program) {
    if (auto dir = lsp_servers_dir()) {
        std::string candidate = join_path(join_path(join_path(*dir, "node_modules"), ".bin"), program);
        if (is_regular_file(candidate)) return display_path(candidate);
    }
    if (auto found = shell::resolve_executable(program)) return display_path(*found);
    return program;
}

bool command_available(const std::string& command) {
    std::optional<std::string> found;
    std::string search_path;
    // An absolute path is not searched for, so search_path stays empty and its rustup answer is
    // kept under that empty PATH.
    if (!command.empty() && command[0] == '/') {
        if (is_regular_file(command)) found = command;
    } else if (auto path = shell::effective_path()) {
        search_path = *path;
        found = shell::resolve_on_path(command, *path);
    }
    if (!found) return false;
    // A proxy exists even when its tool was not added, so finding the file is not enough. The kept
    // answer avoids running rustup for each lookup.
    return !is_rustup_proxy(*found) || rustup_tool_installed_cached(*found, search_path);
}

ServerTableView lsp_server_table_view(const std::string& workspace, const ApprovedServers& approved) {
    ServerTableView view;
    auto& table = view.table;
    for (const auto& b : builtins()) {
        LspServerEntry e;
        e.name = b.name;
        e.config.command = b.npm ? node_bin_lookup(b.program) : b.program;
        e.config.args = b.args;
        e.config.extensions = b.extensions;
        table[e.name] = std::move(e);
    }
    if (auto dir = lsp_servers_dir()) {
        std::string lib = join_path(join_path(join_path(*dir, "node_modules"), "typescript"), "lib");
        // Points the built-in typescript server at the compiler in the agent's directory. This is
        // done before the configured entries are laid over, so a configured "typescript" replaces
        // these options too.
        if (is_directory(lib)) table["typescript"].config.initialization_options = Json{{"tsserver", {{"path", display_path(lib)}}}};
    }
    // The workspace's file wins over the user's, entry by entry and whole; an entry still
    // waiting for approval replaces nothing.
    std::map<std::string, LspServerEntry> user;
    auto add_file = [&](const std::string& path, ServerSource source) {
        auto servers = read_file_servers(path);
        if (!servers) return;
        for (auto& [name, config] : *servers) {
            LspServerEntry e;
            e.name = name;
            e.source = source;
            // Has to come before the move below, which empties config.
            e.fingerprint = server_fingerprint(name, config);
            e.config = std::move(config);
            // Only workspace entries need approval; those from the user's own file are taken as
            // they are.
            if (source == ServerSource::WorkspaceConfig && !approved.contains(e.fingerprint)) {
                // The table holds nothing but built-in entries at this point, so a hit means a
                // built-in server of that name.
                e.overrides_builtin = table.contains(name);
                view.unapproved.push_back(std::move(e));
                continue;
            }
            user[name] = std::move(e);
        }
    };
    if (auto home = home_dir()) add_file(join_path(join_path(*home, ".vek-agent"), "lsp.json"), ServerSource::UserConfig);
    // Read second so that an approved workspace entry overwrites the user's entry of the same
    // name. An unapproved one never reaches the map, and the user's entry stays in force.
    add_file(join_path(join_path(workspace, ".vek-agent"), "lsp.json"), ServerSource::WorkspaceConfig);
    for (auto& [name, e] : user) {
        auto it = table.find(name);
        // Each name occurs once in user, so what is found here can only be the built-in entry, not
        // one laid over earlier in this loop.
        e.overrides_builtin = it != table.end();
        table[name] = std::move(e);
    }
    return view;
}

// Drops the list of unapproved entries; a caller that has to show them needs the view.
LspServerTable lsp_server_table(const std::string& workspace, const ApprovedServers& approved) {
    return lsp_server_table_view(workspace, approved).table;
}

}  // namespace vek::lsp
