// What SQL from the page may do on the database's connections: nothing that reaches outside
// the file (tokenizer pointers, extensions, other files) and nothing that changes a setting
// the next borrower of the connection would inherit. Both entry points are checked: the SQL
// plugin's execute/select and sql_batch.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "db_fixture.h"

using namespace vek;
using namespace vek::testing;

namespace {

// Fixture for statements that must be refused alike wherever they enter, and for those that must
// keep working. It loads the database before each test; refusals are compared as full error texts,
// accepted queries by their rows.
class SqlGuard : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        load();
    }

    // The answer texts of one query through each entry point: execute, select, a batch
    // statement and a batch's closing query.
    std::vector<std::string> errors_everywhere(const std::string& query, const Json& values = Json::array()) const {
        // The batch form of the same query. It is sent once as the only statement and once as the
        // closing query of an empty batch, so the four results follow the order execute, select,
        // statement, closing query.
        Json s = {{"query", query}, {"values", values}};
        return {
            err("plugin:sql|execute", {{"db", kUrl}, {"query", query}, {"values", values}}),
            err("plugin:sql|select", {{"db", kUrl}, {"query", query}, {"values", values}}),
            batch_error(Json::array({s})),
            batch_error(Json::array(), s),
        };
    }

    // For queries that must succeed; it gives back the rows as an array of objects keyed by column
    // name.
    Json select(const std::string& query) const {
        return ok("plugin:sql|select", {{"db", kUrl}, {"query", query}});
    }
};

// SQLite's authorizer refuses in two ways: a denied action fails with code 23, a denied function
// with code 1 and the function's name. The tests compare whole texts, so they also tell which kind
// of refusal took place.
const std::string kNotAuthorized = "error returned from database: (code: 23) not authorized";
const std::string kFunctionRefused = "error returned from database: (code: 1) not authorized to use function: ";

}  // namespace

TEST_F(SqlGuard, StatementsReachingOutsideTheDatabaseAreRefused) {
    struct Case {
        const char* query;
        Json values;
        std::string error;
    };
    // Appends the name as the query spelled it, which is why the upper-case query below expects
    // FTS3_TOKENIZER: the refusal ignores case, the message keeps it.
    const auto function = [](const char* name) { return kFunctionRefused + name; };
    // The tokenizer is tried with a literal and with a bound value, because a check that looked
    // only at the query's literals would miss the second. DETACH names a database that was not
    // attached, so its expected text shows that the refusal comes before any lookup of the name.
    const Case cases[] = {
        // The one-argument form answers a tokenizer's address; the two-argument form installs
        // any address as a tokenizer, which the next full-text table calls into.
        {"SELECT fts3_tokenizer('simple')", Json::array(), function("fts3_tokenizer")},
        {"SELECT fts3_tokenizer('x', x'4141414141414141')", Json::array(), function("fts3_tokenizer")},
        {"SELECT fts3_tokenizer('x', $1)", {"AAAAAAAA"}, function("fts3_tokenizer")},
        {"SELECT hex(FTS3_TOKENIZER('porter')) AS p", Json::array(), function("FTS3_TOKENIZER")},
        {"SELECT load_extension('/nonexistent/x.so')", Json::array(), function("load_extension")},
        {"SELECT fts5(NULL)", Json::array(), function("fts5")},
        {"SELECT sqlite_log(1, 'x')", Json::array(), function("sqlite_log")},
        {"ATTACH DATABASE 'other.db' AS other", Json::array(), kNotAuthorized},
        {"DETACH DATABASE other", Json::array(), kNotAuthorized},
        {"CREATE VIRTUAL TABLE pages USING dbstat", Json::array(), kNotAuthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (const auto& e : errors_everywhere(c.query, c.values)) EXPECT_EQ(e, c.error);
    }
    // The error text alone does not show that ATTACH had no effect, so the application's directory
    // is checked for the file too.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/config/" + std::string(kAppIdentifier) + "/other.db"));
}

TEST_F(SqlGuard, TokenizerAddressesNeverReachAFullTextTable) {
    // Run in a child process: before the refusal, the full-text table called the forged
    // address and the process died.
    const std::string script = R"js({"call":"plugin:sql|load","args":{"db":"sqlite:vek-agent.db"}}
{"call":"plugin:sql|select","args":{"db":"sqlite:vek-agent.db","query":"SELECT fts3_tokenizer('x', x'4141414141414141')"}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"SELECT fts3_tokenizer('y', $1)","values":["AAAAAAAA"]}]}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"CREATE VIRTUAL TABLE a USING fts4(tokenize=x)"},{"query":"INSERT INTO a VALUES ('some words')"}]}}
{"call":"plugin:sql|execute","args":{"db":"sqlite:vek-agent.db","query":"CREATE VIRTUAL TABLE b USING fts4(tokenize=y)"}}
{"call":"plugin:sql|select","args":{"db":"sqlite:vek-agent.db","query":"SELECT 1 AS alive"}}
)js";
    auto out = lines(run_vekctl(root_, script));
    // One answer line is expected per call. This has to stop the test, since the checks below
    // index up to out[5] and a child that died would have written fewer lines.
    ASSERT_EQ(out.size(), 6u) << "the process ended early";
    EXPECT_EQ(out[1], Json({{"err", kFunctionRefused + "fts3_tokenizer"}}));
    EXPECT_EQ(out[2], Json({{"err", kFunctionRefused + "fts3_tokenizer"}}));
    // SQLite does not know the names x and y, which shows that the two refused calls registered
    // nothing. The batch fails at its first statement, so its insert is not what is reported.
    EXPECT_EQ(out[3], Json({{"err", "error returned from database: (code: 1) unknown tokenizer: x"}}));
    EXPECT_EQ(out[4], Json({{"err", "error returned from database: (code: 1) unknown tokenizer: y"}}));
    // The last call shows that the process still serves queries after all the refusals.
    EXPECT_EQ(out[5], Json::parse(R"({"ok":[{"alive":1}]})"));
}

