// SQLite handles for the SQL plugin and sql_batch: an owned connection opened the one way
// every caller needs (foreign keys on, busy wait, the statement authorizer, no extension
// loading, bounded value sizes, a clock and a cancel on every statement), an owned prepared
// statement, and the error text the interface sees for a database failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/cancel.h"
#include "core/result.h"
#include "host/plugins/sql/authorizer.h"

namespace vek::sql {

// How long a statement waits for another connection's lock before failing busy.
inline constexpr int kBusyTimeoutMs = 5000;
// The largest text or blob a statement may make or read (SQLITE_LIMIT_LENGTH): a value the
// page could never be answered with is refused where it is made.
inline constexpr int kMaxValueBytes = 64 << 20;
// The answer of a stopped statement when its caller cancelled it.
inline constexpr std::string_view kStatementCancelled = "cancelled";

// What one statement the page sends may cost: its run time, and the rows and JSON bytes of
// the answer it builds.
struct StatementLimits {
    std::chrono::milliseconds time_limit{10'000};
    std::size_t max_rows = 500'000;
    std::size_t max_bytes = std::size_t{128} << 20;
};

// "TIMEOUT: the SQL statement ran longer than <n> ms …"
std::string statement_timed_out(std::chrono::milliseconds limit);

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

    const StatementLimits& limits() const { return limits_; }
    void set_limits(const StatementLimits& limits) { limits_ = limits; }
    // The borrower's cancel: a cancelled token stops the running statement (null: none).
    void set_cancel_token(CancelTokenPtr token) { cancel_ = std::move(token); }

    // Starts the clock of one statement: past the time limit, or once cancelled, SQLite
    // interrupts it. Until stopped again, statements run without a clock (migrations).
    void start_statement_clock();
    void stop_statement_clock();
    // Why the last statement was interrupted by its clock or its cancel, as the caller's
    // answer; nothing when neither stopped it.
    std::optional<std::string> stop_text() const;

private:
    enum class Stop { None, TimeLimit, Cancelled };
    static int on_progress(void* self);

    std::unique_ptr<sqlite3, ConnectionCloser> db_;
    TransactionControl control_ = TransactionControl::Allowed;
    StatementLimits limits_;
    CancelTokenPtr cancel_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    Stop stopped_ = Stop::None;
};

// Keeps a statement's clock running while in scope.
class StatementClock {
public:
    explicit StatementClock(Connection& conn) : conn_(conn) { conn_.start_statement_clock(); }
    ~StatementClock() { conn_.stop_statement_clock(); }
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;

private:
    Connection& conn_;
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
