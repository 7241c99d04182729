// Skill archives (.zip, .tar.gz, .tgz, .tar) unpacked into a private folder so the scan and
// the import can treat them as folders. Only plain files and folders are written, every
// entry name must stay inside the folder, and sizes are bounded per entry and in total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kSkillUnpackFolder = "skill-imports";
inline constexpr std::uint64_t kArchiveMaxEntryBytes = 8388608;
inline constexpr std::uint64_t kArchiveMaxTotalBytes = 33554432;
inline constexpr std::size_t kArchiveMaxEntries = 4000;
// Bytes a compressed archive may be decompressed for, skipped entries included: passing over
// an entry of a gzip stream costs its whole size in decompression.
inline constexpr std::uint64_t kArchiveMaxReadBytes = 4 * kArchiveMaxTotalBytes;

// An entry left out of the unpacked folder and why, for the notes shown with the scan. An
// empty path is a note about the archive as a whole (the rest of it was not read).
struct ArchiveSkip {
    std::string path;
    std::string reason;
};

struct UnpackedArchive {
    std::string folder;
    std::vector<ArchiveSkip> skipped;
};

// True for names ending in .zip, .tar.gz, .tgz or .tar (any case).
bool is_skill_archive_name(std::string_view path);

// Unpacks the archive into a new 0700 folder under ~/.vek-agent/skill-imports (folders
// there older than a day are removed first) and answers that folder with the entries left
// out. Entries over the per-entry limit, links and special files are left out; when passing
// over a large entry would mean decompressing beyond kArchiveMaxReadBytes, the rest of the
// archive is not read. A name that would leave the folder, or more than the total limit,
// refuses the whole archive.
Result<UnpackedArchive> unpack_skill_archive(const std::string& archive_path);

// The same into a given empty folder (tests); answers the entries left out.
Result<std::vector<ArchiveSkip>> unpack_skill_archive_into(const std::string& archive_path, const std::string& folder);

}  // namespace vek::workspace
