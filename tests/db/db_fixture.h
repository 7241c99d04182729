// Shared set-up of the database tests: a private HOME and XDG_CONFIG_HOME per test, the real
// command surface, and a direct connection to the database file for inspection and fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "core/paths.h"
#include "db/schema.h"
#include "host/plugins/sql/connection.h"
#include "host/plugins/sql/databases.h"
#include "host/plugins/sql/statement.h"
#include "support/calls.h"

namespace vek::testing {

inline const std::string kUrl(db::kDatabaseUrl);

// Runs a script of calls through a real `vekctl run` child with the given HOME; its answer
// lines, as printed (standard error is dropped).
inline std::string run_vekctl(const std::string& home, const std::string& script) {
    std::string input = home + "/script.jsonl";
    std::ofstream(input) << script;
    std::string cmd = "env HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' '" VEK_BINARY_DIR
                      "/vekctl' run - < '" + input + "' 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

// One JSON value per line of text.
inline std::vector<Json> lines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

class DbTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vek-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        sql::open_databases().close_all();
        surface_ = make_command_surface();
    }

    void TearDown() override {
        sql::open_databases().close_all();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    ipc::Answer call(const std::string& name, Json args, const std::string& label = "main") const {
        return surface_->invoke_blocking(test::make_call(name, std::move(args), nullptr, label));
    }

    // The JSON answer of a call that must succeed.
    Json ok(const std::string& name, Json args) const {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.is_error()) << name << ": " << answer.body();
        return answer.is_error() ? Json() : answer.as_json();
    }

    // The error text of a call that must fail.
    std::string err(const std::string& name, Json args) const {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.is_error()) << name << " answered " << answer.body();
        return answer.body();
    }

    Json load() const { return ok("plugin:sql|load", {{"db", kUrl}}); }

    Json batch(Json statements, Json select = nullptr) const {
        return ok("sql_batch", {{"db", kUrl}, {"statements", std::move(statements)}, {"select", std::move(select)}});
    }
    std::string batch_error(Json statements, Json select = nullptr) const {
        return err("sql_batch", {{"db", kUrl}, {"statements", std::move(statements)}, {"select", std::move(select)}});
    }

    std::string db_path() const { return root_ + "/config/" + std::string(kAppIdentifier) + "/vek-agent.db"; }

    // A connection of our own on the database file (creating its folder when missing).
    std::unique_ptr<sql::Connection> open_file() const {
        std::filesystem::create_directories(std::filesystem::path(db_path()).parent_path());
        auto conn = sql::Connection::open(db_path());
        EXPECT_TRUE(conn) << conn.error();
        return conn ? std::move(*conn) : nullptr;
    }

    static Json rows(sql::Connection& conn, const std::string& query, Json values = Json::array()) {
        auto out = sql::run_query(conn, query, values, sql::CollectRows::Yes);
        EXPECT_TRUE(out) << query << ": " << out.error();
        return out ? Json::parse(out->rows) : Json::array();
    }

    static void exec(sql::Connection& conn, const std::string& statements) {
        auto r = conn.exec(statements);
        ASSERT_TRUE(r) << r.error();
    }

    // Every row of every table and the whole schema text, to compare a file before and after.
    static std::string dump(sql::Connection& conn) {
        std::string out;
        for (const auto& t : rows(conn, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
            out += t.dump() + "\n";
            if (t["type"] == "table") {
                for (const auto& r : rows(conn, "SELECT * FROM \"" + t["name"].get<std::string>() + "\" ORDER BY 1, 2"))
                    out += "  " + r.dump() + "\n";
            }
        }
        return out;
    }

    std::string root_;
    std::unique_ptr<CommandSurface> surface_;
};

}  // namespace vek::testing
