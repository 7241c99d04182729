/*
 * Serves the page's SQL commands and turns a database URL into a migrated connection pool. A load
 * checks the URL, creates folder and file, migrates over one connection and only then lists the
 * pool in open_databases(), the table the commands share. Execute and select look their pool up
 * there, so a URL has to be loaded before it can be queried. Both go through run_on_pool and
 * differ in whether rows are collected and how the outcome is shaped into an answer.
 */
#include "host/plugins/sql/sql_plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "core/files.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "host/plugins/sql/databases.h"
#include "host/plugins/sql/leased_call.h"
#include "host/plugins/sql/migrations.h"
#include "host/plugins/sql/statement.h"
#include "ipc/plugins.h"

namespace vek::sql {
namespace {

constexpr unsigned kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Conversations hold model output: the file is made private before SQLite first opens it
// (SQLite gives its -wal and -shm files the same mode).
Result<void> create_private_file(const std::string& path) {
    // Without O_TRUNC an existing database keeps its contents; kFileMode counts only when this
    // call creates the file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
    if (!fd.valid()) return bare_error(last_os_error());
    return {};
}

// The optional argument naming the call for native_cancel.
constexpr std::string_view kCancelIdKey = "cancelId";

std::string not_loaded(std::string_view db) { return "database " + std::string(db) + " not loaded"; }

Result<std::shared_ptr<ConnectionPool>> loaded_pool(std::string_view db) {
    auto pool = open_databases().find(db);
    if (!pool) return bare_error(not_loaded(db));
    return pool;
}

// `values` is optional (an empty list when absent) and must be a list.
Json values_arg(const ipc::Args& a) {
    auto values = a.opt<Json>("values");
    if (!values) return Json::array();
    if (!values->is_array()) a.fail("values", ipc::invalid_type(*values, "a sequence"));
    return *values;
}

// The page's statement on a pooled connection of the loaded database: answered later, from
// the blocking pool, by `answer` applied to what the statement did.
void run_on_pool(const ipc::Args& a, CollectRows collect, std::function<ipc::Answer(QueryOutcome)> answer,
                 ipc::Responder respond) {
    // Everything needed is read out of `a` here, because the statement runs later and its closure
    // must own its query and values.
    std::string db = a.str("db");
    std::string query = a.str("query");
    Json values = values_arg(a);
    auto cancel_id = a.opt_str(kCancelIdKey);
    auto pool = loaded_pool(db);
    if (!pool) {
        respond(ipc::Answer::error(pool.error()));
        return;
    }
    answer_on_connection(
        **pool, std::move(cancel_id),
        [query = std::move(query), values = std::move(values), collect, answer = std::move(answer)](Connection& conn) {
            auto out = run_query(conn, query, values, collect);
            if (!out) return ipc::Answer::error(out.error());
            return answer(std::move(*out));
        },
        std::move(respond));
}

ipc::Answer load_command(const ipc::Args& a) {
    std::string db = a.str("db");
    auto loaded = run_blocking([db] { return load_database(db); });
    if (!loaded) return std::move(loaded).take_error();
    return ipc::Answer::json(db);
}

void execute_command(const ipc::Args& a, ipc::Responder respond) {
    // Three changed rows and a last row id of 17 are answered as [3,17].
    run_on_pool(
        a, CollectRows::No,
        [](QueryOutcome out) { return ipc::Answer::json(Json::array({out.rows_affected, out.last_insert_id})); },
        std::move(respond));
}

void select_command(const ipc::Args& a, ipc::Responder respond) {
    // The rows are JSON text already, so they are passed on without being parsed again.
    run_on_pool(
        a, CollectRows::Yes, [](QueryOutcome out) { return ipc::Answer::json_text(std::move(out.rows)); },
        std::move(respond));
}

ipc::Answer close_command(const ipc::Args& a) {
    auto db = a.opt_str("db");
    // Without a name every open database is closed, and the answer is true even when none was
    // open.
    if (!db) {
        open_databases().close_all();
        return ipc::Answer::json(true);
    }
    if (!open_databases().close(*db)) return bare_error(not_loaded(*db));
    return ipc::Answer::json(true);
}

}  // namespace

Result<std::string> database_path(std::string_view url) {
    if (!url.starts_with(kSqliteScheme)) return invalid_argument("unsupported database url: " + std::string(url));
    std::string_view name = url.substr(kSqliteScheme.size());
    // "sqlite:notes.db" gives the name "notes.db"; "sqlite:" alone gives an empty name and
    // "sqlite:/tmp/x.db" an absolute one, and both are refused. A subfolder as in "sqlite:a/b.db"
    // passes.
    if (name.empty() || name.starts_with('/') || has_parent_component(name)) {
        return invalid_argument("database file must lie in the configuration folder: " + std::string(url));
    }
    auto dir = app_config_dir();
    if (!dir) return dir;
    return join_path(*dir, name);
}

Result<void> load_database(const std::string& url) {
    // Loads are serialised so two first loads cannot migrate the same file at once.
    static std::mutex loading;
    std::lock_guard lock(loading);
    // Looked up under the lock: a second loader of the same URL waits for the first, then finds
    // its pool here and has nothing left to do.
    if (open_databases().find(url)) return {};
    auto path = database_path(url);
    if (!path) return std::move(path).take_error();
    auto slash = path->rfind('/');
    // The folder is cut from the full path, so a subfolder named in the URL is created too; a
    // slash at position 0 leaves no folder to create.
    if (slash != std::string::npos && slash > 0) {
        if (auto r = create_dirs(path->substr(0, slash), kFolderMode); !r) return r;
    }
    if (auto r = create_private_file(*path); !r) return r;
    auto pool = ConnectionPool::create(*path);
    {
        auto conn = pool->acquire();
        if (!conn) return std::move(conn).take_error();
        // Commands cannot find the pool before it is inserted below, so no page statement meets a
        // half-migrated schema through it.
        auto applied = apply_migrations(**conn, migrations_for(url));
        if (!applied) {
            // Closed while the lease is still out, so that the connection is closed on its return
            // instead of going idle.
            pool->close();
            return std::move(applied).take_error();
        }
    }
    open_databases().insert(url, std::move(pool));
    return {};
}

}  // namespace vek::sql

namespace vek {

// vek:registrar register_sql_plugin
void register_sql_plugin(ipc::CommandTable&, ipc::PluginRouter& plugins) {
    plugins.add_blocking("sql", "load", sql::load_command);
    plugins.add_deferred("sql", "execute", ipc::Mode::Async, sql::execute_command);
    plugins.add_deferred("sql", "select", ipc::Mode::Async, sql::select_command);
    plugins.add_blocking("sql", "close", sql::close_command);
}

}  // namespace vek
