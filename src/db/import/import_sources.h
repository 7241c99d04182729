// Where five other agent clients keep their data, and the session files of the three that keep
// one JSON Lines file per session: locating, listing and reading them. Read-only throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::db::import {

inline constexpr std::string_view kCodex = "codex";
inline constexpr std::string_view kClaudeCode = "claude-code";
inline constexpr std::string_view kWorkBuddy = "workbuddy";
inline constexpr std::string_view kCursor = "cursor";
inline constexpr std::string_view kZcode = "zcode";

// The largest session file listed as importable and read: 32 MiB.
inline constexpr std::uint64_t kSessionFileCap = 33'554'432;

struct SessionFile {
    std::string path;  // display form
    std::uint64_t bytes = 0;
    std::int64_t modified_ms = 0;
    std::optional<std::string> group;  // the project folder's name; none for codex
    bool too_large = false;
};

OrderedJson session_file_json(const SessionFile& file);

// "~" or "~/…" joined to the home folder; any other path unchanged.
Result<std::string> expand_home_path(const std::string& path);

// The data location of a kind: a folder for the file-based clients, the database file for
// cursor and zcode. "INVALID_ARGUMENT: unknown migration source: <kind>" otherwise.
Result<std::string> migrate_source_root(std::string_view kind);
Result<std::string> cursor_state_db_path();
Result<std::string> zcode_session_db_path();

// The session files below a file-based client's root, in directory order.
Result<std::vector<SessionFile>> list_session_files(std::string_view kind, const std::string& root);

// migrate_list_files: the kind's session files, newest first (ties keep listing order).
Result<std::vector<SessionFile>> migrate_list_files(std::string_view kind);

// migrate_read_file: the text of one session file. Only a file the listing would offer is
// read — the clients' folders also hold their credentials.
Result<std::string> migrate_read_file(std::string_view kind, const std::string& path);

// migrate_existing_dirs: the given strings that name existing folders, in order.
std::vector<std::string> migrate_existing_dirs(const std::vector<std::string>& paths);

}  // namespace vek::db::import
