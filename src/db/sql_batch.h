// sql_batch: the interface's writing statements and an optional closing query, run in order
// as one transaction on one pooled connection of a database the SQL plugin opened. The batch
// lands whole or not at all; the closing query sees the batch's changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/plugins/sql/databases.h"
#include "ipc/args.h"
#include "ipc/call.h"

namespace vek::db {

inline constexpr std::string_view kDatabaseNotOpen = "database is not open: ";

// One statement as the interface sends it; `values` is an array (empty when absent).
struct SqlStatement {
    std::string query;
    Json values = Json::array();
};

// One call's batch: the writing statements and the optional closing query.
struct SqlBatch {
    std::vector<SqlStatement> statements;
    std::optional<SqlStatement> select;
};

// Runs the batch in one transaction on `conn` and answers the JSON text of the closing query's
// rows ("[]" without one), or the failure text after rolling everything back.
Result<std::string> run_sql_batch(sql::Connection& conn, const SqlBatch& batch);

// Runs the batch on a connection of the database open under `db` once one is free, without a
// thread waiting meanwhile, and answers through `respond`; `cancel_id` lets native_cancel
// stop it while it waits or runs.
void sql_batch(const sql::OpenDatabases& databases, const std::string& db, SqlBatch batch,
               std::optional<std::string> cancel_id, ipc::Responder respond);

}  // namespace vek::db

namespace vek::ipc {

template <>
struct ArgDecoder<db::SqlStatement> {
    static std::optional<std::string> decode(const Json& v, db::SqlStatement& out);
};
template <>
struct ArgDecoder<std::vector<db::SqlStatement>> {
    static std::optional<std::string> decode(const Json& v, std::vector<db::SqlStatement>& out);
};

}  // namespace vek::ipc
