/*
 * Looks up, opens and reads files through POSIX calls and prepares parent folders for writes. A
 * whole read first gets a descriptor from open_regular_for_read, which judges the opened file
 * rather than its path, then collects chunks up to the byte cap. Failures come back as Results.
 */
#include "workspace/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"
#include "core/paths.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kChunk = 1 << 16;

void clear_nonblock(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    // O_NONBLOCK makes opening a FIFO without a writer return at once, so the type check below can
    // refuse it. The flag is cleared again for regular files.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // Saved first, before another call can change errno. Later refusals leave *open_errno
        // untouched.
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

Result<std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes, int* open_errno,
                                    FileState* state) {
    auto fd = open_regular_for_read(path, open_errno);
    if (!fd) return std::move(fd).take_error();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return bare_error(last_os_error());
    // Taken before the first byte is read: a change made while reading counts as a change.
    if (state != nullptr) *state = FileState::of(st);
    std::string out;
    // Only a size hint: the loop below stops at end of file or at the cap, whatever st_size said.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
    std::string buf(kChunk, '\0');
    while (out.size() < max_bytes) {
        // With a cap of 100000 and full reads, this asks for 65536 bytes, then 34464, and the loop
        // ends.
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

// Examples: "/a/b//" gives "/a", "a//b" gives "a", "/x" gives "/", and a bare "x" gives "".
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

}  // namespace vek::workspace
