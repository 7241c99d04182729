// The session importer's readers against fixture stores built in a private HOME: locations,
// listings, reads refused outside the session files, and other clients' databases read
// without a byte or a file changing beside them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/command_registry.h"
#include "db/import/cursor_import.h"
#include "db/import/foreign_db.h"
#include "db/import/import_sources.h"
#include "db/import/zcode_import.h"
#include "support/calls.h"

namespace fs = std::filesystem;

namespace vek::db::import {
namespace {

const char* const kClientVariables[] = {"CODEX_HOME",           "CLAUDE_CONFIG_DIR",      "WORKBUDDY_CONFIG_DIR",
                                        "CODEBUDDY_CONFIG_DIR", "ZCODE_SESSION_DB_PATH",  "ZCODE_SESSION_DB",
                                        "ZCODE_DATA_BASE_DIR"};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs statements on a database file of our own making.
void exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string error = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

// Every file in a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = read_bytes(e.path());
    return out;
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vek-import-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        for (const char* v : kClientVariables) unsetenv(v);
    }
    void TearDown() override {
        for (const char* v : kClientVariables) unsetenv(v);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    ipc::Answer call(const std::string& name, Json args) {
        if (!surface_) surface_ = make_command_surface();
        return surface_->invoke_blocking(test::make_call(name, std::move(args)));
    }

    fs::path cursor_db() const { return home_ / ".config/Cursor/User/globalStorage/state.vscdb"; }
    fs::path zcode_db() const { return home_ / ".zcode/cli/db/db.sqlite"; }

    fs::path home_;
    std::unique_ptr<CommandSurface> surface_;
};

// --- locations -------------------------------------------------------------------------------

TEST_F(ImportTest, LocatesEachClientByItsVariablesAndDefaults) {
    EXPECT_EQ(*migrate_source_root(kCodex), (home_ / ".codex").string());
    // An empty variable counts as unset: it would make the listing relative to the working folder.
    setenv("CODEX_HOME", "", 1);
    setenv("CLAUDE_CONFIG_DIR", "", 1);
    EXPECT_EQ(*migrate_source_root(kCodex), (home_ / ".codex").string());
    EXPECT_EQ(*migrate_source_root(kClaudeCode), (home_ / ".claude").string());
    setenv("CODEX_HOME", "/srv/codex", 1);
    EXPECT_EQ(*migrate_source_root(kCodex), "/srv/codex");

    // WorkBuddy: the candidate with a projects folder wins, else .workbuddy all the same.
    EXPECT_EQ(*migrate_source_root(kWorkBuddy), (home_ / ".workbuddy").string());
    fs::create_directories(home_ / ".workbuddy-ai");
    fs::create_directories(home_ / ".workbuddy/projects");
    EXPECT_EQ(*migrate_source_root(kWorkBuddy), (home_ / ".workbuddy").string());
    setenv("WORKBUDDY_CONFIG_DIR", "", 1);
    setenv("CODEBUDDY_CONFIG_DIR", "/srv/cb", 1);
    EXPECT_EQ(*migrate_source_root(kWorkBuddy), "/srv/cb");

    EXPECT_EQ(migrate_source_root("vscode").error(), "INVALID_ARGUMENT: unknown migration source: vscode");
}

TEST_F(ImportTest, ZcodeDatabaseComesFromItsVariablesThenItsConfigThenTheDefault) {
    EXPECT_EQ(*zcode_session_db_path(), zcode_db().string());
    write_file(home_ / ".zcode/cli/config.json", R"({"storage":{"sessionDbPath":"  ~/z/db.sqlite \n"}})");
    EXPECT_EQ(*zcode_session_db_path(), (home_ / "z/db.sqlite").string());
    write_file(home_ / ".zcode/cli/config.json", R"({"storage":{"sessionDbPath":"   "}})");
    EXPECT_EQ(*zcode_session_db_path(), zcode_db().string());
    setenv("ZCODE_SESSION_DB", "~/other.sqlite", 1);
    EXPECT_EQ(*zcode_session_db_path(), (home_ / "other.sqlite").string());
    setenv("ZCODE_SESSION_DB_PATH", "~user/x", 1);
    EXPECT_EQ(*zcode_session_db_path(), "~user/x");
    EXPECT_EQ(*expand_home_path("~"), home_.string());
}

// --- listing and reading ---------------------------------------------------------------------

TEST_F(ImportTest, ListsOnlySessionFilesByEachClientsRules) {
    struct Case {
        std::string_view kind;
        std::string file;
        bool listed;
    } cases[] = {
        {kCodex, ".codex/sessions/2026/12/01/rollout-a.jsonl", true},
        {kCodex, ".codex/sessions/session-b.jsonl", true},
        {kCodex, ".codex/sessions/notes.jsonl", false},
        {kCodex, ".codex/sessions/rollout-x.json", false},
        {kCodex, ".codex/sessions/rollout-y.JSONL", false},
        {kCodex, ".codex/sessions/a/b/c/d/e/rollout-deep5.jsonl", true},
        {kCodex, ".codex/sessions/a/b/c/d/e/f/rollout-deep6.jsonl", false},
        {kCodex, ".codex/auth.json", false},
        {kClaudeCode, ".claude/projects/p/s.jsonl", true},
        {kClaudeCode, ".claude/projects/p/sub/t.jsonl", true},
        {kClaudeCode, ".claude/projects/p/sub/deeper/u.jsonl", false},
        {kClaudeCode, ".claude/projects/loose.jsonl", false},
        {kClaudeCode, ".claude/projects/p/.jsonl", false},
        {kWorkBuddy, ".workbuddy/projects/w/one.jsonl", true},
        {kWorkBuddy, ".workbuddy/projects/w/sub/two.jsonl", false},
    };
    for (const auto& c : cases) write_file(home_ / c.file, "{}\n");
    // A link to a project folder is not entered.
    fs::create_directories(home_ / "elsewhere");
    write_file(home_ / "elsewhere/linked.jsonl", "{}\n");
    fs::create_directory_symlink(home_ / "elsewhere", home_ / ".claude/projects/link");

    for (auto kind : {kCodex, kClaudeCode, kWorkBuddy}) {
        auto files = migrate_list_files(kind);
        ASSERT_TRUE(files) << files.error();
        std::set<std::string> listed;
        for (const auto& f : *files) listed.insert(f.path);
        for (const auto& c : cases) {
            if (c.kind != kind) continue;
            EXPECT_EQ(listed.count((home_ / c.file).string()), c.listed ? 1u : 0u) << c.file;
        }
        EXPECT_EQ(listed.count((home_ / ".claude/projects/link/linked.jsonl").string()), 0u);
    }
    auto claude = *migrate_list_files(kClaudeCode);
    for (const auto& f : claude) EXPECT_EQ(f.group, std::optional<std::string>("p")) << f.path;
    EXPECT_EQ(migrate_list_files(kCursor).error(), "INVALID_ARGUMENT: cursor is not a file-based source");
    EXPECT_TRUE(migrate_list_files(kWorkBuddy)->size() == 1);
}

TEST_F(ImportTest, ListsNewestFirstAndMarksFilesOverTheCap) {
    auto dir = home_ / ".codex/sessions";
    write_file(dir / "rollout-old.jsonl", "{}\n");
    write_file(dir / "rollout-new.jsonl", "{}\n");
    fs::last_write_time(dir / "rollout-old.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(5));
    // Sparse files: the cap is about size, not content.
    for (auto [name, size] : {std::pair{"rollout-cap.jsonl", kSessionFileCap}, {"rollout-big.jsonl", kSessionFileCap + 1}}) {
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, size);
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(10));
    }
    auto files = *migrate_list_files(kCodex);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].path, (dir / "rollout-new.jsonl").string());
    EXPECT_EQ(files[1].path, (dir / "rollout-old.jsonl").string());
    for (const auto& f : files) EXPECT_EQ(f.too_large, f.path.ends_with("big.jsonl")) << f.path;

    EXPECT_TRUE(migrate_read_file(kCodex, (dir / "rollout-cap.jsonl").string()));
    EXPECT_EQ(migrate_read_file(kCodex, (dir / "rollout-big.jsonl").string()).error(),
              "session file is too large (32 MB); skipped");
}

