/*
 * Resolves a scope to its mcp.json, reads or writes that file as a whole, and turns its text into
 * server entries. Parsing is lenient: unusable members and servers are skipped, so one bad entry
 * does not hide the others. Writing is strict: the text must be JSON, and the target is checked
 * before a directory is made. Each entry's fingerprint is a hash of a canonical text of its
 * settings, so a changed command, argument, URL or header gives another fingerprint, while
 * reordered JSON keys do not.
 */
#include "mcp/mcp_config.h"

#include <sys/stat.h>

#include "core/digest.h"
#include "core/files.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "workspace/writes.h"

namespace vek::mcp {
namespace {

constexpr char kFieldEnd = '\x1f';  // US: ends each list item in the canonical text
// Larger mcp.json files are refused rather than read whole into memory.
constexpr std::uint64_t kMaxConfigBytes = 8 * 1024 * 1024;

constexpr std::string_view kNoWorkspace = "project-level configuration requires a workspace to be selected first";
constexpr std::string_view kCursorReadOnly =
    "`.cursor/mcp.json` belongs to Cursor and is read-only here; write to the project configuration instead "
    "(it overrides the server with the same name)";

// A missing key or a value that is no object gives an empty map; members that are not strings are
// skipped.
std::map<std::string, std::string> string_members(const Json& object, const char* key) {
    std::map<std::string, std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return out;
    for (const auto& [name, value] : it->items()) {
        if (value.is_string()) out[name] = value.get<std::string>();
    }
    return out;
}

// Nothing when the member is absent or no string. A blank string comes back as "", so callers test
// for empty as well.
std::optional<std::string> trimmed_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return trim_unicode(it->get<std::string>());
}

// The command decides first: a server with both a command and a URL is a stdio server, and a blank
// command falls through to the URL. With neither, the server is not usable and nothing is
// returned.
std::optional<McpServerConfig> read_server(const Json& server) {
    auto command = trimmed_string(server, "command");
    if (command && !command->empty()) {
        McpStdioConfig stdio;
        stdio.command = std::move(*command);
        auto args = server.find("args");
        if (args != server.end() && args->is_array()) {
            for (const auto& arg : *args) {
                if (auto text = json_string_value(arg)) stdio.args.push_back(std::move(*text));
            }
        }
        stdio.env = string_members(server, "env");
        auto cwd = trimmed_string(server, "cwd");
        // A blank cwd is left unset, so it yields the same fingerprint as an absent one.
        if (cwd && !cwd->empty()) stdio.cwd = std::move(*cwd);
        return stdio;
    }
    auto url = trimmed_string(server, "url");
    if (url && !url->empty()) return McpHttpConfig{std::move(*url), string_members(server, "headers")};
    return std::nullopt;
}

std::string config_file_in(std::string_view dir) { return join_path(join_path(dir, ".vek-agent"), "mcp.json"); }

}  // namespace

McpTransportKind transport_kind(const McpServerConfig& config) {
    return std::holds_alternative<McpStdioConfig>(config) ? McpTransportKind::Stdio : McpTransportKind::Http;
}

// Command "npx" with arguments "-y" and "pkg" gives the lines "stdio", "npx" and "-y", US, "pkg",
// US, then an empty line for the unset cwd, then the env items. The end mark keeps the single
// argument "a b" apart from the two arguments "a" and "b". Env and headers come from sorted maps,
// so their order in the file does not matter. A change to this layout changes the fingerprints,
// and ones stored earlier would no longer match.
std::string mcp_canonical_text(const McpServerConfig& config) {
    std::string text;
    if (const auto* stdio = std::get_if<McpStdioConfig>(&config)) {
        text += "stdio\n" + stdio->command + "\n";
        for (const auto& arg : stdio->args) text += arg + kFieldEnd;
        text += "\n";
        if (stdio->cwd) text += *stdio->cwd;
        text += "\n";
        for (const auto& [key, value] : stdio->env) text += key + "=" + value + kFieldEnd;
        return text;
    }
    const auto& http = std::get<McpHttpConfig>(config);
    text += "http\n" + http.url + "\n";
    for (const auto& [name, value] : http.headers) text += name + ":" + value + kFieldEnd;
    return text;
}

std::string mcp_fingerprint(const McpServerConfig& config) {
    // The whole digest: a shortened one lets a prepared pair of configurations share one
    // approval after a feasible collision search.
    return sha256_hex(mcp_canonical_text(config));
}

