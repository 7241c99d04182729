// Running one query text with JSON values: the binding of values to placeholders ($N, ?N
// and bare ?), the conversion of result rows to JSON objects by storage class, written
// straight into the answer's JSON text within the connection's limits, and the step loop
// shared by the plugin's execute/select and by sql_batch.
#pragma once

#include <cstdint>
#include <string>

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

// Runs every statement of `query` in turn, each binding from the same `values`; bare `?`
// placeholders keep counting across the statements. Rows are collected when asked. Each
// statement runs on the clock of the connection's limits, and the rows collected stay within
// its row and byte limits; past one, the answer is the limit's text.
Result<QueryOutcome> run_query(Connection& conn, const std::string& query, const Json& values,
                               CollectRows collect);

}  // namespace vek::sql
