// Whole-file replacement for the commands that rewrite a user's file (writes, edits, baseline
// restores) and for the baseline store's own copies. A failure at any point (disk full, a file
// size limit) leaves the old content or the new one, never a mix: the new content is written
// to a temporary file in the same folder and renamed over the old one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/result.h"

namespace vek::workspace {

// What a reader saw of a file: its identity, size and modification time, or that it was
// missing. A writer compares it with the file as it is now to find changes made in between.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};

    static FileState of(const struct stat& st);
    bool same_as(const FileState& other) const;
};

// Replaces the file at path (symbolic links followed to the file they name, which a dangling
// link creates) with bytes. A new file gets 0666 before the umask; an existing one keeps its
// mode and owner. Only regular files are written: a folder fails with the system's text for
// one (error 21), anything else with "INVALID_ARGUMENT: not a file".
//
// Where a temporary file cannot stand in for the file (its folder refuses new files, its
// owner cannot be carried over, it has further hard links) it is rewritten in place, with the
// whole new size reserved before the first old byte is overwritten.
Result<void> replace_file(const std::string& path, std::string_view bytes);

// The same, refused with an error naming the file when it is no longer as `as_read` found it
// (another program changed, replaced, created or deleted it since), so nothing is lost.
Result<void> replace_file_if_unchanged(const std::string& path, std::string_view bytes, const FileState& as_read);

// Copies a regular file's bytes and permission bits over the user's file dest, as
// replace_file does (dest keeps its owner). Answers the bytes copied.
Result<std::uint64_t> copy_file_with_mode(const std::string& src, const std::string& dest);

// Copies a regular file's bytes and permission bits to dest in a store this process owns,
// replacing what is there even when that is read-only. Answers the bytes copied.
Result<std::uint64_t> copy_into_store(const std::string& src, const std::string& dest);

}  // namespace vek::workspace
