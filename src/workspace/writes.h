// Whole-file writes from a byte array, creating missing folders, and deletes of one regular
// file whose folder must lie inside the named workspace (checked after resolving links).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::workspace {

Result<std::uint64_t> write_bytes_body(const std::string& path, std::string_view bytes);

// true: the file was deleted; false: there was nothing to delete.
Result<bool> delete_file_body(const std::string& workspace, const std::string& path);

}  // namespace vek::workspace
