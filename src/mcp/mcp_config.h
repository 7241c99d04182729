// MCP configuration files: the reader that turns one mcp.json text into configured servers,
// each identified by a fingerprint of its launch or connection settings, the two writable
// scopes, and the whole-file read and write behind mcp_config_read / mcp_config_write.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::mcp {

struct McpStdioConfig {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // ascending byte order of the key
    std::optional<std::string> cwd;
};

struct McpHttpConfig {
    std::string url;
    std::map<std::string, std::string> headers;
};

using McpServerConfig = std::variant<McpStdioConfig, McpHttpConfig>;

enum class McpTransportKind { Stdio, Http };
McpTransportKind transport_kind(const McpServerConfig& config);

struct McpServerEntry {
    std::string name;
    std::string fingerprint;
    McpServerConfig config;
    std::string source;  // "global", "cursor" or "project"
};

// The unambiguous canonical text of a configuration and its fingerprint (SHA-256, 64 hex digits).
std::string mcp_canonical_text(const McpServerConfig& config);
std::string mcp_fingerprint(const McpServerConfig& config);

// The servers one file's text configures, in ascending byte order of the name. Never fails.
std::vector<McpServerEntry> mcp_server_fingerprints(std::string_view text, std::string_view source);

Result<std::string> mcp_config_path(std::string_view scope, const std::optional<std::string>& workspace);

struct McpConfigRead {
    std::string content;
    std::string path;
    bool exists = false;
};
Result<McpConfigRead> mcp_config_read(std::string_view scope, const std::optional<std::string>& workspace);

struct McpConfigWritten {
    std::string path;
    std::map<std::string, std::string> fingerprints;
};
// Writes the text aside and renames it into place, so a crash never leaves a half file.
Result<McpConfigWritten> mcp_config_write(std::string_view scope, const std::optional<std::string>& workspace,
                                          const std::string& content);


}  // namespace vek::mcp
