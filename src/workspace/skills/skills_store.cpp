// Skills store: ids and file names are checked before any path is built, files are written
// through a temporary file and renamed into place, and deleted skills go to a trash folder
// that is purged by age.
#include "workspace/skills/skills_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "workspace/file_io.h"

namespace vek::workspace {

namespace {

// Counted in bytes after trimming and lower-casing, not in the text as typed.
constexpr std::size_t kMaxSkillIdBytes = 64;
constexpr std::size_t kMaxFileSegments = 4;
constexpr std::size_t kMaxBoardIdBytes = 128;
constexpr int kMaxTrashSuffix = 99;
constexpr std::uint64_t kSecondsPerDay = 86400;

// Follows links and answers false for any failure of stat, so a dangling link or a path behind an
// unreadable folder is treated like a missing one.
bool can_examine(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Full Unicode lower-casing, one code point at a time (invalid bytes are kept as they are:
// they fail the id test anyway).
std::string lower_unicode(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // An invalid sequence gives a negative length. Exactly one byte is copied and stepped
        // over, so the loop always advances.
        if (n <= 0) {
            out.push_back(static_cast<char>(*p));
            n = 1;
        } else {
            // The lower-case form can have another length than the original: the Kelvin sign
            // U+212A takes three bytes and becomes a plain "k".
            utf8_append(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        }
        p += n;
        left -= n;
    }
    return out;
}

// With no dot, slash or space allowed, an id is always a single path segment and can be neither
// ".." nor a dot-named staging folder.
bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Looser than a skill id: spaces and non-ASCII letters are allowed and case is kept. Refusing a
// leading dot rules out "." and "..", and refusing separators keeps the id to one segment.
bool valid_board_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxBoardIdBytes || id.front() == '.') return false;
    // The length 3 is given because the set holds a zero byte, at which a plain string literal
    // would end.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Builds the path only; whether the folder exists is left to the caller.
Result<std::string> skill_folder(std::string_view skill_id) {
    auto id = check_skill_id(skill_id);
    if (!id) return std::move(id).take_error();
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    return join_path(*root, *id);
}

// The one place where a skill's file path is put together for reading and writing. Both parts are
// checked before the join, so the result stays below the skill's folder by name.
Result<std::string> skill_file_path(std::string_view skill_id, std::string_view filename) {
    auto id = check_skill_id(skill_id);
    if (!id) return std::move(id).take_error();
    auto name = check_skill_file_name(filename);
    if (!name) return std::move(name).take_error();
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    return join_path(join_path(*root, *id), *name);
}

std::int64_t now_seconds() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the trash names.
    return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

// Strict comparison: two equal times are not earlier than each other.
bool earlier(const struct timespec& a, const struct timespec& b) {
    if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec;
    return a.tv_nsec < b.tv_nsec;
}

}  // namespace

Result<std::string> skills_root() {
    auto home = app_home_dir();
    if (!home) return std::move(home).take_error();
    return join_path(*home, kSkillsFolder);
}

// Answers the normal form, which callers must use in place of the text they were given: " My-Skill
// " becomes "my-skill", while "my skill" is refused for its inner space.
Result<std::string> check_skill_id(std::string_view text) {
    std::string id = lower_unicode(trim_unicode(text));
    bool ok = !id.empty() && id.size() <= kMaxSkillIdBytes && std::all_of(id.begin(), id.end(), id_char);
    if (!ok) return invalid_argument("invalid skill id: " + std::string(text));
    return id;
}

// Accepts one to four segments: "references/a/b/c.md" passes and one more level is refused. An
// empty text counts as one empty segment and fails. Unlike an id, the name is returned exactly as
// given, neither trimmed nor lower-cased.
Result<std::string> check_skill_file_name(std::string_view text) {
    std::size_t segments = 0;
    std::size_t start = 0;
    bool ok = true;
    while (ok) {
        std::size_t slash = text.find('/', start);
        std::string_view seg = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        ++segments;
        ok = !seg.empty() && seg != "." && seg != ".." && seg.find_first_of("\\:") == std::string_view::npos &&
             segments <= kMaxFileSegments;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!ok) return invalid_argument("invalid file name: " + std::string(text));
    return std::string(text);
}

// Answers raw names in the order the system lists them, so callers sort where order matters and
// check for UTF-8 where they need text.
Result<std::vector<std::string>> folder_entries(const std::string& dir) {
    DirHandle d(::opendir(dir.c_str()));
    if (!d) return bare_error(last_os_error());
    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(d.get());
        if (entry == nullptr) {
            if (errno != 0) return bare_error(last_os_error());
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

Result<void> remove_skill_tree(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw for file system errors. A path that is already gone is no
    // error, and a link inside the tree is removed without touching what it points to.
    std::filesystem::remove_all(path, ec);
    if (ec) return bare_error(os_error_text(ec.value()));
    return {};
}

// Moves parent/name into the trash folder under the same parent and answers the new path, or
// nothing when there is no such item. The name is joined as it stands, so callers check it first.
Result<std::optional<std::string>> move_to_trash(const std::string& parent, std::string_view name) {
    std::string item = join_path(parent, name);
    if (!can_examine(item)) return std::optional<std::string>();
    std::string trash = join_path(parent, kTrashFolder);
    if (auto made = create_dirs(trash); !made) return std::move(made).take_error();
    std::string stem = std::string(name) + "-" + std::to_string(now_seconds());
    std::string candidate = join_path(trash, stem);
    // A second item of the same name within one second gets "-2", then "-3", up to "-99":
    // "pdf-1700000000", "pdf-1700000000-2" and so on. The last candidate is not tested; if it is a
    // filled folder, the rename fails and the item stays where it was.
    for (int n = 2; n <= kMaxTrashSuffix && can_examine(candidate); ++n) {
        candidate = join_path(trash, stem + "-" + std::to_string(n));
    }
    if (::rename(item.c_str(), candidate.c_str()) != 0) return bare_error(last_os_error());
    return std::optional<std::string>(candidate);
}

Result<std::string> skills_ensure_root_body() {
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    if (auto made = create_dirs(*root); !made) return std::move(made).take_error();
    return utf8_lossy(*root);
}

// Creates the folders on the way, so the first write to a new id also creates the skill's folder.
Result<void> skills_write_body(std::string_view skill_id, std::string_view filename, std::string_view bytes) {
    auto path = skill_file_path(skill_id, filename);
    if (!path) return std::move(path).take_error();
    if (auto made = create_parent_dirs(*path); !made) return made;
    return replace_file(*path, bytes);
}

Result<std::optional<std::string>> skills_read_file_body(std::string_view skill_id, std::string_view filename) {
    auto path = skill_file_path(skill_id, filename);
    if (!path) return std::move(path).take_error();
    // A missing file is an empty answer, which lets the caller tell it from a file that could not
    // be read.
    if (!can_examine(*path)) return std::optional<std::string>();
    // One byte past the limit tells a file at the limit from a larger one without reading on.
    auto bytes = read_file_bytes(*path, kSkillReadMaxBytes + 1);
    if (!bytes) return std::move(bytes).take_error();
    if (bytes->size() > kSkillReadMaxBytes) {
        return invalid_argument("skill file is larger than the limit of " + std::to_string(kSkillReadMaxBytes / 1048576) +
                                " MB: " + std::string(filename) + "; open it from the skill folder instead");
    }
    // Contents are answered as text, so a binary file is refused here instead of being altered.
    if (!is_valid_utf8(*bytes)) return bare_error("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(*bytes));
}

Result<std::vector<std::string>> skills_list_ids_body() {
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    if (!can_examine(*root)) return std::vector<std::string>();
    auto names = folder_entries(*root);
    if (!names) return std::move(names).take_error();
    std::vector<std::string> ids;
    for (auto& name : *names) {
        // The id test also drops names with a dot, such as the staging folders an import creates
        // beside the skills. is_folder follows links, so a link to a folder is listed too.
        if (!is_folder(join_path(*root, name)) || !is_valid_utf8(name) || !check_skill_id(name)) continue;
        ids.push_back(std::move(name));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Lists the Markdown files directly in the references folder by their names without the ending, so
// "api.md" gives "api". Subfolders are not searched, and a skill without that folder gives an
// empty list.
Result<std::vector<std::string>> skills_list_references_body(std::string_view skill_id) {
    auto folder = skill_folder(skill_id);
    if (!folder) return std::move(folder).take_error();
    std::string refs = join_path(*folder, "references");
    if (!can_examine(refs)) return std::vector<std::string>();
    auto names = folder_entries(refs);
    if (!names) return std::move(names).take_error();
    std::vector<std::string> out;
    constexpr std::string_view suffix = ".md";
    for (const auto& name : *names) {
        if (!is_regular_file(join_path(refs, name)) || !is_valid_utf8(name)) continue;
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // name shorter than ".md". The comparison is case-sensitive.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        out.push_back(name.substr(0, name.size() - suffix.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<void> skills_remove_dir_body(std::string_view skill_id) {
    auto folder = skill_folder(skill_id);
    if (!folder) return std::move(folder).take_error();
    // Removing a skill that is not there counts as success, so the call can be repeated.
    if (!can_examine(*folder)) return {};
    return remove_skill_tree(*folder);
}

Result<std::optional<std::string>> skills_trash_dir_body(std::string_view skill_id) {
    auto id = check_skill_id(skill_id);
    if (!id) return std::move(id).take_error();
    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    auto moved = move_to_trash(*root, *id);
    if (!moved) return moved;
    // Nothing was there to move; the empty answer is passed on, since the line below needs a path.
    if (!*moved) return moved;
    return std::optional<std::string>(display_path(**moved));
}

Result<std::uint64_t> skills_purge_trash_body(std::uint64_t keep_days) {
    // Guards the multiplication below against wrapping: 213503982334601 days is the largest count
    // whose seconds still fit in 64 bits.
    if (keep_days > UINT64_MAX / kSecondsPerDay) return invalid_argument("retention days out of range");
    std::uint64_t span = keep_days * kSecondsPerDay;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The cut-off must stay a representable signed count of seconds.
    __int128 cut_seconds = static_cast<__int128>(now.tv_sec) - static_cast<__int128>(span);
    // The span can be larger than a signed 64-bit number holds, hence the 128-bit subtraction.
    // With the clock at 1700000000 and 30 days to keep, the cut-off is 1700000000 - 2592000 =
    // 1697408000.
    if (cut_seconds < static_cast<__int128>(INT64_MIN)) return invalid_argument("retention days out of range");
    struct timespec cutoff {};
    cutoff.tv_sec = static_cast<time_t>(cut_seconds);
    cutoff.tv_nsec = now.tv_nsec;

    auto root = skills_root();
    if (!root) return std::move(root).take_error();
    std::string trash = join_path(*root, kTrashFolder);
    // No trash folder yet means nothing was deleted.
    if (!can_examine(trash)) return std::uint64_t{0};
    auto names = folder_entries(trash);
    if (!names) return std::move(names).take_error();
    std::uint64_t deleted = 0;
    for (const auto& name : *names) {
        std::string path = join_path(trash, name);
        struct stat st {};
        // Only real folders are considered; loose files and links in the trash stay.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!earlier(st.st_mtim, cutoff)) continue;
        // A folder that cannot be removed is left out of the count, and the purge goes on with the
        // next.
        if (remove_skill_tree(path)) ++deleted;
    }
    return deleted;
}

// The same move into a trash folder, for a board under a workspace's own .vek-agent folder. The id
// is trimmed but not lower-cased.
Result<std::optional<std::string>> board_trash_dir_body(std::string_view root, std::string_view id) {
    std::string board = trim_unicode(id);
    if (!valid_board_id(board)) return invalid_argument("invalid board id: " + board);
    std::string base = trim_unicode(root);
    // A relative root would be resolved against the working directory of the process, so it is
    // refused.
    if (base.empty() || base.front() != '/') return invalid_argument("workspace root must be absolute");
    auto moved = move_to_trash(join_path(join_path(base, ".vek-agent"), kSkillsFolder), board);
    if (!moved || !*moved) return moved;
    return std::optional<std::string>(display_path(**moved));
}

}  // namespace vek::workspace
