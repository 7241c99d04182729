// SQLite handles for the SQL plugin and sql_batch: an owned connection opened the one way
// every caller needs (foreign keys on, busy wait, the statement authorizer, no extension
// loading), an owned prepared statement, and the error text the interface sees for a
// database failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/result.h"
#include "host/plugins/sql/authorizer.h"

namespace vek::sql {

// How long a statement waits for another connection's lock before failing busy.
inline constexpr int kBusyTimeoutMs = 5000;

// "error returned from database: (code: <extended code>) <message>"
std::string database_error(int code, std::string_view message);
// database_error() for the last failure on db.
std::string database_error(sqlite3* db);

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class Connection {
public:
    // Opens (creating when missing) the file and prepares the connection: foreign-key
    // enforcement, write-ahead log, busy wait, and the authorizer (authorizer.h).
    static Result<std::unique_ptr<Connection>> open(const std::string& path);

    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* get() const { return db_.get(); }

    // Runs one or more statements without parameters.
    Result<void> exec(const std::string& sql);

    // While refused, statements that begin or end a transaction (BEGIN, COMMIT, END,
    // ROLLBACK) fail to prepare with "not authorized", so a caller's statements cannot end
    // the transaction its batch runs in.
    void set_transaction_control(TransactionControl control) { control_ = control; }
    TransactionControl transaction_control() const { return control_; }

    // Rolls back a transaction a caller left open, so the next user starts clean.
    void end_open_transaction();

    // Sets again the connection settings every borrower relies on (foreign keys, defensive
    // mode, no tokenizer addresses, no extensions), whatever a statement did; false when
    // one could not be set, and the connection must not be lent again.
    bool restore_settings();

private:
    std::unique_ptr<sqlite3, ConnectionCloser> db_;
    TransactionControl control_ = TransactionControl::Allowed;
};

// Rolls back an open transaction unless commit() succeeded; a failed batch leaves nothing.
class Transaction {
public:
    // Begins with `begin_sql` ("BEGIN" or "BEGIN IMMEDIATE").
    static Result<Transaction> begin(Connection& conn, const std::string& begin_sql = "BEGIN");
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

}  // namespace vek::sql
