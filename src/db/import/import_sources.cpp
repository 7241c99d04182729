/*
 * Finds where each client keeps its data, lists the session files of the file-based ones and reads
 * a single one back. Root lookup goes from environment variables to the home folder, with a config
 * file in between for one client. Listing walks the root to a fixed depth per kind; reading
 * resolves links in the given path and accepts it only if it lies under the same root in a shape
 * the listing could offer. The depth constants serve both sides, so the walk and the shape check
 * have to change together.
 */
#include "db/import/import_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::db::import {
namespace {

constexpr std::string_view kJsonl = "jsonl";
// Folders walked below each client's session folder (the session folder itself counts).
constexpr int kCodexDepth = 6;
constexpr int kClaudeProjectDepth = 2;
constexpr int kWorkBuddyProjectDepth = 1;

// A variable's value when it is set and not empty. An empty value counts as unset: taken as a
// path it would make the listing relative to whatever folder the process runs in.
std::optional<std::string> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The text after the name's last dot; none when the only dot is the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    // "a.b.jsonl" gives "jsonl", "a." gives an empty extension, and ".jsonl" gives none, so it
    // does not pass has_jsonl_extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool has_jsonl_extension(std::string_view name) { return extension_of(name) == kJsonl; }

bool is_codex_session_name(std::string_view name) {
    return has_jsonl_extension(name) && (name.starts_with("rollout-") || name.starts_with("session-"));
}

std::int64_t modified_ms_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    // Keeps the product with 1000, plus up to 999 ms, inside 64 bits. Times beyond it, like those
    // before 1970, count as 0; 1 s and 500,000,000 ns give 1500.
    constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000 - 1;
    if (st.st_mtim.tv_sec > kMaxSeconds) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

using NameTest = std::function<bool(std::string_view)>;

// Reads entries in the order the file system gives them; links are never followed, so a link
// to a folder is a candidate file, not a folder to enter.
void walk(const std::string& dir, int depth, const std::optional<std::string>& group, const NameTest& accept,
          std::vector<SessionFile>& out) {
    // The depth counts the folders still allowed, this one included: at 1 the files here are
    // taken, but a subfolder is called with 0 and returns at once.
    if (depth == 0) return;
    DirHandle handle(::opendir(dir.c_str()));
    // A missing or unreadable folder adds nothing and is no error, so a client without sessions
    // gives an empty list.
    if (!handle) return;
    while (dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join_path(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path, depth - 1, group, accept, out);
            continue;
        }
        if (!accept(name)) continue;
        SessionFile file;
        file.path = display_path(path);
        file.bytes = static_cast<std::uint64_t>(st.st_size);
        file.modified_ms = modified_ms_of(st);
        file.group = group;
        // Oversized files stay in the list with this flag set; migrate_read_file applies the same
        // cap and refuses them.
        file.too_large = file.bytes > kSessionFileCap;
        out.push_back(std::move(file));
    }
}

