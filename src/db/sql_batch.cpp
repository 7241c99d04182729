#include "db/sql_batch.h"

#include "host/plugins/sql/leased_call.h"
#include "host/plugins/sql/statement.h"

namespace vek::db {

Result<std::string> run_sql_batch(sql::Connection& conn, const SqlBatch& batch) {
    const auto& statements = batch.statements;
    const auto& select = batch.select;
    // Enforcement is set before BEGIN: inside a transaction the PRAGMA would do nothing.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return std::move(r).take_error();
    auto tx = sql::Transaction::begin(conn, "BEGIN");
    if (!tx) return std::move(tx).take_error();
    // A COMMIT or ROLLBACK among the statements would end the batch's transaction early and
    // break all-or-nothing; such statements are refused until the batch commits.
    conn.set_transaction_control(sql::TransactionControl::Refused);
    // Rows sent as one statement each share its compiled form. Declared after the transaction,
    // the kept statements are finalized before a failed batch rolls back.
    sql::StatementCache cache;
    for (const auto& s : statements) {
        auto done = sql::run_query(conn, s.query, s.values, sql::CollectRows::No, &cache);
        if (!done) return std::move(done).take_error();
    }
    std::string rows = "[]";
    if (select) {
        auto read = sql::run_query(conn, select->query, select->values, sql::CollectRows::Yes, &cache);
        if (!read) return std::move(read).take_error();
        rows = std::move(read->rows);
    }
    if (auto r = tx->commit(); !r) return std::move(r).take_error();
    return rows;
}

void sql_batch(const sql::OpenDatabases& databases, const std::string& db, SqlBatch batch,
               std::optional<std::string> cancel_id, ipc::Responder respond) {
    auto pool = databases.find(db);
    if (!pool) {
        respond(ipc::Answer::error(std::string(kDatabaseNotOpen) + db));
        return;
    }
    sql::answer_on_connection(
        *pool, std::move(cancel_id),
        [batch = std::move(batch)](sql::Connection& conn) {
            auto rows = run_sql_batch(conn, batch);
            if (!rows) return ipc::Answer::error(rows.error());
            return ipc::Answer::json_text(std::move(*rows));
        },
        std::move(respond));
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
