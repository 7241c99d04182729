#include "workspace/writes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"

namespace vek::workspace {

namespace {

Result<std::string> canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return bare_error(last_os_error());
    return std::string(buf);
}

// Component-wise containment of canonical paths: /w/a and /w are inside /w, /wx is not.
bool is_inside(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || inner[outer.size()] == '/';
}

// The path without its last component; nothing for "/" and the empty path.
std::optional<std::string> parent_of(std::string_view path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p == "/") return std::nullopt;
    return parent_dir(p);
}

// The last component of a path without trailing slashes.
std::string last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

Result<std::string> real_target(const std::string& path, int hops) {
    if (hops > kMaxLinkHops) return bare_error(os_error_text(ELOOP));
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return std::string(buf);
    int err = errno;
    if (err != ENOENT) return bare_error(os_error_text(err));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return bare_error(last_os_error());
        target.resize(static_cast<std::size_t>(n));
        std::string next = !target.empty() && target.front() == '/' ? target : join_path(parent_dir(path), target);
        return real_target(next, hops + 1);
    }
    auto parent = parent_of(path);
    if (!parent) return path;
    auto base = real_target(*parent, hops);
    if (!base) return base;
    return join_path(*base, last_component(path));
}

}  // namespace

Result<std::string> real_write_target(const std::string& path) {
    if (path.empty() || path.front() != '/') return invalid_argument("path must be absolute: " + path);
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    return real_target(path, 0);
}

std::string real_read_path_text(const std::string& path) {
    auto real = real_write_target(path);
    return utf8_lossy(real ? *real : path);
}

Result<void> require_inside_roots(const std::string& path, const std::vector<std::string>& roots) {
    auto target = real_write_target(path);
    if (!target) return std::move(target).take_error();
    for (const auto& root : roots) {
        if (root.empty() || !check_no_parent(root)) continue;
        auto real_root = canonical(root);
        if (real_root && is_inside(*target, *real_root)) return {};
    }
    return native_error(NativeErrorKind::OutsideWorkspace,
                        utf8_lossy(path) + " resolves to " + utf8_lossy(*target) +
                            ", which is outside the workspace folders");
}

Result<std::uint64_t> write_bytes_body(const std::string& path, std::string_view bytes) {
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    if (auto made = create_parent_dirs(path); !made) return std::move(made).take_error();
    if (auto wrote = replace_file(path, bytes); !wrote) return std::move(wrote).take_error();
    return static_cast<std::uint64_t>(bytes.size());
}

Result<bool> delete_file_body(const std::string& workspace, const std::string& path) {
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    if (auto bad = check_no_parent(workspace); !bad) return std::move(bad).take_error();
    if (trim(workspace).empty()) {
        return native_error(NativeErrorKind::WorkspaceUnavailable, "workspace is missing");
    }
    auto root = canonical(workspace);
    if (!root) {
        return native_error(NativeErrorKind::WorkspaceUnavailable, "failed to resolve the workspace: " + root.error());
    }
    auto parent = parent_of(path);
    if (!parent) return invalid_argument("path has no parent directory");
    auto dir = canonical(*parent);
    if (!dir) return not_found("failed to resolve the directory: " + dir.error());
    if (!is_inside(*dir, *root)) {
        return native_error(NativeErrorKind::OutsideWorkspace, "only files inside the workspace can be deleted");
    }
    auto st = stat_follow(path);
    if (!st) return false;
    if (!S_ISREG(st->st_mode)) return invalid_argument("only files can be deleted, not directories");
    if (::unlink(path.c_str()) != 0) return bare_error(last_os_error());
    return true;
}

}  // namespace vek::workspace
