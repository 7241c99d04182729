// The skills store under the per-user directory: one folder per skill id in `skills`, a
// `.trash` beside the skills for deleted ones, and the id and file-name rules every skills
// command checks before it builds a path. Workspace boards share the trash mechanism.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vek::workspace {

inline constexpr std::string_view kSkillsFolder = "skills";
inline constexpr std::string_view kTrashFolder = ".trash";
inline constexpr std::string_view kSkillManual = "SKILL.md";
// The largest skill file read back whole, the same as the largest file a skill walk lists.
inline constexpr std::uint64_t kSkillReadMaxBytes = 8388608;

// ~/.vek-agent/skills (only computed, never created).
Result<std::string> skills_root();

// Trimmed and lower-cased id of 1 to 64 characters from a-z, 0-9, "_" and "-".
Result<std::string> check_skill_id(std::string_view text);

// A relative path of 1 to 4 "/"-separated segments, none empty, "." or "..", none holding
// "\" or ":". Answers the path as given.
Result<std::string> check_skill_file_name(std::string_view text);

// Moves parent/name into parent/.trash under "<name>-<seconds>" (or "-<seconds>-<n>" when
// that is taken). Answers the new path, or nothing when there was nothing to move.
Result<std::optional<std::string>> move_to_trash(const std::string& parent, std::string_view name);

// Command bodies.
Result<std::string> skills_ensure_root_body();
Result<void> skills_write_body(std::string_view skill_id, std::string_view filename, std::string_view bytes);
Result<std::optional<std::string>> skills_read_file_body(std::string_view skill_id, std::string_view filename);
Result<std::vector<std::string>> skills_list_ids_body();
Result<std::vector<std::string>> skills_list_references_body(std::string_view skill_id);
Result<void> skills_remove_dir_body(std::string_view skill_id);
Result<std::optional<std::string>> skills_trash_dir_body(std::string_view skill_id);
Result<std::uint64_t> skills_purge_trash_body(std::uint64_t keep_days);
Result<std::optional<std::string>> board_trash_dir_body(std::string_view root, std::string_view id);

// Folder helpers shared with the walk and the import.
// The entry names of a folder ("." and ".." left out), or the bare OS text.
Result<std::vector<std::string>> folder_entries(const std::string& dir);
// Deletes a file, a link (not its target) or a folder with everything inside; bare OS text
// of the first failure.
Result<void> remove_skill_tree(const std::string& path);

}  // namespace vek::workspace
