/*
 * Wraps POSIX descriptors and paths so that failures come back as Result errors and descriptors
 * close on early returns. Atomic writes go through TempFile: create_in opens a randomly named
 * file, write_all fills it, and commit flushes it and renames it over the target. A TempFile
 * destroyed before a successful commit unlinks its file, so error returns need no cleanup of their
 * own. An empty path_ marks one with nothing left to remove.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/paths.h"

namespace vek {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Releasing first leaves other at -1, so its destructor cannot close the descriptor this
    // object now owns.
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // A write may take only part of the bytes: if 10 of 25 are written, off becomes 10 and the
        // next call offers the remaining 15.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        off += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

constexpr int kTempNameAttempts = 16;

// Sixteen hex digits from the kernel's random source: nobody can guess the name ahead.
std::string random_suffix() {
    unsigned char raw[8] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    char hex[sizeof raw * 2 + 1];
    for (std::size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    return hex;
}

}  // namespace

// mkstemp's own mode is fixed at 0600; this creates as exclusively but lets the caller's mode
// pass the umask, so a new user file gets the permissions any new file would.
Result<TempFile> TempFile::create_in(const std::string& dir, unsigned mode, int* errnum) {
    // Starting at EEXIST lets the first attempt run. Only a taken name is tried again, up to the
    // attempt limit; another errno ends the loop at once.
    int err = EEXIST;
    for (int attempt = 0; attempt < kTempNameAttempts && err == EEXIST; ++attempt) {
        std::string path = join_path(dir, ".vek-tmp-" + random_suffix());
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            // Held while the file is in use, so a sweep of abandoned temporary files leaves it.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            return TempFile(std::move(fd), std::move(path));
        }
        err = errno;
    }
    if (errnum != nullptr) *errnum = err;
    return bare_error(os_error_text(err));
}

TempFile::~TempFile() { discard(); }

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
    // A moved-from string has unspecified contents, so it is cleared to keep the source's
    // destructor from unlinking the file.
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempFile::discard() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Result<void> TempFile::commit(const std::string& target) {
    // Flushing before the rename keeps a crash from leaving the target name on content that never
    // reached the disk. On failure path_ stays set, so the destructor removes the temporary file.
    if (::fsync(fd_.get()) != 0) return bare_error(last_os_error());
    // The descriptor (and its lock) stays open until the rename, so no sweep takes the file.
    if (::rename(path_.c_str(), target.c_str()) != 0) return bare_error(last_os_error());
    fd_.reset();
    path_.clear();
    return {};
}

Result<std::string> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps a FIFO from blocking the open; the fstat below refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return bare_error(last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    std::string out;
    auto want = static_cast<std::uint64_t>(st.st_size);
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(want, max_bytes)));
    char buf[65536];
    // Stops at end of file or at max_bytes; a longer file yields its first max_bytes bytes without
    // an error. st_size only sizes the reservation above.
    while (out.size() < max_bytes) {
        std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
        ssize_t n = ::read(fd.get(), buf, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> create_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return {};
    std::string partial;
    std::size_t i = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b", and the empty one is skipped. EEXIST is
    // accepted because parents may exist already; a plain file reports it too, so the stat below
    // checks the final path.
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return bare_error(last_os_error());
        }
        i = next + 1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISDIR(st.st_mode)) return bare_error(os_error_text(ENOTDIR));
    return {};
}

Result<void> write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    auto slash = path.rfind('/');
    // A bare "f" gives ".", "/f" gives "/" and "/a/f" gives "/a". The temporary file shares the
    // target's folder because rename cannot cross file systems.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    auto tmp = TempFile::create_in(dir, mode);
    if (!tmp) return std::move(tmp).take_error();
    // The umask may have removed bits at creation; fchmod sets exactly mode before content is
    // written.
    if (::fchmod(tmp->fd(), mode) != 0) return bare_error(last_os_error());
    if (auto wrote = write_all(tmp->fd(), bytes); !wrote) return wrote;
    return tmp->commit(path);
}

Result<void> touch_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return bare_error(last_os_error());
    return {};
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vek
