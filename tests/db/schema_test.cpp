// The local database's schema: a fresh load, upgrades from older files, the migration
// bookkeeping, constraints and cascades.
#include <algorithm>
#include <sys/stat.h>

#include "db_fixture.h"
#include "host/plugins/sql/migrations.h"

using namespace vek;
using namespace vek::testing;

namespace {

struct Column {
    std::string name, type;
    bool notnull;
    std::string dflt;  // "" for none
    // Rank within the primary key counted from 1, with 0 for a column outside it. In
    // file_baselines conversation_id has 1 and path has 2, which pins the order of the composite
    // key as well as its members.
    int pk;
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    // (from column, parent table) of each foreign key; every one is ON DELETE CASCADE to id.
    std::vector<std::pair<std::string, std::string>> foreign_keys;
};

// A new column must be entered here at the place where it ends up in the table, since position is
// compared. The notnull flag mirrors a declared NOT NULL only: SQLite does not imply it for a TEXT
// primary key, so conversation_tags.id is a key with the flag false. The two tag tables have no
// foreign keys, and the cascade tests below depend on that for the links.
const std::vector<Table> kTables = {
    {"local_conversations",
     {{"id", "TEXT", true, "", 1}, {"title", "TEXT", true, "", 0}, {"agent_snapshot_json", "TEXT", false, "", 0},
      {"model", "TEXT", false, "", 0}, {"status", "TEXT", true, "'active'", 0},
      {"last_run_status", "TEXT", false, "", 0}, {"local_only", "INTEGER", true, "1", 0},
      {"schema_version", "INTEGER", true, "1", 0}, {"created_at", "INTEGER", true, "", 0},
      {"updated_at", "INTEGER", true, "", 0}, {"favorite", "INTEGER", true, "0", 0},
      {"workspace_id", "TEXT", false, "", 0}, {"pinned_at", "INTEGER", false, "", 0},
      {"origin", "TEXT", false, "", 0}, {"origin_id", "TEXT", false, "", 0},
      {"origin_meta_json", "TEXT", false, "", 0}, {"model_binding_json", "TEXT", false, "", 0}},
     {}},
    {"local_messages",
     {{"id", "TEXT", true, "", 1}, {"conversation_id", "TEXT", true, "", 0}, {"role", "TEXT", true, "", 0},
      {"content_json", "TEXT", true, "", 0}, {"status", "TEXT", true, "", 0}, {"model", "TEXT", false, "", 0},
      {"process_json", "TEXT", false, "", 0}, {"usage_json", "TEXT", false, "", 0},
      {"error_json", "TEXT", false, "", 0}, {"sequence", "INTEGER", true, "", 0},
      {"stopped", "INTEGER", true, "0", 0}, {"interrupted", "INTEGER", true, "0", 0},
      {"created_at", "INTEGER", true, "", 0}, {"updated_at", "INTEGER", true, "", 0}},
     {{"conversation_id", "local_conversations"}}},
    {"agent_runs",
     {{"id", "TEXT", true, "", 1}, {"conversation_id", "TEXT", true, "", 0},
      {"assistant_message_id", "TEXT", true, "", 0}, {"route", "TEXT", true, "", 0},
      {"status", "TEXT", true, "", 0}, {"usage_json", "TEXT", false, "", 0}, {"error_json", "TEXT", false, "", 0},
      {"started_at", "INTEGER", true, "", 0}, {"updated_at", "INTEGER", true, "", 0},
      {"completed_at", "INTEGER", false, "", 0}},
     {{"conversation_id", "local_conversations"}, {"assistant_message_id", "local_messages"}}},
    {"tool_events",
     {{"id", "TEXT", true, "", 1}, {"run_id", "TEXT", true, "", 0}, {"conversation_id", "TEXT", true, "", 0},
      {"message_id", "TEXT", true, "", 0}, {"step", "INTEGER", true, "", 0}, {"name", "TEXT", true, "", 0},
      {"args_json", "TEXT", true, "", 0}, {"status", "TEXT", true, "", 0}, {"error", "TEXT", false, "", 0},
      {"duration_ms", "INTEGER", false, "", 0}, {"sources_json", "TEXT", false, "", 0},
      {"meta_json", "TEXT", false, "", 0}, {"sequence", "INTEGER", true, "", 0},
      {"created_at", "INTEGER", true, "", 0}, {"updated_at", "INTEGER", true, "", 0}},
     {{"run_id", "agent_runs"}, {"conversation_id", "local_conversations"}, {"message_id", "local_messages"}}},
    {"artifacts",
     {{"id", "TEXT", true, "", 1}, {"conversation_id", "TEXT", true, "", 0}, {"run_id", "TEXT", true, "", 0},
      {"message_id", "TEXT", true, "", 0}, {"path", "TEXT", true, "", 0}, {"filename", "TEXT", true, "", 0},
      {"bytes", "INTEGER", true, "0", 0}, {"kind", "TEXT", true, "", 0}, {"created_at", "INTEGER", true, "", 0}},
     {{"conversation_id", "local_conversations"}, {"run_id", "agent_runs"}, {"message_id", "local_messages"}}},
    {"file_baselines",
     {{"conversation_id", "TEXT", true, "", 1}, {"path", "TEXT", true, "", 2}, {"content", "TEXT", false, "", 0},
      {"bytes", "INTEGER", true, "0", 0}, {"skipped", "TEXT", false, "", 0},
      {"captured_at", "INTEGER", true, "", 0}, {"kept_at", "INTEGER", false, "", 0},
      {"snapshot", "TEXT", false, "", 0}},
     {{"conversation_id", "local_conversations"}}},
    {"message_baselines",
     {{"conversation_id", "TEXT", true, "", 1}, {"message_id", "TEXT", true, "", 2}, {"path", "TEXT", true, "", 3},
      {"content", "TEXT", false, "", 0}, {"bytes", "INTEGER", true, "0", 0}, {"skipped", "TEXT", false, "", 0},
      {"captured_at", "INTEGER", true, "", 0}, {"snapshot", "TEXT", false, "", 0}},
     {{"conversation_id", "local_conversations"}, {"message_id", "local_messages"}}},
    {"conversation_tags",
     {{"id", "TEXT", false, "", 1}, {"name", "TEXT", true, "", 0}, {"slug", "TEXT", true, "", 0},
      {"color", "TEXT", false, "", 0}, {"sort_index", "INTEGER", true, "0", 0},
      {"created_at", "INTEGER", true, "", 0}, {"updated_at", "INTEGER", true, "", 0}},
     {}},
    {"conversation_tag_links",
     {{"conversation_id", "TEXT", true, "", 1}, {"tag_id", "TEXT", true, "", 2}, {"created_at", "INTEGER", true, "", 0}},
     {}},
    {"message_transcripts",
     {{"message_id", "TEXT", true, "", 1}, {"conversation_id", "TEXT", true, "", 0},
      {"transcript_json", "TEXT", true, "", 0}, {"created_at", "INTEGER", true, "", 0}},
     {{"message_id", "local_messages"}, {"conversation_id", "local_conversations"}}},
};

// Expected shape of one named index. The partial flag says that the index has a WHERE clause; the
// condition itself is not held here and is checked separately for the one index that has it.
struct Index {
    std::string name, table;
    std::vector<std::string> columns;  // "col" or "col DESC"
    bool unique;
    bool partial;
};

// Lists the indexes whose names begin with idx_. Those that SQLite makes by itself for primary
// keys and UNIQUE constraints are named sqlite_autoindex_ and stay out, so the unique slug of
// conversation_tags has no entry here. The order is free, because names are sorted before they are
// compared.
const std::vector<Index> kIndexes = {
    {"idx_local_conversations_updated", "local_conversations", {"updated_at DESC"}, false, false},
    {"idx_local_messages_sequence", "local_messages", {"conversation_id", "sequence"}, true, false},
    {"idx_agent_runs_conversation", "agent_runs", {"conversation_id", "started_at"}, false, false},
    {"idx_tool_events_run_sequence", "tool_events", {"run_id", "sequence"}, false, false},
    {"idx_artifacts_run_path", "artifacts", {"run_id", "path"}, true, false},
    {"idx_local_conversations_workspace", "local_conversations", {"workspace_id"}, false, false},
    {"idx_message_baselines_message", "message_baselines", {"conversation_id", "message_id"}, false, false},
    {"idx_local_conversations_origin", "local_conversations", {"origin", "origin_id"}, true, true},
    {"idx_conversation_tag_links_tag", "conversation_tag_links", {"tag_id"}, false, false},
    {"idx_tool_events_message", "tool_events", {"message_id"}, false, false},
    {"idx_tool_events_conversation", "tool_events", {"conversation_id"}, false, false},
    {"idx_agent_runs_message", "agent_runs", {"assistant_message_id"}, false, false},
    {"idx_artifacts_message", "artifacts", {"message_id"}, false, false},
    {"idx_artifacts_conversation", "artifacts", {"conversation_id"}, false, false},
    {"idx_message_baselines_msg", "message_baselines", {"message_id"}, false, false},
    {"idx_message_transcripts_conversation", "message_transcripts", {"conversation_id"}, false, false},
};

// Returns the names of schema objects of one type, such as table or index, that match a LIKE
// pattern. A percent sign alone matches all of them, and a full name without one serves as a test
// for existence, where an empty result means that the object is gone.
std::vector<std::string> names(sql::Connection& conn, const std::string& type, const std::string& like) {
    std::vector<std::string> out;
    for (const auto& r : DbTest::rows(conn, "SELECT name FROM sqlite_master WHERE type = ?1 AND name LIKE ?2", {type, like}))
        out.push_back(r["name"]);
    // SQLite promises no row order without ORDER BY. Sorting here with the same std::sort that the
    // tests apply to their expected lists lets the two vectors be compared directly.
    std::sort(out.begin(), out.end());
    return out;
}

// Table columns, keys and indexes as one text, to compare two files' schemas.
std::string schema_fingerprint(sql::Connection& conn) {
    std::string out;
    for (const auto& t : names(conn, "table", "%")) {
        out += t + "\n" + DbTest::rows(conn, "SELECT * FROM pragma_table_info(?1)", {t}).dump() + "\n";
        out += DbTest::rows(conn, "SELECT * FROM pragma_foreign_key_list(?1)", {t}).dump() + "\n";
    }
    for (const auto& i : names(conn, "index", "idx_%")) {
        out += i + " " + DbTest::rows(conn, "SELECT tbl_name FROM sqlite_master WHERE name = ?1", {i}).dump();
        out += DbTest::rows(conn, "SELECT * FROM pragma_index_xinfo(?1)", {i}).dump() + "\n";
    }
    return out;
}

// The database as it was after `version`, built with the first migrations of the schema.
void build_at_version(sql::Connection& conn, std::int64_t version) {
    const auto& all = db::local_database_migrations();
    // Takes the first entries by count, which works because version n sits at index n - 1; the
    // bookkeeping test checks that numbering. Version 0 gives an empty list. A version above the
    // size of the list would move the iterator past its end, so callers have to stay within it.
    std::vector<sql::Migration> first(all.begin(), all.begin() + version);
    auto applied = sql::apply_migrations(conn, first);
    // An ASSERT macro returns from the function it stands in, which is why this helper is void.
    // After a failure here the calling test still goes on, with a file that was not fully built.
    ASSERT_TRUE(applied) << applied.error();
    // The result holds just the migrations applied by this call, so the count matches only if the
    // file had none of them before. Callers pass a new file.
    ASSERT_EQ(applied->size(), static_cast<std::size_t>(version));
}

// Adds no set-up of its own, so the database is not loaded when a test begins. Several tests need
// that gap to build an older or damaged file before the first load.
class Schema : public DbTest {};

}  // namespace

