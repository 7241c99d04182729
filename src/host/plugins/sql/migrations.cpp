/*
 * Brings a database file up to the list registered for its URL. set_migrations sorts the list and
 * stores it under a lock, and migrations_for hands out a copy. apply_migrations first compares the
 * file's records with the list in one transaction, then runs each pending script in a transaction
 * of its own. A failure rolls back only the transaction it happened in, so scripts committed
 * earlier stay and the next run goes on after them.
 */
#include "host/plugins/sql/migrations.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/digest.h"

#include "core/clock.h"
#include "host/plugins/sql/statement.h"

namespace vek::sql {
namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, std::vector<Migration>, std::less<>> by_url;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The queries below spell out this table name too, so a rename must change them and
// kMigrationsTable together.
const std::string kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS _migrations ("
    "version INTEGER PRIMARY KEY, description TEXT NOT NULL, checksum TEXT NOT NULL, "
    "applied_at INTEGER NOT NULL)";

struct Applied {
    std::int64_t version;
    std::string checksum;
};

Result<std::vector<Applied>> read_applied(Connection& conn) {
    auto rows = run_query(conn, "SELECT version, checksum FROM _migrations ORDER BY version", Json::array(),
                          CollectRows::Yes);
    if (!rows) return std::move(rows).take_error();
    std::vector<Applied> out;
    for (const auto& row : Json::parse(rows->rows)) {
        // A checksum that is not text becomes empty, which equals no SHA-256 hex, so check_applied
        // reports the migration as modified.
        const auto& checksum = row["checksum"];
        out.push_back({row["version"].get<std::int64_t>(), checksum.is_string() ? checksum.get<std::string>() : ""});
    }
    return out;
}

// A recorded version must be one of ours, with the same SQL it had when it was applied.
Result<void> check_applied(const std::vector<Applied>& applied, const std::vector<Migration>& migrations) {
    for (const auto& a : applied) {
        auto it = std::find_if(migrations.begin(), migrations.end(),
                               [&](const Migration& m) { return m.version == a.version; });
        std::string v = std::to_string(a.version);
        if (it == migrations.end()) {
            return bare_error("migration " + v + " was previously applied but is missing in the resolved migrations");
        }
        if (migration_checksum(it->sql) != a.checksum) {
            return bare_error("migration " + v + " was previously applied but has been modified");
        }
    }
    return {};
}

Result<std::vector<Applied>> validate(Connection& conn, const std::vector<Migration>& migrations) {
    // IMMEDIATE takes the write lock at once, so a second connection waits here and not at its
    // first write. An early return rolls back, which also undoes a bookkeeping table made just
    // now.
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return std::move(tx).take_error();
    if (auto r = conn.exec(kCreateBookkeeping); !r) return std::move(r).take_error();
    auto applied = read_applied(conn);
    if (!applied) return applied;
    if (auto r = check_applied(*applied, migrations); !r) return std::move(r).take_error();
    if (auto r = tx->commit(); !r) return std::move(r).take_error();
    return applied;
}

Result<void> apply_one(Connection& conn, const Migration& m) {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return std::move(tx).take_error();
    // Script and record share this transaction: a crash between them would otherwise leave a
    // changed schema that the next run tries to change again.
    if (auto r = conn.exec(m.sql); !r) return r;
    Json record = Json::array({m.version, m.description, migration_checksum(m.sql), now_ms()});
    auto inserted = run_query(conn,
                              "INSERT INTO _migrations (version, description, checksum, applied_at) "
                              "VALUES (CAST(?1 AS INTEGER), ?2, ?3, CAST(?4 AS INTEGER))",
                              record, CollectRows::No);
    if (!inserted) return std::move(inserted).take_error();
    return tx->commit();
}

}  // namespace

void set_migrations(const std::string& url, std::vector<Migration> migrations) {
    std::sort(migrations.begin(), migrations.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    std::lock_guard lock(registry().mu);
    registry().by_url[url] = std::move(migrations);
}

std::vector<Migration> migrations_for(std::string_view url) {
    std::lock_guard lock(registry().mu);
    auto it = registry().by_url.find(url);
    return it == registry().by_url.end() ? std::vector<Migration>{} : it->second;
}

// Hashes the text as it is, so even a changed space or comment in an applied script counts as a
// modification.
std::string migration_checksum(std::string_view sql) { return sha256_hex(sql); }

Result<std::vector<std::int64_t>> apply_migrations(Connection& conn, const std::vector<Migration>& migrations) {
    auto applied = validate(conn, migrations);
    if (!applied) return std::move(applied).take_error();
    std::vector<std::int64_t> done;
    for (const auto& m : migrations) {
        // Pending means absent from the records, not above the highest one: with 1 and 3 recorded
        // and 1, 2 and 3 registered, 2 is applied now.
        bool recorded = std::any_of(applied->begin(), applied->end(),
                                    [&](const Applied& a) { return a.version == m.version; });
        if (recorded) continue;
        if (auto r = apply_one(conn, m); !r) return std::move(r).take_error();
        done.push_back(m.version);
    }
    return done;
}

}  // namespace vek::sql
