// What a skill folder holds, and how one comes into the store: a bounded walk that never
// follows links and leaves out version-control and dependency folders, a scan of a picked
// folder for skills (folders with a SKILL.md), and the import of one such folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

inline constexpr int kWalkMaxDepth = 5;
inline constexpr std::size_t kWalkMaxFiles = 400;
inline constexpr std::uint64_t kWalkMaxFileBytes = 8388608;
inline constexpr std::uint64_t kWalkMaxTotalBytes = 33554432;
inline constexpr int kScanMaxDepth = 6;
inline constexpr std::size_t kScanMaxSkills = 64;
inline constexpr std::uint64_t kScanMaxManualBytes = 262144;

struct SkillFile {
    std::string rel;
    std::uint64_t size = 0;
};

struct SkillWalk {
    std::vector<SkillFile> files;
    std::vector<std::string> skipped;
    std::uint64_t bytes = 0;
};

struct SkillScanEntry {
    std::string dir;
    std::string rel;
    std::string manual;
    SkillWalk walk;
};

struct SkillImportResult {
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::string> skipped;
    std::uint64_t bytes = 0;
};

SkillWalk collect_skill_files(const std::string& start);
Result<std::string> resolve_skill_source(std::string_view text);
std::vector<SkillScanEntry> scan_skill_dirs(const std::string& folder);

Result<std::vector<std::string>> skills_list_files_body(std::string_view skill_id);
Result<std::vector<SkillScanEntry>> skills_scan_dir_body(std::string_view path);
// What becomes of a skill folder that an import replaces.
enum class ImportMode {
    Replace,       // the old folder is deleted
    KeepExisting,  // files only the old folder has are kept in the new one, and the old folder
                   // goes to the trash, so a re-import loses nothing the user put there
};

Result<SkillImportResult> skills_import_dir_body(std::string_view source_dir, std::string_view skill_id,
                                                 ImportMode mode = ImportMode::Replace);

OrderedJson scan_entries_json(const std::vector<SkillScanEntry>& entries);
OrderedJson import_result_json(const SkillImportResult& result);

}  // namespace vek::workspace
