// sql_batch through the real command surface: one transaction per call, value binding,
// row conversion, placeholder rules and refusals.
#include <thread>

#include "db_fixture.h"

using namespace vek;
using namespace vek::testing;

namespace {

// Starts each test with the database loaded, so the full schema is there and batches can run at
// once. Tests add scratch tables of their own where they need odd column types.
class SqlBatch : public DbTest {
protected:
    // Overriding SetUp replaces the base version, so it has to be called explicitly, and before
    // load, which works on what the base fixture prepared.
    void SetUp() override {
        DbTest::SetUp();
        load();
    }
};

// Builds one statement record, with an empty value list unless one is given. A braced list of
// plain values becomes a JSON array, while a list of pairs that each start with a string becomes
// an object, which is how the record itself is formed.
Json stmt(const std::string& query, Json values = Json::array()) { return {{"query", query}, {"values", values}}; }

// The third value is used twice, so created_at and updated_at start out equal, and three values
// fill four columns.
const char* kInsertConversation =
    "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)";

}  // namespace

TEST_F(SqlBatch, StatementsThenClosingQueryInOneCall) {
    // The closing query runs after the statements and sees their uncommitted writes: updated_at
    // was inserted as 10 and is read back as 11. Its own value list is separate from theirs.
    auto rows = batch({stmt(kInsertConversation, {"c1", "first", 10}),
                       stmt("UPDATE local_conversations SET status = 'done', updated_at = $2 WHERE id = $1", {"c1", 11})},
                      stmt("SELECT id, status, updated_at FROM local_conversations WHERE id = ?", {"c1"}));
    EXPECT_EQ(rows, Json::parse(R"([{"id":"c1","status":"done","updated_at":11}])"));
}

TEST_F(SqlBatch, EmptyBatchAndEmptySelectAnswerEmptyList) {
    EXPECT_EQ(batch(Json::array()), Json::array());
    // Calls the command directly with no select key at all, to show that the closing query is
    // optional.
    EXPECT_EQ(ok("sql_batch", {{"db", kUrl}, {"statements", Json::array()}}), Json::array());
    EXPECT_EQ(batch(Json::array(), stmt("SELECT * FROM local_conversations WHERE id = 'none'")), Json::array());
}

TEST_F(SqlBatch, FailingThirdStatementLeavesTheFileExactlyAsBefore) {
    batch({stmt(kInsertConversation, {"c0", "kept", 1})});
    // This second connection sees committed data only, so the dumps before and after compare what
    // the batch really left in the file.
    auto conn = open_file();
    auto before = dump(*conn);
    // Two statements succeed before the third fails, so there is real work to undo, an insert as
    // well as an update. The error is that of the third statement, and the ones after it add
    // nothing to it.
    auto error = batch_error({stmt(kInsertConversation, {"c1", "a", 2}),
                              stmt("UPDATE local_conversations SET title = 'changed' WHERE id = 'c0'"),
                              stmt("INSERT INTO no_such_table VALUES (1)"),
                              stmt(kInsertConversation, {"c2", "b", 3})},
                             stmt("SELECT 1"));
    EXPECT_EQ(error, "error returned from database: (code: 1) no such table: no_such_table");
    EXPECT_EQ(dump(*conn), before);
    // The connection went back to the pool in a clean state: the next batch commits.
    batch({stmt(kInsertConversation, {"c3", "after", 4})});
    // The two rows are c0 and c3. A leftover c1 from the failed batch would make it three.
    EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM local_conversations")[0]["n"], 2);
}

TEST_F(SqlBatch, ForeignKeyViolationRollsBackEarlierStatements) {
    auto error = batch_error({stmt(kInsertConversation, {"A", "a", 1}),
                              stmt("INSERT INTO local_messages (id, conversation_id, role, content_json, status, "
                                   "sequence, created_at, updated_at) VALUES ('B', 'missing', 'user', '[]', 'ok', 1, 1, 1)")});
    EXPECT_EQ(error, "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    // Row A was valid by itself, yet it has to vanish with the message that pointed to a missing
    // conversation.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM local_conversations")), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBatch, ValuesBindByTheBindingTable) {
    // The three columns differ in what SQLite does on storing: i turns whole numbers into
    // integers, t turns numbers into text, and x has no type and keeps the value as it was bound.
    batch({stmt("CREATE TABLE v (i INTEGER, t TEXT, x)")});
    struct Case {
        Json value;
        const char* column;
        Json stored;
        const char* type;
    };
    // Booleans bind as text and numbers as doubles, so 7 lands in x as a real. The large number is
    // 2^53 + 1, which a double cannot hold, so it becomes 9007199254740992 in i and is cut to 15
    // digits in t. Objects and arrays bind as their JSON text, with object keys in sorted order.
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
        // Comparing JSON numbers treats 7 and 7.0 as equal, so it is typeof that tells an integer
        // from a real here.
        EXPECT_EQ(rows[0]["type"], c.type);
    }
}

