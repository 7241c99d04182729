// File primitives shared by the workspace file commands: metadata that follows links,
// whole reads of regular files only, parent folders, and the blocking-job wrapper of these
// commands. Writes go through file_replace.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/files.h"
#include "core/result.h"
#include "core/runtime.h"
#include "workspace/file_replace.h"

namespace vek::workspace {

// stat() following links, or the bare OS error text (errno kept in *errnum when given).
Result<struct stat> stat_follow(const std::string& path, int* errnum = nullptr);

// Opens a regular file for reading without ever blocking on a FIFO: a directory fails with
// the system's text for reading one (error 21), other non-regular files with
// "INVALID_ARGUMENT: not a file". open_errno receives the errno of a failed open.
Result<UniqueFd> open_regular_for_read(const std::string& path, int* open_errno = nullptr);

// The whole content of a regular file, at most max_bytes of it. A directory fails with the
// system's own text for reading one (error 21); FIFOs, devices and sockets are refused with
// "INVALID_ARGUMENT: not a file" so nothing hangs or reads without end. state receives what
// the file was when the read began, for a later replace_file_if_unchanged.
Result<std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes = UINT64_MAX,
                                    int* open_errno = nullptr, FileState* state = nullptr);

// The parent folder of a path ("" when there is none to create).
std::string parent_dir(std::string_view path);

// Creates the path's parent folder and its ancestors (0777 before the umask).
Result<void> create_parent_dirs(const std::string& path);

// Runs a file-command body on the blocking pool. A body that throws answers the failure's
// own description, bare: these commands pass the runtime's text on without a prefix.
template <class F>
auto run_file_job(F&& body) {
    using R = std::invoke_result_t<F>;
    return run_blocking([body = std::forward<F>(body)]() mutable -> R {
        try {
            return body();
        } catch (const std::exception& e) {
            return R(bare_error(e.what()));
        } catch (...) {
            return R(bare_error("unknown failure"));
        }
    });
}

}  // namespace vek::workspace