TEST_F(ImportTest, ReadsOnlyWhatTheListingOffers) {
    auto root = home_ / ".codex";
    write_file(root / "sessions/rollout-a.jsonl", "{\"a\":1}\n\xff\n");
    write_file(root / "auth.json", "{\"token\":\"secret\"}");
    write_file(root / "sessions/notes.txt", "private");
    write_file(home_ / ".codex-other/sessions/rollout-b.jsonl", "{}");
    fs::create_symlink(root / "auth.json", root / "sessions/rollout-link.jsonl");

    EXPECT_EQ(*migrate_read_file(kCodex, (root / "sessions/rollout-a.jsonl").string()), "{\"a\":1}\n\xEF\xBF\xBD\n");
    struct Refusal {
        std::string path;
        std::string error;
    } refusals[] = {
        // The client's credentials lie inside its folder, but are no session file.
        {(root / "auth.json").string(), " is not a session file of codex"},
        {(root / "sessions/notes.txt").string(), " is not a session file of codex"},
        // A link inside the folder is judged by what it points at.
        {(root / "sessions/rollout-link.jsonl").string(), " is not a session file of codex"},
        {(root / "sessions/../../.codex-other/sessions/rollout-b.jsonl").string(), " is outside the data directory of codex"},
        {(home_ / ".codex-other/sessions/rollout-b.jsonl").string(), " is outside the data directory of codex"},
    };
    for (const auto& r : refusals) {
        auto read = migrate_read_file(kCodex, r.path);
        ASSERT_FALSE(read) << r.path;
        EXPECT_EQ(read.error(), "INVALID_ARGUMENT: " + r.path + r.error);
    }
    EXPECT_TRUE(migrate_read_file(kCodex, (root / "sessions/missing.jsonl").string()).error().starts_with(
        "NOT_FOUND: file is unavailable: "));
    write_file(cursor_db(), "x");
    EXPECT_EQ(migrate_read_file(kCursor, cursor_db().string()).error(),
              "INVALID_ARGUMENT: cursor is not a file-based source");
}