// Checks in both directions: the complete name lists come first, so an extra table or index fails
// as well as a missing one, and then each expected entry is compared in detail.
TEST_F(Schema, FreshLoadHasExactlyTheTablesColumnsKeysAndIndexes) {
    EXPECT_EQ(load(), kUrl);
    // Reads the file through a connection apart from the one the load command opened, so the
    // checks see what was really written to disk.
    auto conn = open_file();
    // The migration runner keeps its bookkeeping in this table, which is not part of the described
    // schema and so is missing from kTables.
    std::vector<std::string> expected_tables{"_migrations"};
    for (const auto& t : kTables) expected_tables.push_back(t.name);
    std::sort(expected_tables.begin(), expected_tables.end());
    // The pattern takes in SQLite's own tables too. An AUTOINCREMENT column, for example, would
    // bring in sqlite_sequence and fail here.
    EXPECT_EQ(names(*conn, "table", "%"), expected_tables);
    EXPECT_TRUE(names(*conn, "view", "%").empty());
    EXPECT_TRUE(names(*conn, "trigger", "%").empty());

    for (const auto& t : kTables) {
        SCOPED_TRACE(t.name);
        auto info = rows(*conn, "SELECT * FROM pragma_table_info(?1) ORDER BY cid", {t.name});
        // Has to be an ASSERT: the loop indexes t.columns by the row number, and a surplus row
        // would read past the end of the vector.
        ASSERT_EQ(info.size(), t.columns.size());
        for (std::size_t i = 0; i < info.size(); ++i) {
            const auto& c = t.columns[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(info[i]["name"], c.name);
            EXPECT_EQ(info[i]["type"], c.type);
            EXPECT_EQ(info[i]["notnull"], c.notnull ? 1 : 0);
            EXPECT_EQ(info[i]["dflt_value"], c.dflt.empty() ? Json(nullptr) : Json(c.dflt));
            EXPECT_EQ(info[i]["pk"], c.pk);
        }
        // SQLite numbers foreign keys from the last one declared, so descending ids restore the
        // declaration order. In agent_runs conversation_id has id 1 and assistant_message_id has
        // id 0, and the query returns them in the order of kTables.
        auto fks = rows(*conn, "SELECT * FROM pragma_foreign_key_list(?1) ORDER BY id DESC", {t.name});
        ASSERT_EQ(fks.size(), t.foreign_keys.size());
        for (std::size_t i = 0; i < fks.size(); ++i) {
            EXPECT_EQ(fks[i]["from"], t.foreign_keys[i].first);
            EXPECT_EQ(fks[i]["table"], t.foreign_keys[i].second);
            EXPECT_EQ(fks[i]["to"], "id");
            EXPECT_EQ(fks[i]["on_delete"], "CASCADE");
        }
    }

    std::vector<std::string> expected_indexes;
    for (const auto& i : kIndexes) expected_indexes.push_back(i.name);
    std::sort(expected_indexes.begin(), expected_indexes.end());
    EXPECT_EQ(names(*conn, "index", "idx_%"), expected_indexes);
    for (const auto& i : kIndexes) {
        SCOPED_TRACE(i.name);
        // Asking through the table's own index list and then filtering by name also proves that
        // the index belongs to the expected table. An index of that name on another table would
        // give no row.
        auto list = rows(*conn, "SELECT * FROM pragma_index_list(?1) WHERE name = ?2", {i.table, i.name});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["unique"], i.unique ? 1 : 0);
        EXPECT_EQ(list[0]["partial"], i.partial ? 1 : 0);
        std::vector<std::string> cols;
        // The filter on key drops the rowid entry at the end and leaves the indexed columns. A
        // descending column gets a suffix, so the conversations index yields updated_at DESC, the
        // spelling used in kIndexes.
        for (const auto& c : rows(*conn, "SELECT name, desc FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", {i.name}))
            cols.push_back(c["name"].get<std::string>() + (c["desc"] == 1 ? " DESC" : ""));
        EXPECT_EQ(cols, i.columns);
    }
    auto origin = rows(*conn, "SELECT sql FROM sqlite_master WHERE name = 'idx_local_conversations_origin'");
    EXPECT_NE(origin[0]["sql"].get<std::string>().find("WHERE origin IS NOT NULL"), std::string::npos);
}

