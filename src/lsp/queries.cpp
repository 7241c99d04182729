/*
 * Answers questions about code by sending LSP requests and flattening the JSON replies into text
 * lines. lsp_query checks the path and finds the project root, then hands over to
 * workspace_symbols, which asks each available server, or to single_file, which syncs one document
 * and asks one server. Both hold the session's mutex from the settling wait through the reply, so
 * queries on one session run one after another. Positions are 1-based for the caller and 0-based
 * towards the server.
 */
#include "lsp/queries.h"

#include <sys/stat.h>

#include <set>
#include <thread>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "lsp/file_url.h"
#include "lsp/server_choice.h"
#include "lsp/session.h"
#include "lsp/workspace_paths.h"

namespace vek::lsp {
namespace {

using namespace std::chrono_literals;

// Applies to a single request: workspace_symbols may spend it once for each server, and
// single_file may start it anew for its retry.
constexpr auto kRequestLimit = 30s;
constexpr auto kRetryPause = 400ms;
constexpr std::string_view kOperations = "hover / goToDefinition / findReferences / documentSymbol / workspaceSymbol";

std::string outside_message(const std::string& file_path) {
    return "the path lies outside the workspace: " + file_path + ". Language servers are asked only about workspace files.";
}

// Reads v[a][b] and gives 0 when a level is missing or has the wrong type, so an incomplete reply
// still yields a line.
std::int64_t int_at(const Json& v, const char* a, const char* b) {
    if (!v.is_object() || !v.contains(a) || !v[a].is_object()) return 0;
    const Json& inner = v[a];
    return inner.contains(b) && inner[b].is_number_integer() ? inner[b].get<std::int64_t>() : 0;
}

std::string start_text(const Json& range) {
    return std::to_string(int_at(range, "start", "line") + 1) + ":" + std::to_string(int_at(range, "start", "character") + 1);
}

std::string str_at(const Json& v, const char* key) {
    return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
}

std::int64_t kind_of(const Json& v) {
    return v.is_object() && v.contains("kind") && v["kind"].is_number_integer() ? v["kind"].get<std::int64_t>() : 0;
}

std::string location_path(const std::string& workspace, const std::string& uri) {
    auto path = path_from_file_url(uri);
    if (path && path_within(workspace, *path)) {
        // The start is clamped because substr throws when it lies past the end of the text.
        std::string rel = path->substr(std::min(path->size(), workspace.size()));
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
        return utf8_lossy(rel);
    }
    return url_path_as_written(uri);
}

std::vector<std::string> location_lines(const std::string& workspace, const Json& answer) {
    std::vector<std::string> lines;
    if (answer.is_null()) return lines;
    // A definition reply may be null, one location or an array; wrapping the single one lets the
    // loop handle both remaining forms.
    Json list = answer.is_array() ? answer : Json::array({answer});
    for (const auto& item : list) {
        // Servers may answer with location links, which name their fields differently. They are
        // rewritten to uri and range so that location_line can format both; targetSelectionRange
        // points at the symbol's name rather than its whole body.
        if (item.is_object() && item.contains("targetUri")) {
            Json location = {{"uri", item["targetUri"]}, {"range", item.value("targetSelectionRange", Json::object())}};
            lines.push_back(location_line(workspace, location));
        } else {
            lines.push_back(location_line(workspace, item));
        }
    }
    return lines;
}

// Handles both reply forms of the protocol: flat symbols with a location, and nested ones with a
// range and children. A parent's line comes before its children's, indented by two spaces for each
// level, so a method in a top-level class starts with two.
void document_symbol_lines(const Json& symbols, int depth, std::vector<std::string>& out) {
    for (const auto& s : symbols) {
        if (s.is_object() && s.contains("location")) {
            out.push_back(symbol_kind_word(kind_of(s)) + " " + str_at(s, "name") + " (" +
                          start_text(s["location"].value("range", Json::object())) + ")");
            continue;
        }
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + symbol_kind_word(kind_of(s)) + " " +
                      str_at(s, "name") + " (" + start_text(s.value("range", Json::object())) + ")");
        if (s.is_object() && s.contains("children") && s["children"].is_array())
            document_symbol_lines(s["children"], depth + 1, out);
    }
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep = "\n") {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    return out;
}

OrderedJson answer(const std::string& server, const std::string& text, std::size_t count) {
    OrderedJson a;
    a["server"] = server;
    a["text"] = text;
    a["count"] = count;
    return a;
}

Result<OrderedJson> workspace_symbols(const QueryRequest& req, const std::string& root) {
    std::string query = req.query.value_or("");
    // A blank query is refused before any session is requested.
    if (trim_unicode(query).empty())
        return invalid_argument("workspaceSymbol requires query (search symbols by name), not path");
    auto servers = available_servers(root, req.approved);
    if (servers.empty()) return bare_error(no_server_message(req.workspace, req.approved));
    std::vector<std::string> lines, answered;
    for (const auto& entry : servers) {
        auto session = lsp_session_for(entry.name, root, entry.config);
        // A server that cannot be started is passed over, so the others can still answer.
        if (!session) continue;
        auto& s = **session;
        std::vector<std::string> mine;
        {
            // The lock lives in this inner block and is released before the next session is
            // requested, so two session locks are never held together here.
            std::lock_guard lock(s.mu);
            // The wait happens once for each session. Its result is ignored, so the request is
            // sent even if the server has not settled.
            if (!s.settled) {
                (void)wait_until_settled(*s.shared);
                s.settled = true;
            }
            auto outcome = s.server->request("workspace/symbol", Json{{"query", query}}, kRequestLimit);
            // Errors, timeouts and replies that are not arrays count as no symbols from this
            // server and do not fail the whole query.
            if (outcome.kind != RpcOutcome::Kind::Answer || !outcome.result.is_array()) continue;
            for (const auto& sym : outcome.result) {
                std::string head = symbol_kind_word(kind_of(sym)) + " " + str_at(sym, "name");
                const Json location = sym.is_object() ? sym.value("location", Json()) : Json();
                // The protocol allows a workspace symbol whose location has no range; it is then
                // listed by kind and name alone.
                if (location.is_object() && location.contains("range")) {
                    mine.push_back(head + " (" + location_path(req.workspace, str_at(location, "uri")) + ":" +
                                   std::to_string(int_at(location["range"], "start", "line") + 1) + ")");
                } else {
                    mine.push_back(head);
                }
            }
        }
        if (mine.empty()) continue;
        answered.push_back(entry.name);
        lines.insert(lines.end(), mine.begin(), mine.end());
    }
    // Two servers may report the same symbol. The first occurrence keeps its place, and the count
    // covers the distinct lines.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto& l : lines)
        if (seen.insert(l).second) unique.push_back(l);
    // When nothing was found, all the servers chosen are named, including those that gave no
    // usable reply.
    if (answered.empty())
        for (const auto& e : servers) answered.push_back(e.name);
    return answer(join_lines(answered, " / "), join_lines(unique), unique.size());
}

struct Operation {
    std::string method;
    bool needs_position;
};

// workspaceSymbol is absent because lsp_query routes it elsewhere. An unknown name gives nothing,
// which single_file turns into an error listing the choices.
std::optional<Operation> operation_of(const std::string& op) {
    if (op == "hover") return Operation{"textDocument/hover", true};
    if (op == "goToDefinition") return Operation{"textDocument/definition", true};
    if (op == "findReferences") return Operation{"textDocument/references", true};
    if (op == "documentSymbol") return Operation{"textDocument/documentSymbol", false};
    return std::nullopt;
}

Result<OrderedJson> single_file(const QueryRequest& req, const std::string& path, const std::string& root) {
    auto server = server_for_file(req.workspace, path, req.approved);
    if (!server) return bare_error(no_server_message(req.workspace, req.approved));
    std::string language = language_id_for(server->config, path);
    auto session = lsp_session_for(server->name, root, server->config);
    if (!session) return std::move(session).take_error();
    auto& s = **session;
    // Held until the function returns, across the sync, the request and its retry, so another
    // query cannot sync this session's documents in between.
    std::lock_guard lock(s.mu);
    if (!s.settled) {
        (void)wait_until_settled(*s.shared);
        s.settled = true;
    }
    auto uri = file_url_from_path(path);
    if (!uri) return bare_error("file path cannot be converted to a URL");
    // Must come before the request, which refers to the document only by this uri.
    if (auto synced = sync_document(s, *uri, path, language); !synced) return std::move(synced).take_error();
    const std::string& op = req.operation;
    bool positional = op == "hover" || op == "goToDefinition" || op == "findReferences";
    if (positional && (!req.line || !req.character))
        return invalid_argument(op + " requires line and character (both 1-based)");
    auto operation = operation_of(op);
    if (!operation) return invalid_argument("unsupported operation: " + op + ". Available: " + std::string(kOperations));
    Json params = {{"textDocument", {{"uri", *uri}}}};
    if (positional) {
        params["position"] = {{"line", *req.line == 0 ? 0 : *req.line - 1}, {"character", *req.character == 0 ? 0 : *req.character - 1}};
    }
    // The protocol requires this context for references; with true, the declaration itself is
    // among the results.
    if (op == "findReferences") params["context"] = {{"includeDeclaration", true}};
    RpcOutcome outcome;
    // At most two attempts. The loop is left by break only with an answer; a timeout returns at
    // once, and other errors return unless the one retry applies.
    for (int attempt = 0; attempt < 2; ++attempt) {
        outcome = s.server->request(operation->method, params, kRequestLimit);
        if (outcome.kind == RpcOutcome::Kind::TimedOut)
            return native_error(NativeErrorKind::Timeout, op + " did not respond in time");
        if (outcome.kind == RpcOutcome::Kind::Answer) break;
        // The protocol's ContentModified error has code -32801. It is recognised by message or by
        // code, since the error arrives here as text.
        bool modified = outcome.error.find("content modified") != std::string::npos ||
                        outcome.error.find("-32801") != std::string::npos;
        if (attempt == 0 && modified) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        return bare_error(op + " failed: " + outcome.error);
    }
    const Json& result = outcome.result;
    if (op == "hover") {
        // Null means there is nothing to show at this position and counts as 0. Any other reply
        // counts as 1, even if its text turns out empty.
        if (result.is_null()) return answer(server->name, "", 0);
        return answer(server->name, hover_text(result), 1);
    }
    if (op == "documentSymbol") {
        std::vector<std::string> lines;
        if (result.is_array()) document_symbol_lines(result, 0, lines);
        // Nested symbols have lines of their own, so they are included in the count.
        return answer(server->name, join_lines(lines), lines.size());
    }
    // Only goToDefinition and findReferences get this far, and both reply with locations. Repeated
    // locations are kept and counted.
    auto lines = location_lines(req.workspace, result);
    return answer(server->name, join_lines(lines), lines.size());
}

// Hover content is either a plain string or an object with a value, and both reduce to their text.
// Other shapes give an empty string.
std::string marked_text(const Json& item) {
    if (item.is_string()) return item.get<std::string>();
    if (item.is_object() && item.contains("value") && item["value"].is_string()) return item["value"].get<std::string>();
    return "";
}

}  // namespace

