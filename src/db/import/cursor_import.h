// Cursor's chats from its global storage database: the list of chats with their workspaces,
// and the raw records of one chat (the interface parses the chat JSON itself).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::db::import {

struct CursorWorkspace {
    std::string id;
    std::vector<std::string> folders;
    std::optional<std::string> name;
};

// The path of a "file://" URI with an empty or "localhost" host, percent-decoded; none else.
std::optional<std::string> file_uri_to_path(const std::optional<std::string>& uri);

// One workspace per entry of Cursor's workspace metadata that fits; the others left out.
std::vector<CursorWorkspace> cursor_workspace_folders(const std::vector<std::string>& entries);

// migrate_cursor_sessions
Result<OrderedJson> migrate_cursor_sessions();
// migrate_cursor_bundle
Result<OrderedJson> migrate_cursor_bundle(const std::string& composer_id);

// The probe's count of Cursor chats; the error is the probe's note.
Result<std::uint64_t> count_cursor_sessions(const std::string& db_path);

}  // namespace vek::db::import