TEST_F(ImportTest, CommandsAnswerThroughTheTable) {
    write_file(home_ / ".claude/projects/p/s.jsonl", "{}\n");
    auto listed = call("migrate_list_files", {{"kind", "claude-code"}});
    ASSERT_FALSE(listed.is_error()) << listed.body();
    EXPECT_NE(listed.body().find("{\"path\":"), std::string::npos);  // keys in their fixed order
    EXPECT_EQ(listed.as_json()[0]["group"], "p");
    auto dirs = call("migrate_existing_dirs", {{"paths", {(home_ / ".claude").string(), "/nonexistent", "~"}}});
    EXPECT_EQ(dirs.as_json(), Json::array({(home_ / ".claude").string()}));
    auto probe = call("migrate_probe", Json::object()).as_json();
    ASSERT_EQ(probe.size(), 5u);
    EXPECT_EQ(probe[0], Json({{"kind", "codex"}, {"installed", false}, {"root", (home_ / ".codex").string()},
                              {"sessions", 0}, {"note", nullptr}}));
    EXPECT_EQ(probe[1]["sessions"], 1);
    EXPECT_EQ(probe[3]["kind"], "cursor");
    EXPECT_EQ(probe[4]["installed"], false);
}

// --- Cursor ----------------------------------------------------------------------------------

constexpr const char* kCursorSchema =
    "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);";

std::string chat_record(const std::string& id, const std::string& name, std::vector<std::string> bubbles,
                        long created, const std::string& workspace = "") {
    Json headers = Json::array();
    for (const auto& b : bubbles) headers.push_back({{"bubbleId", b}, {"type", 1}});
    Json j = {{"composerId", id}, {"name", name}, {"createdAt", created}, {"lastUpdatedAt", created + 1},
              {"status", "completed"}, {"unifiedMode", "agent"}, {"fullConversationHeadersOnly", headers}};
    if (!workspace.empty()) j["workspaceIdentifier"] = {{"id", workspace}};
    return j.dump();
}

