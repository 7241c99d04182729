// Skill archives (.zip, .tar.gz, .tgz, .tar) unpacked into a private folder so the scan and
// the import can treat them as folders. Only plain files and folders are written, every
// entry name must stay inside the folder, and sizes are bounded per entry and in total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kSkillUnpackFolder = "skill-imports";
inline constexpr std::uint64_t kArchiveMaxEntryBytes = 8388608;
inline constexpr std::uint64_t kArchiveMaxTotalBytes = 33554432;
inline constexpr std::size_t kArchiveMaxEntries = 4000;

// True for names ending in .zip, .tar.gz, .tgz or .tar (any case).
bool is_skill_archive_name(std::string_view path);

// Unpacks the archive into a new 0700 folder under ~/.vek-agent/skill-imports (folders
// there older than a day are removed first) and answers that folder. Entries over the
// per-entry limit and links are left out; a name that would leave the folder, or more
// than the total limit, refuses the whole archive.
Result<std::string> unpack_skill_archive(const std::string& archive_path);

// The same into a given empty folder (tests).
Result<void> unpack_skill_archive_into(const std::string& archive_path, const std::string& folder);

}  // namespace vek::workspace
