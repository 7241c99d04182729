#include "workspace/writes.h"

#include <climits>
#include <cstdlib>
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

}  // namespace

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
