#include "net/web/repo_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::net {

namespace {

bool is_directory_following_links(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return bare_error(last_os_error());
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (e == nullptr) break;
        std::string_view raw = e->d_name;
        if (raw == "." || raw == ".." || raw == kRepoMarker) continue;
        std::string name = utf8_lossy(raw);
        if (is_directory_following_links(join_path(folder, raw))) name += "/";
        names.push_back(std::move(name));
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return tree_entry_order(a, b);
    });

    RepoDownload out;
    out.repo = repo;
    out.git_ref = git_ref;
    out.path = display_path(folder);
    out.reused = reused;
    for (const auto& name : names) {
        if (name.ends_with('/') || !sort_key(name).starts_with("readme")) continue;
        out.readme_name = name;
        // Bounded like every read: a README beyond this is answered without its head.
        auto text = read_regular_file(join_path(folder, name), kReadmeMaxBytes);
        if (text && is_valid_utf8(*text)) out.readme_head = readme_head_of(*text);
        break;
    }
    out.top_level = std::move(names);
    return out;
}

}  // namespace vek::net
