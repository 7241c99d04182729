// One sql_batch of 10,000 message rows through the command surface, against the sqlite3
// shell running the same inserts in one transaction on a copy of the same fresh database.
//   build/bench/db/bench_sql_batch [rows] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "app/command_registry.h"
#include "core/paths.h"
#include "host/plugins/sql/databases.h"

using namespace vek;
using Clock = std::chrono::steady_clock;

namespace {

// Times the insertion of one conversation and its messages in two ways: as a single command call
// inside this process, and as an SQL script fed to a new sqlite3 process. The database is first
// created in a temporary home folder and then copied, so both sides start from the same schema.
// Each round adds rows under a new conversation id, so both databases grow alike. batch_args and
// shell_script must describe the same rows, so a change to one needs the same change in the other.
constexpr const char* kUrl = "sqlite:vek-agent.db";
// Seven values fill eight columns, as $7 serves for both timestamps.
constexpr const char* kInsertMessage =
    "INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $7)";

// Ends the program on an error answer, so a failed batch cannot enter the timings as a fast one.
Json call(const CommandSurface& s, const std::string& name, Json args) {
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    auto answer = s.invoke_blocking(std::move(c));
    if (answer.is_error()) {
        std::cerr << name << ": " << answer.body() << "\n";
        std::exit(1);
    }
    return answer.as_json();
}

// Must stay free of single quotes, since shell_script places it inside a quoted SQL literal
// without escaping.
std::string content(int i) { return R"([{"type":"text","text":"message number )" + std::to_string(i) + R"( of the bench"}])"; }

Json batch_args(const std::string& conv, int rows) {
    Json statements = Json::array();
    statements.push_back({{"query", "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, 'bench', 1, 1)"},
                          {"values", {conv}}});
    // For conversation c0, row 3 gets the id c0-m3, the role assistant, sequence 3 and the
    // timestamp 1700000000003.
    for (int i = 0; i < rows; ++i) {
        statements.push_back({{"query", kInsertMessage},
                              {"values", {conv + "-m" + std::to_string(i), conv, i % 2 ? "assistant" : "user", content(i),
                                          "done", i, 1700000000000LL + i}}});
    }
    return {{"db", kUrl}, {"statements", statements}, {"select", nullptr}};
}

std::string shell_script(const std::string& conv, int rows) {
    std::string sql = "PRAGMA foreign_keys = ON;\nBEGIN;\nINSERT INTO local_conversations (id, title, created_at, "
                      "updated_at) VALUES ('" + conv + "', 'bench', 1, 1);\n";
    for (int i = 0; i < rows; ++i) {
        sql += "INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, "
               "updated_at) VALUES ('" + conv + "-m" + std::to_string(i) + "', '" + conv + "', '" +
               (i % 2 ? "assistant" : "user") + "', '" + content(i) + "', 'done', " + std::to_string(i) + ", " +
               std::to_string(1700000000000LL + i) + ", " + std::to_string(1700000000000LL + i) + ");\n";
    }
    return sql + "COMMIT;\n";
}

// Five rounds give the sample at index 2. At least one round is needed, as an empty list has no
// middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // mkdtemp replaces the six X characters in this string, so root holds the real folder name
    // afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "vek-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    // Both variables are set before the command surface exists, so that path lookups following
    // them lead into the temporary folder.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    auto surface = make_command_surface();
    call(*surface, "plugin:sql|load", {{"db", kUrl}});
    std::string shell_db = root + "/shell.db";
    {
        // The shell works on a copy of the freshly migrated file, in the same journal mode.
        auto dir = app_config_dir();
        // Closing first lets SQLite finish with the file, because the copy takes just the main
        // database file and no journal beside it.
        call(*surface, "plugin:sql|close", {{"db", kUrl}});
        std::filesystem::copy_file(join_path(*dir, "vek-agent.db"), shell_db);
        call(*surface, "plugin:sql|load", {{"db", kUrl}});
    }

    std::vector<double> ours, shell;
    for (int r = 0; r < rounds; ++r) {
        std::string conv = "c" + std::to_string(r);
        // Built before the clock starts, so assembling the JSON is not part of the sample.
        Json args = batch_args(conv, rows);
        auto t0 = Clock::now();
        call(*surface, "sql_batch", std::move(args));
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        std::string script = root + "/round.sql";
        // The temporary stream closes at the end of this statement, so the script is completely
        // written before the shell reads it.
        std::ofstream(script) << shell_script(conv, rows);
        std::string cmd = "sqlite3 '" + shell_db + "' < '" + script + "'";
        // This sample also includes starting the process and parsing the SQL text.
        auto t1 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return 1;
        shell.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
    double a = median(ours), b = median(shell);
    // A ratio below 1 means sql_batch was the faster: 40 ms against 50 ms prints 0.80.
    std::printf("rows %d, rounds %d\nsql_batch (in-process call): median %.1f ms\nsqlite3 shell (process, same SQL): median %.1f ms\nratio %.2f\n",
                rows, rounds, a, b, a / b);
    // The databases are closed before their folder is deleted.
    sql::open_databases().close_all();
    std::filesystem::remove_all(root);
    return 0;
}
