// Walk with a stack of ignore frames, one per folder from "/" down to the folder being listed.
// Precedence follows git-aware walkers: the nearest .ignore match beats any .gitignore match,
// which beats .git/info/exclude, which beats the global excludes file.
#include "workspace/search/walker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "workspace/search/file_types.h"
#include "workspace/search/ignore_rules.h"

namespace vek::workspace::search {

namespace {

// The ignore rules of one folder. Each file's patterns are matched against paths relative to base,
// so one entry is tested under a different relative path in each frame.
struct IgnoreFrame {
    std::string base;  // absolute folder the frame's files sit in
    IgnoreFile dot_ignore;
    IgnoreFile gitignore;
    IgnoreFile exclude;  // .git/info/exclude, only in a repository's top folder
    // Set for any .git that stat can reach, whether a folder or a file.
    bool has_git = false;
};

// Adds a slash only where one is missing: "/" and "etc" give "/etc", not "//etc".
std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Which of a folder's ignore-relevant names its listing holds; a folder not listed may hold all.
struct FrameNames {
    bool dot_ignore = true;
    bool gitignore = true;
    bool git = true;
};

// A name marked absent is not looked up, and its rules stay empty. The defaults of FrameNames look
// up all three, which is what ancestor folders need because they are never listed.
IgnoreFrame load_frame(std::string base, FrameNames names) {
    IgnoreFrame f;
    if (names.dot_ignore) f.dot_ignore = IgnoreFile::load(join(base, ".ignore"));
    if (names.gitignore) f.gitignore = IgnoreFile::load(join(base, ".gitignore"));
    struct stat st {};
    f.has_git = names.git && ::stat(join(base, ".git").c_str(), &st) == 0;
    if (f.has_git) f.exclude = IgnoreFile::load(join(base, ".git/info/exclude"));
    // Moved last, since the joins above still read base.
    f.base = std::move(base);
    return f;
}

// The part of abs below base, or nullopt when abs does not lie below it.
std::optional<std::string_view> below(std::string_view abs, std::string_view base) {
    // The root already ends in its slash, so the general test below would fail for it: in "/etc"
    // the character after "/" is "e", not a slash.
    if (base == "/") {
        if (abs.size() > 1 && abs[0] == '/') return abs.substr(1);
        return std::nullopt;
    }
    // The slash test keeps siblings apart: "/a/bc" starts with "/a/b" but does not lie below it. A
    // path equal to base is not below it either.
    if (abs.size() > base.size() && abs.substr(0, base.size()) == base && abs[base.size()] == '/')
        return abs.substr(base.size() + 1);
    return std::nullopt;
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Dir;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

EntryKind kind_of_dirent(unsigned char d_type, const std::string& path) {
    switch (d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Dir;
        case DT_LNK: return EntryKind::Symlink;
        // Some file systems do not report a type in the listing, so the entry itself is examined,
        // with lstat so that a link stays a link.
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::Error;
    return kind_of_mode(st.st_mode);
}

struct DirEntryName {
    std::string name;
    unsigned char d_type;
};

// A listed folder's names spare the walk three failing look-ups per folder.
FrameNames names_listed(const std::vector<DirEntryName>& entries) {
    // Starts from nothing present, the reverse of the struct's defaults, because a complete
    // listing proves absence.
    FrameNames n{false, false, false};
    for (const auto& e : entries) {
        if (e.name[0] != '.') continue;
        n.dot_ignore = n.dot_ignore || e.name == ".ignore";
        n.gitignore = n.gitignore || e.name == ".gitignore";
        n.git = n.git || e.name == ".git";
    }
    return n;
}

// Lists a folder completely and closes it, so deep trees never hold many descriptors open.
std::optional<std::vector<DirEntryName>> list_dir(const std::string& path) {
    DirHandle dir(::opendir(path.c_str()));
    if (!dir) return std::nullopt;
    std::vector<DirEntryName> out;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back({std::string(name), e->d_type});
    }
    return out;
}

// The absolute path serves ignore matching only. With links resolved, its parents are the real
// folders whose ignore files apply; when realpath fails, the path is used unresolved.
std::string canonical_or_absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? join(cwd, path) : path;
}

// Two spellings of each path travel together: the one built on the start path as given goes to the
// visitor, the absolute one to the ignore rules. The options and the visitor are held by
// reference, so a Walker must not outlive the walk call that made it.
class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit)
        : options_(options), visit_(visit) {}

    void run(const std::string& start) {
        struct stat st {};
        if (::lstat(start.c_str(), &st) != 0) {
            visit_({start, EntryKind::Error});
            return;
        }
        EntryKind kind = kind_of_mode(st.st_mode);
        // The start path is reported without being tested against ignore rules or the type filter,
        // so a file named directly is always visited.
        if (visit_({start, kind}) == WalkStep::Stop) return;
        // A start path that is a link to a folder is entered; links below it never are.
        bool enter = kind == EntryKind::Dir;
        // stat follows the link, so one that dangles or leads to a file is reported but not
        // entered.
        if (kind == EntryKind::Symlink) enter = ::stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!enter) return;
        std::string abs = canonical_or_absolute(start);
        push_ancestors(abs);
        walk_dir(start, abs);
    }

