/*
 * Turns the rows of another client's SQLite databases into JSON for the migration calls. Listing
 * first collects deleted task ids from a separate index database, then runs one statement over the
 * session table and lets a row callback drop what should not be offered. A bundle reads the
 * message rows and then the part rows of one session over a single connection. Columns are looked
 * up at run time, so the filter and the row order adapt to a database without task_type or
 * sequence. An index that cannot be read leaves the deleted set empty instead of failing the list.
 */
#include "db/import/zcode_import.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "db/import/foreign_db.h"
#include "db/import/import_sources.h"

namespace vek::db::import {
namespace {

// Column positions of the list statement.
enum ListColumn { kId, kTitle, kDirectory, kCreated, kUpdated, kArchived, kTaskType, kVersion, kTurns };

std::string open_failure(const std::string& error) {
    return native_error_to_string(native_error(
        NativeErrorKind::Unavailable,
        "failed to open the ZCode session database (" + error + "); quit ZCode and try again"));
}

Result<std::unique_ptr<ForeignDb>> open_zcode_session_db(const std::string& path) {
    return ForeignDb::open(path, open_failure);
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// The selected columns must stay in the order of ListColumn, because rows are read by position; a
// missing task_type is therefore selected as NULL rather than left out. A turn is a user message
// whose semantics.kind is user_prompt or slash_command. A message without that field counts too,
// since COALESCE fills in user_prompt.
std::string list_statement(const std::vector<std::string>& columns) {
    std::string task_type = has_column(columns, "task_type") ? "s.task_type" : "NULL";
    return "SELECT s.id AS id, s.title AS title, s.directory AS directory,\n"
           "  s.time_created AS created, s.time_updated AS updated,\n"
           "  s.time_archived AS archived, " + task_type + " AS task_type, s.version AS version,\n"
           "  (SELECT count(*) FROM message m\n"
           "  WHERE m.session_id = s.id AND json_extract(m.data, '$.role') = 'user'\n"
           "  AND COALESCE(json_extract(m.data, '$.semantics.kind'), 'user_prompt')\n"
           "  IN ('user_prompt', 'slash_command')) AS turns\n"
           "  FROM session s\n"
           "  WHERE " + zcode_task_filter(columns) + "\n"
           "  ORDER BY s.time_updated DESC";
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// ZCode's data base folder: the variable, else its settings' `dataBaseDir`, else the home folder.
std::string zcode_data_base_dir(const std::string& home) {
    // The variable's value is taken as it stands, while the value from the settings file is
    // trimmed and a blank one falls back to the home folder.
    if (auto dir = env_or_empty("ZCODE_DATA_BASE_DIR"); !dir.empty()) return dir;
    auto text = read_regular_file(join_path(home, ".zcode/v2/setting.json"), kSessionFileCap);
    if (!text) return home;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check treats like missing settings.
    Json settings = Json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return home;
    auto it = settings.find("dataBaseDir");
    if (it == settings.end() || !it->is_string()) return home;
    std::string trimmed = trim_unicode(it->get<std::string>());
    return trimmed.empty() ? home : trimmed;
}

// Nothing here fails the listing: without an index no session counts as deleted.
std::unordered_set<std::string> deleted_task_ids() {
    auto home = home_dir();
    if (!home) return {};
    std::string index = join_path(zcode_data_base_dir(*home), ".zcode/v2/tasks-index.sqlite");
    if (!is_regular_file(index)) return {};
    auto db = open_zcode_session_db(index);
    if (!db) return {};
    auto ids = first_column_texts((*db)->get(), "SELECT DISTINCT task_id FROM tasks WHERE deleted = 1");
    if (!ids) return {};
    return {ids->begin(), ids->end()};
}

std::optional<OrderedJson> session_entry(const Query& row, const std::unordered_set<std::string>& deleted) {
    auto id = row.text(kId);
    if (!id) return std::nullopt;
    auto turns = row.integer(kTurns);
    // A session without a single counted user turn is left out of the list.
    if (!turns || *turns <= 0) return std::nullopt;
    if (deleted.contains(*id)) return std::nullopt;
    auto task_type = row.opt_text(kTaskType);
    auto archived = row.opt_integer(kArchived);
    OrderedJson j;
    j["id"] = *id;
    j["title"] = json_or_null(row.text(kTitle));
    j["directory"] = json_or_null(row.text(kDirectory));
    j["created_at"] = json_or_null(row.integer(kCreated));
    j["updated_at"] = json_or_null(row.integer(kUpdated));
    // Only the presence of a timestamp matters here, so a stored 0 still means archived.
    j["archived"] = archived && archived->has_value();
    j["task_type"] = task_type ? json_or_null(*task_type) : OrderedJson(nullptr);
    j["turns"] = *turns;
    j["version"] = json_or_null(row.text(kVersion));
    return j;
}

// In SQLite `sequence IS NULL` is 0 or 1, so numbered rows come first in their order and
// unnumbered ones follow by time. Sequences 2, NULL, 1 are read as 1, 2, NULL. The rowid settles
// equal times, which keeps the order stable between reads.
std::string row_order(sqlite3* db, std::string_view table) {
    return has_column(table_columns(db, table), "sequence") ? "sequence IS NULL, sequence, time_created, rowid"
                                                            : "time_created, rowid";
}

// Stands in for a part's text and is itself JSON text, so `data` stays a string of JSON: 5000000
// bytes give {"type":"oversized","bytes":5000000}.
std::string oversized(std::size_t bytes) {
    return "{\"type\":\"oversized\",\"bytes\":" + std::to_string(bytes) + "}";
}

// Positions follow the bundle's message statement: id, time_created, data. The null message_id
// gives messages the same keys as the rows from part_row, and data is passed on as text without
// being parsed.
std::optional<OrderedJson> message_row(const Query& row) {
    auto id = row.text(0);
    if (!id) return std::nullopt;
    auto data = row.text(2);
    if (!data) return std::nullopt;
    OrderedJson j;
    j["id"] = std::move(*id);
    j["message_id"] = nullptr;
    j["time_created"] = json_or_null(row.integer(1));
    j["data"] = std::move(*data);
    return j;
}

std::optional<OrderedJson> part_row(const Query& row) {
    constexpr int kPartId = 0, kMessageId = 1, kTime = 2, kData = 3;
    std::string data;
    // Measured before it is copied: a huge part is never read into memory.
    if (row.storage_class(kData) == SQLITE_TEXT && row.bytes(kData) > kZcodePartCap) {
        // The comparison is strict, so a part of exactly 4194304 bytes is still copied whole.
        data = oversized(row.bytes(kData));
    } else {
        auto text = row.text(kData);
        if (!text) return std::nullopt;
        data = std::move(*text);
    }
    auto id = row.text(kPartId);
    if (!id) return std::nullopt;
    OrderedJson j;
    j["id"] = std::move(*id);
    auto message_id = row.opt_text(kMessageId);
    j["message_id"] = message_id ? json_or_null(*message_id) : OrderedJson(nullptr);
    j["time_created"] = json_or_null(row.integer(kTime));
    j["data"] = std::move(data);
    return j;
}

Result<OrderedJson> session_rows(sqlite3* db, const std::string& sql, const std::string& session_id,
                                 const RowReader& read) {
    // SQLite numbers bound parameters from 1, so `sql` must hold its one placeholder for the
    // session id.
    return collect_rows(db, sql, [&](Query& q) { q.bind_text(1, session_id); }, read);
}

Result<std::int64_t> count_one(sqlite3* db, const std::string& sql) {
    auto query = Query::prepare(db, sql);
    if (!query) return std::move(query).take_error();
    auto row = query->step();
    if (!row) return std::move(row).take_error();
    // A statement that yields no row, or a first column that does not read as an integer, counts
    // as 0 rather than as an error.
    return *row ? query->integer(0).value_or(0) : 0;
}

}  // namespace

// The condition names the alias `s`, so the statement it is placed in must read `session s`. A
// NULL task_type counts as interactive, and without the column `1=1` keeps the WHERE clause valid
// while passing every row.
std::string zcode_task_filter(const std::vector<std::string>& columns) {
    if (!has_column(columns, "task_type")) return "1=1";
    return "COALESCE(s.task_type,'interactive') IN ('interactive','fork','workflow_parent')";
}

Result<OrderedJson> migrate_zcode_sessions() {
    auto path = zcode_session_db_path();
    if (!path) return std::move(path).take_error();
    if (!is_regular_file(*path)) return not_found("ZCode session database not found");
    auto deleted = deleted_task_ids();
    auto db = open_zcode_session_db(*path);
    if (!db) return std::move(db).take_error();
    auto columns = table_columns((*db)->get(), "session");
    auto list = collect_rows((*db)->get(), list_statement(columns), nullptr,
                             [&](const Query& row) { return session_entry(row, deleted); });
    if (!list) return bare_error("failed to read the ZCode session list: " + list.error());
    return list;
}

Result<OrderedJson> migrate_zcode_bundle(const std::string& session_id) {
    if (!is_session_id(session_id)) return invalid_argument("invalid session id: " + session_id);
    auto path = zcode_session_db_path();
    if (!path) return std::move(path).take_error();
    auto db = open_zcode_session_db(*path);
    if (!db) return std::move(db).take_error();
    sqlite3* conn = (*db)->get();
    auto messages = session_rows(conn,
                                 "SELECT id, time_created, data FROM message WHERE session_id = ? ORDER BY " +
                                     row_order(conn, "message"),
                                 session_id, message_row);
    if (!messages) return messages;
    // Missing messages mean the session is gone, and the part table is not queried then. An empty
    // part list, by contrast, is a valid answer.
    if (messages->empty()) return not_found("ZCode session " + session_id + " is no longer in the database");
    auto parts = session_rows(conn,
                              "SELECT id, message_id, time_created, data FROM part WHERE session_id = ? ORDER BY " +
                                  row_order(conn, "part"),
                              session_id, part_row);
    if (!parts) return parts;
    OrderedJson out;
    out["messages"] = std::move(*messages);
    out["parts"] = std::move(*parts);
    return out;
}

// Applies the task filter alone, so the count can exceed the list, which also drops deleted
// sessions and those without turns.
Result<std::uint64_t> count_zcode_sessions(const std::string& db_path) {
    auto db = open_zcode_session_db(db_path);
    if (!db) return std::move(db).take_error();
    sqlite3* conn = (*db)->get();
    auto n = count_one(conn, "SELECT count(*) FROM session s WHERE " + zcode_task_filter(table_columns(conn, "session")));
    if (!n) return std::move(n).take_error();
    // Clamped before the cast, because a negative value would wrap to a huge unsigned count.
    return *n < 1 ? std::uint64_t{0} : static_cast<std::uint64_t>(*n);
}

}  // namespace vek::db::import
