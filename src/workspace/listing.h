// One folder's entries, directories first, read up to a cap (200 by default, at most 1000),
// for the agent's listing tool and the interface's shallow workspace walks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

inline constexpr std::uint64_t kListDefaultCap = 200;
inline constexpr std::uint64_t kListMaxCap = 1000;

struct DirEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
};

Result<std::vector<DirEntry>> list_dir_body(const std::string& path, std::optional<std::uint64_t> max_entries,
                                            bool missing_ok);

OrderedJson dir_entries_json(const std::vector<DirEntry>& entries);

}  // namespace vek::workspace
