// The name searches over the ignore-aware walk: glob_body (files whose name or root-relative
// path matches one glob, newest first, at most 100) and file_index_body (every file, sorted
// by path, at most 20000). Both poll cancel_requested() before each walk item.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace::search {

inline constexpr std::size_t kGlobLimit = 100;
inline constexpr std::size_t kFileIndexLimit = 20000;

struct FileListResult {
    std::vector<std::string> files;
    bool truncated = false;
};

OrderedJson to_json(const FileListResult& result);

Result<FileListResult> glob_body(const std::string& root, const std::string& pattern, const std::optional<std::string>& path);
Result<FileListResult> file_index_body(const std::string& root);

}  // namespace vek::workspace::search
