// The SQL plugin's commands ("plugin:sql|load", "execute", "select", "close") and the
// resolution of a database URL such as "sqlite:vek-agent.db" to its file in the
// application-configuration directory.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::sql {

inline constexpr std::string_view kSqliteScheme = "sqlite:";

// "sqlite:<file name>" → <app_config_dir>/<file name>. The name stays inside that folder:
// absolute names and ".." components are refused.
Result<std::string> database_path(std::string_view url);

// Opens the database under `url` unless it is open already: creates the folder and the file
// (0600) when missing, applies the URL's pending migrations, and adds its pool to the table
// of open databases.
Result<void> load_database(const std::string& url);

}  // namespace vek::sql