TEST_F(Schema, FreshLoadRecordsFourteenMigrationsWithChecksums) {
    load();
    auto conn = open_file();
    auto recorded = rows(*conn, "SELECT version, description, checksum FROM _migrations ORDER BY version");
    const auto& migrations = db::local_database_migrations();
    // A new migration changes this count and also the one in the upgrade test. The case further
    // down that records an unknown version 15 must then move up too, since 15 would have become a
    // known version.
    ASSERT_EQ(recorded.size(), 14u);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Versions run from 1 without gaps, in list order. The helper that builds older files
        // slices the list on that basis.
        EXPECT_EQ(recorded[i]["version"], static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(recorded[i]["description"], migrations[i].description);
        // The checksum is worked out from the SQL text, so editing a migration that has already
        // shipped makes existing files fail to load. A later change to the schema belongs in a new
        // migration at the end.
        EXPECT_EQ(recorded[i]["checksum"], sql::migration_checksum(migrations[i].sql));
    }
    // Index 8 is version 9, the step that the folder test below upgrades through.
    EXPECT_EQ(migrations[8].description, "conversation tags replace folders (many-to-many, workspace-free)");
}

TEST_F(Schema, FileAndFolderArePrivate) {
    load();
    struct stat st {};
    ASSERT_EQ(stat(db_path().c_str(), &st), 0);
    // The mask strips the file type from the mode and leaves the permission bits: read and write
    // for the owner and nothing for group or others. The folder also needs the execute bit,
    // without which its owner could not enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(std::filesystem::path(db_path()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Schema, SecondLoadAppliesNothingAndKeepsData) {
    load();
    batch({{{"query", "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c1', 't', 1, 2)"}}});
    auto conn = open_file();
    auto before = dump(*conn);
    // Closing first makes the next load open the file again and go through its recorded
    // migrations. The separate connection stays open across this, so both dumps are read in the
    // same way.
    ok("plugin:sql|close", {{"db", kUrl}});
    EXPECT_EQ(load(), kUrl);
    EXPECT_EQ(dump(*conn), before);
    // Applying the whole list again to the same file finds nothing pending.
    auto again = sql::apply_migrations(*conn, db::local_database_migrations());
    ASSERT_TRUE(again) << again.error();
    // The returned list names what was applied by this call, so an empty one means that all
    // recorded versions and checksums matched.
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(dump(*conn), before);
}

