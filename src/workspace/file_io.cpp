#include "workspace/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kChunk = 1 << 16;

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        off += static_cast<std::size_t>(n);
    }
    return {};
}

void clear_nonblock(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens for writing without blocking on a FIFO and refuses anything but a regular file.
Result<UniqueFd> open_regular_for_write(const std::string& path, mode_t mode) {
    // A FIFO without a reader would fail the non-blocking open with a confusing ENXIO.
    struct stat pre {};
    if (::stat(path.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode) && !S_ISDIR(pre.st_mode)) {
        return invalid_argument("not a file");
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.valid()) return bare_error(last_os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    if (::ftruncate(fd.get(), 0) != 0) return bare_error(last_os_error());
    clear_nonblock(fd.get());
    return fd;
}

}  // namespace

Result<struct stat> stat_follow(const std::string& path, int* errnum) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errnum != nullptr) *errnum = errno;
        return bare_error(last_os_error());
    }
    return st;
}

Result<UniqueFd> open_regular_for_read(const std::string& path, int* open_errno) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (open_errno != nullptr) *open_errno = errno;
        return bare_error(last_os_error());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return bare_error(last_os_error());
    if (S_ISDIR(st.st_mode)) return bare_error(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    clear_nonblock(fd.get());
    return fd;
}

Result<std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes, int* open_errno) {
    auto fd = open_regular_for_read(path, open_errno);
    if (!fd) return std::move(fd).take_error();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return bare_error(last_os_error());
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
    std::string buf(kChunk, '\0');
    while (out.size() < max_bytes) {
        auto room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - out.size()));
        ssize_t n = ::read(fd->get(), buf.data(), room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

std::string parent_dir(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return "/";
    return std::string(parent);
}

Result<void> create_parent_dirs(const std::string& path) {
    std::string parent = parent_dir(path);
    if (parent.empty() || parent == "/") return {};
    return create_dirs(parent, 0777);
}

Result<void> write_in_place(const std::string& path, std::string_view bytes) {
    auto fd = open_regular_for_write(path, 0666);
    if (!fd) return std::move(fd).take_error();
    return write_all(fd->get(), bytes);
}

Result<std::uint64_t> copy_file_with_mode(const std::string& src, const std::string& dest) {
    auto in = open_regular_for_read(src);
    if (!in) return std::move(in).take_error();
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return bare_error(last_os_error());
    mode_t mode = st.st_mode & 07777;
    auto out = open_regular_for_write(dest, mode);
    if (!out) return std::move(out).take_error();
    std::uint64_t copied = 0;
    std::string buf(kChunk, '\0');
    for (;;) {
        ssize_t n = ::read(in->get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return bare_error(last_os_error());
        }
        if (n == 0) break;
        auto w = write_all(out->get(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
        if (!w) return std::move(w).take_error();
        copied += static_cast<std::uint64_t>(n);
    }
    if (::fchmod(out->get(), mode) != 0) return bare_error(last_os_error());
    return copied;
}

}  // namespace vek::workspace
