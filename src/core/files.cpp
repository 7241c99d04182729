#include "core/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"

namespace vek {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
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
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string tmpl = join_path(dir, ".vek-tmp-XXXXXX");
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return bare_error(last_os_error());
    auto fail = [&](std::string text) {
        ::unlink(tmpl.c_str());
        return Result<void>(bare_error(std::move(text)));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(last_os_error());
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    fd.reset();
    if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(last_os_error());
    return {};
}

Result<void> touch_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return bare_error(last_os_error());
    return {};
}

}  // namespace vek