TEST_F(Schema, UpgradeFromEveryOlderVersionGivesTheFreshSchema) {
    load();
    std::string fresh;
    {
        // The block lets go of the connection before the loop deletes the file beneath it.
        auto conn = open_file();
        fresh = schema_fingerprint(*conn);
    }
    // Version 0 applies no schema at all, 8 and 9 lie on either side of the change from folders to
    // tags, and 13 leaves a single migration pending.
    for (std::int64_t version : {0, 1, 2, 5, 7, 8, 9, 12, 13}) {
        SCOPED_TRACE(version);
        // The pool is closed before the files go, because on Linux an open connection would keep
        // using the deleted file. The -wal and -shm companions must go as well: they belong to the
        // old database and must not be met by the new one. Removing a file that does not exist is
        // no error, so their absence does no harm.
        sql::open_databases().close_all();
        std::filesystem::remove(db_path());
        std::filesystem::remove(db_path() + "-wal");
        std::filesystem::remove(db_path() + "-shm");
        {
            auto conn = open_file();
            build_at_version(*conn, version);
        }
        EXPECT_EQ(load(), kUrl);
        auto conn = open_file();
        // Equal text means that the upgrade path reached the same columns in the same order, with
        // the same keys and index columns, as a file created in one go.
        EXPECT_EQ(schema_fingerprint(*conn), fresh);
        EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM _migrations")[0]["n"], 14);
    }
}