// Covers both sides of the rule: a long list that has to be refused through every entry point,
// then the reads that have to go on answering.
TEST_F(SqlGuard, OnlyReadingPragmasAndForeignKeysOnAreAccepted) {
    const char* refused[] = {
        "PRAGMA foreign_keys = OFF",
        "PRAGMA foreign_keys = 0",
        "PRAGMA main.foreign_keys = false",
        "PRAGMA writable_schema = ON",
        "PRAGMA writable_schema",
        "PRAGMA defer_foreign_keys = ON",
        "PRAGMA ignore_check_constraints = ON",
        "PRAGMA query_only = ON",
        "PRAGMA recursive_triggers = ON",
        "PRAGMA journal_mode = DELETE",
        "PRAGMA synchronous = OFF",
        "PRAGMA busy_timeout = 0",
        "PRAGMA cache_size = 1",
        "PRAGMA locking_mode = EXCLUSIVE",
        "PRAGMA case_sensitive_like = ON",
        "PRAGMA legacy_alter_table = ON",
        "PRAGMA user_version = 7",
        "PRAGMA schema_version = 1",
        "PRAGMA temp_store_directory = '/tmp'",
        "PRAGMA wal_checkpoint(TRUNCATE)",
        "PRAGMA no_such_pragma",
    };
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        for (const auto& e : errors_everywhere(query)) EXPECT_EQ(e, kNotAuthorized);
    }

    struct Read {
        const char* query;
        Json rows;
    };
    const Read reads[] = {
        {"PRAGMA foreign_keys", Json::parse(R"([{"foreign_keys":1}])")},
        {"PRAGMA journal_mode", Json::parse(R"([{"journal_mode":"wal"}])")},
        {"PRAGMA user_version", Json::parse(R"([{"user_version":0}])")},
        {"SELECT foreign_keys FROM pragma_foreign_keys", Json::parse(R"([{"foreign_keys":1}])")},
        {"SELECT name FROM pragma_table_info('conversation_tags') WHERE pk = 1", Json::parse(R"([{"name":"id"}])")},
        {"SELECT count(*) > 0 AS some FROM pragma_index_list('local_messages')", Json::parse(R"([{"some":1}])")},
        {"PRAGMA foreign_key_check", Json::array()},
        {"PRAGMA quick_check", Json::parse(R"([{"quick_check":"ok"}])")},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(select(r.query), r.rows);
    }
    // This is the number of columns of local_conversations, so a schema change that adds or drops
    // one has to update it.
    EXPECT_EQ(select("PRAGMA table_info(local_conversations)").size(), 17u);
    // The interface switches enforcement on when it opens the database; that stays accepted.
    EXPECT_EQ(ok("plugin:sql|execute", {{"db", kUrl}, {"query", "PRAGMA foreign_keys = ON"}})[0], 0);
    // The schema-qualified spelling with 1 is accepted just like ON. A batch without a closing
    // select answers an empty array.
    EXPECT_EQ(batch(Json::array({{{"query", "PRAGMA main.foreign_keys = 1"}}})), Json::array());
}

