#include "db/sql_batch.h"

#include "host/plugins/sql/statement.h"

namespace vek::db {
namespace {

Result<Json> run_batch(sql::Connection& conn, const std::vector<SqlStatement>& statements,
                       const std::optional<SqlStatement>& select) {
    // Enforcement is set before BEGIN: inside a transaction the PRAGMA would do nothing.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return std::move(r).take_error();
    auto tx = sql::Transaction::begin(conn, "BEGIN");
    if (!tx) return std::move(tx).take_error();
    // A COMMIT or ROLLBACK among the statements would end the batch's transaction early and
    // break all-or-nothing; such statements are refused until the batch commits.
    conn.set_transaction_control(sql::TransactionControl::Refused);
    for (const auto& s : statements) {
        auto done = sql::run_query(conn, s.query, s.values, sql::CollectRows::No);
        if (!done) return std::move(done).take_error();
    }
    Json rows = Json::array();
    if (select) {
        auto read = sql::run_query(conn, select->query, select->values, sql::CollectRows::Yes);
        if (!read) return std::move(read).take_error();
        rows = std::move(read->rows);
    }
    if (auto r = tx->commit(); !r) return std::move(r).take_error();
    return rows;
}

}  // namespace

Result<Json> sql_batch(const sql::OpenDatabases& databases, const std::string& db,
                       const std::vector<SqlStatement>& statements, const std::optional<SqlStatement>& select) {
    auto pool = databases.find(db);
    if (!pool) return bare_error(std::string(kDatabaseNotOpen) + db);
    auto conn = pool->acquire();
    if (!conn) return std::move(conn).take_error();
    return run_batch(**conn, statements, select);
}

}  // namespace vek::db

namespace vek::ipc {

std::optional<std::string> ArgDecoder<db::SqlStatement>::decode(const Json& v, db::SqlStatement& out) {
    if (!v.is_object()) return invalid_type(v, "struct SqlStatement");
    auto query = v.find("query");
    if (query == v.end()) return "missing field `query`";
    if (!query->is_string()) return invalid_type(*query, "a string");
    out.query = query->get<std::string>();
    out.values = Json::array();
    if (auto values = v.find("values"); values != v.end()) {
        if (!values->is_array()) return invalid_type(*values, "a sequence");
        out.values = *values;
    }
    return std::nullopt;
}

std::optional<std::string> ArgDecoder<std::vector<db::SqlStatement>>::decode(const Json& v,
                                                                            std::vector<db::SqlStatement>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        db::SqlStatement s;
        if (auto err = ArgDecoder<db::SqlStatement>::decode(item, s)) return err;
        out.push_back(std::move(s));
    }
    return std::nullopt;
}

}  // namespace vek::ipc
