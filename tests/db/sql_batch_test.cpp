// sql_batch through the real command surface: one transaction per call, value binding,
// row conversion, placeholder rules and refusals.
#include <thread>

#include "db_fixture.h"

using namespace vek;
using namespace vek::testing;

namespace {

class SqlBatch : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        load();
    }
};

Json stmt(const std::string& query, Json values = Json::array()) { return {{"query", query}, {"values", values}}; }

const char* kInsertConversation =
    "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)";

}  // namespace

TEST_F(SqlBatch, StatementsThenClosingQueryInOneCall) {
    auto rows = batch({stmt(kInsertConversation, {"c1", "first", 10}),
                       stmt("UPDATE local_conversations SET status = 'done', updated_at = $2 WHERE id = $1", {"c1", 11})},
                      stmt("SELECT id, status, updated_at FROM local_conversations WHERE id = ?", {"c1"}));
    EXPECT_EQ(rows, Json::parse(R"([{"id":"c1","status":"done","updated_at":11}])"));
}

TEST_F(SqlBatch, EmptyBatchAndEmptySelectAnswerEmptyList) {
    EXPECT_EQ(batch(Json::array()), Json::array());
    EXPECT_EQ(ok("sql_batch", {{"db", kUrl}, {"statements", Json::array()}}), Json::array());
    EXPECT_EQ(batch(Json::array(), stmt("SELECT * FROM local_conversations WHERE id = 'none'")), Json::array());
}

TEST_F(SqlBatch, FailingThirdStatementLeavesTheFileExactlyAsBefore) {
    batch({stmt(kInsertConversation, {"c0", "kept", 1})});
    auto conn = open_file();
    auto before = dump(*conn);
    auto error = batch_error({stmt(kInsertConversation, {"c1", "a", 2}),
                              stmt("UPDATE local_conversations SET title = 'changed' WHERE id = 'c0'"),
                              stmt("INSERT INTO no_such_table VALUES (1)"),
                              stmt(kInsertConversation, {"c2", "b", 3})},
                             stmt("SELECT 1"));
    EXPECT_EQ(error, "error returned from database: (code: 1) no such table: no_such_table");
    EXPECT_EQ(dump(*conn), before);
    // The connection went back to the pool in a clean state: the next batch commits.
    batch({stmt(kInsertConversation, {"c3", "after", 4})});
    EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM local_conversations")[0]["n"], 2);
}

