// File helpers with the safe forms used throughout: regular files only for whole reads,
// private files (0600 in 0700 folders) written through a temporary and renamed into place,
// and RAII for descriptors.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vek {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream, closed when it goes out of scope.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all bytes at the descriptor's offset; the bare OS text of a failed write.
Result<void> write_all(int fd, std::string_view bytes);

// A file created exclusively under an unpredictable name in a folder, for content that is
// written aside and then renamed over its target, so the target holds the old or the new
// content and never a mix. Removed again unless it was renamed into place.
class TempFile {
public:
    // The kernel applies the umask (and a folder's default ACL) to mode, as for any new file.
    // errnum receives the errno of a failure when given.
    static Result<TempFile> create_in(const std::string& dir, unsigned mode, int* errnum = nullptr);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Flushes the content to the disk, then renames the file over target.
    Result<void> commit(const std::string& target);

private:
    TempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void discard();
    UniqueFd fd_;
    std::string path_;
};

// Reads a whole regular file (FIFOs and devices refused) up to max_bytes.
// Errors are bare OS texts; a non-regular file is "INVALID_ARGUMENT: not a file".
Result<std::string> read_regular_file(const std::string& path, std::uint64_t max_bytes = UINT64_MAX);

// Creates the folder and its parents with the given mode (before umask).
Result<void> create_dirs(const std::string& path, unsigned mode = 0777);

// Writes bytes to path through a temporary file in the same folder and renames it into place.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode);

// Writes an empty file (creating it 0666 before umask, or truncating it).
Result<void> touch_file(const std::string& path);

// Whether path names a regular file / a directory, links followed.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace vek