std::vector<McpServerEntry> mcp_server_fingerprints(std::string_view text, std::string_view source) {
    std::vector<McpServerEntry> out;
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto servers = doc.find("mcpServers");
    if (servers == doc.end() || !servers->is_object()) return out;
    for (const auto& [name, server] : servers->items()) {  // Json keeps keys in byte order
        // The name is trimmed for this test only; the entry keeps it as written.
        if (trim_unicode(name).empty() || !server.is_object()) continue;
        auto config = read_server(server);
        if (!config) continue;
        // Computed before the configuration is moved into the entry, which leaves it empty.
        std::string fingerprint = mcp_fingerprint(*config);
        out.push_back(McpServerEntry{name, std::move(fingerprint), std::move(*config), std::string(source)});
    }
    return out;
}

// Builds the path without looking whether the file exists. A workspace "/w" gives
// "/w/.vek-agent/mcp.json"; one that is absent or blank is an error for the project scope, and the
// global scope ignores it.
Result<std::string> mcp_config_path(std::string_view scope, const std::optional<std::string>& workspace) {
    if (scope == "project") {
        std::string root = workspace ? trim_unicode(*workspace) : std::string();
        if (root.empty()) return native_error(NativeErrorKind::WorkspaceUnavailable, std::string(kNoWorkspace));
        return config_file_in(root);
    }
    if (scope == "global") {
        auto home = home_dir();
        if (!home) return bare_error("user home directory not found: " + home.error());
        return config_file_in(*home);
    }
    // Refused separately from an unknown scope, so the message can say where to write instead.
    if (scope == "cursor") return invalid_argument(std::string(kCursorReadOnly));
    return invalid_argument("unknown configuration scope: " + std::string(scope));
}

Result<McpConfigRead> mcp_config_read(std::string_view scope, const std::optional<std::string>& workspace) {
    auto path = mcp_config_path(scope, workspace);
    if (!path) return std::move(path).take_error();
    McpConfigRead out;
    out.path = display_path(*path);
    out.exists = is_regular_file(*path);
    // An absent file is a normal state: the caller gets its path, empty content and no error.
    if (!out.exists) return out;
    auto text = read_regular_file(*path, kMaxConfigBytes);
    if (!text) return bare_error("failed to read mcp.json: " + text.error());
    // Checked before the content is handed on, as JSON strings must be valid Unicode.
    if (!is_valid_utf8(*text)) return bare_error("failed to read mcp.json: stream did not contain valid UTF-8");
    out.content = std::move(*text);
    return out;
}

namespace {

// The file a write of mcp.json lands on. A linked mcp.json (often a copy kept with the user's
// dotfiles) is written at the link's target, so the link and its target stay one file; a
// project's file, like every workspace write, must land inside the workspace.
Result<std::string> write_target(std::string_view scope, const std::string& path,
                                 const std::optional<std::string>& workspace) {
    if (scope == "project") {
        // Trimmed in the same way as in mcp_config_path, so the check uses the very root the path
        // was built from.
        std::vector<std::string> roots{trim_unicode(workspace.value_or(std::string()))};
        if (auto inside = workspace::require_inside_roots(path, roots); !inside) return std::move(inside).take_error();
    }
    return workspace::real_write_target(path);
}

}  // namespace

Result<McpConfigWritten> mcp_config_write(std::string_view scope, const std::optional<std::string>& workspace,
                                          const std::string& content) {
    // The parse serves only as a syntax test and its result is dropped; the text is written
    // exactly as given. Any JSON passes, so "[]" is written too and yields no fingerprints.
    try {
        (void)Json::parse(content);
    } catch (const Json::parse_error& e) {
        return invalid_argument("the content to write is not valid JSON: " + std::string(e.what()));
    }
    auto path = mcp_config_path(scope, workspace);
    if (!path) return std::move(path).take_error();
    // Resolved before the directory is created, so a project target outside the workspace fails
    // with nothing made on disk.
    auto target = write_target(scope, *path, workspace);
    if (!target) return std::move(target).take_error();
    auto slash = target->rfind('/');
    // The directory is that of the resolved target, which for a linked file differs from the
    // link's own.
    std::string dir = slash == std::string::npos ? std::string(".") : target->substr(0, slash);
    if (auto made = create_dirs(dir, 0777); !made) return bare_error("failed to create directory: " + made.error());
    // Secrets (env values, headers) live in this file: it stays private to the user.
    if (auto written = write_file_atomic(*target, content, 0600); !written) {
        return bare_error("failed to write mcp.json: " + written.error());
    }
    McpConfigWritten out;
    // Reports the configured path, not the link's target, so it matches what a read returns.
    out.path = display_path(*path);
    // The source is left empty because only names and fingerprints are taken from the entries.
    for (auto& entry : mcp_server_fingerprints(content, "")) out.fingerprints[entry.name] = entry.fingerprint;
    return out;
}

}  // namespace vek::mcp