TEST_F(SqlBatch, RowsConvertByStorageClass) {
    batch({stmt("CREATE TABLE s (b BOOLEAN, d DATETIME, x BLOB, r REAL, t TEXT)"),
           stmt("INSERT INTO s VALUES (1, '2024-01-02 03:04:05', x'0102', 9e999, CAST(x'ff41' AS TEXT))"),
           stmt("INSERT INTO s VALUES (0, NULL, x'', -9e999, 'ok')")});
    // Declared types do not shape the answer: BOOLEAN comes back as a number and DATETIME as its
    // text. A blob becomes a list of byte values. The literal 9e999 overflows to infinity, which
    // JSON cannot express, and the byte ff is not valid UTF-8, so both turn into null.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT * FROM s ORDER BY b DESC")), Json::parse(R"([
        {"b":1,"d":"2024-01-02 03:04:05","x":[1,2],"r":null,"t":null},
        {"b":0,"d":null,"x":[],"r":null,"t":"ok"}
    ])"));
    // A row is an object, so of two columns with the same name the later one wins: a is 2, and
    // five columns give four keys.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT 1 AS a, 2 AS a, 'z' AS b, 2.5 AS c, -3 AS d")),
              Json::parse(R"([{"a":2,"b":"z","c":2.5,"d":-3}])"));
}

TEST_F(SqlBatch, PlaceholdersTakeValuesByNumber) {
    struct Case {
        const char* query;
        Json values;
        Json row;
    };
    // A number without a value reads as null, and surplus values are ignored. In the fourth case
    // the bare placeholder would be number 1 by its own count, yet it is null as well: $3 has no
    // value, and what follows it is not bound either.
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
        // The same query is now an ordinary statement after a valid insert, so the refusal also
        // has to undo that insert. The count after the loop confirms it for all three forms.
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
    // The database is open here, so each error comes from reading the arguments. The cases go from
    // a missing key to a wrong type inside a statement, and end with a closing query given as
    // plain text instead of a record.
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
    // A permitted ATTACH could have created this file, so its absence shows that the statement was
    // stopped before it took effect.
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(batch_error({stmt("DETACH DATABASE main")}), "error returned from database: (code: 23) not authorized");
    // Refusing a function is reported with the general code 1 and its name, not with 23 as for
    // ATTACH. The path does not matter, because the call is refused before it runs.
    EXPECT_EQ(batch_error(Json::array(), stmt("SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')")),
              "error returned from database: (code: 1) not authorized to use function: load_extension");
}

TEST_F(SqlBatch, ConcurrentBatchesAllLandWhole) {
    constexpr int kThreads = 4;
    constexpr int kBatches = 10;
    std::vector<std::thread> threads;
    // Each thread writes to its own slot and the main thread reads them after the joins, so no
    // lock is needed.
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs. The rest is captured by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                Json statements = Json::array();
                for (int i = 0; i < 5; ++i) {
                    std::string id = std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i);
                    statements.push_back(stmt(kInsertConversation, {id, "t", 1}));
                }
                // Uses call, which hands back the answer whether it failed or not, so the thread
                // can note an error and leave the checking to the main thread.
                auto answer = call("sql_batch", {{"db", kUrl}, {"statements", statements}});
                if (answer.is_error()) failures[t] = answer.body();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    // Four threads with ten batches of five rows give 200. A lost batch or one written in part
    // would lower the count.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM local_conversations")),
              Json::array({{{"n", kThreads * kBatches * 5}}}));
}

TEST_F(SqlBatch, ClosedDatabaseIsNotOpen) {
    ok("plugin:sql|close", {{"db", kUrl}});
    EXPECT_EQ(batch_error(Json::array()), "database is not open: " + kUrl);
}

