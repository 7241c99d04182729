// Read-only access to another client's SQLite database that leaves nothing behind: no "-wal",
// "-shm" or journal file appears beside it and nothing in it changes. A database with no
// write-ahead log beside it is opened immutable; one whose client left a log (it is running,
// or stopped without a checkpoint) is copied with its log into a private folder first, so the
// committed content the log holds is read too.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/plugins/sql/connection.h"

namespace vek::db::import {

class ForeignDb {
public:
    // `open_failure` renders the error: it receives the SQL layer's text and gives the
    // answer's text (each client's own "quit … and try again" message).
    using FailureText = std::string (*)(const std::string& sql_error);
    static Result<std::unique_ptr<ForeignDb>> open(const std::string& path, FailureText open_failure);
    ~ForeignDb();
    ForeignDb(const ForeignDb&) = delete;
    ForeignDb& operator=(const ForeignDb&) = delete;

    sqlite3* get() const { return db_.get(); }
    // The private copy's folder, when the database was copied (tests).
    const std::string& copy_dir() const { return copy_dir_; }

private:
    ForeignDb() = default;
    std::unique_ptr<sqlite3, sql::ConnectionCloser> db_;
    std::string copy_dir_;
};

// One prepared statement with typed column reads judged by SQLite's storage class.
class Query {
public:
    static Result<Query> prepare(sqlite3* db, const std::string& sql);
    // Binds text to the 1-based parameter.
    void bind_text(int index, const std::string& text);
    // SQLITE_ROW → true, SQLITE_DONE → false, anything else → the SQL layer's error text.
    Result<bool> step();

    int storage_class(int column) const;
    // NULL → "", TEXT → the text, other classes → none.
    std::optional<std::string> text(int column) const;
    // NULL → 0, INTEGER → the value, other classes → none.
    std::optional<std::int64_t> integer(int column) const;
    // Optional reads: NULL gives a null value; a failed read gives none (the outer optional).
    std::optional<std::optional<std::string>> opt_text(int column) const;
    std::optional<std::optional<std::int64_t>> opt_integer(int column) const;
    // The stored TEXT's length in bytes without converting it.
    std::size_t bytes(int column) const;

private:
    explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
    sqlite3* db() const { return sqlite3_db_handle(stmt_.get()); }
    sql::StatementPtr stmt_;
};

// The first column of every row read as text (NULL as ""); rows that fail the read left out.
Result<std::vector<std::string>> first_column_texts(sqlite3* db, const std::string& sql);

// Runs a statement (after `bind` sets its parameters) and keeps what `read` makes of each row;
// rows it makes nothing of are left out. A failure is the SQL layer's text.
using RowReader = std::function<std::optional<OrderedJson>(const Query&)>;
Result<OrderedJson> collect_rows(sqlite3* db, const std::string& sql, const std::function<void(Query&)>& bind,
                                 const RowReader& read);

// The value, or null when there is none.
OrderedJson json_or_null(const std::optional<std::string>& value);
OrderedJson json_or_null(const std::optional<std::int64_t>& value);

// The column names of a table; empty when the statement fails.
std::vector<std::string> table_columns(sqlite3* db, std::string_view table);

// Only ASCII letters, digits, "_" and "-", and at least one.
bool is_session_id(std::string_view id);

}  // namespace vek::db::import
