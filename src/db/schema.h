// The local database of conversations: its URL and the 14 migrations that build its schema
// (conversations, messages, runs, tool events, artifacts, baselines, tags, transcripts).
// Migrations are append-only: a shipped version's SQL never changes.
#pragma once

#include <string_view>
#include <vector>

#include "host/plugins/sql/migrations.h"

namespace vek::db {

inline constexpr std::string_view kDatabaseUrl = "sqlite:vek-agent.db";

// Versions 1 to 14 in order.
const std::vector<sql::Migration>& local_database_migrations();

}  // namespace vek::db
