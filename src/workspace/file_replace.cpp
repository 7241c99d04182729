// Replacement through a temporary file renamed over the target, with the in-place fallback
// that reserves the new size first. Both check the file's state just before the new content
// takes its place, so a change made meanwhile by another program is refused, not overwritten.
#include "workspace/file_replace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"
#include "workspace/file_io.h"
#include "workspace/folder_write_lock.h"

namespace vek::workspace {

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit
constexpr std::size_t kCopyChunk = 1 << 16;
constexpr mode_t kNewFileMode = 0666;  // before the umask
constexpr mode_t kPermissionBits = 07777;

// The new content: the size to reserve, and a writer that puts it at the descriptor's offset
// and answers the bytes written.
struct Content {
    std::uint64_t size = 0;
    std::function<Result<std::uint64_t>(int fd)> write;
};

Content bytes_content(std::string_view bytes) {
    return {bytes.size(), [bytes](int fd) -> Result<std::uint64_t> {
                if (auto wrote = write_all(fd, bytes); !wrote) return std::move(wrote).take_error();
                return static_cast<std::uint64_t>(bytes.size());
            }};
}

Content copied_content(int src_fd, std::uint64_t size_hint) {
    return {size_hint, [src_fd](int fd) -> Result<std::uint64_t> {
                std::string buf(kCopyChunk, '\0');
                std::uint64_t copied = 0;
                for (;;) {
                    ssize_t n = ::read(src_fd, buf.data(), buf.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) return bare_error(last_os_error());
                    if (n == 0) return copied;
                    auto wrote = write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
                    if (!wrote) return std::move(wrote).take_error();
                    copied += static_cast<std::uint64_t>(n);
                }
            }};
}

// What the write must find when the new content takes the file's place.
struct Expectation {
    const FileState* as_read = nullptr;  // none: whatever is there
    const std::string* named = nullptr;  // the path as the caller gave it, for the error
};

NativeError changed_error(const std::string& path) {
    return invalid_argument("file changed after it was read: " + display_path(path) +
                            "; read it again and retry the edit");
}

FileState current_state(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return FileState::of(st);
}

Result<void> check_unchanged(const std::string& target, const Expectation& expect) {
    if (expect.as_read == nullptr || current_state(target).same_as(*expect.as_read)) return {};
    return changed_error(*expect.named);
}

// The file a write through path lands in: symbolic links followed to their end, also when
// the last one dangles (the write then creates the file it names).
Result<std::string> resolve_links(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return bare_error(last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return bare_error(last_os_error());
        target.resize(static_cast<std::size_t>(n));
        std::string dir = parent_dir(at);
        at = target.starts_with('/') || dir.empty() ? target : join_path(dir, target);
    }
    return bare_error(os_error_text(ELOOP));
}

std::string folder_of(const std::string& path) {
    std::string dir = parent_dir(path);
    return dir.empty() ? "." : dir;
}

// The file being replaced, opened for writing as an in-place write would open it, so the same
// refusals apply (no permission, a read-only file system, a running program's text).
struct OldFile {
    UniqueFd fd;
    struct stat st {};
};

Result<std::optional<OldFile>> open_old_file(const std::string& target) {
    struct stat pre {};
    if (::stat(target.c_str(), &pre) != 0) {
        if (errno == ENOENT) return std::optional<OldFile>();
        return bare_error(last_os_error());
    }
    if (S_ISDIR(pre.st_mode)) return bare_error(os_error_text(EISDIR));
    // A FIFO is refused before it is opened: without a reader the open would fail confusingly.
    if (!S_ISREG(pre.st_mode)) return invalid_argument("not a file");
    OldFile old;
    old.fd.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!old.fd.valid()) return bare_error(last_os_error());
    if (::fstat(old.fd.get(), &old.st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(old.st.st_mode)) return invalid_argument("not a file");
    return std::optional<OldFile>(std::move(old));
}

bool clear_nonblock(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The temporary file takes the old file's owner, then its mode (in this order: a change of
// owner clears set-id bits). False when the owner cannot be carried over.
Result<bool> take_owner_and_mode(int fd, const struct stat* old, std::optional<mode_t> mode) {
    if (old != nullptr) {
        struct stat mine {};
        if (::fstat(fd, &mine) != 0) return bare_error(last_os_error());
        if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
            if (errno == EPERM) return false;
            return bare_error(last_os_error());
        }
    }
    if (!mode && old != nullptr) mode = old->st_mode & kPermissionBits;
    if (mode && ::fchmod(fd, *mode) != 0) return bare_error(last_os_error());
    return true;
}

// The soft file size limit, which a write past it would meet half-way.
Result<void> check_size_limit(std::uint64_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    if (size > static_cast<std::uint64_t>(limit.rlim_cur)) return bare_error(os_error_text(EFBIG));
    return {};
}

// Reserves the new size's blocks before any old byte is overwritten, so running out of space
// or into a size limit fails while the old content is still whole. The file keeps its size
// until the new bytes reach it: a crash mid-write leaves new bytes then old ones, never a
// stretch of zeros that was neither.
Result<void> reserve(int fd, off_t old_size, std::uint64_t size) {
    if (size <= static_cast<std::uint64_t>(old_size)) return {};
    if (auto fits = check_size_limit(size); !fits) return fits;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
    int err = errno;
    // Without fallocate only the size limit could be tested ahead.
    if (err == EOPNOTSUPP || err == ENOSYS) return {};
    return bare_error(os_error_text(err));
}

Result<std::uint64_t> rewrite_in_place(OldFile& old, const Content& content, std::optional<mode_t> mode,
                                       const std::string& target, const Expectation& expect) {
    if (!clear_nonblock(old.fd.get())) return bare_error(last_os_error());
    if (auto same = check_unchanged(target, expect); !same) return std::move(same).take_error();
    if (auto reserved = reserve(old.fd.get(), old.st.st_size, content.size); !reserved) {
        return std::move(reserved).take_error();
    }
    auto written = content.write(old.fd.get());
    if (!written) return written;
    if (::ftruncate(old.fd.get(), static_cast<off_t>(*written)) != 0) return bare_error(last_os_error());
    if (mode && ::fchmod(old.fd.get(), *mode) != 0) return bare_error(last_os_error());
    if (::fsync(old.fd.get()) != 0) return bare_error(last_os_error());
    return written;
}

// Writes content to a temporary file beside the target and renames it over the target.
// Answers none, having changed nothing, when a temporary file cannot stand in for the old
// file: the folder refuses new files, or the old file's owner cannot be carried over.
Result<std::optional<std::uint64_t>> write_aside(const std::string& target, const struct stat* old,
                                                 const Content& content, std::optional<mode_t> mode,
                                                 const Expectation& expect) {
    using Answer = std::optional<std::uint64_t>;
    int err = 0;
    auto tmp = TempFile::create_in(folder_of(target), old != nullptr ? 0600 : kNewFileMode, &err);
    if (!tmp) {
        if (old != nullptr && (err == EACCES || err == EPERM)) return Answer();
        return std::move(tmp).take_error();
    }
    auto owned = take_owner_and_mode(tmp->fd(), old, mode);
    if (!owned) return std::move(owned).take_error();
    if (!*owned) return Answer();
    auto written = content.write(tmp->fd());
    if (!written) return std::move(written).take_error();
    if (auto same = check_unchanged(target, expect); !same) return std::move(same).take_error();
    if (auto moved = tmp->commit(target); !moved) return std::move(moved).take_error();
    return Answer(*written);
}

// Replaces the file at path with content. mode: exact permission bits for the result; none
// keeps the old file's (or gives a new file 0666 before the umask).
Result<std::uint64_t> replace_user_file(const std::string& path, const Content& content, std::optional<mode_t> mode,
                                        const Expectation& expect) {
    auto target = resolve_links(path);
    if (!target) return std::move(target).take_error();
    // Held from the check that the file is as it was read through the rename, so two edits
    // cannot both pass the check and the later rename silently drop the earlier edit.
    auto folder_lock = FolderWriteLock::acquire(folder_of(*target));
    if (!folder_lock) return std::move(folder_lock).take_error();
    auto old = open_old_file(*target);
    if (!old) return std::move(old).take_error();
    const struct stat* old_st = *old ? &(*old)->st : nullptr;
    // A name with a trailing slash can only be a folder, as creating it by open would say.
    if (old_st == nullptr && target->ends_with('/')) return bare_error(os_error_text(EISDIR));
    // A file with further hard links is rewritten in place: a rename would leave the other
    // names holding the old content.
    if (old_st == nullptr || old_st->st_nlink <= 1) {
        auto aside = write_aside(*target, old_st, content, mode, expect);
        if (!aside) return std::move(aside).take_error();
        if (*aside) return **aside;
    }
    return rewrite_in_place(**old, content, mode, *target, expect);
}

}  // namespace