TEST_F(SqlBatch, ForeignKeyViolationRollsBackEarlierStatements) {
    auto error = batch_error({stmt(kInsertConversation, {"A", "a", 1}),
                              stmt("INSERT INTO local_messages (id, conversation_id, role, content_json, status, "
                                   "sequence, created_at, updated_at) VALUES ('B', 'missing', 'user', '[]', 'ok', 1, 1, 1)")});
    EXPECT_EQ(error, "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM local_conversations")), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBatch, ValuesBindByTheBindingTable) {
    batch({stmt("CREATE TABLE v (i INTEGER, t TEXT, x)")});
    struct Case {
        Json value;
        const char* column;
        Json stored;
        const char* type;
    };
    const Case cases[] = {
        {nullptr, "x", nullptr, "null"},
        {"text", "x", "text", "text"},
        {true, "x", "true", "text"},
        {false, "x", "false", "text"},
        {7, "x", 7.0, "real"},
        {1.5, "x", 1.5, "real"},
        {9007199254740993ULL, "i", 9007199254740992LL, "integer"},
        {9007199254740993ULL, "t", "9.00719925474099e+15", "text"},
        {Json::parse(R"({"b":1,"a":[true,null]})"), "x", R"({"a":[true,null],"b":1})", "text"},
        {Json::parse("[1,\"x\"]"), "x", "[1,\"x\"]", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        std::string col = c.column;
        auto rows = batch({stmt("DELETE FROM v"), stmt("INSERT INTO v (" + col + ") VALUES (?)", {c.value})},
                          stmt("SELECT " + col + " AS value, typeof(" + col + ") AS type FROM v"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["value"], c.stored);
        EXPECT_EQ(rows[0]["type"], c.type);
    }
}

TEST_F(SqlBatch, RowsConvertByStorageClass) {
    batch({stmt("CREATE TABLE s (b BOOLEAN, d DATETIME, x BLOB, r REAL, t TEXT)"),
           stmt("INSERT INTO s VALUES (1, '2024-01-02 03:04:05', x'0102', 9e999, CAST(x'ff41' AS TEXT))"),
           stmt("INSERT INTO s VALUES (0, NULL, x'', -9e999, 'ok')")});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT * FROM s ORDER BY b DESC")), Json::parse(R"([
        {"b":1,"d":"2024-01-02 03:04:05","x":[1,2],"r":null,"t":null},
        {"b":0,"d":null,"x":[],"r":null,"t":"ok"}
    ])"));
    EXPECT_EQ(batch(Json::array(), stmt("SELECT 1 AS a, 2 AS a, 'z' AS b, 2.5 AS c, -3 AS d")),
              Json::parse(R"([{"a":2,"b":"z","c":2.5,"d":-3}])"));
}

TEST_F(SqlBatch, PlaceholdersTakeValuesByNumber) {
    struct Case {
        const char* query;
        Json values;
        Json row;
    };
    const Case cases[] = {
        {"SELECT $2 AS a, $1 AS b", {"x", "y"}, {{"a", "y"}, {"b", "x"}}},
        {"SELECT ?2 AS a, ?1 AS b", {"x", "y"}, {{"a", "y"}, {"b", "x"}}},
        {"SELECT ? AS a, ? AS b, ? AS c", {"x", "y"}, {{"a", "x"}, {"b", "y"}, {"c", nullptr}}},
        {"SELECT $2 AS a, $1 AS b, $3 AS c, ? AS d", {"x", "y"}, {{"a", "y"}, {"b", "x"}, {"c", nullptr}, {"d", nullptr}}},
        {"SELECT $1 AS a, $1 AS b", {"x", "unused"}, {{"a", "x"}, {"b", "x"}}},
        {"SELECT $1 AS a", Json::array(), {{"a", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(batch(Json::array(), stmt(c.query, c.values)), Json::array({c.row}));
    }
}

TEST_F(SqlBatch, RefusedPlaceholderForms) {
    struct Case {
        const char* query;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT :name", "encountered unexpected or invalid data: unsupported SQL parameter format: :name"},
        {"SELECT @who", "encountered unexpected or invalid data: unsupported SQL parameter format: @who"},
        {"SELECT $abc", "encountered unexpected or invalid data: parameters with non-integer names are not currently "
                        "supported: abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(batch_error(Json::array(), stmt(c.query, {"v"})), c.error);
        EXPECT_EQ(batch_error({stmt(kInsertConversation, {"c1", "t", 1}), stmt(c.query, {"v"})}), c.error);
    }
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM local_conversations")), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBatch, UnknownDatabaseAndBadArguments) {
    EXPECT_EQ(err("sql_batch", {{"db", "sqlite:never.db"}, {"statements", Json::array()}}),
              "database is not open: sqlite:never.db");
    struct Case {
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {{{"statements", Json::array()}}, "invalid args `db` for command `sql_batch`: command sql_batch missing required key db"},
        {{{"db", kUrl}}, "invalid args `statements` for command `sql_batch`: command sql_batch missing required key statements"},
        {{{"db", kUrl}, {"statements", {{{"values", Json::array()}}}}},
         "invalid args `statements` for command `sql_batch`: missing field `query`"},
        {{{"db", kUrl}, {"statements", {{{"query", 1}}}}},
         "invalid args `statements` for command `sql_batch`: invalid type: integer `1`, expected a string"},
        {{{"db", kUrl}, {"statements", {{{"query", "SELECT 1"}, {"values", "x"}}}}},
         "invalid args `statements` for command `sql_batch`: invalid type: string \"x\", expected a sequence"},
        {{{"db", kUrl}, {"statements", Json::array()}, {"select", "SELECT 1"}},
         "invalid args `select` for command `sql_batch`: invalid type: string \"SELECT 1\", expected struct SqlStatement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(err("sql_batch", c.args), c.error);
    }
    // Keys the statement record does not know are ignored.
    EXPECT_EQ(batch(Json::array(), {{"query", "SELECT 1 AS one"}, {"extra", true}}), Json::parse(R"([{"one":1}])"));
}

TEST_F(SqlBatch, RefusesAttachAndExtensionLoading) {
    auto other = root_ + "/other.db";
    EXPECT_EQ(batch_error({stmt("ATTACH DATABASE ? AS other", {other})}),
              "error returned from database: (code: 23) not authorized");
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(batch_error({stmt("DETACH DATABASE main")}), "error returned from database: (code: 23) not authorized");
    EXPECT_EQ(batch_error(Json::array(), stmt("SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')")),
              "error returned from database: (code: 1) not authorized to use function: load_extension");
}

TEST_F(SqlBatch, ConcurrentBatchesAllLandWhole) {
    constexpr int kThreads = 4;
    constexpr int kBatches = 10;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                Json statements = Json::array();
                for (int i = 0; i < 5; ++i) {
                    std::string id = std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i);
                    statements.push_back(stmt(kInsertConversation, {id, "t", 1}));
                }
                auto answer = call("sql_batch", {{"db", kUrl}, {"statements", statements}});
                if (answer.is_error()) failures[t] = answer.body();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM local_conversations")),
              Json::array({{{"n", kThreads * kBatches * 5}}}));
}

TEST_F(SqlBatch, ClosedDatabaseIsNotOpen) {
    ok("plugin:sql|close", {{"db", kUrl}});
    EXPECT_EQ(batch_error(Json::array()), "database is not open: " + kUrl);
}

TEST_F(SqlBatch, StatementsCannotEndTheBatchTransaction) {
    for (const char* control : {"COMMIT", "END", "ROLLBACK", "BEGIN"}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(batch_error({stmt(kInsertConversation, {"c1", "a", 1}), stmt(control), stmt("SELECT * FROM nowhere")}),
                  "error returned from database: (code: 23) not authorized");
    }
    // Savepoints nest inside the batch and are allowed.
    batch({stmt("SAVEPOINT s"), stmt(kInsertConversation, {"c2", "b", 2}), stmt("RELEASE s")});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT id FROM local_conversations")), Json::parse(R"([{"id":"c2"}])"));
}

TEST_F(SqlBatch, TransactionLeftOpenByAPluginCallDoesNotFollowTheConnection) {
    ok("plugin:sql|execute", {{"db", kUrl}, {"query", "BEGIN"}});
    ok("plugin:sql|execute", {{"db", kUrl}, {"query", "BEGIN; INSERT INTO local_conversations (id, title, created_at, "
                                                       "updated_at) VALUES ('lost', 't', 1, 1)"}});
    batch({stmt(kInsertConversation, {"c1", "a", 1})});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT id FROM local_conversations")), Json::parse(R"([{"id":"c1"}])"));
}
