// The local database's commands: sql_batch, and the schema migrations handed to the SQL
// plugin for "sqlite:vek-agent.db" before anything can load it.
#include "db/schema.h"
#include "db/sql_batch.h"
#include "ipc/plugins.h"

namespace vek {

// vek:registrar register_db_commands
void register_db_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    sql::set_migrations(std::string(db::kDatabaseUrl), db::local_database_migrations());
    // Answered from the blocking pool once a connection is free; the wait holds no thread.
    table.add_deferred("sql_batch", ipc::Mode::Async, [](const ipc::Args& a, ipc::Responder respond) {
        auto db_name = a.str("db");
        db::SqlBatch batch;
        batch.statements = a.get<std::vector<db::SqlStatement>>("statements");
        batch.select = a.opt<db::SqlStatement>("select");
        db::sql_batch(sql::open_databases(), db_name, std::move(batch), a.opt_str("cancelId"), std::move(respond));
    });
}

}  // namespace vek