// Every project folder directly inside `projects`, walked to the given depth.
void walk_projects(const std::string& root, int depth, std::vector<SessionFile>& out) {
    std::string projects = join_path(root, "projects");
    DirHandle handle(::opendir(projects.c_str()));
    if (!handle) return;
    while (dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join_path(projects, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The project folder's name becomes the group of each file below it, at whatever depth. A
        // raw file name need not be valid UTF-8, which the JSON answer requires.
        walk(path, depth, utf8_lossy(name), has_jsonl_extension, out);
    }
}

NativeError not_file_based(std::string_view kind) {
    return invalid_argument(std::string(kind) + " is not a file-based source");
}

bool is_known_kind(std::string_view kind) {
    return kind == kCodex || kind == kClaudeCode || kind == kWorkBuddy || kind == kCursor || kind == kZcode;
}

bool is_file_based(std::string_view kind) { return kind == kCodex || kind == kClaudeCode || kind == kWorkBuddy; }

Result<std::string> workbuddy_root() {
    // A variable wins without a check that its folder exists. After that, the first pass wants a
    // candidate with a "projects" folder, so an empty ".workbuddy-ai" does not hide a filled
    // ".workbuddy"; the second takes one that merely exists. With neither present ".workbuddy" is
    // returned, and the caller finds it absent.
    if (auto dir = env_path("WORKBUDDY_CONFIG_DIR")) return *dir;
    if (auto dir = env_path("CODEBUDDY_CONFIG_DIR")) return *dir;
    auto home = home_dir();
    if (!home) return home;
    const std::string candidates[] = {join_path(*home, ".workbuddy-ai"), join_path(*home, ".workbuddy")};
    for (const auto& c : candidates)
        if (is_directory(join_path(c, "projects"))) return c;
    for (const auto& c : candidates)
        if (is_directory(c)) return c;
    return candidates[1];
}

// The canonical form of a path that must exist: symbolic links, "." and ".." resolved.
Result<std::string> canonical(const std::string& path) {
    // Given a null buffer, realpath allocates the result itself, and that memory has to go back
    // through free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved) return bare_error(last_os_error());
    return std::string(resolved.get());
}

// The components of `path` below `root`, compared component by component; none when outside.
std::optional<std::vector<std::string_view>> components_below(std::string_view root, std::string_view path) {
    // Otherwise cutting "/" off "/a/b" would leave "a/b", which the slash test below rejects.
    if (root == "/") root = "";
    if (!path.starts_with(root)) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    // Stops a sibling that merely shares the prefix: root "/a/b" and path "/a/bc/x" leave "c/x".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    // Each turn starts at a slash: "/sessions/x.jsonl" gives "sessions" and "x.jsonl". The parts
    // are views into the path, whose string must outlive them. A path equal to the root gives an
    // empty list, which is_listed_shape turns down.
    while (!rest.empty()) {
        rest.remove_prefix(1);
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return parts;
}

// Whether a file at these components below the root is one the kind's listing offers.
bool is_listed_shape(std::string_view kind, const std::vector<std::string_view>& parts) {
    if (parts.size() < 2) return false;
    std::string_view name = parts.back();
    // At most 7 parts: "sessions", five folders and the name, matching a walk of depth 6 that
    // starts in "sessions" itself.
    if (kind == kCodex) {
        // sessions/<up to five folders>/<name>
        return parts.front() == "sessions" && parts.size() <= std::size_t(kCodexDepth) + 1 &&
               is_codex_session_name(name);
    }
    if (parts.front() != "projects" || !has_jsonl_extension(name)) return false;
    // Depth 2 allows 3 or 4 parts, depth 1 exactly 3. A file directly in "projects" is refused, as
    // walk_projects does not list it either.
    int depth = kind == kClaudeCode ? kClaudeProjectDepth : kWorkBuddyProjectDepth;
    // projects/<project>/<up to depth-1 folders>/<name>
    return parts.size() >= 3 && parts.size() <= std::size_t(depth) + 2;
}

std::string too_large_text(std::uint64_t bytes) {
    // Whole megabytes, rounded down: 3,000,000 bytes are reported as 2 MB.
    return "session file is too large (" + std::to_string(bytes / 1'048'576) + " MB); skipped";
}

}  // namespace

OrderedJson session_file_json(const SessionFile& file) {
    OrderedJson j;
    j["path"] = file.path;
    j["bytes"] = file.bytes;
    j["modified_ms"] = file.modified_ms;
    j["group"] = file.group ? OrderedJson(*file.group) : OrderedJson(nullptr);
    j["too_large"] = file.too_large;
    return j;
}

Result<std::string> expand_home_path(const std::string& path) {
    // Only "~" alone or before a slash is expanded; "~name/x" passes through unchanged. Further
    // slashes are dropped as well, so "~//x" is joined as "x" and "~/" gives the home folder
    // itself.
    if (path != "~" && !path.starts_with("~/")) return path;
    auto home = home_dir();
    if (!home) return home;
    std::string_view rest = std::string_view(path).substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? *home : join_path(*home, rest);
}

Result<std::string> cursor_state_db_path() {
    auto home = home_dir();
    if (!home) return home;
    return join_path(*home, ".config/Cursor/User/globalStorage/state.vscdb");
}

Result<std::string> zcode_session_db_path() {
    if (auto p = env_path("ZCODE_SESSION_DB_PATH")) return expand_home_path(*p);
    if (auto p = env_path("ZCODE_SESSION_DB")) return expand_home_path(*p);
    auto home = home_dir();
    if (!home) return home;
    if (auto text = read_regular_file(join_path(*home, ".zcode/cli/config.json"), kSessionFileCap)) {
        // With exceptions turned off, broken JSON gives a discarded value and falls through to the
        // default path, as do an unreadable file and a blank setting.
        Json config = Json::parse(*text, nullptr, false);
        if (!config.is_discarded()) {
            static const Json::json_pointer kPointer("/storage/sessionDbPath");
            // The at() call would throw on a missing key, so contains() has to be asked first.
            if (config.contains(kPointer) && config.at(kPointer).is_string()) {
                std::string trimmed = trim_unicode(config.at(kPointer).get<std::string>());
                if (!trimmed.empty()) return expand_home_path(trimmed);
            }
        }
    }
    return join_path(*home, ".zcode/cli/db/db.sqlite");
}

Result<std::string> migrate_source_root(std::string_view kind) {
    if (kind == kCodex || kind == kClaudeCode) {
        // The value is used as it stands, without the "~" expansion that zcode_session_db_path
        // applies.
        if (auto dir = env_path(kind == kCodex ? "CODEX_HOME" : "CLAUDE_CONFIG_DIR")) return *dir;
        auto home = home_dir();
        if (!home) return home;
        return join_path(*home, kind == kCodex ? ".codex" : ".claude");
    }
    if (kind == kWorkBuddy) return workbuddy_root();
    // For the two database kinds the root is the database file, not a folder.
    if (kind == kCursor) return cursor_state_db_path();
    if (kind == kZcode) return zcode_session_db_path();
    return invalid_argument("unknown migration source: " + std::string(kind));
}

Result<std::vector<SessionFile>> list_session_files(std::string_view kind, const std::string& root) {
    std::vector<SessionFile> out;
    if (kind == kCodex) {
        walk(join_path(root, "sessions"), kCodexDepth, std::nullopt, is_codex_session_name, out);
    } else if (kind == kClaudeCode) {
        walk_projects(root, kClaudeProjectDepth, out);
    } else if (kind == kWorkBuddy) {
        walk_projects(root, kWorkBuddyProjectDepth, out);
    } else {
        return not_file_based(kind);
    }
    return out;
}

Result<std::vector<SessionFile>> migrate_list_files(std::string_view kind) {
    if (!is_known_kind(kind)) return invalid_argument("unknown migration source: " + std::string(kind));
    if (!is_file_based(kind)) return not_file_based(kind);
    auto root = migrate_source_root(kind);
    if (!root) return std::move(root).take_error();
    auto files = list_session_files(kind, *root);
    if (!files) return files;
    // Newest first. Files with equal times, including those whose time was set to 0, keep the
    // order of the walk.
    std::stable_sort(files->begin(), files->end(),
                     [](const SessionFile& a, const SessionFile& b) { return a.modified_ms > b.modified_ms; });
    return files;
}

Result<std::string> migrate_read_file(std::string_view kind, const std::string& path) {
    if (!is_known_kind(kind)) return invalid_argument("unknown migration source: " + std::string(kind));
    if (!is_file_based(kind)) return not_file_based(kind);
    auto root = migrate_source_root(kind);
    if (!root) return std::move(root).take_error();
    // Both paths are resolved before they are compared. On the raw text, ".." or a link could lead
    // out of the root, and genuine files would be refused when the root itself is reached through
    // a link.
    auto real_root = canonical(*root);
    if (!real_root) return not_found("source directory is unavailable: " + real_root.error());
    auto real_file = canonical(path);
    if (!real_file) return not_found("file is unavailable: " + real_file.error());
    auto parts = components_below(*real_root, *real_file);
    if (!parts) return invalid_argument(path + " is outside the data directory of " + std::string(kind));
    if (!is_listed_shape(kind, *parts))
        return invalid_argument(path + " is not a session file of " + std::string(kind));
    // Measured anew on the resolved file, because the listing's size came from lstat and may be
    // out of date.
    struct stat st {};
    if (::stat(real_file->c_str(), &st) != 0) return bare_error(last_os_error());
    if (static_cast<std::uint64_t>(st.st_size) > kSessionFileCap)
        return bare_error(too_large_text(static_cast<std::uint64_t>(st.st_size)));
    // The cap is passed again, since the file can grow after the check above.
    auto bytes = read_regular_file(*real_file, kSessionFileCap);
    if (!bytes) return std::move(bytes).take_error();
    return utf8_lossy(*bytes);
}

// Keeps the order and any duplicates of the input, and returns the paths as they were given.
std::vector<std::string> migrate_existing_dirs(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (is_directory(p)) out.push_back(p);
    return out;
}

}  // namespace vek::db::import