private:
    // Frames are added and removed only through this pair, which keeps git_frames_ equal to the
    // number of frames with has_git set.
    void push_frame(std::string base, FrameNames names = {}) {
        frames_.push_back(load_frame(std::move(base), names));
        if (frames_.back().has_git) ++git_frames_;
    }
    void pop_frame() {
        if (frames_.back().has_git) --git_frames_;
        frames_.pop_back();
    }

    // For "/a/b/c" the chain collects "/a/b", "/a", "/" and is pushed in reverse, leaving the
    // nearest parent on top. The folder abs itself is not included: walk_dir pushes it once its
    // listing is known.
    void push_ancestors(const std::string& abs) {
        std::vector<std::string> chain;
        std::string dir = abs;
        while (dir.size() > 1) {
            auto slash = dir.rfind('/');
            dir = slash == 0 ? "/" : dir.substr(0, slash);
            chain.push_back(dir);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) push_frame(*it);
    }

    // Loaded on first use and kept for the rest of the walk; a walk outside any repository never
    // reads it.
    const IgnoreFile& global_excludes() {
        if (!global_) global_ = IgnoreFile::load(global_excludes_path());
        return *global_;
    }

    // Goes from the innermost frame outwards and keeps the first match of each kind of file, so a
    // deeper folder overrides its parents. The kinds are ranked only after the loop, because an
    // outer .ignore still beats an inner .gitignore.
    IgnoreMatch matched(const std::string& abs, bool is_dir) {
        IgnoreMatch m_ignore = IgnoreMatch::None, m_git = IgnoreMatch::None, m_exclude = IgnoreMatch::None;
        const bool any_git = git_frames_ > 0;
        bool saw_git = false;
        const IgnoreFrame* repo = nullptr;
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            auto rel = below(abs, it->base);
            if (!rel) continue;
            if (m_ignore == IgnoreMatch::None && !it->dot_ignore.empty()) m_ignore = it->dot_ignore.match(*rel, is_dir);
            // .gitignore files above the nearest repository's top folder do not apply.
            if (any_git && !saw_git) {
                if (m_git == IgnoreMatch::None && !it->gitignore.empty()) m_git = it->gitignore.match(*rel, is_dir);
                if (m_exclude == IgnoreMatch::None && !it->exclude.empty()) m_exclude = it->exclude.match(*rel, is_dir);
            }
            if (it->has_git && !saw_git) repo = &*it;
            // Set at the end of the pass, so the repository's top folder still contributes its own
            // .gitignore and exclude. With .git in "/r", the entry "/r/src/x" is tested against
            // the .gitignore of "/r/src" and "/r" but not of "/", whose .ignore still counts.
            saw_git = saw_git || it->has_git;
        }
        // Any result other than None settles the question, not only Ignore.
        for (IgnoreMatch m : {m_ignore, m_git, m_exclude})
            if (m != IgnoreMatch::None) return m;
        if (repo != nullptr) {
            // The global excludes are relative to the repository's top folder, as in git.
            auto rel = below(abs, repo->base);
            const IgnoreFile& global = global_excludes();
            if (rel && !global.empty()) return global.match(*rel, is_dir);
        }
        return IgnoreMatch::None;
    }

    // False once the visitor asked to stop.
    bool walk_dir(const std::string& path, const std::string& abs) {
        auto entries = list_dir(path);
        // The folder has already been visited as a Dir, so an unreadable one is reported a second
        // time, as Error.
        if (!entries) return visit_({path, EntryKind::Error}) == WalkStep::Continue;
        push_frame(abs, names_listed(*entries));
        bool go_on = walk_entries(path, abs, *entries);
        // Runs after a stop as well, so pushes and pops stay paired.
        pop_frame();
        return go_on;
    }

    bool walk_entries(const std::string& path, const std::string& abs, const std::vector<DirEntryName>& entries) {
        for (const auto& e : entries) {
            std::string child = join(path, e.name);
            EntryKind kind = kind_of_dirent(e.d_type, child);
            if (kind == EntryKind::Error) {
                if (visit_({child, kind}) == WalkStep::Stop) return false;
                continue;
            }
            std::string child_abs = join(abs, e.name);
            // Comes before the visit and the descent, so nothing below an ignored folder is looked
            // at.
            if (matched(child_abs, kind == EntryKind::Dir) == IgnoreMatch::Ignore) continue;
            // Only regular files are filtered by type; links and other kinds still reach the
            // visitor.
            if (kind == EntryKind::File && options_.types != nullptr && !options_.types->matches(e.name)) continue;
            // A folder is visited before its contents.
            if (visit_({child, kind}) == WalkStep::Stop) return false;
            if (kind == EntryKind::Dir && !walk_dir(child, child_abs)) return false;
        }
        return true;
    }

    const WalkOptions& options_;
    const std::function<WalkStep(const WalkEntry&)>& visit_;
    std::vector<IgnoreFrame> frames_;
    int git_frames_ = 0;
    std::optional<IgnoreFile> global_;
};

}  // namespace

void walk(const std::string& start, const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit) {
    Walker(options, visit).run(start);
}

// With root "/w", "/w/src/a.c" becomes "src/a.c", while "/work/a" shares the prefix without a
// slash after it and stays whole. A path equal to root also stays whole.
std::string display_relative(std::string_view root, std::string_view path) {
    std::string_view rel = path;
    if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root) {
        std::string_view rest = path.substr(root.size());
        if (root.back() == '/') rel = rest;
        else if (rest[0] == '/') rel = rest.substr(1);
    }
    while (rel.size() > 2 && rel.substr(0, 2) == "./") rel.remove_prefix(2);
    return utf8_lossy(rel);
}

}  // namespace vek::workspace::search
