// The table of language servers: four built-in servers and the entries of the user's and the
// workspace's lsp.json. A workspace's file comes with the workspace (a clone can bring it), so
// its servers take part only once the user approved their exact content: each carries a
// fingerprint, and only entries whose fingerprint the caller names as approved enter the table.
// Until then a built-in server of the same name stays in place.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::lsp {

struct LspServerConfig {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> extensions;  // ".ts" -> "typescript"
    std::optional<Json> initialization_options;
};

enum class ServerSource { Builtin, UserConfig, WorkspaceConfig };

struct LspServerEntry {
    std::string name;
    LspServerConfig config;
    ServerSource source = ServerSource::Builtin;
    std::string fingerprint;        // of config entries
    bool overrides_builtin = false;  // a config entry that replaced a built-in server
};

using LspServerTable = std::map<std::string, LspServerEntry>;

// Fingerprints the caller approved for workspace servers.
using ApprovedServers = std::set<std::string>;

// "builtin" or "config".
std::string source_word(ServerSource source);

// Parses one lsp.json text; any fault refuses the whole file.
Result<std::map<std::string, LspServerConfig>> parse_lsp_json(const std::string& text);

// SHA-256 over an unambiguous encoding of the name and the whole configuration.
std::string server_fingerprint(const std::string& name, const LspServerConfig& config);

struct ServerTableView {
    LspServerTable table;                     // what choice, listing and starts use
    std::vector<LspServerEntry> unapproved;   // workspace entries still waiting for approval
};

// Builds the table afresh for the workspace, reading both files again.
ServerTableView lsp_server_table_view(const std::string& workspace, const ApprovedServers& approved);
LspServerTable lsp_server_table(const std::string& workspace, const ApprovedServers& approved);

// ~/.vek-agent/lsp-servers; nothing without a home directory. Not created here.
std::optional<std::string> lsp_servers_dir();

// The program to run for an npm-distributed server: the one installed under lsp-servers, else
// the one on the effective PATH, else the name as given.
std::string node_bin_lookup(const std::string& program);

// Whether the program exists as a regular file (absolute, or under a directory of the PATH)
// and is not a rustup proxy for a component that was never added.
bool command_available(const std::string& command);

}  // namespace vek::lsp
