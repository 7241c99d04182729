// The SQL plugin's commands through the command surface, and a state-keeping sequence
// through the real vekctl executable.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "db_fixture.h"

using namespace vek;
using namespace vek::testing;

namespace {

// Adds nothing to DbTest; it gives these cases a suite name of their own while they share the
// base's helpers.
class SqlPlugin : public DbTest {};

// Three values fill four columns, because $3 is bound to both created_at and updated_at: the
// values c1, one, 5 give a row with both times at 5.
const char* kInsert = "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)";

}  // namespace

TEST_F(SqlPlugin, LoadCreatesTheFileInTheConfigurationFolder) {
    // Checked before the first load, so that the file found afterwards can only come from the
    // load.
    EXPECT_FALSE(std::filesystem::exists(db_path()));
    EXPECT_EQ(load(), kUrl);
    EXPECT_TRUE(std::filesystem::is_regular_file(db_path()));
    // A load of a name already open answers the same and leaves it open.
    EXPECT_EQ(load(), kUrl);
}

TEST_F(SqlPlugin, DatabaseUrlsOutsideTheFolderAreRefused) {
    struct Case {
        const char* url;
        const char* error;
    };
    // The first url fails on its scheme and has its own error; the other three have the right
    // scheme but name no file, an absolute path and a path that climbs out. Each message repeats
    // the url as it was given.
    const Case cases[] = {
        {"postgres://host/db", "INVALID_ARGUMENT: unsupported database url: postgres://host/db"},
        {"sqlite:", "INVALID_ARGUMENT: database file must lie in the configuration folder: sqlite:"},
        {"sqlite:/tmp/x.db", "INVALID_ARGUMENT: database file must lie in the configuration folder: sqlite:/tmp/x.db"},
        {"sqlite:../x.db", "INVALID_ARGUMENT: database file must lie in the configuration folder: sqlite:../x.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(err("plugin:sql|load", {{"db", c.url}}), c.error);
    }
    // The error text alone would not show whether a file had been created before the refusal.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/config/x.db"));
}

TEST_F(SqlPlugin, OtherNamesOpenWithoutMigrations) {
    EXPECT_EQ(ok("plugin:sql|load", {{"db", "sqlite:scratch.db"}}), "sqlite:scratch.db");
    // sqlite_master lists every table and index, so a single row shows that the load made its
    // bookkeeping table and none of the application's tables.
    EXPECT_EQ(ok("plugin:sql|select", {{"db", "sqlite:scratch.db"}, {"query", "SELECT name FROM sqlite_master"}}),
              Json::parse(R"([{"name":"_migrations"}])"));
}

TEST_F(SqlPlugin, ExecuteAnswersRowsAffectedAndLastInsertId) {
    load();
    // The answer is the pair of rows affected and last insert id. The id column holds text here,
    // so the second number is SQLite's rowid: 1 for this row and 2 for the next.
    EXPECT_EQ(ok("plugin:sql|execute", {{"db", kUrl}, {"query", kInsert}, {"values", {"c1", "one", 5}}}),
              Json::parse("[1,1]"));
    EXPECT_EQ(ok("plugin:sql|execute", {{"db", kUrl}, {"query", kInsert}, {"values", {"c2", "two", 6}}}),
              Json::parse("[1,2]"));
    // The call leaves out values altogether, and the update has no WHERE, so it counts both rows.
    auto updated = ok("plugin:sql|execute", {{"db", kUrl}, {"query", "UPDATE local_conversations SET favorite = 1"}});
    EXPECT_EQ(updated[0], 2);
    // An empty values array is accepted too. The count must be 0 and not the 2 of the update
    // before it: CREATE TABLE does not reset SQLite's own change counter.
    auto none = ok("plugin:sql|execute", {{"db", kUrl}, {"query", "CREATE TABLE IF NOT EXISTS x (a)"}, {"values", Json::array()}});
    EXPECT_EQ(none[0], 0);
    // Both rows pass, with created_at 5 and 6 against a bound 5. ORDER BY is needed because the
    // comparison depends on the order of the array.
    EXPECT_EQ(ok("plugin:sql|select", {{"db", kUrl},
                                      {"query", "SELECT id, title, favorite FROM local_conversations WHERE created_at >= $1 ORDER BY id"},
                                      {"values", {5}}}),
              Json::parse(R"([{"favorite":1,"id":"c1","title":"one"},{"favorite":1,"id":"c2","title":"two"}])"));
}

TEST_F(SqlPlugin, ExecuteRunsEveryStatementOfAQuery) {
    load();
    // One flat list of values serves both statements: the first takes a and A for its two
    // placeholders, the second goes on with b and B. The affected rows are added up, 1 + 1 = 2.
    auto out = ok("plugin:sql|execute",
                  {{"db", kUrl},
                   {"query", "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES (?, ?, 1, 1);"
                             "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES (?, ?, 2, 2);"},
                   {"values", {"a", "A", "b", "B"}}});
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(ok("plugin:sql|select", {{"db", kUrl}, {"query", "SELECT id, title FROM local_conversations ORDER BY id"}}),
              Json::parse(R"([{"id":"a","title":"A"},{"id":"b","title":"B"}])"));
}

TEST_F(SqlPlugin, CallsOnUnloadedOrClosedDatabasesFail) {
    // A name that was never loaded and one that was closed get the same message.
    const std::string missing = "database sqlite:vek-agent.db not loaded";
    EXPECT_EQ(err("plugin:sql|select", {{"db", kUrl}, {"query", "SELECT 1"}}), missing);
    load();
    EXPECT_EQ(ok("plugin:sql|close", {{"db", kUrl}}), true);
    EXPECT_EQ(err("plugin:sql|execute", {{"db", kUrl}, {"query", "SELECT 1"}}), missing);
    // Closing is not idempotent: a second close of the same name is an error.
    EXPECT_EQ(err("plugin:sql|close", {{"db", kUrl}}), missing);
    load();
    ok("plugin:sql|load", {{"db", "sqlite:second.db"}});
    // Without a db argument close applies to every open database, so both names loaded above must
    // fail afterwards.
    EXPECT_EQ(ok("plugin:sql|close", Json::object()), true);
    EXPECT_EQ(err("plugin:sql|select", {{"db", "sqlite:second.db"}, {"query", "SELECT 1"}}),
              "database sqlite:second.db not loaded");
    EXPECT_EQ(err("plugin:sql|select", {{"db", kUrl}, {"query", "SELECT 1"}}), missing);
}

TEST_F(SqlPlugin, ArgumentsAndPermission) {
    load();
    // The braces around the pair build a JSON object and not an array, which is what the error
    // calls a map.
    EXPECT_EQ(err("plugin:sql|execute", {{"db", kUrl}, {"query", "SELECT 1"}, {"values", {{"a", 1}}}}),
              "invalid args `values` for command `plugin:sql|execute`: invalid type: map, expected a sequence");
    EXPECT_EQ(err("plugin:sql|select", {{"db", kUrl}}),
              "invalid args `query` for command `plugin:sql|select`: command plugin:sql|select missing required key query");
    // The same query is valid elsewhere in this suite, so the refusal comes from the extra
    // argument alone.
    EXPECT_EQ(call("plugin:sql|select", {{"db", kUrl}, {"query", "SELECT 1"}}, "preview").body(),
              "Command plugin:sql|select not allowed by ACL");
    // Code 23 is SQLITE_AUTH, which SQLite reports when an authorizer denies a statement.
    EXPECT_EQ(err("plugin:sql|execute", {{"db", kUrl}, {"query", "ATTACH DATABASE 'x.db' AS x"}}),
              "error returned from database: (code: 23) not authorized");
    // VACUUM INTO writes through an attached database and is refused with it.
    EXPECT_EQ(err("plugin:sql|execute", {{"db", kUrl}, {"query", "VACUUM INTO '" + root_ + "/copy.db'"}}),
              "error returned from database: (code: 23) authorization denied");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/copy.db"));
}

TEST_F(SqlPlugin, FileThatIsNotADatabaseFailsToLoad) {
    // Without the folder the stream below would fail silently, and the load would find no bad file
    // to reject.
    std::filesystem::create_directories(std::filesystem::path(db_path()).parent_path());
    // The content matters, since SQLite takes an empty file for a new database. The temporary
    // stream closes at the end of the statement, so the bytes are written before the load reads
    // them.
    std::ofstream(db_path()) << std::string(4096, 'x');
    EXPECT_EQ(err("plugin:sql|load", {{"db", kUrl}}), "error returned from database: (code: 26) file is not a database");
    // A failed load must not leave the name registered as open.
    EXPECT_EQ(err("plugin:sql|select", {{"db", kUrl}, {"query", "SELECT 1"}}), "database sqlite:vek-agent.db not loaded");
}


TEST_F(SqlPlugin, VekctlRunKeepsTheDatabaseOpenAcrossLines) {
    // Each line is one call, and all of them run in one process, so the later lines depend on the
    // database opened by the first. The third line fails at its last statement, after an insert
    // and an update that had succeeded.
    const std::string script = R"js({"call":"plugin:sql|load","args":{"db":"sqlite:vek-agent.db"}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ($1, $2, 1, 1)","values":["c1","one"]}],"select":{"query":"SELECT id, title FROM local_conversations"}}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[{"query":"INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c2', 'two', 1, 1)"},{"query":"UPDATE local_conversations SET title = 'x'"},{"query":"INSERT INTO local_messages (id) VALUES ('m')"}]}}
{"call":"plugin:sql|select","args":{"db":"sqlite:vek-agent.db","query":"SELECT id, title FROM local_conversations"}}
{"call":"plugin:sql|close","args":{}}
{"call":"sql_batch","args":{"db":"sqlite:vek-agent.db","statements":[]}}
)js";
    auto out = lines(run_vekctl(root_, script));
    // Six calls give six answers, so a failing call does not end the run. The assertion also
    // guards the indexing below.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], Json::parse(R"({"ok":"sqlite:vek-agent.db"})"));
    EXPECT_EQ(out[1], Json::parse(R"({"ok":[{"id":"c1","title":"one"}]})"));
    // 1299 is SQLite's extended code for a NOT NULL violation: 19 for a constraint plus 5 * 256.
    EXPECT_EQ(out[2], Json::parse(R"({"err":"error returned from database: (code: 1299) NOT NULL constraint failed: local_messages.conversation_id"})"));
    // The batch is one transaction: c2 is absent and the title is still one, not x.
    EXPECT_EQ(out[3], Json::parse(R"({"ok":[{"id":"c1","title":"one"}]})"));
    EXPECT_EQ(out[4], Json::parse(R"({"ok":true})"));
    // Even a batch without statements needs an open database, and sql_batch words this error
    // differently from the plugin commands.
    EXPECT_EQ(out[5], Json::parse(R"({"err":"database is not open: sqlite:vek-agent.db"})"));
    EXPECT_TRUE(std::filesystem::is_regular_file(db_path()));
}
