// The bounded skill-folder walk, the scan for skills and the import into the store. The
// import copies into a fresh folder beside the target and swaps it in, so a failed import
// leaves the old skill whole, and a source inside the target is never deleted with it.
#include "workspace/skills/skill_walk.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"
#include "workspace/skills/skill_archive.h"
#include "workspace/skills/skills_store.h"

namespace vek::workspace {

namespace {

// Matched by exact, case-sensitive name at every level below the starting folder, by both the walk
// and the skill scan. A match is passed over without a note, and the starting folder itself is not
// tested. Adding a name means raising the array size too.
constexpr std::array<std::string_view, 12> kHeavyFolders = {
    ".git", ".github", ".svn", ".hg", "node_modules", "__pycache__",
    ".venv", "venv", ".pytest_cache", ".mypy_cache", ".idea", ".vscode",
};
constexpr std::string_view kFileCountNote = "(file count limit reached; the rest were not included)";

bool heavy_folder(std::string_view name) {
    return std::find(kHeavyFolders.begin(), kHeavyFolders.end(), name) != kHeavyFolders.end();
}

// These files vanish from the walk without a note and use up neither the file count nor the byte
// total.
bool silent_file(std::string_view name) { return name == ".DS_Store" || name == "Thumbs.db"; }

// raw holds the bytes the folder listing gave and is what paths on disk are built from; text is
// the lossy form for sorting and for relative names. A path built from text could miss a file
// whose name is not valid UTF-8.
struct NamedEntry {
    std::string raw;
    std::string text;
};

// Entries sorted by their lossy UTF-8 names, byte by byte; nothing when the folder cannot
// be listed.
std::vector<NamedEntry> sorted_entries(const std::string& dir) {
    std::vector<NamedEntry> out;
    auto names = folder_entries(dir);
    if (!names) return out;
    for (auto& raw : *names) {
        // The text form is made first, because the next line moves raw away.
        std::string text = utf8_lossy(raw);
        out.push_back({std::move(raw), std::move(text)});
    }
    // Folder listings come in no fixed order. Sorting makes the limits cut off the same files on
    // each run over an unchanged folder.
    std::sort(out.begin(), out.end(), [](const NamedEntry& a, const NamedEntry& b) { return a.text < b.text; });
    return out;
}

// Depth-first walk whose file count, byte total and notes are shared by all levels of the
// recursion through walk_. Good for one run, since run() moves the result out.
class Walker {
public:
    explicit Walker(std::string start) : start_(std::move(start)) {}

    SkillWalk run() {
        visit(start_, "", 0);
        return std::move(walk_);
    }

private:
    void visit(const std::string& dir, const std::string& rel_dir, int depth) {
        // The start folder is depth 0, so a file under five nested folders is still found and one
        // under six is dropped without a note.
        if (depth > kWalkMaxDepth || done_ || walk_.files.size() >= kWalkMaxFiles) return;
        for (const auto& entry : sorted_entries(dir)) {
            // A deeper level may have hit the file limit; leaving here unwinds the recursion, so
            // the limit note is written once.
            if (done_) return;
            // Tested before each entry, so the note appears only when something follows the 400th
            // file. A folder with exactly 400 files and nothing more gets no note.
            if (walk_.files.size() >= kWalkMaxFiles) {
                walk_.skipped.emplace_back(kFileCountNote);
                done_ = true;
                return;
            }
            std::string rel = rel_dir.empty() ? entry.text : rel_dir + "/" + entry.text;
            // A backslash is an ordinary character in a Linux file name, so this can turn one name
            // into several segments: a file called "..\x" gets the relative name "../x". That is
            // why the relative names are checked again with rel_stays_inside before anything is
            // written.
            std::replace(rel.begin(), rel.end(), '\\', '/');
            std::string path = join_path(dir, entry.raw);
            struct stat st {};
            // lstat reports a link as a link instead of its target, which keeps the walk inside
            // the start folder and free of link loops. An entry that disappeared since the listing
            // is passed over.
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (!heavy_folder(entry.raw)) visit(path, rel, depth + 1);
            } else if (S_ISLNK(st.st_mode)) {
                walk_.skipped.push_back(rel + " (symbolic link)");
            } else {
                add_file(entry.raw, rel, static_cast<std::uint64_t>(st.st_size));
            }
        }
    }

