// The ignore-aware directory walk shared by the name and content searches: depth first, one
// thread, entries in file-system order, hidden entries included, links never followed, folders
// excluded by .gitignore (inside a repository), .git/info/exclude, the global excludes or .ignore not entered.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vek::workspace::search {

class FileTypeFilter;

enum class EntryKind { File, Dir, Symlink, Other, Error };

struct WalkEntry {
    std::string path;  // the start path joined with the names below it
    EntryKind kind;    // by the entry's own type; Error for a folder or entry that could not be read
};

enum class WalkStep { Continue, Stop };

struct WalkOptions {
    // Files (not folders) must match one of its globs by name; the start path is exempt.
    const FileTypeFilter* types = nullptr;
};

// Visits the start path, then (when it is a folder, or a link to one) everything below it that
// the ignore rules keep. The visitor can stop the walk.
void walk(const std::string& start, const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit);

// The path text the searches answer: the entry's path relative to root (no leading "./"),
// or the full path when it does not lie under root; as UTF-8 with invalid bytes replaced.
std::string display_relative(std::string_view root, std::string_view path);

// The last component of a path.
inline std::string_view base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vek::workspace::search