// Tries both ways to make a temporary object, the TEMP or TEMPORARY keyword and the temp schema
// prefix, for tables, views and triggers, plus a virtual table by prefix. A check on the keyword
// alone would let the prefixed forms through.
TEST_F(SqlGuard, TemporaryObjectsThatWouldOutliveTheLeaseAreRefused) {
    // Temporary tables, views and triggers live on the connection, not in the file: the next
    // borrower would read a temporary table in place of the real one of the same name, or
    // fire a trigger it never saw.
    const char* refused[] = {
        "CREATE TEMP TABLE local_conversations (id TEXT)",
        "CREATE TEMPORARY TABLE scratch AS SELECT 1 AS a",
        "CREATE TEMP VIEW v AS SELECT 1 AS a",
        "CREATE TEMP TRIGGER wipe AFTER INSERT ON local_conversations BEGIN DELETE FROM local_conversations; END",
        "CREATE TABLE temp.scratch (a)",
        "CREATE VIEW temp.v AS SELECT 1 AS a",
        "CREATE TRIGGER temp.noop AFTER INSERT ON local_conversations BEGIN SELECT 1; END",
        "CREATE VIRTUAL TABLE temp.words USING fts5(a)",
    };
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        for (const auto& e : errors_everywhere(query)) EXPECT_EQ(e, kNotAuthorized);
    }
    // This catalogue lists the temporary objects of the connection that runs the query, so 0 means
    // that none of the refused statements left one there.
    EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_temp_master"), Json::parse(R"([{"n":0}])"));
}

// First checks one caller after another, then many at once. Each thread tries to switch
// enforcement off, writes a parent and a child row, deletes the parent and looks for the child, so
// a connection without enforcement shows by its effect and not only by its setting.
TEST_F(SqlGuard, ForeignKeysStayOnForEveryLease) {
    // One borrower after another gets the connection just returned: a setting left behind
    // would be seen by the very next call.
    err("plugin:sql|execute", {{"db", kUrl}, {"query", "PRAGMA foreign_keys = OFF"}});
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));

    // Many callers at once, so every connection of the pool is leased, each trying to switch
    // enforcement off and then relying on the cascade.
    constexpr int kCallers = 24;
    // Sized before the threads start and not resized afterwards. Each thread writes only its own
    // element, so no lock is needed, and the texts are read after the joins.
    std::vector<std::string> failures(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([this, i, &failures] {
            // Separate ids keep the callers apart: caller 3 uses "c3" for both its conversation
            // and its message, and counts only that message.
            std::string id = "c" + std::to_string(i);
            auto off = call("plugin:sql|execute", {{"db", kUrl}, {"query", "PRAGMA foreign_keys = OFF"}});
            if (!off.is_error()) failures[i] += "OFF accepted; ";
            // The conversation goes in before the message that refers to it, because with
            // enforcement on the reverse order could be refused. The message binds $1 twice, as
            // its own id and as its conversation's.
            auto wrote = call("sql_batch",
                              {{"db", kUrl},
                               {"statements",
                                {{{"query", "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, 't', 1, 1)"},
                                  {"values", {id}}},
                                 {{"query", "INSERT INTO local_messages (id, conversation_id, role, content_json, status, "
                                            "sequence, created_at, updated_at) VALUES ($1, $1, 'user', '[]', 'ok', 1, 1, 1)"},
                                  {"values", {id}}}}}});
            if (wrote.is_error()) failures[i] += "batch: " + wrote.body() + "; ";
            // Only the conversation is deleted by name; its message can disappear only through the
            // cascade, which SQLite skips when foreign keys are off.
            auto deleted = call("plugin:sql|execute",
                                {{"db", kUrl}, {"query", "DELETE FROM local_conversations WHERE id = $1"}, {"values", {id}}});
            if (deleted.is_error()) failures[i] += "delete: " + deleted.body() + "; ";
            auto left = call("plugin:sql|select", {{"db", kUrl},
                                                  {"query", "SELECT count(*) AS n FROM local_messages WHERE id = $1"},
                                                  {"values", {id}}});
            if (left.is_error() || left.as_json() != Json::parse(R"([{"n":0}])")) failures[i] += "cascade skipped; ";
            // Each call takes its own lease, so this may read a different connection from the one
            // that served the delete. The value has to be 1 on whichever it gets.
            auto fk = call("plugin:sql|select", {{"db", kUrl}, {"query", "PRAGMA foreign_keys"}});
            if (fk.is_error() || fk.as_json() != Json::parse(R"([{"foreign_keys":1}])")) failures[i] += "enforcement off; ";
        });
    }
    // Joining first makes every thread's text visible here and ends the use of the locals the
    // threads refer to.
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(failures[i], "") << "caller " << i;
}