FileState FileState::of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FileState::same_as(const FileState& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    auto r = replace_user_file(path, bytes_content(bytes), std::nullopt, {});
    if (!r) return std::move(r).take_error();
    return {};
}

Result<void> replace_file_if_unchanged(const std::string& path, std::string_view bytes, const FileState& as_read) {
    auto r = replace_user_file(path, bytes_content(bytes), std::nullopt, {&as_read, &path});
    if (!r) return std::move(r).take_error();
    return {};
}

Result<std::uint64_t> copy_file_with_mode(const std::string& src, const std::string& dest) {
    auto in = open_regular_for_read(src);
    if (!in) return std::move(in).take_error();
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return bare_error(last_os_error());
    auto size = static_cast<std::uint64_t>(st.st_size);
    return replace_user_file(dest, copied_content(in->get(), size), st.st_mode & kPermissionBits, {});
}

Result<std::uint64_t> copy_into_store(const std::string& src, const std::string& dest) {
    auto in = open_regular_for_read(src);
    if (!in) return std::move(in).take_error();
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return bare_error(last_os_error());
    auto tmp = TempFile::create_in(folder_of(dest), 0600);
    if (!tmp) return std::move(tmp).take_error();
    if (::fchmod(tmp->fd(), st.st_mode & kPermissionBits) != 0) return bare_error(last_os_error());
    auto copied = copied_content(in->get(), static_cast<std::uint64_t>(st.st_size)).write(tmp->fd());
    if (!copied) return copied;
    if (auto moved = tmp->commit(dest); !moved) return std::move(moved).take_error();
    return copied;
}

}  // namespace vek::workspace
