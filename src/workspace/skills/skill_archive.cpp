// Archive unpacking with libarchive: names are checked segment by segment before any path
// is built, files are created exclusively without following links, and the bytes written
// are counted as they arrive (a header's size can lie).
#include "workspace/skills/skill_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "workspace/skills/skills_store.h"

namespace vek::workspace {

namespace {

constexpr std::time_t kUnpackKeepSeconds = 24 * 60 * 60;
constexpr std::size_t kArchiveBlock = 65536;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The entry name as segments that stay inside the folder, or nothing when it would leave it.
std::optional<std::vector<std::string>> safe_segments(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> segs;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view seg = name.substr(start, slash - start);
        if (seg == "..") return std::nullopt;
        if (seg.find('\0') != std::string_view::npos) return std::nullopt;
        if (!seg.empty() && seg != ".") segs.emplace_back(seg);
        start = slash + 1;
    }
    if (segs.empty()) return std::nullopt;
    return segs;
}

void purge_old_unpacks(const std::string& parent) {
    auto names = folder_entries(parent);
    if (!names) return;
    std::time_t cutoff = std::time(nullptr) - kUnpackKeepSeconds;
    for (const auto& name : *names) {
        std::string path = join_path(parent, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_mtime < cutoff) (void)remove_skill_tree(path);
    }
}

Result<void> make_folders(const std::string& base, const std::vector<std::string>& segs, std::size_t count) {
    std::string path = base;
    for (std::size_t i = 0; i < count; ++i) {
        path = join_path(path, segs[i]);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return bare_error(last_os_error());
        struct stat st {};
        // Only folders this unpacking made can be on the way: never a link.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return bare_error(os_error_text(ENOTDIR));
    }
    return {};
}

NativeError archive_refused(std::string_view why) { return invalid_argument("archive refused: " + std::string(why)); }

}  // namespace

bool is_skill_archive_name(std::string_view path) {
    std::string lower = to_lower_ascii(path);
    return ends_with(lower, ".zip") || ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz") ||
           ends_with(lower, ".tar");
}

Result<void> unpack_skill_archive_into(const std::string& archive_path, const std::string& folder) {
    std::unique_ptr<archive, ArchiveCloser> ar(archive_read_new());
    if (!ar) return internal_error("failed to start the archive reader");
    archive_read_support_format_zip(ar.get());
    archive_read_support_format_tar(ar.get());
    archive_read_support_format_gnutar(ar.get());
    archive_read_support_filter_gzip(ar.get());
    UniqueFd in(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) return bare_error(last_os_error());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    if (archive_read_open_fd(ar.get(), in.get(), kArchiveBlock) != ARCHIVE_OK) {
        return archive_refused(utf8_lossy(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "unreadable"));
    }
    std::uint64_t total = 0;
    std::size_t entries = 0;
    std::string buf(kArchiveBlock, '\0');
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(ar.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const char* err = archive_error_string(ar.get());
            return archive_refused(utf8_lossy(err ? err : "unreadable entry"));
        }
        if (++entries > kArchiveMaxEntries) return archive_refused("too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto segs = safe_segments(name);
        if (!segs) return archive_refused("entry leaves the folder: " + utf8_lossy(name));
        auto type = archive_entry_filetype(entry);
        bool hard_link = archive_entry_hardlink(entry) != nullptr;
        if (type == AE_IFDIR) {
            if (auto made = make_folders(folder, *segs, segs->size()); !made) return made;
            continue;
        }
        // Links, devices and pipes are never written: nothing may point out of the folder.
        if (type != AE_IFREG || hard_link) continue;
        if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > kArchiveMaxEntryBytes) {
            continue;
        }
        if (auto made = make_folders(folder, *segs, segs->size() - 1); !made) return made;
        std::string path = folder;
        for (const auto& s : *segs) path = join_path(path, s);
        UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) {
            if (errno == EEXIST) continue;  // a repeated name keeps its first copy
            return bare_error(last_os_error());
        }
        std::uint64_t written = 0;
        bool too_large = false;
        while (true) {
            la_ssize_t n = archive_read_data(ar.get(), buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) {
                const char* err = archive_error_string(ar.get());
                return archive_refused(utf8_lossy(err ? err : "unreadable data"));
            }
            written += static_cast<std::uint64_t>(n);
            if (written > kArchiveMaxEntryBytes) {
                too_large = true;
                break;
            }
            if (total + written > kArchiveMaxTotalBytes) return archive_refused("larger than the import limit of 32 MB");
            if (auto wrote = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !wrote) {
                return wrote;
            }
        }
        out.reset();
        if (too_large) {
            ::unlink(path.c_str());
            continue;
        }
        total += written;
    }
    return {};
}

Result<std::string> unpack_skill_archive(const std::string& archive_path) {
    auto home = app_home_dir();
    if (!home) return std::move(home).take_error();
    std::string parent = join_path(*home, kSkillUnpackFolder);
    if (auto made = create_dirs(parent, 0700); !made) return std::move(made).take_error();
    ::chmod(parent.c_str(), 0700);
    purge_old_unpacks(parent);
    std::string tmpl = join_path(parent, "unpack-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) return bare_error(last_os_error());
    if (auto unpacked = unpack_skill_archive_into(archive_path, tmpl); !unpacked) {
        (void)remove_skill_tree(tmpl);
        return std::move(unpacked).take_error();
    }
    return tmpl;
}

}  // namespace vek::workspace
