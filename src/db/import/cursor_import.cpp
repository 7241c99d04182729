/*
 * Reads chat sessions from the Cursor editor's SQLite database: a list of them, the stored records
 * of one, or their number. The three entry points share one way of opening the database, so a
 * failed open is worded alike in each. Listing reads the workspace entries first, then matches
 * them in memory to the session rows by workspace id. Listing and counting pick their statement by
 * whether the header table exists; both list statements return the same columns, so one row reader
 * serves both. A single session is put together in the order its chat record gives, not the order
 * of the database keys.
 */
#include "db/import/cursor_import.h"

#include <algorithm>
#include <unordered_map>

#include "core/files.h"
#include "core/url.h"
#include "core/text.h"
#include "db/import/foreign_db.h"
#include "db/import/import_sources.h"

namespace vek::db::import {
namespace {

// Yields one row for each element of the entries array, as JSON text that workspace_from_entry
// parses on its own, so one bad element does not cost the others.
constexpr const char* kWorkspaceQuery =
    "SELECT e.value AS entry\n"
    "  FROM ItemTable t,\n"
    "  json_each(json_extract(t.value, '$.entries')) e\n"
    "  WHERE t.key = 'workspaceMetadata.entries'";

// With the newer per-chat header table.
constexpr const char* kListWithHeaders =
    "SELECT h.composerId AS cid, h.workspaceId AS wid,\n"
    "  h.createdAt AS created, h.lastUpdatedAt AS updated,\n"
    "  json_extract(h.value, '$.unifiedMode') AS mode,\n"
    "  json_extract(d.value, '$.name') AS title,\n"
    "  json_extract(d.value, '$.status') AS status,\n"
    "  json_array_length(json_extract(d.value, '$.fullConversationHeadersOnly')) AS bubbles\n"
    "  FROM composerHeaders h\n"
    "  LEFT JOIN cursorDiskKV d ON d.key = 'composerData:' || h.composerId\n"
    "  WHERE COALESCE(h.isSubagent,0)=0 AND COALESCE(h.isArchived,0)=0\n"
    "  ORDER BY COALESCE(h.recency, h.lastUpdatedAt, h.createdAt) DESC";

// Used when there is no composerHeaders table. The semicolon is the byte right after the colon in
// ASCII, so the half-open range covers exactly the keys that begin with "composerData:". The
// columns must stay in the order of ListColumn.
constexpr const char* kListFromRecords =
    "SELECT json_extract(value, '$.composerId') AS cid,\n"
    "  json_extract(value, '$.workspaceIdentifier.id') AS wid,\n"
    "  json_extract(value, '$.createdAt') AS created,\n"
    "  json_extract(value, '$.lastUpdatedAt') AS updated,\n"
    "  json_extract(value, '$.unifiedMode') AS mode,\n"
    "  json_extract(value, '$.name') AS title,\n"
    "  json_extract(value, '$.status') AS status,\n"
    "  json_array_length(json_extract(value, '$.fullConversationHeadersOnly')) AS bubbles\n"
    "  FROM cursorDiskKV\n"
    "  WHERE key >= 'composerData:' AND key < 'composerData;'\n"
    "  ORDER BY COALESCE(json_extract(value, '$.createdAt'), 0) DESC";

// Column positions of both list statements.
enum ListColumn { kCid, kWid, kCreated, kUpdated, kMode, kTitle, kStatus, kBubbles };

// Applies the same subagent and archive filter as kListWithHeaders. The number can exceed the
// length of the list, because session_entry drops chats without messages.
constexpr const char* kCountWithHeaders =
    "SELECT count(*) FROM composerHeaders WHERE COALESCE(isSubagent,0)=0 AND COALESCE(isArchived,0)=0";
constexpr const char* kCountFromRecords =
    "SELECT count(*) FROM cursorDiskKV WHERE key >= 'composerData:' AND key < 'composerData;'";

std::string open_failure(const std::string& error) {
    return native_error_to_string(native_error(
        NativeErrorKind::Unavailable,
        "failed to open the Cursor session database (" + error + "); quit Cursor and try again"));
}

Result<std::unique_ptr<ForeignDb>> open_cursor_session_db(const std::string& path) {
    return ForeignDb::open(path, open_failure);
}

// A failed prepare or step counts as "no table", so callers then use the statements over
// cursorDiskKV.
bool has_composer_headers_table(sqlite3* db) {
    auto q = Query::prepare(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='composerHeaders'");
    if (!q) return false;
    auto row = q->step();
    return row && *row;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absent member and one of another type both give nullopt. Callers make sure first that the
// value is a JSON object.
std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A folder from one element of a workspace entry's `paths`; none when it does not fit.
std::optional<std::string> path_element_folder(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto uri = element.find("uri");
    if (uri == element.end() || !uri->is_object()) return std::nullopt;
    auto scheme = uri->find("scheme");
    // Only a scheme given as text and different from "file" rules the element out; a missing
    // scheme is taken as a local folder.
    if (scheme != uri->end() && scheme->is_string() && scheme->get<std::string>() != "file") return std::nullopt;
    std::optional<std::string> text;
    // The presence of fsPath decides, not its type: when it is there but is not a string, path is
    // not tried and the element gives no folder.
    if (uri->contains("fsPath")) {
        text = string_member(*uri, "fsPath");
    } else {
        text = string_member(*uri, "path");
    }
    if (!text) return std::nullopt;
    std::string trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The name of a ".code-workspace" file's last component without its extension.
std::optional<std::string> workspace_file_name(const std::optional<std::string>& config_path) {
    auto path = file_uri_to_path(config_path);
    if (!path) return std::nullopt;
    std::string_view last = *path;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    if (last == "..") return std::nullopt;
    auto dot = last.rfind('.');
    // A dot at position 0 means nothing precedes the extension, so a file called just
    // ".code-workspace" has no name.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    if (last.substr(dot + 1) != "code-workspace") return std::nullopt;
    std::string name(last.substr(0, dot));
    if (trim_unicode(name).empty()) return std::nullopt;
    return name;
}

std::optional<CursorWorkspace> workspace_from_entry(const std::string& entry) {
    // With exceptions turned off, malformed text comes back as a discarded value, and the entry is
    // skipped instead of ending the whole read.
    Json j = Json::parse(entry, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto id = string_member(j, "workspaceId");
    if (!id) return std::nullopt;
    CursorWorkspace ws;
    ws.id = *id;
    auto paths = j.find("paths");
    // An array in paths wins even when it is empty or none of its elements fit; folderUri is
    // consulted only when paths is missing or is not an array.
    if (paths != j.end() && paths->is_array()) {
        for (const auto& element : *paths) {
            auto folder = path_element_folder(element);
            if (!folder) continue;
            // Duplicates are dropped and the first position kept. The order matters, since
            // session_entry reports the first folder as the session's main one.
            if (std::find(ws.folders.begin(), ws.folders.end(), *folder) != ws.folders.end()) continue;
            ws.folders.push_back(std::move(*folder));
        }
    } else if (auto folder = file_uri_to_path(string_member(j, "folderUri"))) {
        ws.folders.push_back(std::move(*folder));
    }
    ws.name = workspace_file_name(string_member(j, "configPath"));
    return ws;
}

// A failed optional read gives null.
template <class T>
std::optional<T> or_null(std::optional<std::optional<T>> read) {
    return read ? std::move(*read) : std::nullopt;
}

// The optional reads have two levels: the outer one is empty when the read failed, the inner one
// when the column is NULL. Only the id and the message count are required; a failure in another
// column becomes null in the entry.
std::optional<OrderedJson> session_entry(const Query& row, const std::vector<CursorWorkspace>& workspaces) {
    auto cid = row.opt_text(kCid);
    if (!cid || !*cid) return std::nullopt;
    auto bubbles = row.opt_integer(kBubbles);
    if (!bubbles) return std::nullopt;
    // NULL counts as 0 and so drops the chat. This also covers a header row whose LEFT JOIN found
    // no chat record.
    std::int64_t count = bubbles->value_or(0);
    if (count <= 0) return std::nullopt;
    auto wid = or_null(row.opt_text(kWid));
    // Points into the caller's vector, which must stay unchanged while the entry is built. If two
    // workspaces share an id, the first wins.
    const CursorWorkspace* match = nullptr;
    if (wid) {
        for (const auto& ws : workspaces) {
            if (ws.id == *wid) {
                match = &ws;
                break;
            }
        }
    }
    OrderedJson j;
    j["composer_id"] = **cid;
    j["title"] = json_or_null(or_null(row.opt_text(kTitle)));
    j["created_at"] = json_or_null(or_null(row.opt_integer(kCreated)));
    j["updated_at"] = json_or_null(or_null(row.opt_integer(kUpdated)));
    j["mode"] = json_or_null(or_null(row.opt_text(kMode)));
    j["status"] = json_or_null(or_null(row.opt_text(kStatus)));
    j["bubbles"] = count;
    j["workspace_id"] = json_or_null(wid);
    // A session with no matching workspace is still listed, with a null folder, an empty folders
    // array and a null workspace name.
    j["folder"] = match && !match->folders.empty() ? OrderedJson(match->folders.front()) : OrderedJson(nullptr);
    j["folders"] = match ? OrderedJson(match->folders) : OrderedJson::array();
    j["workspace_name"] = match ? json_or_null(match->name) : OrderedJson(nullptr);
    return j;
}

std::vector<CursorWorkspace> read_workspaces(sqlite3* db) {
    auto entries = first_column_texts(db, kWorkspaceQuery);
    // Workspace data only adds detail, so a failed read here leaves the sessions without folders
    // and does not fail the list.
    if (!entries) return {};
    return cursor_workspace_folders(*entries);
}

NativeError session_gone(const std::string& id) {
    return not_found("Cursor session " + id + " is no longer in the database");
}

// The message order of a chat record: the bubble ids of its headers.
std::vector<std::string> header_order(const std::string& composer) {
    // A record that cannot be parsed or has no header array gives an empty order, and so a bundle
    // without messages. Repeated ids are kept.
    std::vector<std::string> order;
    Json j = Json::parse(composer, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return order;
    auto headers = j.find("fullConversationHeadersOnly");
    if (headers == j.end() || !headers->is_array()) return order;
    for (const auto& h : *headers) {
        if (!h.is_object()) continue;
        if (auto id = string_member(h, "bubbleId")) order.push_back(std::move(*id));
    }
    return order;
}

}  // namespace

std::optional<std::string> file_uri_to_path(const std::optional<std::string>& uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri || uri->size() < kScheme.size() || !std::string_view(*uri).starts_with(kScheme)) return std::nullopt;
    std::string_view rest = std::string_view(*uri).substr(kScheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    // The host is split off before decoding, so an encoded slash cannot shift where the path
    // starts. Decoded bytes may be invalid UTF-8, hence the lossy conversion.
    std::string path = utf8_lossy(percent_decode(rest.substr(slash)));
    if (path.size() > 2 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':') path.erase(0, 1);
    return path;
}

std::vector<CursorWorkspace> cursor_workspace_folders(const std::vector<std::string>& entries) {
    std::vector<CursorWorkspace> out;
    for (const auto& entry : entries)
        if (auto ws = workspace_from_entry(entry)) out.push_back(std::move(*ws));
    return out;
}

Result<OrderedJson> migrate_cursor_sessions() {
    auto path = cursor_state_db_path();
    if (!path) return std::move(path).take_error();
    // Tested before opening, so that a missing database is reported as not found and not with the
    // advice to quit Cursor.
    if (!is_regular_file(*path)) return not_found("Cursor session database not found");
    auto db = open_cursor_session_db(*path);
    if (!db) return std::move(db).take_error();
    auto workspaces = read_workspaces((*db)->get());
    const char* sql = has_composer_headers_table((*db)->get()) ? kListWithHeaders : kListFromRecords;
    auto list = collect_rows((*db)->get(), sql, nullptr,
                             [&](const Query& row) { return session_entry(row, workspaces); });
    if (!list) return bare_error("failed to read the Cursor session list: " + list.error());
    return list;
}

Result<OrderedJson> migrate_cursor_bundle(const std::string& composer_id) {
    if (!is_session_id(composer_id)) return invalid_argument("invalid session id: " + composer_id);
    auto path = cursor_state_db_path();
    if (!path) return std::move(path).take_error();
    auto db = open_cursor_session_db(*path);
    if (!db) return std::move(db).take_error();
    sqlite3* conn = (*db)->get();

    auto record = Query::prepare(conn, "SELECT value FROM cursorDiskKV WHERE key = ?");
    if (!record) return std::move(record).take_error();
    record->bind_text(1, "composerData:" + composer_id);
    auto found = record->step();
    if (!found) return std::move(found).take_error();
    if (!*found) return session_gone(composer_id);
    auto composer = record->text(0);
    // A row whose value cannot be had as text is reported like a missing row.
    if (!composer) return session_gone(composer_id);

    // The closing colon keeps ids apart: for "abc" the range runs from "bubbleId:abc:" up to
    // "bubbleId:abc;", which leaves out "bubbleId:abcd:1".
    std::string prefix = "bubbleId:" + composer_id + ":";
    auto messages = Query::prepare(conn, "SELECT key, value FROM cursorDiskKV WHERE key >= ? AND key < ?");
    if (!messages) return std::move(messages).take_error();
    messages->bind_text(1, prefix);
    messages->bind_text(2, "bubbleId:" + composer_id + ";");
    // Messages are gathered by id first, because the rows arrive in no promised order and the chat
    // record alone knows the sequence.
    std::unordered_map<std::string, std::string> by_id;
    while (true) {
        auto row = messages->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        auto key = messages->text(0);
        auto value = messages->text(1);
        if (!key || !value || !key->starts_with(prefix)) continue;
        // Cutting off the prefix leaves the bare bubble id, the form the headers use. The prefix
        // check above makes this cut valid.
        by_id.emplace(key->substr(prefix.size()), std::move(*value));
    }

    OrderedJson bubbles = OrderedJson::array();
    for (const auto& id : header_order(*composer)) {
        auto it = by_id.find(id);
        // A header without a stored message gives an empty string, so positions still match the
        // headers: for a, b, c with b missing, the result is a's text, "", c's text. Messages that
        // no header names are left out.
        bubbles.push_back(it == by_id.end() ? std::string() : it->second);
    }
    OrderedJson out;
    // The record is moved only now, after header_order has read it.
    out["composer"] = std::move(*composer);
    out["bubbles"] = std::move(bubbles);
    return out;
}

Result<std::uint64_t> count_cursor_sessions(const std::string& db_path) {
    auto db = open_cursor_session_db(db_path);
    if (!db) return std::move(db).take_error();
    sqlite3* conn = (*db)->get();
    auto query = Query::prepare(conn, has_composer_headers_table(conn) ? kCountWithHeaders : kCountFromRecords);
    if (!query) return std::move(query).take_error();
    auto row = query->step();
    if (!row) return std::move(row).take_error();
    std::int64_t n = *row ? query->integer(0).value_or(0) : 0;
    // Anything below 1 becomes 0 before the cast, as a negative number would turn into a huge
    // unsigned one.
    return n < 1 ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
}

}  // namespace vek::db::import