std::string symbol_kind_word(std::int64_t kind) {
    static const char* words[] = {"FILE",     "MODULE",   "NAMESPACE", "PACKAGE",     "CLASS",    "METHOD",
                                  "PROPERTY", "FIELD",    "CONSTRUCTOR", "ENUM",      "INTERFACE", "FUNCTION",
                                  "VARIABLE", "CONSTANT", "STRING",    "NUMBER",      "BOOLEAN",  "ARRAY",
                                  "OBJECT",   "KEY",      "NULL",      "ENUM_MEMBER", "STRUCT",   "EVENT",
                                  "OPERATOR", "TYPE_PARAMETER"};
    // The protocol numbers kinds from 1, so 5 reads words[4], "CLASS". Other numbers, including
    // the 0 that kind_of gives for a missing kind, print as "SymbolKind(0)".
    if (kind >= 1 && kind <= 26) return words[kind - 1];
    return "SymbolKind(" + std::to_string(kind) + ")";
}

std::string hover_text(const Json& hover) {
    if (!hover.is_object() || !hover.contains("contents")) return "";
    const Json& contents = hover["contents"];
    if (contents.is_array()) {
        std::vector<std::string> parts;
        // An item without readable text still adds an empty part, which shows as a blank line.
        for (const auto& item : contents) parts.push_back(marked_text(item));
        return join_lines(parts);
    }
    return marked_text(contents);
}