    void add_file(std::string_view name, std::string rel, std::uint64_t size) {
        if (silent_file(name)) return;
        // Testing the single size first also keeps the sum below from overflowing, as size is at
        // most 8 MiB by then. A file of exactly the limit is accepted.
        if (size > kWalkMaxFileBytes) {
            // The division rounds down, so 8389000 bytes is shown as 8192KB.
            walk_.skipped.push_back(rel + " (" + std::to_string(size / 1024) + "KB, exceeds the per-file limit)");
        } else if (walk_.bytes + size > kWalkMaxTotalBytes) {
            // Running out of total size does not end the walk. With 33000000 bytes taken, a file
            // of 600000 is noted here, yet a later one of 500000 still fits under 33554432.
            walk_.skipped.push_back(rel + " (total size limit reached)");
        } else {
            walk_.bytes += size;
            walk_.files.push_back({std::move(rel), size});
        }
    }

    std::string start_;
    SkillWalk walk_;
    bool done_ = false;
};

// Follows links, unlike the lstat calls in the walk and the scan: a path the user picked may be a
// link, while links found inside it are not entered.
bool stat_follow_ok(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat_follow_ok(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return stat_follow_ok(path, st) && S_ISREG(st.st_mode);
}

// Resolves links and dot segments so that two paths can be compared as text. A path that does not
// exist comes back unchanged.
std::string canonical_or_same(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return path;
    return buf;
}

// Component-wise containment: /a/b and /a are inside /a, /ab is not.
bool inside(const std::string& inner, const std::string& outer) {
    // The root needs its own case: for "/a" the character after the prefix "/" is "a", not a
    // slash, so the general test below would say no.
    if (outer == "/") return !inner.empty() && inner.front() == '/';
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || inner[outer.size()] == '/';
}

// A manual that makes its folder a skill: a regular file of at most 256 KiB of UTF-8.
std::optional<std::string> readable_manual(const std::string& dir) {
    std::string path = join_path(dir, kSkillManual);
    struct stat st {};
    if (!stat_follow_ok(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    // Refuses a large file by its size before any of it is read.
    if (static_cast<std::uint64_t>(st.st_size) > kScanMaxManualBytes) return std::nullopt;
    // The file may have grown since the stat, so one byte past the limit is asked for and the
    // length is tested again.
    auto text = read_file_bytes(path, kScanMaxManualBytes + 1);
    if (!text || text->size() > kScanMaxManualBytes || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Finds skills depth-first. A folder with a readable manual is a skill and is not searched
// further, so a skill nested in another is not listed on its own; a folder whose manual is too
// large or not UTF-8 is searched like a plain one. rel is empty when the picked folder is itself
// the skill.
void scan_visit(const std::string& root, const std::string& dir, const std::string& rel, int depth,
                std::vector<SkillScanEntry>& out) {
    if (depth > kScanMaxDepth || out.size() >= kScanMaxSkills) return;
    if (auto manual = readable_manual(dir)) {
        out.push_back({display_path(dir), rel, std::move(*manual), collect_skill_files(dir)});
        return;
    }
    for (const auto& entry : sorted_entries(dir)) {
        if (out.size() >= kScanMaxSkills) return;
        std::string path = join_path(dir, entry.raw);
        struct stat st {};
        // Only real folders are entered; a link to a folder fails the S_ISDIR test because lstat
        // does not follow it.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || heavy_folder(entry.raw)) continue;
        scan_visit(root, path, rel.empty() ? entry.text : rel + "/" + entry.text, depth + 1, out);
    }
}

// The prefix followed by 16 hexadecimal digits, two for each of eight random bytes.
std::string random_name(std::string_view prefix) {
    unsigned char raw[8] = {};
    // A short read counts as a failure too, so the name never rests on partly filled bytes.
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // Falls back on the process id and clock: the names only need to differ from the
        // folders present, and mkdir below refuses a taken one.
        auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
        std::memcpy(raw, &seed, std::min(sizeof seed, sizeof raw));
    }
    std::string out(prefix);
    // Two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (unsigned char b : raw) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// A new empty folder under parent whose name starts with prefix (0777 before the umask).
Result<std::string> fresh_folder(const std::string& parent, std::string_view prefix) {
    // Only a name already taken is worth another try; a different error, such as a missing parent
    // or no permission, would come back each time and ends the loop at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = join_path(parent, random_name(prefix));
        if (::mkdir(path.c_str(), 0777) == 0) return path;
        if (errno != EEXIST) return bare_error(last_os_error());
    }
    return bare_error(os_error_text(EEXIST));
}

// Removes a staging folder unless it was moved into place.
class StagingFolder {
public:
    // Takes ownership of a folder that already exists. An empty path_ means there is nothing left
    // to remove.
    explicit StagingFolder(std::string path) : path_(std::move(path)) {}
    ~StagingFolder() {
        // A destructor cannot report a failure, so the result is dropped.
        if (!path_.empty()) (void)remove_skill_tree(path_);
    }
    // A copy would delete the same folder a second time, possibly while the other owner still uses
    // it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// Checks a relative name segment by segment: "a/..b" passes, while "/a", "a//b", "a/" and "a/../b"
// are refused.
bool rel_stays_inside(std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rel.find('/', start);
        std::string_view seg = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Copies into the staged folder the files of the old skill folder that the new copy lacks. A
// file that cannot be carried over is not lost: the old folder goes to the trash after this.
void carry_over_missing(const std::string& old_folder, const std::string& staged) {
    struct stat st {};
    // With lstat, a target that is itself a link is not walked, and a first import finds nothing
    // to carry over.
    if (::lstat(old_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The walk's own limits and left-out folders apply here as well, so what it passes over stays
    // only in the trashed folder.
    for (const auto& file : collect_skill_files(old_folder).files) {
        if (!rel_stays_inside(file.rel)) continue;
        std::string dest = join_path(staged, file.rel);
        // Whatever the new copy already has under this name wins over the old file.
        if (::lstat(dest.c_str(), &st) == 0) continue;
        if (!create_parent_dirs(dest)) continue;
        (void)copy_file_with_mode(join_path(old_folder, file.rel), dest);
    }
}

// Puts the staged folder in place of the target. The old target is deleted, or moved to the
// trash when the source lives inside it, so that importing a folder over itself keeps it.
Result<void> swap_into_place(StagingFolder& staging, const std::string& root, const std::string& id,
                             const std::string& target, bool keep_old) {
    struct stat st {};
    // lstat also sees a link whose target is gone, which still occupies the name.
    bool had_old = ::lstat(target.c_str(), &st) == 0;
    std::string aside;
    if (had_old) {
        if (keep_old) {
            auto moved = move_to_trash(root, id);
            if (!moved) return std::move(moved).take_error();
        } else {
            // The old folder is set aside, not deleted, so it can be put back if the next rename
            // fails. It stays under root, which keeps the rename within one folder, and the
            // leading dot fails the id check, so it is not listed as a skill.
            aside = join_path(root, random_name(".replaced-"));
            if (::rename(target.c_str(), aside.c_str()) != 0) return bare_error(last_os_error());
        }
    }
    if (::rename(staging.path().c_str(), target.c_str()) != 0) {
        // The error text is taken before the rename back, which may overwrite errno.
        std::string err = last_os_error();
        // Only a folder set aside is put back; one already moved to the trash stays there.
        if (!aside.empty()) ::rename(aside.c_str(), target.c_str());
        return bare_error(err);
    }
    // The staged folder now lives at the target, so its cleanup is called off.
    staging.release();
    // The import has succeeded by now, so a failure to delete the old copy does not fail it.
    if (!aside.empty()) (void)remove_skill_tree(aside);
    return {};
}

}  // namespace

SkillWalk collect_skill_files(const std::string& start) { return Walker(start).run(); }

Result<std::string> resolve_skill_source(std::string_view text) {
    std::string trimmed = trim_unicode(text);
    if (trimmed.empty()) return invalid_argument("path is empty");
    std::string path = trimmed;
    // Only "~" alone or followed by a separator means the home folder; "~name" is taken literally.
    bool home_form = trimmed == "~" || trimmed.rfind("~/", 0) == 0 || trimmed.rfind("~\\", 0) == 0;
    if (home_form) {
        auto home = home_dir();
        if (!home) return std::move(home).take_error();
        // Drops the two characters "~/", so "~/a" with the home /home/u gives /home/u/a.
        path = trimmed == "~" ? *home : join_path(*home, std::string_view(trimmed).substr(2));
    }
    struct stat st {};
    if (!stat_follow_ok(path, st)) return not_found("path does not exist: " + display_path(path));
    return path;
}

std::vector<SkillScanEntry> scan_skill_dirs(const std::string& folder) {
    std::vector<SkillScanEntry> out;
    scan_visit(folder, folder, "", 0, out);
    return out;
}

Result<std::vector<std::string>> skills_list_files_body(std::string_view skill_id) {
    auto id = check_skill_id(skill_id);
    if (!id) return std::move(id).take_error();
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    std::string folder = join_path(*root, *id);
    std::vector<std::string> rels;
    struct stat st {};
    // A skill without a folder has no files; that is an empty list, not an error.
    if (!stat_follow_ok(folder, st)) return rels;
    for (auto& f : collect_skill_files(folder).files) rels.push_back(std::move(f.rel));
    return rels;
}

namespace {

// The archive entries left out become notes of the skill whose folder held them, written as
// the walk writes its own; a note about the archive as a whole goes to every skill.
void add_archive_notes(std::vector<SkillScanEntry>& entries, const std::vector<ArchiveSkip>& skipped) {
    for (auto& entry : entries) {
        // The slash at the end keeps "tools/pdf" from claiming the notes of "tools/pdf2". For the
        // skill "tools/pdf", an entry "tools/pdf/big.bin" is noted as "big.bin". A skill at the
        // top has an empty prefix and receives every note.
        std::string prefix = entry.rel.empty() ? "" : entry.rel + "/";
        for (const auto& skip : skipped) {
            if (skip.path.empty()) {
                entry.walk.skipped.push_back("(" + skip.reason + ")");
            } else if (skip.path.starts_with(prefix)) {
                entry.walk.skipped.push_back(skip.path.substr(prefix.size()) + " (" + skip.reason + ")");
            }
        }
    }
}

}  // namespace

// Accepts a folder, an archive, or another regular file, for which the folder holding it is
// scanned, so picking a SKILL.md finds its skill.
Result<std::vector<SkillScanEntry>> skills_scan_dir_body(std::string_view path) {
    auto source = resolve_skill_source(path);
    if (!source) return std::move(source).take_error();
    std::string folder = *source;
    if (is_regular(folder)) {
        if (is_skill_archive_name(folder)) {
            auto unpacked = unpack_skill_archive(folder);
            if (!unpacked) return std::move(unpacked).take_error();
            // The unpacked folder is not removed here, because the entries' dir fields point into
            // it and an import may follow.
            auto entries = scan_skill_dirs(unpacked->folder);
            add_archive_notes(entries, unpacked->skipped);
            return entries;
        }
        std::string parent = parent_dir(folder);
        if (parent.empty()) return bare_error("failed to locate the containing directory");
        folder = parent;
    }
    return scan_skill_dirs(canonical_or_same(folder));
}

// Checks everything, copies into a staging folder beside the target, then swaps. Until the swap
// the target is not touched, so an early return leaves the old skill as it was.
Result<SkillImportResult> skills_import_dir_body(std::string_view source_dir, std::string_view skill_id,
                                                 ImportMode mode) {
    auto id = check_skill_id(skill_id);
    if (!id) return std::move(id).take_error();
    auto source = resolve_skill_source(source_dir);
    if (!source) return std::move(source).take_error();
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    std::string target = join_path(*root, *id);
    if (!is_folder(*source)) return invalid_argument("not a directory: " + display_path(*source));
    std::string src = canonical_or_same(*source);
    // Asks only for a regular SKILL.md; the size and UTF-8 tests of the scan are not repeated.
    if (!is_regular(join_path(src, kSkillManual))) return not_found("this directory has no SKILL.md");

    // The walk runs before the staging folder exists. Otherwise a source that contains the skills
    // root would list the staging folder as part of itself.
    SkillWalk walk = collect_skill_files(src);
    if (auto made = create_dirs(*root); !made) return std::move(made).take_error();
    auto staged = fresh_folder(*root, ".import-");
    if (!staged) return std::move(staged).take_error();
    // From here on, each early return removes the staged copy.
    StagingFolder staging(std::move(*staged));

    SkillImportResult result;
    result.dir = display_path(target);
    result.bytes = walk.bytes;
    result.skipped = walk.skipped;
    for (const auto& file : walk.files) {
        if (!rel_stays_inside(file.rel)) {
            result.skipped.push_back(file.rel + " (path escapes the target)");
            continue;
        }
        std::string dest = join_path(staging.path(), file.rel);
        // A folder that cannot be made fails the whole import, whereas a single file that cannot
        // be copied becomes a note and the rest go on.
        if (auto made = create_parent_dirs(dest); !made) return std::move(made).take_error();
        auto copied = copy_file_with_mode(join_path(src, file.rel), dest);
        if (!copied) {
            result.skipped.push_back(file.rel + " (" + copied.error() + ")");
            continue;
        }
        result.files.push_back(file.rel);
    }
    // Must be worked out while the old target is still in place, and in the same resolved form as
    // src, or a source reached through a link would not be recognised as lying inside it.
    std::string target_real = canonical_or_same(target);
    bool source_in_target = inside(src, target_real);
    bool keep_existing = mode == ImportMode::KeepExisting;
    // Has to come before the swap, which moves the old folder away. Files carried over are not
    // added to result.files, which names only those copied from the source.
    if (keep_existing) carry_over_missing(target, staging.path());
    if (auto swapped = swap_into_place(staging, *root, *id, target, source_in_target || keep_existing); !swapped) {
        return std::move(swapped).take_error();
    }
    return result;
}

OrderedJson scan_entries_json(const std::vector<SkillScanEntry>& entries) {
    OrderedJson out = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson files = OrderedJson::array();
        // Only the names are sent; sizes reach the interface as the total in bytes.
        for (const auto& f : e.walk.files) files.push_back(f.rel);
        OrderedJson item;
        item["dir"] = e.dir;
        item["rel"] = e.rel;
        item["manual"] = e.manual;
        item["files"] = std::move(files);
        item["skipped"] = e.walk.skipped;
        item["bytes"] = e.walk.bytes;
        out.push_back(std::move(item));
    }
    return out;
}

OrderedJson import_result_json(const SkillImportResult& result) {
    OrderedJson out;
    out["dir"] = result.dir;
    out["files"] = result.files;
    out["skipped"] = result.skipped;
    out["bytes"] = result.bytes;
    return out;
}

}  // namespace vek::workspace
