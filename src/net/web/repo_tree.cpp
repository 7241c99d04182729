/*
 * Turns a relative name into a descriptor or file contents without a lookup leaving the folder
 * open as root_fd. Reads go through open_beneath, which lets the kernel enforce the boundary with
 * openat2 and falls back to a walk in user space only when that call is absent. The walk first
 * computes a link-free path with resolve_beneath, then opens that path component by component. No
 * state is kept between calls; the caller's root_fd must stay open throughout, and is borrowed,
 * never closed here.
 */
#include "net/web/repo_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "core/paths.h"

namespace vek::net {

namespace {

// The kernel's own limit on links followed in one lookup (MAXSYMLINKS): a name that needs more
// fails with ELOOP for every reader.
constexpr int kMaxLinksPerLookup = 40;

// Empty parts and "." are dropped while ".." is kept for the resolver to judge: "a//./b/" gives
// "a", "b". A trailing slash is lost here, so a caller that cares must test for it beforehand.
std::deque<std::string> components(std::string_view name) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto end = slash == std::string_view::npos ? name.size() : slash;
        std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::optional<std::string> read_link_at(int root_fd, const std::string& relative) {
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(root_fd, relative.c_str(), buf, sizeof buf);
    // readlinkat neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as a failure.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

ErrorText os_error(int errnum) { return bare_error(std::strerror(errnum)); }

}  // namespace

BeneathPath resolve_beneath(int root_fd, std::string_view name, bool follow_last) {
    BeneathPath out;
    if (name.starts_with('/')) {
        out.outcome = BeneathOutcome::Outside;
        return out;
    }
    // A trailing slash asks for a folder, so the last link is followed whatever the caller said.
    bool follow_final = follow_last || name.ends_with('/');
    std::vector<std::string> resolved;  // link-free components, each an existing entry until `missing`
    std::deque<std::string> pending = components(name);
    int links = 0;
    bool missing = false;
    // `pending` is a work queue: each turn consumes one component, and a followed link puts its
    // own components back at the front.
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (resolved.empty()) {
                out.outcome = BeneathOutcome::Outside;
                return out;
            }
            // Because `resolved` holds no links by now, dropping its last entry gives the real
            // parent: with s -> "a/b", "s/.." yields "a".
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        // Once a component is missing, nothing later is looked up and the flag is not reset, so
        // "nope/../x" gives "x" with exists false. A ".." above the root is still caught.
        if (missing) continue;
        std::string here = joined(resolved);
        struct stat st {};
        if (::fstatat(root_fd, here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = true;
            continue;
        }
        bool last = pending.empty();
        if (!S_ISLNK(st.st_mode) || (last && !follow_final)) continue;
        // The count covers the whole name, not one chain: 40 links pass and the 41st ends the
        // lookup, which also stops cycles such as a -> "a".
        if (++links > kMaxLinksPerLookup) {
            out.outcome = BeneathOutcome::LinkLoop;
            return out;
        }
        auto target = read_link_at(root_fd, here);
        // An absolute target is refused even if it points back into the root; so is a link that
        // cannot be read.
        if (!target || target->empty() || target->starts_with('/')) {
            out.outcome = BeneathOutcome::Outside;
            return out;
        }
        // The link's text continues from the folder that holds it.
        resolved.pop_back();
        auto hop = components(*target);
        // Inserted ahead of what remains: for "a/l/x" with l -> "../b", pending becomes "..", "b",
        // "x" and the result is "b/x".
        pending.insert(pending.begin(), hop.begin(), hop.end());
    }
    out.relative = joined(resolved);
    out.exists = !missing;
    return out;
}

Result<UniqueFd> open_beneath_by_walk(int root_fd, std::string_view name, int flags) {
    BeneathPath path = resolve_beneath(root_fd, name, (flags & O_NOFOLLOW) == 0);
    if (path.outcome == BeneathOutcome::Outside) return os_error(EXDEV);
    if (path.outcome == BeneathOutcome::LinkLoop) return os_error(ELOOP);
    if (!path.exists) return os_error(ENOENT);
    auto parts = components(path.relative);
    // A name such as "docs/.." resolves to the root and leaves no last component to open.
    if (parts.empty()) {
        UniqueFd fd(::openat(root_fd, ".", flags | O_CLOEXEC));
        if (!fd.valid()) return bare_error(last_os_error());
        return fd;
    }
    UniqueFd dir;
    int at = root_fd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW makes a folder swapped for a link after the resolution fail here instead of
        // being followed.
        UniqueFd next(::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return bare_error(last_os_error());
        dir = std::move(next);
        at = dir.get();
    }
    UniqueFd fd(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return bare_error(last_os_error());
    return fd;
}

Result<UniqueFd> open_beneath(int root_fd, std::string_view name, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string text(name);
    int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, text.c_str(), &how, sizeof how));
    if (fd >= 0) return UniqueFd(fd);
    // errno is read before any other call can change it. Other failures, EXDEV included, are final
    // and do not trigger the walk.
    if (errno == ENOSYS) return open_beneath_by_walk(root_fd, name, flags);
    return bare_error(last_os_error());
}

Result<std::string> read_file_beneath(int root_fd, std::string_view name, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps a FIFO from blocking the open; the fstat below refuses it.
    auto fd = open_beneath(root_fd, name, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::move(fd).take_error();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    std::string out;
    // The size is only a hint for the allocation; the loop reads until end of file or max_bytes,
    // even if the file changes meanwhile.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
    char buf[65536];
    while (out.size() < max_bytes) {
        auto room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
        ssize_t n = ::read(fd->get(), buf, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return bare_error(last_os_error());
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vek::net