TEST_F(SqlBatch, StatementsCannotEndTheBatchTransaction) {
    // The last statement is bound to fail. If the control statement were let through, the error
    // would be about the missing table, and after a COMMIT the row c1 would stay in the file. END
    // is SQLite's other word for COMMIT.
    for (const char* control : {"COMMIT", "END", "ROLLBACK", "BEGIN"}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(batch_error({stmt(kInsertConversation, {"c1", "a", 1}), stmt(control), stmt("SELECT * FROM nowhere")}),
                  "error returned from database: (code: 23) not authorized");
    }
    // Savepoints nest inside the batch and are allowed.
    batch({stmt("SAVEPOINT s"), stmt(kInsertConversation, {"c2", "b", 2}), stmt("RELEASE s")});
    // Only c2 is there, so none of the four refused batches left its c1 behind.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT id FROM local_conversations")), Json::parse(R"([{"id":"c2"}])"));
}

TEST_F(SqlBatch, TransactionLeftOpenByAPluginCallDoesNotFollowTheConnection) {
    ok("plugin:sql|execute", {{"db", kUrl}, {"query", "BEGIN"}});
    // SQLite refuses BEGIN inside an open transaction, so the success of this call already shows
    // that the first one did not carry over. The insert then stays uncommitted and has to be gone
    // when the batch runs.
    ok("plugin:sql|execute", {{"db", kUrl}, {"query", "BEGIN; INSERT INTO local_conversations (id, title, created_at, "
                                                       "updated_at) VALUES ('lost', 't', 1, 1)"}});
    batch({stmt(kInsertConversation, {"c1", "a", 1})});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT id FROM local_conversations")), Json::parse(R"([{"id":"c1"}])"));
}

// A statement text sent once per row is compiled once per batch and reused: every use binds
// afresh, sees the schema as it is then, and a failure among the reused ones still undoes all.
TEST_F(SqlBatch, RepeatedTextsBindEachRowAfresh) {
    batch({stmt("CREATE TABLE v (a, b, c)")});
    const char* insert = "INSERT INTO v (a, b, c) VALUES ($1, $2, $3)";
    // The value lists shrink from one use to the next. The second row gives one value, so b and c
    // must be null and not b1 and c1 left over from the first, and the last row gives none at all.
    batch({stmt(insert, {"r1", "b1", "c1"}), stmt(insert, {"r2"}), stmt(insert, {"r3", "b3"}),
           stmt(insert, {"r4", nullptr, "c4"}), stmt(insert, Json::array())});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT a, b, c FROM v ORDER BY rowid")), Json::parse(R"([
        {"a":"r1","b":"b1","c":"c1"},
        {"a":"r2","b":null,"c":null},
        {"a":"r3","b":"b3","c":null},
        {"a":"r4","b":null,"c":"c4"},
        {"a":null,"b":null,"c":null}
    ])"));
}

TEST_F(SqlBatch, ReusedStatementBindsEveryKindOfValue) {
    batch({stmt("CREATE TABLE v (n INTEGER PRIMARY KEY, x)")});
    const Json values[] = {nullptr, "text", true, false, 7, 1.5, -0.25, 9007199254740993ULL,
                           Json::parse(R"({"b":1,"a":[true,null]})"), Json::parse("[1,\"x\"]"), ""};
    Json statements = Json::array();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The text is the same on each pass, so the values go through one reused statement in
        // turn. The column n records the position and gives the final query its order.
        statements.push_back(stmt("INSERT INTO v (n, x) VALUES (?, ?)", {i, values[i]}));
    }
    batch(statements);
    // The large number stays a real here because x has no type, unlike in the integer column of
    // the earlier binding test.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT x, typeof(x) AS type FROM v ORDER BY n")), Json::parse(R"([
        {"x":null,"type":"null"},
        {"x":"text","type":"text"},
        {"x":"true","type":"text"},
        {"x":"false","type":"text"},
        {"x":7.0,"type":"real"},
        {"x":1.5,"type":"real"},
        {"x":-0.25,"type":"real"},
        {"x":9007199254740992.0,"type":"real"},
        {"x":"{\"a\":[true,null],\"b\":1}","type":"text"},
        {"x":"[1,\"x\"]","type":"text"},
        {"x":"","type":"text"}
    ])"));
}

