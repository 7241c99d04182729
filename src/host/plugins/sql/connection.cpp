#include "host/plugins/sql/connection.h"

namespace vek::sql {
namespace {

struct Setting {
    int option;
    int value;
};

// Settings made through the C interface when a connection opens and again whenever a lease
// ends, so no borrower inherits what an earlier one changed. The two-argument fts3_tokenizer
// is switched off although the authorizer refuses the function (a bound argument would pass
// this switch anyway); defensive mode keeps the schema and shadow tables from being written
// directly.
constexpr Setting kSettings[] = {
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
    {SQLITE_DBCONFIG_DEFENSIVE, 1},
    {SQLITE_DBCONFIG_ENABLE_FKEY, 1},
};

// How many virtual-machine steps pass between two looks at a statement's clock and cancel.
constexpr int kProgressSteps = 1000;

bool apply_settings(sqlite3* db) {
    for (const auto& s : kSettings) {
        if (sqlite3_db_config(db, s.option, s.value, nullptr) != SQLITE_OK) return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    return true;
}

int authorize(void* user, int action, const char* first, const char* second, const char* database, const char*) {
    const auto* conn = static_cast<const Connection*>(user);
    auto verdict = judge_statement_action({action, first, second, database}, conn->transaction_control());
    return verdict == Verdict::Allow ? SQLITE_OK : SQLITE_DENY;
}

Result<void> configure(Connection& conn) {
    sqlite3* db = conn.get();
    sqlite3_extended_result_codes(db, 1);
    if (!apply_settings(db)) return bare_error(database_error(db));
    // Enforcement is per connection and a PRAGMA inside a transaction is ignored, so it is
    // switched on here, before any statement of the caller runs. The write-ahead log lets the
    // plugin's reads go on while a batch writes on another pooled connection.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r) return r;
    if (sqlite3_set_authorizer(db, authorize, &conn) != SQLITE_OK) {
        return bare_error(database_error(db));
    }
    return {};
}

}  // namespace

int Connection::on_progress(void* self) {
    auto* conn = static_cast<Connection*>(self);
    // Only a caller's statement is stopped; the connection's own work (a commit, a rollback,
    // migrations) runs without a clock.
    if (conn->deadline_ == std::chrono::steady_clock::time_point::max()) return 0;
    if (conn->cancel_ && conn->cancel_->cancelled()) {
        conn->stopped_ = Stop::Cancelled;
        return 1;
    }
    if (std::chrono::steady_clock::now() > conn->deadline_) {
        conn->stopped_ = Stop::TimeLimit;
        return 1;
    }
    return 0;
}

void Connection::start_statement_clock() {
    stopped_ = Stop::None;
    deadline_ = std::chrono::steady_clock::now() + limits_.time_limit;
}

void Connection::stop_statement_clock() { deadline_ = std::chrono::steady_clock::time_point::max(); }

std::optional<std::string> Connection::stop_text() const {
    switch (stopped_) {
        case Stop::TimeLimit: return statement_timed_out(limits_.time_limit);
        case Stop::Cancelled: return std::string(kStatementCancelled);
        case Stop::None: break;
    }
    return std::nullopt;
}

std::string statement_timed_out(std::chrono::milliseconds limit) {
    return native_error_to_string(native_error(
        NativeErrorKind::Timeout, "the SQL statement ran longer than " + std::to_string(limit.count()) +
                                      " ms and was stopped; narrow it with a WHERE clause or a LIMIT."));
}

std::string database_error(int code, std::string_view message) {
    return "error returned from database: (code: " + std::to_string(code) + ") " + std::string(message);
}

std::string database_error(sqlite3* db) {
    return database_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    auto conn = std::make_unique<Connection>(raw);
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return bare_error(database_error(rc, sqlite3_errstr(rc)));
        return bare_error(database_error(raw));
    }
    if (auto r = configure(*conn); !r) return std::move(r).take_error();
    sqlite3_progress_handler(conn->get(), kProgressSteps, &Connection::on_progress, conn.get());
    return conn;
}

Result<void> Connection::exec(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
    std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, sqlite3_free);
    if (rc != SQLITE_OK) {
        return bare_error(database_error(sqlite3_extended_errcode(db_.get()),
                                         message ? message : sqlite3_errstr(rc)));
    }
    return {};
}

bool Connection::restore_settings() { return apply_settings(db_.get()); }

void Connection::end_open_transaction() {
    control_ = TransactionControl::Allowed;
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Transaction> Transaction::begin(Connection& conn, const std::string& begin_sql) {
    if (auto r = conn.exec(begin_sql); !r) return std::move(r).take_error();
    return Transaction(&conn);
}

Transaction::~Transaction() {
    if (conn_ != nullptr) conn_->end_open_transaction();
}

Result<void> Transaction::commit() {
    conn_->set_transaction_control(TransactionControl::Allowed);
    auto r = conn_->exec("COMMIT");
    if (r) conn_ = nullptr;
    return r;
}

}  // namespace vek::sql
