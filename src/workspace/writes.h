// Whole-file writes from a byte array, creating missing folders, and deletes of one regular
// file whose folder must lie inside the named workspace (checked after resolving links). A
// caller that names roots has a write or edit refused when the file it would land on, links
// followed, lies outside all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vek::workspace {

// The file a write to the absolute path lands on: links followed (a dangling one to the file it
// names), missing folders taken as the write would create them.
Result<std::string> real_write_target(const std::string& path);

// The file a read of the path reached, links followed, as UTF-8 text for the caller to judge;
// the path itself when it cannot be resolved.
std::string real_read_path_text(const std::string& path);

// OUTSIDE_WORKSPACE naming the real target when it lies in none of the roots (each taken by
// its own real path; roots that do not exist hold nothing).
Result<void> require_inside_roots(const std::string& path, const std::vector<std::string>& roots);

Result<std::uint64_t> write_bytes_body(const std::string& path, std::string_view bytes);

// true: the file was deleted; false: there was nothing to delete.
Result<bool> delete_file_body(const std::string& workspace, const std::string& path);

}  // namespace vek::workspace
