// Ignore files in git's format (.gitignore, .ignore, .git/info/exclude, the global excludes file):
// parsed into rules matched against a path relative to the file's folder. A match is None,
// Ignore or Whitelist; the last matching rule wins; "dir/" rules apply to folders only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/search/glob.h"

namespace vek::workspace::search {

enum class IgnoreMatch { None, Ignore, Whitelist };

struct IgnoreRule {
    Glob glob;
    bool whitelist = false;
    bool dir_only = false;
};

class IgnoreFile {
public:
    IgnoreFile() = default;
    // Parses the text of one ignore file. Lines whose glob does not compile are dropped, as git does.
    static IgnoreFile parse(std::string_view contents);
    // Reads and parses a file; an absent or unreadable file gives an empty rule set.
    static IgnoreFile load(const std::string& path);

    // `relative` is the path below the ignore file's folder, without a leading "/".
    IgnoreMatch match(std::string_view relative, bool is_dir) const;
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

private:
    std::vector<IgnoreRule> rules_;
};

// One line of an ignore file as a rule; nullopt for blank lines, comments and bad globs.
std::optional<IgnoreRule> parse_ignore_line(std::string_view line);

// The user's global git excludes file: core.excludesFile from the git config files, else
// $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore. Empty when no home is known.
std::string global_excludes_path();

}  // namespace vek::workspace::search