TEST_F(Schema, VersionOneDataGainsTheDefaultsOfLaterColumns) {
    {
        auto conn = open_file();
        build_at_version(*conn, 1);
        // Names just the four columns that must be given. The rest is filled by defaults, either
        // at this insert or when a later migration adds the column.
        exec(*conn, "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c1', 'old', 10, 20)");
    }
    load();
    auto conn = open_file();
    auto row = rows(*conn, "SELECT * FROM local_conversations")[0];
    EXPECT_EQ(row["title"], "old");
    EXPECT_EQ(row["favorite"], 0);
    EXPECT_EQ(row["status"], "active");
    EXPECT_EQ(row["workspace_id"], nullptr);
    EXPECT_EQ(row["origin"], nullptr);
    EXPECT_EQ(row["model_binding_json"], nullptr);
    // Seventeen is the number of columns listed for local_conversations in kTables, so a leftover
    // such as folder_id would show up here.
    EXPECT_EQ(row.size(), 17u);
}

TEST_F(Schema, FoldersAtVersionEightBecomeTags) {
    {
        auto conn = open_file();
        build_at_version(*conn, 8);
        // Names f2 and f1 differ only in case and surrounding spaces and lie in different
        // workspaces, so they must merge into one tag. Folder f4 holds no conversation, and c3 has
        // no folder.
        exec(*conn, R"(
            INSERT INTO conversation_folders (id, workspace_id, name, sort_index, created_at, updated_at) VALUES
                ('f2', 'wsA', 'Work ', 5, 100, 900),
                ('f1', 'wsB', ' work', 7, 300, 400),
                ('f3', 'wsA', 'Personal', 2, 50, 60),
                ('f4', 'wsA', 'Unused', 0, 1, 1);
            INSERT INTO local_conversations (id, title, created_at, updated_at, folder_id) VALUES
                ('c1', 'one', 11, 11, 'f2'),
                ('c2', 'two', 22, 22, 'f1'),
                ('c3', 'three', 33, 33, NULL),
                ('c4', 'four', 44, 44, 'f3');
        )");
    }
    load();
    auto conn = open_file();
    auto tags = rows(*conn, "SELECT * FROM conversation_tags ORDER BY id");
    // The merged tag keeps the id and the untrimmed name of f1, although f2 was inserted first.
    // Its sort index is the smaller of 5 and 7, its creation time the smaller of 100 and 300, and
    // its update time the larger of 900 and 400. The unused folder f4 still becomes a tag.
    EXPECT_EQ(tags, Json::parse(R"([
        {"id":"f1","name":" work","slug":"work","color":null,"sort_index":5,"created_at":100,"updated_at":900},
        {"id":"f3","name":"Personal","slug":"personal","color":null,"sort_index":2,"created_at":50,"updated_at":60},
        {"id":"f4","name":"Unused","slug":"unused","color":null,"sort_index":0,"created_at":1,"updated_at":1}
    ])"));
    auto links = rows(*conn, "SELECT * FROM conversation_tag_links ORDER BY conversation_id");
    // Conversation c1 was in f2 and now points to f1, the survivor of the merge. Each link carries
    // the time of its conversation, such as 11 for c1, and c3 gets none because its folder was
    // NULL.
    EXPECT_EQ(links, Json::parse(R"([
        {"conversation_id":"c1","tag_id":"f1","created_at":11},
        {"conversation_id":"c2","tag_id":"f1","created_at":22},
        {"conversation_id":"c4","tag_id":"f3","created_at":44}
    ])"));
    EXPECT_TRUE(names(*conn, "table", "conversation_folders").empty());
    EXPECT_TRUE(names(*conn, "index", "idx_conversation_folders_workspace").empty());
    EXPECT_TRUE(rows(*conn, "SELECT * FROM pragma_table_info('local_conversations') WHERE name = 'folder_id'").empty());
    // Dropping the folder column must not lose conversations, including the one that was never in
    // a folder.
    EXPECT_EQ(rows(*conn, "SELECT count(*) AS n FROM local_conversations")[0]["n"], 4);
}

