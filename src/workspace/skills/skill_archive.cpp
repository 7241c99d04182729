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

// One day, 86400 seconds, measured against a folder's modification time.
constexpr std::time_t kUnpackKeepSeconds = 24 * 60 * 60;
// Both the block size libarchive reads with and the size of the copy buffer.
constexpr std::size_t kArchiveBlock = 65536;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The entry name as segments that stay inside the folder, or nothing when it would leave it.
std::optional<std::vector<std::string>> safe_segments(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> segs;
    std::size_t start = 0;
    // The bound is inclusive so that the piece after the last slash is handled too, even when
    // empty. "a//./b/" gives "a" and "b".
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view seg = name.substr(start, slash - start);
        // Refused rather than resolved, so "a/../b" fails although it would end inside the folder.
        if (seg == "..") return std::nullopt;
        if (seg.find('\0') != std::string_view::npos) return std::nullopt;
        if (!seg.empty() && seg != ".") segs.emplace_back(seg);
        start = slash + 1;
    }
    if (segs.empty()) return std::nullopt;
    return segs;
}

// Best effort: a folder that cannot be listed, examined or removed is left and does not fail the
// import in progress.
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

// Creates the first count segments below base, one level at a time. base itself must already
// exist.
Result<void> make_folders(const std::string& base, const std::vector<std::string>& segs, std::size_t count) {
    std::string path = base;
    for (std::size_t i = 0; i < count; ++i) {
        path = join_path(path, segs[i]);
        // An existing folder is normal, since many entries share parents; the lstat below then
        // tells a real folder from anything else.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return bare_error(last_os_error());
        struct stat st {};
        // Only folders this unpacking made can be on the way: never a link.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return bare_error(os_error_text(ENOTDIR));
    }
    return {};
}

NativeError archive_refused(std::string_view why) { return invalid_argument("archive refused: " + std::string(why)); }

}  // namespace

// Judges by name alone, ignoring ASCII case, so "Skill.TAR.GZ" passes; the contents are examined
// only when the archive is opened.
bool is_skill_archive_name(std::string_view path) {
    std::string lower = to_lower_ascii(path);
    return ends_with(lower, ".zip") || ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz") ||
           ends_with(lower, ".tar");
}

namespace {

using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string joined(const std::vector<std::string>& segs) {
    std::string out;
    for (const auto& s : segs) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

std::string over_limit_reason(std::uint64_t size) {
    // Whole kilobytes, rounded down: 5000000 bytes read as 4882KB.
    return std::to_string(size / 1024) + "KB, exceeds the per-file limit";
}

const char* not_written_reason(unsigned type, bool hard_link) {
    // Tested first because a hard link entry can carry the type of a regular file.
    if (hard_link) return "hard link";
    if (type == AE_IFLNK) return "symbolic link";
    return "not a regular file";
}

// Whether the archive's bytes pass through a decompressor, so that passing over an entry
// costs as much work as reading it.
bool is_compressed(archive* ar) { return archive_filter_code(ar, 0) != ARCHIVE_FILTER_NONE; }

// Whether an entry of this size can be passed over within the decompression budget.
bool can_pass_over(archive* ar, std::uint64_t size) {
    // A plain zip takes this way too: its compression belongs to the format and is not a
    // libarchive filter, so its entries can be skipped without unpacking them.
    if (!is_compressed(ar)) return true;
    // Filter 0 is the one nearest the format reader, so this counts bytes after decompression, the
    // same measure as the entry's size.
    auto read_so_far = static_cast<std::uint64_t>(archive_filter_bytes(ar, 0));
    return read_so_far + size <= kArchiveMaxReadBytes;
}

ArchiveSkip rest_not_read(const std::string& after) {
    // The empty name marks a note about the archive as a whole and not about one entry.
    return {"", "the rest of the archive was not read after " + after + ", which is over the per-file limit"};
}

// The caller keeps the descriptor in the second argument, because libarchive goes on reading from
// it after this returns and does not close it.
Result<ArchivePtr> open_archive(const std::string& archive_path, UniqueFd& in) {
    ArchivePtr ar(archive_read_new());
    if (!ar) return internal_error("failed to start the archive reader");
    // Only the formats and the filter enabled here are recognised, and they must be enabled before
    // the open.
    archive_read_support_format_zip(ar.get());
    archive_read_support_format_tar(ar.get());
    archive_read_support_format_gnutar(ar.get());
    archive_read_support_filter_gzip(ar.get());
    // Without O_NONBLOCK, opening a pipe that has no writer would hang before its type could be
    // checked. The flag is cleared again once the file is known to be regular.
    in.reset(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) return bare_error(last_os_error());
    struct stat st {};
    // Examines the open descriptor and not the path, so the file checked is the file read.
    if (::fstat(in.get(), &st) != 0) return bare_error(last_os_error());
    if (!S_ISREG(st.st_mode)) return invalid_argument("not a file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    if (archive_read_open_fd(ar.get(), in.get(), kArchiveBlock) != ARCHIVE_OK) {
        return archive_refused(utf8_lossy(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "unreadable"));
    }
    return ar;
}

// Outcomes the caller reports as skips while keeping what was unpacked; an error in the Result
// instead fails the whole import.
enum class EntryCopy { Written, TooLarge, AlreadyThere };

// Copies one entry's data, counting the bytes as they arrive; stops at the per-entry limit.
Result<EntryCopy> copy_entry(archive* ar, const std::string& path, std::uint64_t total, std::uint64_t& written,
                             std::string& buf) {
    // O_EXCL makes creation fail when anything, even a link, already has the name, so no existing
    // file is overwritten.
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        if (errno == EEXIST) return EntryCopy::AlreadyThere;  // a repeated name keeps its first copy
        return bare_error(last_os_error());
    }
    written = 0;
    while (true) {
        la_ssize_t n = archive_read_data(ar, buf.data(), buf.size());
        if (n == 0) return EntryCopy::Written;
        if (n < 0) {
            const char* err = archive_error_string(ar);
            return archive_refused(utf8_lossy(err ? err : "unreadable data"));
        }
        written += static_cast<std::uint64_t>(n);
        // Tested before the block is written, so the file never grows past the limit. The count
        // still includes that block, and the caller quotes it in the skip reason.
        if (written > kArchiveMaxEntryBytes) {
            out.reset();
            ::unlink(path.c_str());
            return EntryCopy::TooLarge;
        }
        // total covers the files already finished and written the current one. Crossing this limit
        // refuses the archive, whereas one oversized entry is only skipped.
        if (total + written > kArchiveMaxTotalBytes) return archive_refused("larger than the import limit of 32 MB");
        if (auto wrote = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !wrote) {
            return std::move(wrote).take_error();
        }
    }
}

}  // namespace