TEST_F(SqlBatch, ReusedStatementsFollowSchemaChangesWithinTheBatch) {
    const char* insert = "INSERT INTO v VALUES (?, ?)";
    const char* read = "SELECT * FROM v ORDER BY 1";
    // The same insert text meets two layouts of v. At first 1 goes to a and the text one to b;
    // after the table is made again with b in front, the text two goes to b and 2 to a. A
    // statement still tied to the old layout would mix them up or fail.
    auto rows = batch({stmt("CREATE TABLE v (a, b)"), stmt(insert, {1, "one"}), stmt(read),
                       stmt("ALTER TABLE v ADD COLUMN c DEFAULT 'later'"), stmt("DROP TABLE v"),
                       stmt("CREATE TABLE v (b TEXT, a INTEGER)"), stmt(insert, {"two", 2})},
                      stmt(read));
    EXPECT_EQ(rows, Json::parse(R"([{"a":2,"b":"two"}])"));
    // The closing query reuses a statement kept from earlier in the batch: its columns are the
    // table's as it is when it runs.
    rows = batch({stmt(read), stmt("ALTER TABLE v ADD COLUMN c DEFAULT 'added'")}, stmt(read));
    EXPECT_EQ(rows, Json::parse(R"([{"a":2,"b":"two","c":"added"}])"));
    // A reused statement whose table is gone fails as a fresh one would, and undoes the batch.
    const char* named = "INSERT INTO v (a, b) VALUES (?, ?)";
    EXPECT_EQ(batch_error({stmt(named, {3, "three"}), stmt("DROP TABLE v"), stmt(named, {4, "four"})}),
              "error returned from database: (code: 1) no such table: v");
    // The row from the earlier batch is back, so the rollback restored the dropped table along
    // with its content and discarded row 3.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM v")), Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlBatch, FailureAmongReusedStatementsLeavesNothing) {
    batch({stmt(kInsertConversation, {"c0", "kept", 1})});
    auto conn = open_file();
    auto before = dump(*conn);
    Json statements = Json::array();
    for (int i = 1; i <= 5; ++i) statements.push_back(stmt(kInsertConversation, {"c" + std::to_string(i), "t", i}));
    // Repeats the id c3 in sixth place, after five good uses of the same statement and before
    // three more. The expected code 1555 is 19 + 6 * 256, SQLite's code for a primary key, as
    // distinct from 2067 for other unique indexes.
    statements.push_back(stmt(kInsertConversation, {"c3", "again", 9}));
    for (int i = 6; i <= 8; ++i) statements.push_back(stmt(kInsertConversation, {"c" + std::to_string(i), "t", i}));
    EXPECT_EQ(batch_error(statements),
              "error returned from database: (code: 1555) UNIQUE constraint failed: local_conversations.id");
    EXPECT_EQ(dump(*conn), before);
    // The same texts in the next batch on the same pooled connection start clean.
    statements.erase(statements.begin() + 5);
    batch(statements);
    EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM local_conversations")[0]["n"], 9);
}

TEST_F(SqlBatch, ManyDistinctTextsAndMultiStatementTexts) {
    // More distinct texts than are kept at once, each used twice far apart.
    Json statements = Json::array({stmt("CREATE TABLE v (k TEXT, n)")});
    // Twice the capacity and three more ensures that a text has been pushed out of the cache
    // before the second round asks for it, so it has to be compiled again and still work.
    constexpr int kTexts = static_cast<int>(sql::kStatementCacheCapacity) * 2 + 3;
    for (int round = 0; round < 2; ++round) {
        for (int t = 0; t < kTexts; ++t) {
            statements.push_back(stmt("INSERT INTO v VALUES ('t" + std::to_string(t) + "', ?)", {round}));
        }
    }
    // A text of two statements shares its values between them, and bare placeholders keep
    // counting across them, on every run.
    const char* two = "INSERT INTO v VALUES ('pair', ?); INSERT INTO v VALUES ('pair', ?)";
    statements.push_back(stmt(two, {10, 11}));
    // With a single value the first placeholder takes 12 and the second, counted as number 2, has
    // none and stores null.
    statements.push_back(stmt(two, {12}));
    batch(statements);
    // The first round binds 0 and the second 1 for each text, so there are twice as many rows as
    // texts and the sum equals the number of texts.
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n, sum(n) AS total FROM v WHERE k != 'pair'")),
              Json::array({{{"n", kTexts * 2}, {"total", kTexts}}}));
    EXPECT_EQ(batch(Json::array(), stmt("SELECT n FROM v WHERE k = 'pair' ORDER BY rowid")),
              Json::parse(R"([{"n":10},{"n":11},{"n":12},{"n":null}])"));
}

