/*
 * Holds the SQL script of each step that builds the local SQLite database and hands them out as
 * one ordered list. Messages hang from a conversation, runs from a conversation and a message,
 * tool events and artifacts from a run as well, and ON DELETE CASCADE clears dependents while
 * foreign keys are enforced. Later scripts alter what earlier ones made, so order matters: version
 * 9 reads the folders and folder_id of version 8 before dropping both. The CREATE statements
 * tolerate an existing object, but SQLite's ADD COLUMN does not, so scripts with one fail when run
 * twice.
 */
#include "db/schema.h"

namespace vek::db {
namespace {

// Foreign-key enforcement is switched on for every connection by the SQL plugin, before the
// migration's transaction begins: a PRAGMA inside a transaction would be ignored.
constexpr const char* kV1 = R"sql(
CREATE TABLE IF NOT EXISTS local_conversations (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    agent_snapshot_json TEXT,
    model TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    last_run_status TEXT,
    local_only INTEGER NOT NULL DEFAULT 1,
    schema_version INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS local_messages (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content_json TEXT NOT NULL,
    status TEXT NOT NULL,
    model TEXT,
    process_json TEXT,
    usage_json TEXT,
    error_json TEXT,
    sequence INTEGER NOT NULL,
    stopped INTEGER NOT NULL DEFAULT 0,
    interrupted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_runs (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    assistant_message_id TEXT NOT NULL REFERENCES local_messages(id) ON DELETE CASCADE,
    route TEXT NOT NULL,
    status TEXT NOT NULL,
    usage_json TEXT,
    error_json TEXT,
    started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    completed_at INTEGER
);
CREATE TABLE IF NOT EXISTS tool_events (
    id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT NOT NULL REFERENCES agent_runs(id) ON DELETE CASCADE,
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    message_id TEXT NOT NULL REFERENCES local_messages(id) ON DELETE CASCADE,
    step INTEGER NOT NULL,
    name TEXT NOT NULL,
    args_json TEXT NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    duration_ms INTEGER,
    sources_json TEXT,
    meta_json TEXT,
    sequence INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS artifacts (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    run_id TEXT NOT NULL REFERENCES agent_runs(id) ON DELETE CASCADE,
    message_id TEXT NOT NULL REFERENCES local_messages(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    filename TEXT NOT NULL,
    bytes INTEGER NOT NULL DEFAULT 0,
    kind TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_local_conversations_updated ON local_conversations(updated_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_messages_sequence ON local_messages(conversation_id, sequence);
CREATE INDEX IF NOT EXISTS idx_agent_runs_conversation ON agent_runs(conversation_id, started_at);
CREATE INDEX IF NOT EXISTS idx_tool_events_run_sequence ON tool_events(run_id, sequence);
CREATE UNIQUE INDEX IF NOT EXISTS idx_artifacts_run_path ON artifacts(run_id, path);
)sql";

// SQLite accepts a new NOT NULL column only with a non-null default. Here the default also makes
// every existing conversation read as 0.
constexpr const char* kV2 = R"sql(
ALTER TABLE local_conversations ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;
)sql";

// Conversations that exist already get NULL. No REFERENCES clause ties the value to a table, so
// the database neither checks it nor clears it.
constexpr const char* kV3 = R"sql(
ALTER TABLE local_conversations ADD COLUMN workspace_id TEXT;
CREATE INDEX IF NOT EXISTS idx_local_conversations_workspace ON local_conversations(workspace_id);
)sql";

// Nullable without a default, so existing rows read as NULL, which means not pinned.
constexpr const char* kV4 = R"sql(
ALTER TABLE local_conversations ADD COLUMN pinned_at INTEGER;
)sql";

// The composite key allows one baseline per conversation and path, so a second plain INSERT for
// the same pair fails. Both content and skipped may be NULL, which lets a row exist without stored
// content.
constexpr const char* kV5 = R"sql(
CREATE TABLE IF NOT EXISTS file_baselines (
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    content TEXT,
    bytes INTEGER NOT NULL DEFAULT 0,
    skipped TEXT,
    captured_at INTEGER NOT NULL,
    PRIMARY KEY (conversation_id, path)
);
)sql";

// Adds the message to the key of file_baselines. When two messages of a conversation touch the
// same path, this table can hold two rows where file_baselines holds one. Deleting either the
// message or the conversation removes them.
constexpr const char* kV6 = R"sql(
CREATE TABLE IF NOT EXISTS message_baselines (
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    message_id TEXT NOT NULL REFERENCES local_messages(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    content TEXT,
    bytes INTEGER NOT NULL DEFAULT 0,
    skipped TEXT,
    captured_at INTEGER NOT NULL,
    PRIMARY KEY (conversation_id, message_id, path)
);
CREATE INDEX IF NOT EXISTS idx_message_baselines_message ON message_baselines(conversation_id, message_id);
)sql";

// The partial index makes each pair of origin and origin_id unique among imported conversations,
// so inserting the same foreign session twice violates it. Rows with a NULL origin are outside the
// index and are not restricted. SQLite also treats NULLs as distinct, so rows with an origin but
// no origin_id do not collide.
constexpr const char* kV7 = R"sql(
ALTER TABLE local_conversations ADD COLUMN origin TEXT;
ALTER TABLE local_conversations ADD COLUMN origin_id TEXT;
ALTER TABLE local_conversations ADD COLUMN origin_meta_json TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_conversations_origin
    ON local_conversations(origin, origin_id) WHERE origin IS NOT NULL;
)sql";

// Deleting a folder clears the conversations' folder_id in the application: no foreign key.
constexpr const char* kV8 = R"sql(
CREATE TABLE IF NOT EXISTS conversation_folders (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversation_folders_workspace ON conversation_folders(workspace_id);
ALTER TABLE local_conversations ADD COLUMN folder_id TEXT;
)sql";

// Folders of every workspace that share a trimmed, lower-cased name become one tag, whose id
// is the group's smallest folder id; conversations are linked through that name because only
// one folder id of a group survives as the tag id.
constexpr const char* kV9 = R"sql(
CREATE TABLE IF NOT EXISTS conversation_tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    color TEXT,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS conversation_tag_links (
    conversation_id TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (conversation_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_conversation_tag_links_tag ON conversation_tag_links(tag_id);
INSERT OR IGNORE INTO conversation_tags (id, name, slug, color, sort_index, created_at, updated_at)
SELECT MIN(f.id),
       (SELECT n.name FROM conversation_folders n
         WHERE lower(trim(n.name)) = lower(trim(f.name)) ORDER BY n.id LIMIT 1),
       lower(trim(f.name)), NULL, MIN(f.sort_index), MIN(f.created_at), MAX(f.updated_at)
  FROM conversation_folders f
 GROUP BY lower(trim(f.name));
INSERT OR IGNORE INTO conversation_tag_links (conversation_id, tag_id, created_at)
SELECT c.id, t.id, c.created_at
  FROM local_conversations c
  JOIN conversation_folders f ON f.id = c.folder_id
  JOIN conversation_tags t ON t.slug = lower(trim(f.name))
 WHERE c.folder_id IS NOT NULL;
DROP INDEX IF EXISTS idx_conversation_folders_workspace;
DROP TABLE IF EXISTS conversation_folders;
ALTER TABLE local_conversations DROP COLUMN folder_id;
)sql";

// SQLite does not index the child side of a foreign key by itself, and each deleted parent row
// means a search for its children. These are the references that no earlier index begins with. For
// example, the keys of message_baselines start with conversation_id and cannot serve a search by
// message_id alone, whereas idx_tool_events_run_sequence already covers run_id.
constexpr const char* kV10 = R"sql(
CREATE INDEX IF NOT EXISTS idx_tool_events_message ON tool_events(message_id);
CREATE INDEX IF NOT EXISTS idx_tool_events_conversation ON tool_events(conversation_id);
CREATE INDEX IF NOT EXISTS idx_agent_runs_message ON agent_runs(assistant_message_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_message ON artifacts(message_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_conversation ON artifacts(conversation_id);
CREATE INDEX IF NOT EXISTS idx_message_baselines_msg ON message_baselines(message_id);
)sql";

// Existing baselines get NULL, which reads as not yet accepted.
constexpr const char* kV11 = R"sql(
ALTER TABLE file_baselines ADD COLUMN kept_at INTEGER;
)sql";

// Rows written before this version keep a NULL snapshot, so readers must cope with baselines that
// have content alone. A cascading delete removes the row but cannot remove a file that the column
// points at.
constexpr const char* kV12 = R"sql(
ALTER TABLE file_baselines ADD COLUMN snapshot TEXT;
ALTER TABLE message_baselines ADD COLUMN snapshot TEXT;
)sql";

// With message_id as the primary key a message has at most one transcript. The conversation_id is
// repeated so that a conversation's transcripts can be found without joining the messages; its
// index serves both that search and the cascade from the conversation.
constexpr const char* kV13 = R"sql(
CREATE TABLE IF NOT EXISTS message_transcripts (
    message_id TEXT PRIMARY KEY NOT NULL REFERENCES local_messages(id) ON DELETE CASCADE,
    conversation_id TEXT NOT NULL REFERENCES local_conversations(id) ON DELETE CASCADE,
    transcript_json TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_message_transcripts_conversation ON message_transcripts(conversation_id);
)sql";

// Stands beside the older `model` column, which is left in place and not copied over, so existing
// conversations have a NULL binding.
constexpr const char* kV14 = R"sql(
ALTER TABLE local_conversations ADD COLUMN model_binding_json TEXT;
)sql";

}  // namespace

// The list is built on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid for the rest of the program. The entries must stay in ascending
// version order, with a new one added at the end.
const std::vector<sql::Migration>& local_database_migrations() {
    static const std::vector<sql::Migration> migrations = {
        {1, "local conversations, runs, tools and artifacts", kV1},
        {2, "local conversation favorite flag", kV2},
        {3, "local conversation workspace ownership", kV3},
        {4, "local conversation pinned timestamp", kV4},
        {5, "per-conversation file baselines for cumulative diff", kV5},
        {6, "per-turn file baselines for conversation-level rewind", kV6},
        {7, "conversation origin for imports from other clients", kV7},
        {8, "conversation folders inside a workspace", kV8},
        {9, "conversation tags replace folders (many-to-many, workspace-free)", kV9},
        {10, "indexes on foreign-key child columns so cascading deletes stop scanning", kV10},
        {11, "kept_at on file baselines: the user accepted this file's changes", kV11},
        {12, "baselines point at byte-exact snapshots on disk, so revert has no size limit", kV12},
        {13, "verbatim per-turn transcripts so the next turn replays history exactly as sent", kV13},
        {14, "per-conversation model binding (group, model, thinking effort)", kV14},
    };
    return migrations;
}

}  // namespace vek::db
