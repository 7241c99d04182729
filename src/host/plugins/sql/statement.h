// Running one query text with JSON values: the binding of values to placeholders ($N, ?N
// and bare ?), the conversion of result rows to JSON objects by storage class, written
// straight into the answer's JSON text within the connection's limits, and the step loop
// shared by the plugin's execute/select and by sql_batch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/plugins/sql/connection.h"

namespace vek::sql {

// Appends one JSON value at parameter `index`: null as NULL, strings as TEXT, every number
// as REAL, booleans as the texts "true"/"false", arrays and objects as compact JSON text.
Result<void> sql_bind_value(sqlite3_stmt* stmt, int index, const Json& value);

// Binds `values` (a JSON array) to every placeholder of the statement by the placeholder
// rules; stops at the first placeholder numbered past the end of `values`.
Result<void> bind_values(sqlite3_stmt* stmt, const Json& values, int& bare_counter);


// The current row as one object keyed by column name (sorted; a later duplicate wins).
Json sql_row_to_json(sqlite3_stmt* stmt);

struct QueryOutcome {
    // The JSON text of the collected rows, an array of row objects ("[]" when none).
    std::string rows = "[]";
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

enum class CollectRows { No, Yes };

// How many query texts one cache keeps prepared at once.
inline constexpr std::size_t kStatementCacheCapacity = 64;

// The value number each placeholder of a statement takes, in placeholder order, up to the
// first refused placeholder form; read once per compiled statement (SQLite looks each name up
// by a walk over all of them, which a statement of many rows would repeat per placeholder).
struct PlaceholderPlan {
    std::vector<std::int64_t> numbers;
    std::optional<ErrorText> refused;
};

// The placeholders of a statement that is the only one of its text.
PlaceholderPlan plan_placeholders(sqlite3_stmt* stmt);
// bind_values() by a plan read before.
Result<void> bind_values(sqlite3_stmt* stmt, const Json& values, const PlaceholderPlan& plan);

// Prepared statements kept by their query text for the life of one batch on one connection,
// so that a statement sent once per row is compiled once. Only texts that hold a single
// statement are kept. Each is reset and its bindings cleared between uses, so a placeholder
// left unbound reads as NULL every time. Past `capacity` texts the least recently used one is
// finalized. The cache must not outlive its connection, nor a change of the connection's
// transaction control (statements are authorized when prepared).
class StatementCache {
public:
    struct Kept {
        sqlite3_stmt* stmt;
        const PlaceholderPlan& placeholders;
    };

    explicit StatementCache(std::size_t capacity = kStatementCacheCapacity)
        : capacity_(std::max<std::size_t>(capacity, 1)) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement kept for `query`, reset and without bindings; nothing when none is kept.
    std::optional<Kept> find(const std::string& query);
    // Keeps `stmt` as the statement of `query` and answers it.
    Kept keep(const std::string& query, StatementPtr stmt);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string query;
        StatementPtr stmt;
        PlaceholderPlan placeholders;
    };
    std::size_t capacity_;
    // Most recently used first.
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> by_query_;
};

// Runs every statement of `query` in turn, each binding from the same `values`; bare `?`
// placeholders keep counting across the statements. Rows are collected when asked. Each
// statement runs on the clock of the connection's limits, and the rows collected stay within
// its row and byte limits; past one, the answer is the limit's text. With a cache, a
// single-statement text is prepared once and reused by every later run of the same text.
Result<QueryOutcome> run_query(Connection& conn, const std::string& query, const Json& values,
                               CollectRows collect, StatementCache* cache = nullptr);

}  // namespace vek::sql
