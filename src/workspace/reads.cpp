#include "workspace/reads.h"

#include <cstdio>

#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"

namespace vek::workspace {

namespace {

constexpr double kBytesPerMb = 1048576.0;

// The path's metadata (links followed) when it names a regular file.
Result<struct stat> regular_file_stat(const std::string& path) {
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    auto st = stat_follow(path);
    if (!st) return st;
    if (!S_ISREG(st->st_mode)) return invalid_argument("not a file");
    return st;
}

}  // namespace

std::string too_large_to_preview_text(std::uint64_t size) {
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / kBytesPerMb);
    return std::string("file is too large to preview (") + mb + " MB)";
}

Result<std::string> read_text_body(const std::string& path, std::uint64_t max_bytes) {
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    // Only the bytes that are returned are read: the rest of the file would be discarded.
    auto bytes = read_file_bytes(path, max_bytes);
    if (!bytes) return bytes;
    return utf8_lossy(*bytes);
}

Result<ipc::Bytes> read_bytes_body(const std::string& path) {
    auto st = regular_file_stat(path);
    if (!st) return std::move(st).take_error();
    auto size = static_cast<std::uint64_t>(st->st_size);
    if (size > kReadBytesLimit) return bare_error(too_large_to_preview_text(size));
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::move(bytes).take_error();
    return ipc::Bytes(bytes->begin(), bytes->end());
}

Result<std::uint64_t> file_size_body(const std::string& path) {
    auto st = regular_file_stat(path);
    if (!st) return std::move(st).take_error();
    return static_cast<std::uint64_t>(st->st_size);
}

}  // namespace vek::workspace
