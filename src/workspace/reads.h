// Whole-file looks without a line window: the start of a file as text, a file of at most
// 24 MiB as raw bytes, and a regular file's size.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "ipc/call.h"

namespace vek::workspace {

inline constexpr std::uint64_t kReadBytesLimit = 24ull * 1048576;

// The first max_bytes bytes decoded as lossy UTF-8.
Result<std::string> read_text_body(const std::string& path, std::uint64_t max_bytes);
Result<ipc::Bytes> read_bytes_body(const std::string& path);
Result<std::uint64_t> file_size_body(const std::string& path);

// "file is too large to preview (<n> MB)"
std::string too_large_to_preview_text(std::uint64_t size);

}  // namespace vek::workspace