std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class CursorTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        fs::create_directories(cursor_db().parent_path());
        Json entries = {{"entries",
                         {{{"workspaceId", "w1"},
                           {"paths",
                            {{{"uri", {{"scheme", "file"}, {"fsPath", "/home/u/a"}}}},
                             {{"uri", {{"scheme", "file"}, {"fsPath", "  /home/u/a "}}}},
                             {{"uri", {{"scheme", "vscode-remote"}, {"path", "/r"}}}},
                             {{"uri", {{"fsPath", "   "}}}},
                             {{"uri", {{"path", "/home/u/b"}}}}}},
                           {"configPath", "file:///home/u/proj.code-workspace"}},
                          {{"workspaceId", "w2"}, {"folderUri", "file:///home/u/c%20d"}},
                          {{"workspaceId", "w3"}, {"paths", Json::array()}, {"folderUri", "file:///x"}}}}};
        exec(cursor_db(), std::string(kCursorSchema) +
                              "INSERT INTO ItemTable VALUES('workspaceMetadata.entries'," + sql_text(entries.dump()) + ");" +
                              "INSERT INTO cursorDiskKV VALUES('composerData:c1'," +
                              sql_text(chat_record("c1", "First", {"b1", "b2", "b3"}, 100, "w1")) + ");" +
                              "INSERT INTO cursorDiskKV VALUES('composerData:c2'," +
                              sql_text(chat_record("c2", "Second", {"x"}, 200, "w2")) + ");" +
                              "INSERT INTO cursorDiskKV VALUES('composerData:empty'," +
                              sql_text(chat_record("empty", "Nothing", {}, 300)) + ");" +
                              "INSERT INTO cursorDiskKV VALUES('composerData:c4'," +
                              sql_text(chat_record("c4", "Lost", {"y"}, 50, "w9")) + ");" +
                              "INSERT INTO cursorDiskKV VALUES('bubbleId:c1:b1','{\"text\":\"hi\"}');"
                              "INSERT INTO cursorDiskKV VALUES('bubbleId:c1:b3','{\"text\":\"bye\"}');"
                              "INSERT INTO cursorDiskKV VALUES('bubbleId:c1:orphan','{}');"
                              "INSERT INTO cursorDiskKV VALUES('bubbleId:c10:b1','{\"other\":1}');");
    }
};

TEST_F(CursorTest, ListsChatsWithTheirWorkspaces) {
    auto list = migrate_cursor_sessions();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);  // the chat without messages is left out
    EXPECT_EQ((*list)[0]["composer_id"], "c2");  // newest first
    EXPECT_EQ((*list)[0]["folders"], OrderedJson::array({"/home/u/c d"}));
    EXPECT_EQ((*list)[0]["workspace_name"], nullptr);
    const auto& first = (*list)[1];
    EXPECT_EQ(first.dump(),
              R"({"composer_id":"c1","title":"First","created_at":100,"updated_at":101,"mode":"agent",)"
              R"("status":"completed","bubbles":3,"workspace_id":"w1","folder":"/home/u/a",)"
              R"("folders":["/home/u/a","/home/u/b"],"workspace_name":"proj"})");
    EXPECT_EQ((*list)[2]["workspace_id"], "w9");
    EXPECT_EQ((*list)[2]["folder"], nullptr);
    EXPECT_EQ((*list)[2]["folders"], OrderedJson::array());
}

TEST_F(CursorTest, HeaderTableListsOnlyLiveChats) {
    exec(cursor_db(),
         "CREATE TABLE composerHeaders (composerId TEXT, workspaceId TEXT, createdAt INTEGER, lastUpdatedAt INTEGER,"
         " recency INTEGER, isSubagent INTEGER, isArchived INTEGER, value TEXT);"
         "INSERT INTO composerHeaders VALUES('c1','w1',100,101,5,0,0,'{\"unifiedMode\":\"ask\"}');"
         "INSERT INTO composerHeaders VALUES('c2','w2',200,201,1,1,0,'{}');"
         "INSERT INTO composerHeaders VALUES('c4','w9',50,51,9,0,1,'{}');"
         "INSERT INTO composerHeaders VALUES('ghost','w1',1,1,1,0,0,'{}');");
    auto list = *migrate_cursor_sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["composer_id"], "c1");
    EXPECT_EQ(list[0]["mode"], "ask");
}

TEST_F(CursorTest, BundleAnswersMessagesInHeaderOrder) {
    auto bundle = migrate_cursor_bundle("c1");
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ((*bundle)["bubbles"], OrderedJson::array({"{\"text\":\"hi\"}", "", "{\"text\":\"bye\"}"}));
    EXPECT_EQ((*bundle)["composer"], chat_record("c1", "First", {"b1", "b2", "b3"}, 100, "w1"));
    EXPECT_EQ(migrate_cursor_bundle("gone").error(), "NOT_FOUND: Cursor session gone is no longer in the database");
    for (std::string bad : {"", "a/b", "c\xC3\xA9", "a.b"})
        EXPECT_EQ(migrate_cursor_bundle(bad).error(), "INVALID_ARGUMENT: invalid session id: " + bad);
}

