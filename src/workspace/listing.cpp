/*
 * Reads one folder into sorted entries and turns them into JSON. list_dir_body stops reading at
 * the cap and sorts afterwards, so in a larger folder the result is whichever entries readdir gave
 * first, not the first by name.
 */
#include "workspace/listing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::workspace {

namespace {

// Carries the lower-cased name beside the entry, so it is computed once and not in each
// comparison.
struct Keyed {
    DirEntry entry;
    std::string key;
};

}  // namespace

Result<std::vector<DirEntry>> list_dir_body(const std::string& path, std::optional<std::uint64_t> max_entries,
                                            bool missing_ok) {
    if (auto bad = check_no_parent(path); !bad) return std::move(bad).take_error();
    struct stat st {};
    bool examined = ::stat(path.c_str(), &st) == 0;
    if (!examined || !S_ISDIR(st.st_mode)) {
        // missing_ok covers a failed stat only; a path that exists but is no folder is still an
        // error.
        if (missing_ok && !examined) return std::vector<DirEntry>{};
        return not_found("not a directory: " + display_path(path));
    }
    std::uint64_t cap = std::min(max_entries.value_or(kListDefaultCap), kListMaxCap);

    DirHandle dir(::opendir(path.c_str()));
    if (!dir) return bare_error(last_os_error());
    std::vector<Keyed> read;
    while (read.size() < cap) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // must be cleared before the call.
        errno = 0;
        dirent* ent = ::readdir(dir.get());
        if (ent == nullptr) {
            if (errno != 0) return bare_error(last_os_error());
            break;
        }
        std::string_view raw = ent->d_name;
        if (raw == "." || raw == "..") continue;
        struct stat est {};
        // Links are not followed here, so a link to a folder is listed with is_dir false.
        if (::fstatat(::dirfd(dir.get()), ent->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
            return bare_error(last_os_error());
        }
        Keyed k;
        k.entry.name = utf8_lossy(raw);
        k.entry.path = utf8_lossy(join_path(path, raw));
        k.entry.is_dir = S_ISDIR(est.st_mode);
        k.key = unicode_lower(k.entry.name);
        read.push_back(std::move(k));
    }
    // Names that differ only in case have equal keys and keep the order in which they were read.
    std::stable_sort(read.begin(), read.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    std::vector<DirEntry> out;
    out.reserve(read.size());
    for (auto& k : read) out.push_back(std::move(k.entry));
    return out;
}

OrderedJson dir_entries_json(const std::vector<DirEntry>& entries) {
    OrderedJson arr = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson j;
        j["name"] = e.name;
        j["path"] = e.path;
        j["isDir"] = e.is_dir;
        arr.push_back(std::move(j));
    }
    return arr;
}

}  // namespace vek::workspace
