// The on-disk store of file baselines under ~/.vek-agent/baselines: one folder per
// conversation, snapshot keys hashed from the file's path, size accounting with a
// process-wide usage cache, and pruning of least recently touched conversations.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kBaselineIdError = "id must be 1-128 chars of [A-Za-z0-9_-]";
inline constexpr std::string_view kTouchedMarker = ".touched";

// app_home_dir joined with "baselines".
Result<std::string> baselines_root();

// 1 to 128 bytes of [A-Za-z0-9_-].
Result<void> check_baseline_id(std::string_view id);

// 32 lower-case hex digits: the first 16 bytes of SHA-256 over the path's bytes as given.
std::string baseline_path_hash(std::string_view path);

// The root joined with a relative key of plain names, or "INVALID_ARGUMENT: bad snapshot key".
Result<std::string> baseline_snapshot_path(const std::string& root, std::string_view key);

// Refreshes the conversation folder's .touched marker; failures are ignored.
void touch_baseline(const std::string& conversation_dir);

struct DirSize {
    std::uint64_t bytes = 0;
    struct timespec newest {};
};

// Total size of everything below a folder (links counted, never followed) and the newest
// modification time found. Unreadable folders count as empty.
DirSize dir_size_bytes(const std::string& folder);

// Cached usage plus added when the cache holds this root, else a fresh measurement.
std::uint64_t baseline_usage_bytes(const std::string& root, std::uint64_t added);
void set_baseline_usage(const std::string& root, std::uint64_t bytes);
void clear_baseline_usage();
// The cached (root, bytes), for tests; empty root when the cache is empty.
std::pair<std::string, std::uint64_t> cached_baseline_usage();

// Removes a path with everything below it. A symbolic link is removed itself; nothing a
// link points to is ever entered or deleted.
Result<void> remove_tree(const std::string& path);

// Frees a folder of the store: 0 when it cannot be examined, else its measured size.
Result<std::uint64_t> remove_baseline_dir(const std::string& folder);

// Removes whole conversations, least recently touched first, until the store fits the
// budget; never the conversation `keep`. Answers the number removed.
std::uint64_t prune_baselines(const std::string& root, std::uint64_t budget, std::string_view keep);

}  // namespace vek::workspace
