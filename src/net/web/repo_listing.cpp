#include "net/web/repo_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/web/repo_tree.h"

namespace vek::net {

namespace {

// An entry as listed: the name on disk and its display text ("/" after a folder).
struct TopEntry {
    std::string raw;
    std::string shown;
};

// A folder, links followed only while they stay beneath the root: a link that leads out is
// listed as a plain name, like one whose metadata cannot be read.
bool is_directory_beneath(int root_fd, const std::string& name) {
    auto fd = open_beneath(root_fd, name, O_PATH);
    struct stat st {};
    return fd && ::fstat(fd->get(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<TopEntry>> list_entries(int root_fd) {
    // The stream takes its own descriptor, so the root stays open for the lookups below.
    UniqueFd own(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return bare_error(last_os_error());
    DirHandle dir(::fdopendir(own.get()));
    if (!dir) return bare_error(last_os_error());
    (void)own.release();
    std::vector<TopEntry> entries;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view raw = e->d_name;
        if (raw == "." || raw == ".." || raw == kRepoMarker) continue;
        TopEntry entry{std::string(raw), utf8_lossy(raw)};
        if (is_directory_beneath(root_fd, entry.raw)) entry.shown += "/";
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string sort_key(std::string_view name) { return unicode_lower(name); }

}  // namespace

OrderedJson repo_download_json(const RepoDownload& d) {
    OrderedJson out;
    out["repo"] = d.repo;
    out["gitRef"] = d.git_ref;
    out["path"] = d.path;
    out["reused"] = d.reused;
    out["topLevel"] = d.top_level;
    out["readmeName"] = d.readme_name ? OrderedJson(*d.readme_name) : OrderedJson(nullptr);
    out["readmeHead"] = d.readme_head ? OrderedJson(*d.readme_head) : OrderedJson(nullptr);
    return out;
}

bool tree_entry_order(std::string_view a, std::string_view b) {
    bool a_dir = a.ends_with('/');
    bool b_dir = b.ends_with('/');
    if (a_dir != b_dir) return a_dir;
    // std::string compares bytes as unsigned char, shorter first on a common prefix.
    return sort_key(a) < sort_key(b);
}

std::string readme_head_of(std::string_view text) {
    std::string out;
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < text.size() && lines < kReadmeHeadLines) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (lines > 0) out += "\n";
        out += line;
        ++lines;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

Result<RepoDownload> list_repo_top_level(const std::string& folder, const std::string& repo,
                                         const std::string& git_ref, bool reused) {
    UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return bare_error(last_os_error());
    auto entries = list_entries(root.get());
    if (!entries) return std::move(entries).take_error();
    std::stable_sort(entries->begin(), entries->end(), [](const TopEntry& a, const TopEntry& b) {
        return tree_entry_order(a.shown, b.shown);
    });

    RepoDownload out;
    out.repo = repo;
    out.git_ref = git_ref;
    out.path = display_path(folder);
    out.reused = reused;
    for (const auto& entry : *entries) {
        if (entry.shown.ends_with('/') || !sort_key(entry.shown).starts_with("readme")) continue;
        out.readme_name = entry.shown;
        // Bounded like every read: a README beyond this is answered without its head.
        auto text = read_file_beneath(root.get(), entry.raw, kReadmeMaxBytes);
        if (text && is_valid_utf8(*text)) out.readme_head = readme_head_of(*text);
        break;
    }
    for (auto& entry : *entries) out.top_level.push_back(std::move(entry.shown));
    return out;
}

}  // namespace vek::net