TEST_F(Schema, ChangedOrUnknownAppliedVersionFailsAndTouchesNothing) {
    struct Case {
        const char* tamper;
        const char* error;
    };
    const Case cases[] = {
        {"UPDATE _migrations SET checksum = 'x' WHERE version = 3",
         "migration 3 was previously applied but has been modified"},
        {"INSERT INTO _migrations VALUES (15, 'from a newer build', 'abc', 1)",
         "migration 15 was previously applied but is missing in the resolved migrations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tamper);
        sql::open_databases().close_all();
        std::filesystem::remove(db_path());
        std::filesystem::remove(db_path() + "-wal");
        std::filesystem::remove(db_path() + "-shm");
        auto conn = open_file();
        // Stopping at version 8 leaves 9 to 14 pending. That gives the unchanged dump its meaning:
        // the recorded versions are checked before anything pending is applied.
        build_at_version(*conn, 8);
        exec(*conn, c.tamper);
        auto before = dump(*conn);
        EXPECT_EQ(err("plugin:sql|load", {{"db", kUrl}}), c.error);
        EXPECT_EQ(dump(*conn), before);
        // After a refused load the database is not left open. An empty batch is enough to see
        // this, since the error concerns the database and not a statement.
        EXPECT_EQ(batch_error(Json::array()), "database is not open: " + kUrl);
    }
}

TEST_F(Schema, FailingMigrationIsNotRecorded) {
    {
        auto conn = open_file();
        build_at_version(*conn, 1);
        // A column that migration 2 is about to add makes it fail.
        exec(*conn, "ALTER TABLE local_conversations ADD COLUMN favorite INTEGER");
    }
    EXPECT_EQ(err("plugin:sql|load", {{"db", kUrl}}),
              "error returned from database: (code: 1) duplicate column name: favorite");
    auto conn = open_file();
    // Version 1 is still the highest, so the failed migration left no record and would be tried
    // again at the next load.
    EXPECT_EQ(rows(*conn, "SELECT max(version) AS v FROM _migrations")[0]["v"], 1);
    EXPECT_TRUE(names(*conn, "index", "idx_local_conversations_workspace").empty());
}

namespace {

// One conversation c1 with two turns (m1 user, m2 assistant with run r1, tool event,
// artifact, baselines and transcript), and a second conversation c2.
const char* kLibrary = R"(
INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c1', 'one', 1, 1), ('c2', 'two', 2, 2);
INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at) VALUES
    ('m1', 'c1', 'user', '[]', 'done', 1, 1, 1),
    ('m2', 'c1', 'assistant', '[]', 'done', 2, 1, 1),
    ('m3', 'c2', 'user', '[]', 'done', 1, 1, 1);
INSERT INTO agent_runs (id, conversation_id, assistant_message_id, route, status, started_at, updated_at)
    VALUES ('r1', 'c1', 'm2', 'local', 'done', 1, 1);
INSERT INTO tool_events (id, run_id, conversation_id, message_id, step, name, args_json, status, sequence, created_at, updated_at)
    VALUES ('t1', 'r1', 'c1', 'm2', 1, 'read', '{}', 'done', 1, 1, 1);
INSERT INTO artifacts (id, conversation_id, run_id, message_id, path, filename, kind, created_at)
    VALUES ('a1', 'c1', 'r1', 'm2', '/w/a.txt', 'a.txt', 'file', 1);
INSERT INTO file_baselines (conversation_id, path, content, captured_at) VALUES ('c1', '/w/a.txt', 'old', 1);
INSERT INTO message_baselines (conversation_id, message_id, path, content, captured_at) VALUES ('c1', 'm2', '/w/a.txt', 'old', 1);
INSERT INTO message_transcripts (message_id, conversation_id, transcript_json, created_at) VALUES ('m2', 'c1', '[]', 1);
INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ('g1', 'Work', 'work', 1, 1);
INSERT INTO conversation_tag_links (conversation_id, tag_id, created_at) VALUES ('c1', 'g1', 1);
)";

