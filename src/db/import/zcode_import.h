// ZCode's sessions from its session database: the list with turn counts (sessions its task
// index marks deleted left out), and the raw message and part rows of one session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::db::import {

// The largest part text sent as stored; a longer one is sent as its length.
inline constexpr std::size_t kZcodePartCap = 4'194'304;

// The SQL condition that keeps the session kinds a user would import.
std::string zcode_task_filter(const std::vector<std::string>& columns);

// migrate_zcode_sessions
Result<OrderedJson> migrate_zcode_sessions();
// migrate_zcode_bundle
Result<OrderedJson> migrate_zcode_bundle(const std::string& session_id);

// The probe's count of ZCode sessions; the error is the probe's note.
Result<std::uint64_t> count_zcode_sessions(const std::string& db_path);

}  // namespace vek::db::import
