/*
 * Measures, ages and deletes the folders that hold file baselines, and builds the checked paths
 * that lead into them. Sizes come from a recursive walk, so one process-wide total, kept for a
 * single root at a time, spares callers that walk while it holds. Pruning gathers a size and a
 * last-touch time for each conversation folder, sorts them oldest first and deletes until the sum
 * fits the budget. It leaves the cached total alone, so its caller has to measure again and store
 * the new figure.
 */
#include "workspace/baseline_store.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include "core/digest.h"
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::workspace {

namespace {

constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kHashBytes = 16;

// The two fields are read and written together under the guard; bytes has a meaning only while
// root is set.
struct UsageCache {
    std::optional<std::string> root;
    std::uint64_t bytes = 0;
};

Guarded<UsageCache>& usage_cache() {
    static Guarded<UsageCache> cache("baseline usage cache lock poisoned");
    return cache;
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Path components the way the platform's parser sees them: "/" separated, empty and "."
// parts after the first dropped, a leading root kept as "/".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.push_back("/");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        auto part = path.substr(i, next - i);
        // Only a "." at the very start survives: "./a" gives ".", "a", while "/a//./b/" gives "/",
        // "a", "b".
        bool leading_dot = out.empty() && part == "." && i == 0;
        if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
        i = next + 1;
    }
    return out;
}

// "/s/x/" and "/s/x" count as one root. Links and ".." are not resolved, so two routes to the same
// folder can still compare unequal, which costs only a fresh measurement.
bool same_root(const std::string& a, const std::string& b) { return a == b || components(a) == components(b); }

// Depth first, because a directory must be empty before it can be removed. The first failure ends
// the walk, and entries deleted up to then stay deleted.
Result<void> remove_contents(int dir_fd) {
    // The directory stream takes over the descriptor it is given and closes it, so it gets a
    // duplicate; dir_fd is still needed for the *at calls and belongs to the caller.
    int listing_fd = ::dup(dir_fd);
    if (listing_fd < 0) return bare_error(last_os_error());
    DirHandle dir(::fdopendir(listing_fd));
    if (!dir) {
        ::close(listing_fd);
        return bare_error(last_os_error());
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* ent = ::readdir(dir.get());
        if (ent == nullptr) {
            if (errno != 0) return bare_error(last_os_error());
            return {};
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return bare_error(last_os_error());
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry has become a link since it was examined,
            // so the recursion cannot leave the tree.
            UniqueFd sub(::openat(dir_fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) return bare_error(last_os_error());
            if (auto r = remove_contents(sub.get()); !r) return r;
            if (::unlinkat(dir_fd, ent->d_name, AT_REMOVEDIR) != 0) return bare_error(last_os_error());
        } else if (::unlinkat(dir_fd, ent->d_name, 0) != 0) {
            return bare_error(last_os_error());
        }
    }
}

struct TouchRecord {
    struct timespec touched {};
    std::uint64_t bytes = 0;
    std::string path;
    std::string name;
};

std::vector<TouchRecord> baseline_touch_times(const std::string& root) {
    std::vector<TouchRecord> out;
    DirHandle dir(::opendir(root.c_str()));
    if (!dir) return out;
    while (dirent* ent = ::readdir(dir.get())) {
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        std::string folder = join_path(root, name);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        auto size = dir_size_bytes(folder);
        // The newest file time stands in for folders that have no marker; a folder with neither
        // files nor marker keeps time zero and sorts as the oldest.
        TouchRecord rec{size.newest, size.bytes, folder, std::string(name)};
        struct stat marker {};
        if (::stat(join_path(folder, kTouchedMarker).c_str(), &marker) == 0) rec.touched = marker.st_mtim;
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace

Result<std::string> baselines_root() {
    auto home = app_home_dir();
    if (!home) return home;
    return join_path(*home, "baselines");
}

Result<void> check_baseline_id(std::string_view id) {
    // With no dot or slash allowed, an accepted id is exactly one path component and cannot be
    // "..", so it can be put into a store path as it is.
    bool ok = !id.empty() && id.size() <= kMaxIdLength &&
              std::all_of(id.begin(), id.end(), [](char c) {
                  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
              });
    if (!ok) return invalid_argument(std::string(kBaselineIdError));
    return {};
}

// Each byte takes two hex digits, so 16 bytes are the first 32 of the 64 characters.
std::string baseline_path_hash(std::string_view path) { return sha256_hex(path).substr(0, kHashBytes * 2); }

Result<std::string> baseline_snapshot_path(const std::string& root, std::string_view key) {
    // A leading "/" or "." is kept by components and so refused here, as is ".." at any depth:
    // "/a", "./a" and "a/../b" all fail.
    for (auto part : components(key)) {
        if (part == "/" || part == "." || part == "..") return invalid_argument("bad snapshot key");
    }
    if (key.empty()) return root;
    return join_path(root, key);
}

// The marker's modification time is what pruning sorts by, so this call is what makes a
// conversation count as recently used.
void touch_baseline(const std::string& conversation_dir) {
    (void)touch_file(join_path(conversation_dir, kTouchedMarker));
}

DirSize dir_size_bytes(const std::string& folder) {
    DirSize total;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return total;
    while (dirent* ent = ::readdir(dir.get())) {
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that cannot be examined, for instance one deleted during the walk, is left out
        // instead of failing the total.
        if (::fstatat(::dirfd(dir.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            auto sub = dir_size_bytes(join_path(folder, name));
            total.bytes += sub.bytes;
            if (newer(sub.newest, total.newest)) total.newest = sub.newest;
        } else {
            total.bytes += static_cast<std::uint64_t>(st.st_size);
            if (newer(st.st_mtim, total.newest)) total.newest = st.st_mtim;
        }
    }
    return total;
}

std::uint64_t baseline_usage_bytes(const std::string& root, std::uint64_t added) {
    auto cached = usage_cache().with([&](UsageCache& c) -> std::optional<std::uint64_t> {
        if (!c.root || !same_root(*c.root, root)) return std::nullopt;
        return c.bytes > UINT64_MAX - added ? UINT64_MAX : c.bytes + added;
    });
    // The outer test covers a failed lock, the inner one a cache that is empty or holds another
    // root; both fall through to the walk. The result is not cached here.
    if (cached && *cached) return **cached;
    // A fresh total already holds the bytes just written.
    return dir_size_bytes(root).bytes;
}

void set_baseline_usage(const std::string& root, std::uint64_t bytes) {
    (void)usage_cache().with([&](UsageCache& c) {
        c.root = root;
        c.bytes = bytes;
    });
}

void clear_baseline_usage() {
    (void)usage_cache().with([](UsageCache& c) { c.root.reset(); });
}

std::pair<std::string, std::uint64_t> cached_baseline_usage() {
    auto r = usage_cache().with([](UsageCache& c) { return std::make_pair(c.root.value_or(""), c.bytes); });
    return r ? *r : std::make_pair(std::string(), std::uint64_t{0});
}

Result<void> remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return bare_error(last_os_error());
        return {};
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return bare_error(last_os_error());
    if (auto r = remove_contents(fd.get()); !r) return r;
    if (::rmdir(path.c_str()) != 0) return bare_error(last_os_error());
    return {};
}

Result<std::uint64_t> remove_baseline_dir(const std::string& folder) {
    struct stat st {};
    // A folder that is already gone frees nothing and is no error, so purging twice succeeds.
    if (::stat(folder.c_str(), &st) != 0) return std::uint64_t{0};
    std::uint64_t size = dir_size_bytes(folder).bytes;
    if (auto r = remove_tree(folder); !r) return std::move(r).take_error();
    // The stored total still includes the deleted bytes, so the next reader has to measure.
    clear_baseline_usage();
    return size;
}

std::uint64_t prune_baselines(const std::string& root, std::uint64_t budget, std::string_view keep) {
    auto records = baseline_touch_times(root);
    if (records.empty()) return 0;
    // The arguments are swapped to put the oldest first; equal times keep their listing order.
    std::stable_sort(records.begin(), records.end(),
                     [](const TouchRecord& a, const TouchRecord& b) { return newer(b.touched, a.touched); });
    std::uint64_t total = 0;
    for (const auto& r : records) total = total > UINT64_MAX - r.bytes ? UINT64_MAX : total + r.bytes;
    std::uint64_t removed = 0;
    for (const auto& r : records) {
        if (total <= budget) break;
        // The kept folder still counts towards total, so the store can stay over budget when it
        // alone is too large.
        if (is_valid_utf8(r.name) && r.name == keep) continue;
        if (!remove_tree(r.path)) continue;
        ++removed;
        // Only a completed removal lowers the total. With sizes 60, 50 and 40 and a budget of 100,
        // removing the oldest leaves 90 and the loop stops. The min prevents wrapping below zero
        // after a saturated sum.
        total -= std::min(total, r.bytes);
    }
    return removed;
}

}  // namespace vek::workspace
