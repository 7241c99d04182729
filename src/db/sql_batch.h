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

namespace vek::db {

inline constexpr std::string_view kDatabaseNotOpen = "database is not open: ";

// One statement as the interface sends it; `values` is an array (empty when absent).
struct SqlStatement {
    std::string query;
    Json values = Json::array();
};

// Answers the closing query's rows as objects ([] without one), or the failure text after
// rolling everything back.
Result<Json> sql_batch(const sql::OpenDatabases& databases, const std::string& db,
                       const std::vector<SqlStatement>& statements, const std::optional<SqlStatement>& select);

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