// Puts all counts into one row, so a test compares a single object and notices a table that
// changed when it should not have. Right after kLibrary is inserted there are 2 conversations, 3
// messages and 1 row in each of the others.
Json counts(sql::Connection& conn) {
    return DbTest::rows(conn, R"(SELECT
        (SELECT count(*) FROM local_conversations) AS conversations,
        (SELECT count(*) FROM local_messages) AS messages,
        (SELECT count(*) FROM agent_runs) AS runs,
        (SELECT count(*) FROM tool_events) AS tool_events,
        (SELECT count(*) FROM artifacts) AS artifacts,
        (SELECT count(*) FROM file_baselines) AS file_baselines,
        (SELECT count(*) FROM message_baselines) AS message_baselines,
        (SELECT count(*) FROM message_transcripts) AS transcripts,
        (SELECT count(*) FROM conversation_tag_links) AS links)")[0];
}

}  // namespace

TEST_F(Schema, DeletingAMessageCascadesToItsTurn) {
    load();
    auto conn = open_file();
    exec(*conn, kLibrary);
    // The delete goes through the command and not through conn, because SQLite switches foreign
    // keys on per connection. This way the cascade is proved for the connections the application
    // uses.
    batch({{{"query", "DELETE FROM local_messages WHERE id = $1"}, {"values", {"m2"}}}});
    // Run r1, its event, the artifact, the message baseline and the transcript all hang on m2 and
    // go with it. The file baseline refers only to the conversation and stays.
    EXPECT_EQ(counts(*conn), Json::parse(R"({"conversations":2,"messages":2,"runs":0,"tool_events":0,"artifacts":0,
        "file_baselines":1,"message_baselines":0,"transcripts":0,"links":1})"));
}