TEST_F(CursorTest, ReadingLeavesTheDatabaseAndItsFolderAsTheyWere) {
    auto folder = cursor_db().parent_path();
    auto before = snapshot(folder);
    ASSERT_TRUE(migrate_cursor_sessions());
    ASSERT_TRUE(migrate_cursor_bundle("c1"));
    EXPECT_EQ(snapshot(folder), before);
}

TEST_F(CursorTest, ChatsStillInTheClientsLogAreReadFromAPrivateCopy) {
    // Cursor running: its log holds a chat not yet in the database file.
    sqlite3* client = nullptr;
    ASSERT_EQ(sqlite3_open(cursor_db().c_str(), &client), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(client,
                           ("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                            "INSERT INTO cursorDiskKV VALUES('composerData:live'," +
                            sql_text(chat_record("live", "Live", {"z"}, 900)) + ");")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto folder = cursor_db().parent_path();
    auto before = snapshot(folder);
    ASSERT_TRUE(before.count("state.vscdb-wal"));

    auto list = migrate_cursor_sessions();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[0]["composer_id"], "live");
    EXPECT_EQ(snapshot(folder), before);
    sqlite3_close(client);
}

TEST_F(ImportTest, MissingDatabasesAnswerNotFoundOrTheOpenFailure) {
    EXPECT_EQ(migrate_cursor_sessions().error(), "NOT_FOUND: Cursor session database not found");
    EXPECT_EQ(migrate_zcode_sessions().error(), "NOT_FOUND: ZCode session database not found");
    EXPECT_TRUE(migrate_cursor_bundle("c1").error().starts_with("UNAVAILABLE: failed to open the Cursor session database ("));
    EXPECT_TRUE(migrate_zcode_bundle("s1").error().ends_with("); quit ZCode and try again"));
    EXPECT_FALSE(fs::exists(cursor_db()));  // never created
    EXPECT_FALSE(fs::exists(zcode_db()));
}

TEST(FileUri, DecodesLocalFileUris) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"file:///home/u/a%23b", "/home/u/a#b"}, {"file://localhost/srv/x", "/srv/x"},
        {"file://server/share", std::nullopt},   {"file:///C:/work", "C:/work"},
        {"file:///a%2", "/a%2"},                 {"file:///a%zz", "/a%zz"},
        {"file://", std::nullopt},               {std::nullopt, std::nullopt},
        {"http://x/y", std::nullopt},            {"file:///%ff", "/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri_to_path(c.in), c.out) << c.in.value_or("<none>");
}

// --- ZCode -----------------------------------------------------------------------------------

std::string message_data(const std::string& role, const std::string& kind = "") {
    Json j = {{"role", role}};
    if (!kind.empty()) j["semantics"] = {{"kind", kind}};
    return j.dump();
}

class ZcodeTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        fs::create_directories(zcode_db().parent_path());
        exec(zcode_db(),
             "CREATE TABLE session (id TEXT, title, directory TEXT, time_created INTEGER, time_updated INTEGER,"
             " time_archived INTEGER, version TEXT, task_type TEXT);"
             "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT, sequence INTEGER);"
             "CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
             "INSERT INTO session VALUES('s1','One','/w',1,30,NULL,'1.0','interactive');"
             "INSERT INTO session VALUES('s2',NULL,'/w',2,20,0,NULL,NULL);"
             "INSERT INTO session VALUES('s3',7,NULL,3,NULL,NULL,NULL,'fork');"
             "INSERT INTO session VALUES('sub','Sub','/w',4,40,NULL,NULL,'subagent');"
             "INSERT INTO session VALUES('quiet','Quiet','/w',5,50,NULL,NULL,'interactive');"
             "INSERT INTO session VALUES('gone','Gone','/w',6,60,NULL,NULL,'interactive');");
        std::string rows;
        auto add = [&](const char* id, const char* session, const std::string& data, const char* seq) {
            rows += "INSERT INTO message VALUES('" + std::string(id) + "','" + session + "',1," + sql_text(data) + "," +
                    seq + ");";
        };
        add("m1", "s1", message_data("user"), "2");
        add("m2", "s1", message_data("assistant"), "1");
        add("m3", "s1", message_data("user", "slash_command"), "NULL");
        add("m4", "s2", message_data("user", "user_prompt"), "1");
        add("m5", "s3", message_data("user"), "1");
        add("m6", "sub", message_data("user"), "1");
        add("m7", "quiet", message_data("user", "tool_result"), "1");
        add("m8", "gone", message_data("user"), "1");
        exec(zcode_db(), rows);
    }
};