TEST_F(SqlGuard, WhatTheInterfaceUsesStillWorks) {
    // Full-text tables, JSON functions and schema changes run internal statements and
    // functions of their own under the same authorizer.
    const char* statements[] = {
        "CREATE VIRTUAL TABLE notes4 USING fts4(body, tokenize=porter)",
        "CREATE VIRTUAL TABLE notes5 USING fts5(body)",
        "INSERT INTO notes4 (body) VALUES ('running quickly'), ('walking slowly')",
        "INSERT INTO notes5 (body) VALUES ('running quickly'), ('walking slowly')",
        "INSERT INTO notes5 (notes5) VALUES ('optimize')",
        "CREATE TABLE extra (a INTEGER, b TEXT)",
        "ALTER TABLE extra ADD COLUMN c TEXT DEFAULT 'x'",
        "ALTER TABLE extra RENAME COLUMN b TO bb",
        "ALTER TABLE extra DROP COLUMN a",
        "ALTER TABLE extra RENAME TO extra2",
        "CREATE INDEX extra2_c ON extra2 (lower(trim(c)))",
        "INSERT INTO extra2 (bb) VALUES (json_object('k', json_array(1, 2)))",
        "DELETE FROM notes4 WHERE docid = 2",
        "ANALYZE",
    };
    for (const char* s : statements) {
        SCOPED_TRACE(s);
        ok("plugin:sql|execute", {{"db", kUrl}, {"query", s}});
    }
    struct Read {
        const char* query;
        Json rows;
    };
    // The expected rows follow from the statements above. 'run' finds 'running' because notes4
    // stems words with porter. matchinfo gives 32-bit integers: one phrase, one column and three
    // hit counts make 5 values, or 20 bytes. bb holds {"k":[1,2]}, so k[1] is 2 and k[0] is 1. The
    // last query mixes upper and lower case, so allowed function names must match in any case.
    const Read reads[] = {
        {"SELECT snippet(notes4) AS s FROM notes4 WHERE notes4 MATCH 'run'", Json::parse(R"([{"s":"<b>running</b> quickly"}])")},
        {"SELECT length(offsets(notes4)) > 0 AS o, length(matchinfo(notes4)) AS m FROM notes4 WHERE body MATCH 'run'",
         Json::parse(R"([{"m":20,"o":1}])")},
        {"SELECT highlight(notes5, 0, '[', ']') AS h FROM notes5 WHERE notes5 MATCH 'walking' ORDER BY bm25(notes5)",
         Json::parse(R"([{"h":"[walking] slowly"}])")},
        {"SELECT bb ->> '$.k[1]' AS k, json_extract(bb, '$.k[0]') AS j, c FROM extra2",
         Json::parse(R"([{"c":"x","j":1,"k":2}])")},
        {"SELECT group_concat(value, '+') AS g FROM json_each('[1,2,3]')", Json::parse(R"([{"g":"1+2+3"}])")},
        {"SELECT printf('%05.1f', 3.14159) AS p, upper(substr('abc', 2)) AS u, datetime(0, 'unixepoch') AS d",
         Json::parse(R"([{"d":"1970-01-01 00:00:00","p":"003.1","u":"BC"}])")},
        {"SELECT COUNT(*) AS n, Json_Extract('[5]', '$[0]') AS j FROM Extra2", Json::parse(R"([{"j":5,"n":1}])")},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(select(r.query), r.rows);
    }
    // Dropped last because the reads need them. Dropping a full-text table also removes the helper
    // tables SQLite keeps for it, and the authorizer has to let that through too.
    for (const char* s : {"DROP TABLE notes4", "DROP TABLE notes5", "DROP TABLE extra2"}) {
        SCOPED_TRACE(s);
        ok("plugin:sql|execute", {{"db", kUrl}, {"query", s}});
    }
}
