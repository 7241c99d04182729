// The local database's commands: sql_batch, and the schema migrations handed to the SQL
// plugin for "sqlite:vek-agent.db" before anything can load it.
#include "core/runtime.h"
#include "db/schema.h"
#include "db/sql_batch.h"
#include "ipc/plugins.h"

namespace vek {

// vek:registrar register_db_commands
void register_db_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    sql::set_migrations(std::string(db::kDatabaseUrl), db::local_database_migrations());
    table.add_blocking("sql_batch", [](const ipc::Args& a) -> ipc::Answer {
        auto db_name = a.str("db");
        auto statements = a.get<std::vector<db::SqlStatement>>("statements");
        auto select = a.opt<db::SqlStatement>("select");
        return run_blocking([&] { return db::sql_batch(sql::open_databases(), db_name, statements, select); });
    });
}

}  // namespace vek