TEST_F(ZcodeTest, ListsImportableSessionsWithTheirTurns) {
    fs::create_directories(home_ / "zdata/.zcode/v2");
    exec(home_ / "zdata/.zcode/v2/tasks-index.sqlite",
         "CREATE TABLE tasks (task_id TEXT, deleted INTEGER); INSERT INTO tasks VALUES('gone',1),('s1',0);");
    write_file(home_ / ".zcode/v2/setting.json", "{\"dataBaseDir\":\"  " + (home_ / "zdata").string() + " \"}");

    auto list = migrate_zcode_sessions();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].dump(),
              R"({"id":"s1","title":"One","directory":"/w","created_at":1,"updated_at":30,"archived":false,)"
              R"("task_type":"interactive","turns":2,"version":"1.0"})");
    EXPECT_EQ((*list)[1]["id"], "s2");
    EXPECT_EQ((*list)[1]["title"], "");  // NULL title reads as empty text
    EXPECT_EQ((*list)[1]["archived"], true);
    EXPECT_EQ((*list)[1]["task_type"], nullptr);
    EXPECT_EQ((*list)[2]["title"], nullptr);  // a number is no title
    EXPECT_EQ((*list)[2]["updated_at"], 0);
}

TEST_F(ZcodeTest, BundleKeepsTheStoredOrderAndSendsHugePartsAsTheirLength) {
    std::string huge(kZcodePartCap + 1, 'x');
    exec(zcode_db(), "INSERT INTO part VALUES('p2','m1','s1',5,'{\"b\":2}');"
                     "INSERT INTO part VALUES('p1','m1','s1',4,'{\"a\":1}');" +
                         std::string("INSERT INTO part VALUES('big','m1','s1',6,") + sql_text(huge) + ");" +
                         "INSERT INTO part VALUES('edge','m1','s1',7," + sql_text(std::string(kZcodePartCap, 'y')) +
                         ");");
    auto bundle = migrate_zcode_bundle("s1");
    ASSERT_TRUE(bundle) << bundle.error();
    std::vector<std::string> ids;
    for (const auto& m : (*bundle)["messages"]) ids.push_back(m["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m1", "m3"}));  // NULL sequence last
    EXPECT_EQ((*bundle)["messages"][0]["message_id"], nullptr);
    const auto& parts = (*bundle)["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["id"], "p1");  // no sequence column: by time
    EXPECT_EQ(parts[2]["data"], "{\"type\":\"oversized\",\"bytes\":4194305}");
    EXPECT_EQ(parts[3]["data"].get<std::string>().size(), kZcodePartCap);

    exec(zcode_db(), "INSERT INTO part VALUES('orphan','m0','lonely',1,'{}');");
    EXPECT_EQ(migrate_zcode_bundle("lonely").error(), "NOT_FOUND: ZCode session lonely is no longer in the database");
    EXPECT_EQ(migrate_zcode_bundle("a b").error(), "INVALID_ARGUMENT: invalid session id: a b");
}

TEST_F(ZcodeTest, ProbeCountsEachClientAndReportsFailuresAsNotes) {
    write_file(home_ / ".codex/sessions/rollout-1.jsonl", "{}");
    std::ofstream(home_ / ".codex/sessions/rollout-2.jsonl").close();
    fs::resize_file(home_ / ".codex/sessions/rollout-2.jsonl", kSessionFileCap + 1);
    fs::create_directories(cursor_db().parent_path());
    write_file(cursor_db(), "this is not a database, but it is long enough to have a header of sorts....");

    auto probe = call("migrate_probe", Json::object()).as_json();
    ASSERT_EQ(probe.size(), 5u);
    EXPECT_EQ(probe[0]["installed"], true);
    EXPECT_EQ(probe[0]["sessions"], 1);  // the file over the cap is not counted
    EXPECT_EQ(probe[3]["installed"], true);
    EXPECT_EQ(probe[3]["sessions"], 0);
    // SQLite reads the header on the first statement: the count's failure is the note.
    EXPECT_EQ(probe[3]["note"], "error returned from database: (code: 26) file is not a database");
    EXPECT_EQ(probe[4]["installed"], true);
    EXPECT_EQ(probe[4]["sessions"], 5);  // the subagent session is not counted
    EXPECT_EQ(probe[4]["note"], nullptr);
}

}  // namespace
}  // namespace vek::db::import
