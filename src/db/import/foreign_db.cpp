/*
 * Opens another program's SQLite file without altering it and turns its rows into text or JSON.
 * ForeignDb::open takes one of two routes: when no side file has content it opens the original as
 * immutable, otherwise it copies the database and its side files into a temporary folder and opens
 * the copy. The ForeignDb object owns both the connection and that folder, so statements must be
 * finished before it goes. Query wraps one statement, to be prepared, bound and then stepped, with
 * columns read after a step that gave true; first_column_texts and collect_rows run that loop for
 * callers.
 */
#include "db/import/foreign_db.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/paths.h"

namespace vek::db::import {
namespace {

constexpr std::array<std::string_view, 2> kSideFiles = {"-wal", "-journal"};
// Rounds of copying when the client checkpoints its log while we copy.
constexpr int kCopyAttempts = 3;
// Enough of the log's header to see a checkpoint restart it (magic, version, page size,
// checkpoint sequence and salts).
constexpr std::size_t kLogHeaderBytes = 24;

bool has_content(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Gives what could be read: 24 bytes, fewer for a short file, an empty string when there is no
// log. Two empty results compare equal, so a database with only a journal passes the check in
// copy_with_side_files.
std::string log_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(kLogHeaderBytes, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    header.resize(static_cast<std::size_t>(in.gcount()));
    return header;
}

// A path as an SQLite URI ("file:" form), escaping what a URI would read as syntax.
std::string file_uri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        // For example, "/a#1" becomes "file:/a%231". The percent sign is escaped too, or a literal
        // "%23" in a name would be decoded into a different path.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

Result<std::string> make_private_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = join_path(tmp && *tmp ? tmp : "/tmp", "vek-import-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) return bare_error(last_os_error());
    return tmpl;
}

// Copies the database with its log and journal; retried when the log restarted meanwhile, so
// the copy never pairs a database from before a checkpoint with a log from after it.
Result<std::string> copy_with_side_files(const std::string& path, const std::string& dir) {
    namespace fs = std::filesystem;
    std::string target = join_path(dir, "db.sqlite");
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        // Must be read before the database is copied; read later, a log restart during that copy
        // would go unnoticed.
        std::string before = log_header(path + "-wal");
        std::error_code ec;
        fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return bare_error(ec.message());
        for (auto suffix : kSideFiles) {
            std::string side = path + std::string(suffix);
            // A side file from the previous round has to go first: if the client has since emptied
            // or deleted its own, the skip below would leave the old one beside the new database.
            fs::remove(target + std::string(suffix), ec);
            if (!has_content(side)) continue;
            fs::copy_file(side, target + std::string(suffix), fs::copy_options::overwrite_existing, ec);
            // The client may delete the file between the size check and the copy; that counts as
            // having none.
            if (ec && ec != std::errc::no_such_file_or_directory) return bare_error(ec.message());
        }
        if (log_header(path + "-wal") == before) return target;
    }
    return bare_error("the database kept changing while it was copied");
}

void remove_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

Result<std::unique_ptr<ForeignDb>> ForeignDb::open(const std::string& path, FailureText open_failure) {
    std::unique_ptr<ForeignDb> out(new ForeignDb());
    bool needs_copy = false;
    for (auto suffix : kSideFiles) needs_copy = needs_copy || has_content(path + std::string(suffix));
    std::string uri;
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (needs_copy) {
        auto dir = make_private_dir();
        if (!dir) return bare_error(open_failure(dir.error()));
        // Stored before the copying starts, so that a failing return below lets the destructor
        // delete the folder with whatever is in it.
        out->copy_dir_ = *dir;
        auto copy = copy_with_side_files(path, *dir);
        if (!copy) return bare_error(open_failure(copy.error()));
        // Our own copy: the log is replayed into it, never into the client's file.
        uri = file_uri(*copy);
        // Rolling back a leftover journal writes to the database file, so the copy is opened
        // writable; query_only below then refuses changes made by statements.
        flags |= SQLITE_OPEN_READWRITE;
    } else {
        // Immutable: no locks, no log or shared-memory file, nothing written beside the file.
        uri = file_uri(path) + "?immutable=1";
        flags |= SQLITE_OPEN_READONLY;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
    // SQLite can hand back a handle even when opening fails, and it still has to be closed; owning
    // it before the check covers that.
    out->db_.reset(raw);
    if (rc != SQLITE_OK) {
        std::string error = raw ? sql::database_error(raw) : sql::database_error(rc, sqlite3_errstr(rc));
        return bare_error(open_failure(error));
    }
    sqlite3_busy_timeout(raw, sql::kBusyTimeoutMs);
    // Another program's file: its schema's triggers and views get no say in what runs.
    sqlite3_exec(raw, "PRAGMA trusted_schema=OFF; PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    return out;
}

ForeignDb::~ForeignDb() {
    // Closing comes first because SQLite may still work on the copy's files at that moment,
    // folding the log in and deleting it. On the immutable route copy_dir_ is empty and nothing is
    // removed.
    db_.reset();
    if (!copy_dir_.empty()) remove_dir(copy_dir_);
}

Result<Query> Query::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return bare_error(sql::database_error(db));
    }
    return Query(raw);
}

void Query::bind_text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy at once, so the caller's string need not
    // outlive this call.
    sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

Result<bool> Query::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return bare_error(sql::database_error(db()));
}

int Query::storage_class(int column) const { return sqlite3_column_type(stmt_.get(), column); }

std::optional<std::string> Query::text(int column) const {
    int type = storage_class(column);
    if (type == SQLITE_NULL) return std::string();
    if (type != SQLITE_TEXT) return std::nullopt;
    // The length is asked for after the text, so it measures the UTF-8 form just produced; passing
    // it on keeps text with embedded NUL bytes whole.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::optional<std::int64_t> Query::integer(int column) const {
    int type = storage_class(column);
    if (type == SQLITE_NULL) return 0;
    if (type != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::optional<std::string>> Query::opt_text(int column) const {
    // NULL has to be caught here, since text() would turn it into an empty string. A stored 5
    // gives no outer value, a NULL gives an outer value holding none, and "x" gives the text.
    if (storage_class(column) == SQLITE_NULL) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return std::nullopt;
    return std::optional<std::string>(std::move(*value));
}

std::optional<std::optional<std::int64_t>> Query::opt_integer(int column) const {
    if (storage_class(column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = integer(column);
    if (!value) return std::nullopt;
    return std::optional<std::int64_t>(*value);
}

std::size_t Query::bytes(int column) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
}

Result<std::vector<std::string>> first_column_texts(sqlite3* db, const std::string& sql) {
    auto query = Query::prepare(db, sql);
    if (!query) return std::move(query).take_error();
    std::vector<std::string> out;
    while (true) {
        auto row = query->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        // The rows "a", NULL and 5 give two entries, "a" and "".
        if (auto value = query->text(0)) out.push_back(std::move(*value));
    }
    return out;
}

Result<OrderedJson> collect_rows(sqlite3* db, const std::string& sql, const std::function<void(Query&)>& bind,
                                 const RowReader& read) {
    auto query = Query::prepare(db, sql);
    if (!query) return std::move(query).take_error();
    // An empty function is accepted, for statements without parameters.
    if (bind) bind(*query);
    OrderedJson rows = OrderedJson::array();
    while (true) {
        auto step = query->step();
        if (!step) return std::move(step).take_error();
        if (!*step) break;
        if (auto r = read(*query)) rows.push_back(std::move(*r));
    }
    return rows;
}

OrderedJson json_or_null(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson json_or_null(const std::optional<std::int64_t>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::vector<std::string> table_columns(sqlite3* db, std::string_view table) {
    // The name is pasted between single quotes, so it must not hold one itself. An unknown table
    // yields no rows and so looks the same as a failed statement.
    auto names = first_column_texts(db, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
    return names ? std::move(*names) : std::vector<std::string>{};
}

bool is_session_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vek::db::import