TEST_F(SqlBatch, ReusedReadDoesNotHoldTheTableItRead) {
    // A statement that read rows is reset once its run ends, so the table can be dropped and
    // the same read fails afterwards instead of answering stale rows.
    batch({stmt("CREATE TABLE v (a)"), stmt("INSERT INTO v VALUES (1), (2)")});
    // An unfinished read would make SQLite refuse the DROP because the table is locked. The
    // expected error comes from the last read instead, so the DROP went through; the rollback then
    // brings v back for the next batch.
    EXPECT_EQ(batch_error({stmt("SELECT a FROM v"), stmt("DROP TABLE v"), stmt("SELECT a FROM v")}),
              "error returned from database: (code: 1) no such table: v");
    batch({stmt("SELECT a FROM v"), stmt("DROP TABLE v")});
    EXPECT_EQ(batch(Json::array(), stmt("SELECT count(*) AS n FROM sqlite_master WHERE name = 'v'")),
              Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlBatch, StatementCacheKeepsTheMostRecentlyUsedTexts) {
    auto conn = open_file();
    // Room for two entries lets a third one force an eviction. Being declared after conn, the
    // cache is destroyed before it, so its statements are finalized while the connection is still
    // open.
    sql::StatementCache cache(2);
    // Hands over an owning pointer, which keep then takes. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    auto prepare = [&](const std::string& query) {
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(conn->get(), query.c_str(), -1, &raw, nullptr), SQLITE_OK);
        return sql::StatementPtr(raw);
    };
    sqlite3_stmt* a = cache.keep("SELECT ?1", prepare("SELECT ?1")).stmt;
    cache.keep("SELECT 2", prepare("SELECT 2"));
    // Found again: reset, bindings cleared, and now the most recently used.
    ASSERT_EQ(sqlite3_bind_text(a, 1, "bound", -1, SQLITE_STATIC), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(a), SQLITE_ROW);
    auto found = cache.find("SELECT ?1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->stmt, a);
    EXPECT_EQ(found->placeholders.numbers, std::vector<std::int64_t>{1});
    ASSERT_EQ(sqlite3_step(a), SQLITE_ROW);
    // Resetting a statement in SQLite leaves its bindings in place, so the null shows that find
    // cleared them separately.
    EXPECT_EQ(sqlite3_column_type(a, 0), SQLITE_NULL);
    // At this point SELECT 2 is the least recently used entry, since find moved the older one
    // ahead of it. Without that move the parameter statement would be the one to go.
    cache.keep("SELECT 3", prepare("SELECT 3"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.find("SELECT 2"));
    EXPECT_TRUE(cache.find("SELECT ?1"));
    EXPECT_TRUE(cache.find("SELECT 3"));
    // The key is the exact text, so one trailing space makes it a different statement.
    EXPECT_FALSE(cache.find("SELECT 3 "));
}

TEST_F(SqlBatch, PlaceholderPlansMatchTheRulesOfEveryRun) {
    auto conn = open_file();
    struct Case {
        const char* query;
        std::vector<std::int64_t> numbers;
        const char* refused;
    };
    // There is one number for each SQLite parameter, in order. Bare placeholders count by
    // themselves: in the second case they get 1 and 2 regardless of $2 and $1 around them. The
    // forms ?1 and $1 are two parameters sharing value 1. A refused form ends the list, so the
    // last case keeps just the number before it.
    const Case cases[] = {
        {"SELECT ?, ?, ?", {1, 2, 3}, nullptr},
        {"SELECT $2, ?, $1, ?", {2, 1, 1, 2}, nullptr},
        {"SELECT ?1, $1", {1, 1}, nullptr},
        {"SELECT ?, :name, ?", {1}, "encountered unexpected or invalid data: unsupported SQL parameter format: :name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        sqlite3_stmt* raw = nullptr;
        // SQLite itself compiles all these forms, including the named one. The refusal comes from
        // the plan, which is why preparing has to succeed here.
        ASSERT_EQ(sqlite3_prepare_v2(conn->get(), c.query, -1, &raw, nullptr), SQLITE_OK);
        sql::StatementPtr stmt(raw);
        auto plan = sql::plan_placeholders(stmt.get());
        EXPECT_EQ(plan.numbers, c.numbers);
        EXPECT_EQ(plan.refused ? plan.refused->text : "", c.refused ? c.refused : "");
    }
}