// Gives "<path>:<line>:<col>", such as "src/a.ts:5:1".
std::string location_line(const std::string& workspace, const Json& location) {
    return location_path(workspace, str_at(location, "uri")) + ":" + start_text(location.value("range", Json::object()));
}

Result<OrderedJson> lsp_query(const QueryRequest& req) {
    // For workspaceSymbol an empty path or "." selects the whole workspace, which skips the
    // directory checks below.
    bool whole_workspace = req.operation == "workspaceSymbol" && (req.file_path.empty() || req.file_path == ".");
    std::string path = whole_workspace ? req.workspace : joined_path(req.workspace, req.file_path);
    // Checked on the joined path before the disk is consulted, so a ".." in either the workspace
    // or the file path is refused.
    if (has_parent_component(path)) return invalid_argument("path must not contain '..'");
    bool workspace_symbol = req.operation == "workspaceSymbol";
    if (workspace_symbol) {
        if (!whole_workspace) {
            if (!is_directory(path))
                return not_found("directory does not exist: " + req.file_path +
                                 ". The path of workspaceSymbol narrows the search to one project; omit it when unsure and the whole workspace is searched.");
            if (!inside_workspace(req.workspace, path))
                return native_error(NativeErrorKind::OutsideWorkspace, outside_message(req.file_path));
        }
    } else {
        // Existence is tested before the workspace boundary, so a missing file reports not found
        // wherever it would lie.
        if (!is_regular_file(path)) return not_found("file does not exist: " + req.file_path);
        if (!inside_workspace(req.workspace, path))
            return native_error(NativeErrorKind::OutsideWorkspace, outside_message(req.file_path));
    }
    // The root selects the sessions to use, so a narrower directory can lead workspaceSymbol to a
    // different project.
    std::string root = project_root_for(req.workspace, path);
    if (workspace_symbol) return workspace_symbols(req, root);
    return single_file(req, path, root);
}

}  // namespace vek::lsp