TEST_F(Schema, DeletingAConversationCascadesToEverythingButTagLinks) {
    load();
    auto conn = open_file();
    exec(*conn, kLibrary);
    batch({{{"query", "DELETE FROM local_conversations WHERE id = 'c1'"}}});
    // What remains is c2 with its message m3. The tag link of c1 survives because
    // conversation_tag_links declares no foreign key, so code that deletes conversations has to
    // remove links itself.
    EXPECT_EQ(counts(*conn), Json::parse(R"({"conversations":1,"messages":1,"runs":0,"tool_events":0,"artifacts":0,
        "file_baselines":0,"message_baselines":0,"transcripts":0,"links":1})"));
}

TEST_F(Schema, ConstraintViolationsUseTheDatabaseWording) {
    load();
    auto conn = open_file();
    exec(*conn, kLibrary);
    struct Case {
        const char* query;
        const char* error;
    };
    // The codes are SQLite's extended ones, built on 19 for a constraint: 19 + 8 * 256 is 2067 for
    // a unique index, and 19 + 3 * 256 is 787 for a foreign key. The first case collides with m2
    // at sequence 2, the third with the slug of g1, and the last with itself, as both of its rows
    // share one origin pair.
    const Case cases[] = {
        {"INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at) "
         "VALUES ('m9', 'c1', 'user', '[]', 'done', 2, 1, 1)",
         "error returned from database: (code: 2067) UNIQUE constraint failed: local_messages.conversation_id, "
         "local_messages.sequence"},
        {"INSERT INTO message_transcripts (message_id, conversation_id, transcript_json, created_at) "
         "VALUES ('nope', 'c1', '[]', 1)",
         "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
        {"INSERT INTO conversation_tags (id, name, slug, created_at, updated_at) VALUES ('g2', 'work', 'work', 1, 1)",
         "error returned from database: (code: 2067) UNIQUE constraint failed: conversation_tags.slug"},
        {"INSERT INTO local_conversations (id, title, created_at, updated_at, origin, origin_id) VALUES "
         "('i1', 'a', 1, 1, 'codex', 's1'), ('i2', 'b', 1, 1, 'codex', 's1')",
         "error returned from database: (code: 2067) UNIQUE constraint failed: local_conversations.origin, "
         "local_conversations.origin_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(batch_error({{{"query", c.query}}}), c.error);
    }
    // Native conversations (origin NULL) stay out of the partial unique index.
    batch({{{"query", "INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES "
                      "('n1', 'a', 1, 1), ('n2', 'b', 1, 1)"}}});
}
