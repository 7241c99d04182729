// The attachment store: files the user attaches to a chat message, uploaded as base64 chunks
// and kept as private files (0600 in a 0700 folder) under ~/.vek-agent/attachments.
// Two protocols share the folder: chunks in any order with a checked SHA-256 commit, and
// chunks appended in strict order. The name checks and the purge serve the snapshots too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

// Largest attachment, and largest position after any chunk: 32 MiB, the edge included.
inline constexpr std::uint64_t kAttachmentLimitBytes = 33'554'432;
inline constexpr int kAttachmentLimitMb = 32;
inline constexpr std::uint64_t kAttachmentKeepDays = 30;

// The trimmed name, or INVALID_ARGUMENT "invalid attachment file name: <name as received>".
// A name that passes is one plain component of the folder: no separators, no leading dot, no
// "..", no control characters.
Result<std::string> check_attachment_name(std::string_view name);
// The trimmed id (ASCII letters, digits and "-", 1 to 64), or INVALID_ARGUMENT "invalid upload id: <id>".
Result<std::string> check_upload_id(std::string_view id);
// ~/.vek-agent/attachments (computed only).
Result<std::string> attachments_dir();
// Deletes every non-folder entry of dir last modified more than `days` days ago. Never fails.
void purge_entries_older_than(const std::string& dir, std::uint64_t days);
// Creates a private folder of the per-user directory (0700) and answers its path.
Result<std::string> ensure_private_folder(const std::string& path);

struct ChunkEntry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string path;
};

// The chunk named `name` in dir when it is ".upload-<id>.<offset>.part" for prefix ".upload-<id>.".
std::optional<ChunkEntry> parse_chunk_entry(std::string_view prefix, const std::string& dir, std::string_view name);
void remove_chunk_files(const std::vector<ChunkEntry>& chunks);

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;
// Half-open ranges below total that no chunk covers; chunks sorted by offset.
std::vector<ByteRange> missing_ranges(const std::vector<ChunkEntry>& chunks, std::uint64_t total);

struct AttachmentCommitResult {
    std::optional<std::string> path;  // the finished file's display path
    std::vector<ByteRange> missing;
};
OrderedJson commit_result_json(const AttachmentCommitResult& result);

// Stores one chunk; answers the count of decoded bytes.
Result<std::uint64_t> attachment_put_body(std::string_view upload_id, std::uint64_t offset, std::string_view data_b64);
// Reports missing ranges, or assembles, checks the digest and moves the file to its name.
Result<AttachmentCommitResult> attachment_commit_body(std::string_view upload_id, std::string_view filename,
                                                      std::uint64_t total, std::string_view sha256);
// Appends one chunk in order; the final chunk answers the finished file's display path.
Result<std::optional<std::string>> attachment_write_chunk_body(std::string_view upload_id, std::string_view filename,
                                                               std::uint64_t offset, std::string_view data_b64,
                                                               bool is_final);

}  // namespace vek::workspace
