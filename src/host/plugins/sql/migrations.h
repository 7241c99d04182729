// Schema migrations of the SQL plugin: the numbered "up" scripts registered for a database
// URL, applied in version order on the first load and recorded with a SHA-256 checksum of
// their SQL in the bookkeeping table `_migrations` of the same file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/plugins/sql/connection.h"

namespace vek::sql {

inline constexpr std::string_view kMigrationsTable = "_migrations";

struct Migration {
    std::int64_t version;
    std::string description;
    std::string sql;
};

// Registers the migrations of a database URL (start-up does this before any load).
void set_migrations(const std::string& url, std::vector<Migration> migrations);
// The migrations registered for the URL, in ascending version order (none when unknown).
std::vector<Migration> migrations_for(std::string_view url);

// Lower-case hex SHA-256 of the migration's SQL text.
std::string migration_checksum(std::string_view sql);

// Checks the recorded versions against `migrations` (a changed or unknown applied version
// fails and leaves the file as it was), then applies each pending migration in its own
// transaction together with its record. Answers the versions applied.
Result<std::vector<std::int64_t>> apply_migrations(Connection& conn, const std::vector<Migration>& migrations);

}  // namespace vek::sql