// The folder must exist. On an error, files already written stay in it, and removing them is the
// caller's task.
Result<std::vector<ArchiveSkip>> unpack_skill_archive_into(const std::string& archive_path, const std::string& folder) {
    // Declared before the archive handle so that it is destroyed after it: the descriptor stays
    // open until the reader is freed.
    UniqueFd in;
    auto opened = open_archive(archive_path, in);
    if (!opened) return std::move(opened).take_error();
    archive* ar = opened->get();
    std::vector<ArchiveSkip> skipped;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    std::string buf(kArchiveBlock, '\0');
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(ar, &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning still delivers a usable header, so only worse results end the import.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const char* err = archive_error_string(ar);
            return archive_refused(utf8_lossy(err ? err : "unreadable entry"));
        }
        // Every header counts, including folders and entries that are skipped later.
        if (++entries > kArchiveMaxEntries) return archive_refused("too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto segs = safe_segments(name);
        // One such name refuses the whole archive, and it is tested before the type, so links and
        // folders are held to it too.
        if (!segs) return archive_refused("entry leaves the folder: " + utf8_lossy(name));
        std::string rel = utf8_lossy(joined(*segs));
        auto type = archive_entry_filetype(entry);
        bool hard_link = archive_entry_hardlink(entry) != nullptr;
        if (type == AE_IFDIR) {
            if (auto made = make_folders(folder, *segs, segs->size()); !made) return std::move(made).take_error();
            continue;
        }
        // Links, devices and pipes are never written: nothing may point out of the folder.
        if (type != AE_IFREG || hard_link) {
            skipped.push_back({rel, not_written_reason(type, hard_link)});
            continue;
        }
        // A declared size lets an oversized entry be skipped before any file is created. An
        // accepted one is still counted while copying.
        if (archive_entry_size_is_set(entry)) {
            auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (declared > kArchiveMaxEntryBytes) {
                skipped.push_back({rel, over_limit_reason(declared)});
                // The next header read passes over the data.
                if (can_pass_over(ar, declared)) continue;
                skipped.push_back(rest_not_read(rel));
                break;
            }
        }
        // All segments but the last: "a/b/c.md" creates "a" and "a/b", whether or not the archive
        // lists those folders itself.
        if (auto made = make_folders(folder, *segs, segs->size() - 1); !made) return std::move(made).take_error();
        std::string path = folder;
        for (const auto& s : *segs) path = join_path(path, s);
        std::uint64_t written = 0;
        auto copied = copy_entry(ar, path, total, written, buf);
        if (!copied) return std::move(copied).take_error();
        if (*copied == EntryCopy::AlreadyThere) {
            skipped.push_back({rel, "repeated name"});
            continue;
        }
        if (*copied == EntryCopy::TooLarge) {
            // Its size was not declared (or was wrong): passing over the rest of it could mean
            // decompressing without end.
            skipped.push_back({rel, over_limit_reason(written)});
            skipped.push_back(rest_not_read(rel));
            break;
        }
        // Only files that were kept use up the total limit.
        total += written;
    }
    return skipped;
}

// On success the new folder is left in place for the caller; if it is never removed, a later
// unpacking purges it once it is more than a day old.
Result<UnpackedArchive> unpack_skill_archive(const std::string& archive_path) {
    auto home = app_home_dir();
    if (!home) return std::move(home).take_error();
    std::string parent = join_path(*home, kSkillUnpackFolder);
    if (auto made = create_dirs(parent, 0700); !made) return std::move(made).take_error();
    ::chmod(parent.c_str(), 0700);
    purge_old_unpacks(parent);
    std::string tmpl = join_path(parent, "unpack-XXXXXX");
    // mkdtemp replaces the X characters in place, so from here on tmpl names the folder it
    // created.
    if (::mkdtemp(tmpl.data()) == nullptr) return bare_error(last_os_error());
    auto skipped = unpack_skill_archive_into(archive_path, tmpl);
    if (!skipped) {
        (void)remove_skill_tree(tmpl);
        return std::move(skipped).take_error();
    }
    return UnpackedArchive{tmpl, std::move(*skipped)};
}

}  // namespace vek::workspace
