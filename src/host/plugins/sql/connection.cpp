#include "host/plugins/sql/connection.h"

namespace vek::sql {
namespace {

// ATTACH (and VACUUM INTO, which attaches) would let a statement read or write any file on
// disk through this connection. Transaction statements are refused while a batch runs.
int authorize(void* user, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    const auto* conn = static_cast<const Connection*>(user);
    if (action == SQLITE_TRANSACTION && conn->transaction_control() == TransactionControl::Refused) return SQLITE_DENY;
    return SQLITE_OK;
}

Result<void> configure(Connection& conn) {
    sqlite3* db = conn.get();
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) != SQLITE_OK) {
        return bare_error(database_error(db));
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Enforcement is per connection and a PRAGMA inside a transaction is ignored, so it is
    // switched on here, before any statement of the caller runs. The write-ahead log lets the
    // plugin's reads go on while a batch writes on another pooled connection.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r) return r;
    if (sqlite3_set_authorizer(db, authorize, &conn) != SQLITE_OK) return bare_error(database_error(db));
    return {};
}

}  // namespace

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
