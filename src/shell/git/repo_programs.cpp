#include "shell/git/repo_programs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/files.h"
#include "core/paths.h"
#include "core/result.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/env/login_env.h"

namespace vek::shell {
namespace {

using Clock = std::chrono::steady_clock;

// git itself refuses includes nested deeper than this.
constexpr int kMaxIncludeDepth = 10;
constexpr std::size_t kMaxConfigFiles = 50;
constexpr std::uint64_t kMaxConfigBytes = 1 << 20;
// A listing repeats the section before every key, so it may be larger than its file.
constexpr std::size_t kMaxListingBytes = 8 << 20;
// HEAD, commondir and a `.git` file hold one line each.
constexpr std::uint64_t kMaxSmallFileBytes = 4096;
// git reads this much of HEAD to recognise it.
constexpr std::uint64_t kHeadReadBytes = 255;
constexpr std::size_t kMaxHookEntries = 1000;
constexpr std::size_t kMaxAttributeWalkEntries = 10000;
constexpr auto kTimeBudget = std::chrono::seconds(10);

constexpr std::string_view kGitfilePrefix = "gitdir: ";
constexpr std::string_view kSymbolicRefPrefix = "ref:";
constexpr std::string_view kRefsPrefix = "refs/";
constexpr std::string_view kSampleSuffix = ".sample";
constexpr std::string_view kAttributesName = ".gitattributes";
constexpr std::string_view kPrefixPlaceholder = "%(prefix)/";
constexpr std::string_view kExtTransport = "ext::";
constexpr std::size_t kObjectIdHexLengths[] = {40, 64};
// Never a repository: git must not find one while it lists a configuration file.
constexpr std::string_view kNoRepository = "/dev/null";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_missing_errno(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

// What the repository makes git start, and what could not be proven harmless.
class Findings {
public:
    // A program the repository names, or a file git would read that could not be read or
    // understood: either way no proof, so a program.
    void program(std::string what) {
        result_.names_program = true;
        add(std::move(what));
    }
    // Where a finding also shows (attributes binding a driver); changes no answer.
    void place(std::string what) { add(std::move(what)); }
    RepoPrograms take() { return std::move(result_); }

private:
    void add(std::string what) {
        if (std::find(result_.found.begin(), result_.found.end(), what) == result_.found.end()) {
            result_.found.push_back(std::move(what));
        }
    }
    RepoPrograms result_;
};

// ---- Paths ----

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolve_against(const std::string& base_dir, const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    return join_path(base_dir, path);
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

std::string real_path_or_same(const std::string& path) { return real_path(path).value_or(path); }

// git changes into the folder and asks the kernel where it is, so links are resolved. Parts
// that do not exist yet hold no repository: the search starts at the nearest existing parent.
Result<std::string> physical_start(const std::string& cwd) {
    if (cwd.empty() || cwd.front() != '/') return bare_error("the starting folder is not an absolute path: " + cwd);
    std::string probe = without_trailing_slashes(cwd);
    while (true) {
        if (auto resolved = real_path(probe)) {
            if (!is_directory(*resolved)) return bare_error("the starting folder is not a folder: " + cwd);
            return *resolved;
        }
        if (errno != ENOENT) return bare_error("cannot resolve " + probe + ": " + last_os_error());
        auto name = last_component(probe);
        // Above a part that does not exist yet, ".." cannot be followed without guessing.
        if (name == ".." || name == ".") return bare_error("cannot tell where " + cwd + " leads");
        probe = parent_of(probe);
    }
}

// ---- Finding the repository ----

enum class HeadState { Missing, Valid, Unrecognised };

bool is_object_id_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    bool right_length = std::any_of(std::begin(kObjectIdHexLengths), std::end(kObjectIdHexLengths),
                                    [&](std::size_t n) { return text.size() == n; });
    return right_length && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_head_text(std::string_view text) {
    if (starts_with(text, kSymbolicRefPrefix)) {
        auto target = text.substr(kSymbolicRefPrefix.size());
        while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
        return starts_with(target, kRefsPrefix);
    }
    return is_object_id_text(text);
}

// HEAD as git recognises a git folder by it: a link into refs/, a symbolic ref or an object id.
// What git might still accept but is not plainly one of those is Unrecognised.
HeadState head_state(const std::string& git_dir) {
    auto path = join_path(git_dir, "HEAD");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return is_missing_errno(errno) ? HeadState::Missing : HeadState::Unrecognised;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0) return HeadState::Unrecognised;
        return starts_with(std::string_view(target, static_cast<std::size_t>(n)), kRefsPrefix) ? HeadState::Valid
                                                                                                : HeadState::Unrecognised;
    }
    auto text = read_regular_file(path, kHeadReadBytes);
    if (!text) return HeadState::Unrecognised;
    return is_head_text(*text) ? HeadState::Valid : HeadState::Unrecognised;
}

// A single-line file's text without its line end.
Result<std::string> read_line_file(const std::string& path) {
    auto text = read_regular_file(path, kMaxSmallFileBytes + 1);
    if (!text) return bare_error("cannot read " + path + ": " + text.error());
    if (text->size() > kMaxSmallFileBytes) return bare_error(path + " is too large");
    std::string line = std::move(*text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return bare_error(path + " is empty");
    return line;
}

// Where objects, refs and the shared configuration live: a linked worktree's git folder
// names it in `commondir`.
Result<std::string> common_dir_of(const std::string& git_dir) {
    auto path = join_path(git_dir, "commondir");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (is_missing_errno(errno)) return git_dir;
        return bare_error("cannot examine " + path + ": " + last_os_error());
    }
    auto line = read_line_file(path);
    if (!line) return line;
    return real_path_or_same(resolve_against(git_dir, *line));
}

enum class GitDirKind { Yes, No, Doubtful };

struct GitDirCheck {
    GitDirKind kind = GitDirKind::No;
    std::string common_dir;
    std::string problem;
};

// The test git applies to a folder: a HEAD, and objects/ and refs/ it may enter.
GitDirCheck check_git_dir(const std::string& dir) {
    auto head = head_state(dir);
    if (head == HeadState::Missing) return {};
    auto common = common_dir_of(dir);
    if (!common) return {GitDirKind::Doubtful, {}, common.error()};
    bool has_stores = ::access(join_path(*common, "objects").c_str(), X_OK) == 0 &&
                      ::access(join_path(*common, "refs").c_str(), X_OK) == 0;
    if (!has_stores) return {};
    if (head == HeadState::Unrecognised) {
        return {GitDirKind::Doubtful, {}, dir + " looks like a git folder but its HEAD is not understood"};
    }
    return {GitDirKind::Yes, *common, {}};
}

// The git folder a `.git` file (worktrees, submodules) points to.
Result<std::string> git_dir_from_gitfile(const std::string& gitfile) {
    auto line = read_line_file(gitfile);
    if (!line) return line;
    if (!starts_with(*line, kGitfilePrefix)) return bare_error(gitfile + " is not a gitdir: file");
    return resolve_against(parent_of(gitfile), line->substr(kGitfilePrefix.size()));
}

struct Repository {
    std::string git_dir;
    std::string common_dir;
    std::optional<std::string> work_tree;
};

enum class Discovery { Found, NoRepository, Doubtful };

struct Located {
    Discovery outcome = Discovery::NoRepository;
    Repository repo;
    std::string problem;
};

Located doubtful(std::string problem) { return {Discovery::Doubtful, {}, std::move(problem)}; }

// A git folder named by a `.git` file or an explicit --git-dir: git fails unless it is one.
Located repository_in(const std::string& named_dir, std::optional<std::string> work_tree) {
    auto git_dir = real_path_or_same(named_dir);
    auto check = check_git_dir(git_dir);
    if (check.kind == GitDirKind::Doubtful) return doubtful(check.problem);
    if (check.kind == GitDirKind::No) return doubtful(named_dir + " is not a git folder");
    return {Discovery::Found, {git_dir, check.common_dir, std::move(work_tree)}, {}};
}

Located repository_from_gitfile(const std::string& gitfile, std::optional<std::string> work_tree) {
    auto git_dir = git_dir_from_gitfile(gitfile);
    if (!git_dir) return doubtful(git_dir.error());
    return repository_in(*git_dir, std::move(work_tree));
}

// `.git` in a folder on the way up: a file pointing to the git folder, or the git folder
// itself. A folder git does not recognise is passed over, as git passes it over.
Located repository_at_dot_git(const std::string& dir) {
    auto dot_git = join_path(dir, ".git");
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) != 0) {
        if (is_missing_errno(errno)) return {};
        return doubtful("cannot examine " + dot_git + ": " + last_os_error());
    }
    if (S_ISREG(st.st_mode)) return repository_from_gitfile(dot_git, dir);
    if (!S_ISDIR(st.st_mode)) return doubtful(dot_git + " is neither a file nor a folder");
    auto check = check_git_dir(dot_git);
    if (check.kind == GitDirKind::Doubtful) return doubtful(check.problem);
    if (check.kind == GitDirKind::No) return {};
    return {Discovery::Found, {dot_git, check.common_dir, dir}, {}};
}

// The search git makes from its starting folder up to the root: `.git` first, then the
// folder itself as a bare repository.
Located discover_from(std::string dir) {
    while (true) {
        auto at_dot_git = repository_at_dot_git(dir);
        if (at_dot_git.outcome != Discovery::NoRepository) return at_dot_git;
        auto bare = check_git_dir(dir);
        if (bare.kind == GitDirKind::Doubtful) return doubtful(bare.problem);
        if (bare.kind == GitDirKind::Yes) return {Discovery::Found, {dir, bare.common_dir, std::nullopt}, {}};
        if (dir == "/") return {};
        dir = parent_of(dir);
    }
}

Located locate_repository(const std::string& cwd, const std::string& git_dir, const std::string& work_tree) {
    auto start = physical_start(cwd);
    if (!start) return doubtful(start.error());
    // Relative names are taken from the folder as given, as the kernel resolves them for git.
    std::optional<std::string> explicit_work_tree;
    if (!work_tree.empty()) explicit_work_tree = resolve_against(cwd, work_tree);
    if (git_dir.empty()) {
        auto found = discover_from(*start);
        if (explicit_work_tree) found.repo.work_tree = explicit_work_tree;
        return found;
    }
    // Without a work tree of its own, git takes the starting folder as the top of one.
    auto tree = explicit_work_tree ? explicit_work_tree : std::optional<std::string>(*start);
    auto path = resolve_against(cwd, git_dir);
    if (is_regular_file(path)) return repository_from_gitfile(path, tree);
    return repository_in(path, tree);
}

// ---- Configuration keys that name a program ----

struct KeyParts {
    std::string section;  // lower case
    std::optional<std::string> subsection;
    std::string name;  // lower case
};

std::optional<KeyParts> split_key(std::string_view key) {
    auto first = key.find('.');
    auto last = key.rfind('.');
    if (first == std::string_view::npos) return std::nullopt;
    KeyParts parts{to_lower_ascii(key.substr(0, first)), std::nullopt, to_lower_ascii(key.substr(last + 1))};
    if (first != last) parts.subsection = std::string(key.substr(first + 1, last - first - 1));
    return parts;
}

enum class Subsection { None, Required, Either };

enum class ValueRule {
    Any,              // every value names a program
    NotBoolean,       // a boolean switches something built in; any other text is a command
    ShellCommand,     // "!…" runs through the shell
    ExtTransport,     // "ext::…" runs the command in the address
    ExtProtocolAllowed,  // lets "ext::" addresses run
    AbsolutePath,     // a path is a program, a host name is not
};

struct ProgramKey {
    std::string_view section;
    Subsection subsection;
    std::string_view name;  // kAnyName: every name in the section
    ValueRule rule;
};

constexpr std::string_view kAnyName = "*";

constexpr ProgramKey kProgramKeys[] = {
    {"core", Subsection::None, "fsmonitor", ValueRule::NotBoolean},
    {"core", Subsection::None, "editor", ValueRule::Any},
    {"core", Subsection::None, "pager", ValueRule::Any},
    {"core", Subsection::None, "sshcommand", ValueRule::Any},
    {"core", Subsection::None, "askpass", ValueRule::Any},
    {"core", Subsection::None, "hookspath", ValueRule::Any},
    {"core", Subsection::None, "gitproxy", ValueRule::Any},
    {"core", Subsection::None, "alternaterefscommand", ValueRule::Any},
    {"sequence", Subsection::None, "editor", ValueRule::Any},
    {"diff", Subsection::None, "external", ValueRule::Any},
    {"diff", Subsection::None, "tool", ValueRule::Any},
    {"diff", Subsection::None, "guitool", ValueRule::Any},
    {"diff", Subsection::Required, "textconv", ValueRule::Any},
    {"diff", Subsection::Required, "command", ValueRule::Any},
    {"difftool", Subsection::Required, "cmd", ValueRule::Any},
    {"difftool", Subsection::Required, "path", ValueRule::Any},
    {"merge", Subsection::None, "tool", ValueRule::Any},
    {"merge", Subsection::None, "guitool", ValueRule::Any},
    {"merge", Subsection::Required, "driver", ValueRule::Any},
    {"mergetool", Subsection::Required, "cmd", ValueRule::Any},
    {"mergetool", Subsection::Required, "path", ValueRule::Any},
    {"filter", Subsection::Required, "clean", ValueRule::Any},
    {"filter", Subsection::Required, "smudge", ValueRule::Any},
    {"filter", Subsection::Required, "process", ValueRule::Any},
    {"credential", Subsection::Either, "helper", ValueRule::Any},
    {"gpg", Subsection::Either, "program", ValueRule::Any},
    {"gpg", Subsection::Required, "defaultkeycommand", ValueRule::Any},
    {"alias", Subsection::Either, kAnyName, ValueRule::ShellCommand},
    {"pager", Subsection::None, kAnyName, ValueRule::NotBoolean},
    {"interactive", Subsection::None, "difffilter", ValueRule::Any},
    {"web", Subsection::None, "browser", ValueRule::Any},
    {"browser", Subsection::Required, "cmd", ValueRule::Any},
    {"browser", Subsection::Required, "path", ValueRule::Any},
    {"man", Subsection::None, "viewer", ValueRule::Any},
    {"man", Subsection::Required, "cmd", ValueRule::Any},
    {"man", Subsection::Required, "path", ValueRule::Any},
    {"remote", Subsection::Required, "uploadpack", ValueRule::Any},
    {"remote", Subsection::Required, "receivepack", ValueRule::Any},
    {"remote", Subsection::Required, "vcs", ValueRule::Any},
    {"remote", Subsection::Required, "url", ValueRule::ExtTransport},
    {"remote", Subsection::Required, "pushurl", ValueRule::ExtTransport},
    {"url", Subsection::Required, "insteadof", ValueRule::ExtTransport},
    {"url", Subsection::Required, "pushinsteadof", ValueRule::ExtTransport},
    {"protocol", Subsection::None, "allow", ValueRule::ExtProtocolAllowed},
    {"protocol", Subsection::Required, "allow", ValueRule::ExtProtocolAllowed},
    {"submodule", Subsection::Required, "update", ValueRule::ShellCommand},
    {"uploadpack", Subsection::None, "packobjectshook", ValueRule::Any},
    {"hook", Subsection::Required, "command", ValueRule::Any},
    {"trailer", Subsection::Required, "command", ValueRule::Any},
    {"trailer", Subsection::Required, "cmd", ValueRule::Any},
    {"guitool", Subsection::Required, "cmd", ValueRule::Any},
    {"sendemail", Subsection::Either, "tocmd", ValueRule::Any},
    {"sendemail", Subsection::Either, "cccmd", ValueRule::Any},
    {"sendemail", Subsection::Either, "headercmd", ValueRule::Any},
    {"sendemail", Subsection::Either, "sendmailcmd", ValueRule::Any},
    {"sendemail", Subsection::Either, "smtpserver", ValueRule::AbsolutePath},
    {"imap", Subsection::None, "tunnel", ValueRule::Any},
    {"instaweb", Subsection::None, "httpd", ValueRule::Any},
    // A file included from the command line may say anything; the repository's own includes
    // are read before their keys come here.
    {"include", Subsection::None, "path", ValueRule::Any},
    {"includeif", Subsection::Required, "path", ValueRule::Any},
};

// The words git reads as a boolean, and plain integers (which it also takes as one).
bool is_boolean_text(std::string_view value) {
    auto lower = to_lower_ascii(value);
    for (std::string_view word : {"", "true", "yes", "on", "false", "no", "off"}) {
        if (lower == word) return true;
    }
    std::string_view digits = lower;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

bool names_ext_transport(std::string_view text) {
    return starts_with(to_lower_ascii(without_leading_blanks(text)), kExtTransport);
}

bool value_names_program(ValueRule rule, const KeyParts& key, const std::optional<std::string_view>& value) {
    switch (rule) {
        case ValueRule::Any:
            return true;
        case ValueRule::NotBoolean:
            return value && !is_boolean_text(*value);
        case ValueRule::ShellCommand:
            return value && starts_with(without_leading_blanks(*value), "!");
        case ValueRule::ExtTransport:
            // url.<base>.insteadOf carries the address in its subsection.
            return (value && names_ext_transport(*value)) || (key.subsection && names_ext_transport(*key.subsection));
        case ValueRule::ExtProtocolAllowed:
            if (key.subsection && to_lower_ascii(*key.subsection) != "ext") return false;
            return !value || to_lower_ascii(*value) != "never";
        case ValueRule::AbsolutePath: {
            auto text = without_leading_blanks(value.value_or(""));
            return starts_with(text, "/") || starts_with(text, "~");
        }
    }
    return true;
}

bool subsection_matches(Subsection wanted, const std::optional<std::string>& subsection) {
    switch (wanted) {
        case Subsection::None:
            return !subsection.has_value();
        case Subsection::Required:
            return subsection.has_value();
        case Subsection::Either:
            return true;
    }
    return false;
}

bool key_names_program(const KeyParts& key, const std::optional<std::string_view>& value) {
    return std::any_of(std::begin(kProgramKeys), std::end(kProgramKeys), [&](const ProgramKey& candidate) {
        return candidate.section == key.section && subsection_matches(candidate.subsection, key.subsection) &&
               (candidate.name == kAnyName || candidate.name == key.name) &&
               value_names_program(candidate.rule, key, value);
    });
}

// "diff=<driver>" and its kin: the attribute that binds a driver whose keys name a program.
std::optional<std::string> driver_binding(const KeyParts& key) {
    if (!key.subsection) return std::nullopt;
    if (key.section == "diff" || key.section == "filter" || key.section == "merge") {
        return key.section + "=" + *key.subsection;
    }
    return std::nullopt;
}

// ---- Reading the configuration ----

struct ConfigEntry {
    std::string key;
    std::optional<std::string> value;  // absent for a bare key
};

// `git config --list --null` prints "key\nvalue\0", or "key\0" for a bare key.
Result<std::vector<ConfigEntry>> parse_listing(std::string_view listing) {
    std::vector<ConfigEntry> entries;
    while (!listing.empty()) {
        auto end = listing.find('\0');
        if (end == std::string_view::npos) return bare_error("the listing ends in the middle of an entry");
        auto record = listing.substr(0, end);
        listing.remove_prefix(end + 1);
        auto newline = record.find('\n');
        if (newline == std::string_view::npos) {
            entries.push_back({std::string(record), std::nullopt});
        } else {
            entries.push_back({std::string(record.substr(0, newline)), std::string(record.substr(newline + 1))});
        }
    }
    return entries;
}

// The environment of the git that lists a file: nothing but PATH, and no other configuration
// or repository it could read.
std::vector<std::string> listing_environment(const std::string& path_value) {
    return {"PATH=" + path_value, "GIT_DIR=" + std::string(kNoRepository), "GIT_CONFIG_NOSYSTEM=1",
            "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C"};
}

struct GitProgram {
    std::string program;
    std::string path_value;
};

// The git the command line would run: the first on the effective PATH.
std::optional<GitProgram> find_git() {
    auto path = effective_path();
    if (!path) {
        const char* inherited = std::getenv("PATH");
        if (inherited == nullptr) return std::nullopt;
        path = inherited;
    }
    auto program = resolve_on_path("git", *path);
    if (!program || program->empty() || program->front() != '/') return std::nullopt;
    return GitProgram{*program, *path};
}

// One file's entries as git itself parses them: `git config --file` reads no other file
// and starts no configured program. A file git rejects makes git fail, but is not a proof.
Result<std::vector<ConfigEntry>> list_config_file(const GitProgram& git, const std::string& path,
                                                  std::chrono::milliseconds time_left) {
    ChildSpec listing_child;
    listing_child.program = git.program;
    listing_child.args = {"config", "--file=" + path, "--list", "--null", "--no-includes"};
    listing_child.env = listing_environment(git.path_value);
    listing_child.cwd = "/";
    auto run = run_captured_bounded(std::move(listing_child), CaptureLimits{time_left, kMaxListingBytes});
    if (!run) return bare_error("cannot list " + path + ": " + run.error());
    bool clean_exit = run->status.kind == ExitKind::Exited && run->status.code == 0;
    if (!clean_exit || run->out.size() >= kMaxListingBytes) {
        return bare_error(path + " is not a configuration git accepts: " + trim(run->err));
    }
    return parse_listing(run->out);
}

struct ConfigEntryAt {
    const std::string& file;
    const std::string& key;  // as git spells it
    const KeyParts& parts;
    const std::optional<std::string>& value;
};

bool is_include(const KeyParts& key) {
    if (key.name != "path") return false;
    return (key.section == "include" && !key.subsection) || (key.section == "includeif" && key.subsection);
}

// Where git looks for an included file: "~/" from HOME, a relative path beside the file
// that includes it. Every condition of includeIf is taken as met: a later command of the
// same line may change the branch or the folder it tests.
Result<std::string> include_target(const ConfigEntryAt& include) {
    if (!include.value) return bare_error("an include without a path in " + include.file);
    const std::string& path = *include.value;
    if (starts_with(path, kPrefixPlaceholder)) return bare_error("an include from git's install prefix in " + include.file);
    if (path == "~" || starts_with(path, "~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/') return bare_error("an include from a home folder that is not set in " + include.file);
        return std::string(home) + path.substr(1);
    }
    if (starts_with(path, "~")) return bare_error("an include from another user's home in " + include.file);
    return resolve_against(parent_of(include.file), path);
}

// What the later steps need from the configuration besides the findings.
struct ConfigFacts {
    std::set<std::string> program_bindings;  // "diff=img" for a diff driver that runs a program
    std::optional<std::string> work_tree;    // core.worktree as written
};

// The repository's configuration files and the files they include, one listing in memory at
// a time; every file git would open, missing includes too, counts against the bound.
class ConfigScan {
public:
    ConfigScan(Findings& findings, Clock::time_point deadline) : findings_(findings), deadline_(deadline) {}

    // Reads a file git reads for the repository; a missing one has nothing to say.
    void read_tree(const std::string& path);

    const ConfigFacts& facts() const { return facts_; }

private:
    void read_with_includes(const std::string& path, int depth);
    std::vector<std::string> read_file(const std::string& path, int depth);
    std::optional<std::string> checked_text(const std::string& path);
    std::optional<std::vector<ConfigEntry>> listing_of(const std::string& path);
    void collect_include(const ConfigEntryAt& include, int depth, std::vector<std::string>& targets);
    void note_entry(const ConfigEntryAt& entry);
    bool claim_file(const std::string& path);

    Findings& findings_;
    Clock::time_point deadline_;
    std::optional<GitProgram> git_;
    bool looked_for_git_ = false;
    std::size_t files_claimed_ = 0;
    ConfigFacts facts_;
};

bool ConfigScan::claim_file(const std::string& path) {
    if (files_claimed_ >= kMaxConfigFiles) {
        findings_.program("more than " + std::to_string(kMaxConfigFiles) + " configuration files, at " + path);
        return false;
    }
    ++files_claimed_;
    return true;
}

void ConfigScan::read_tree(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && is_missing_errno(errno)) return;
    if (claim_file(path)) read_with_includes(path, 0);
}

void ConfigScan::read_with_includes(const std::string& path, int depth) {
    for (const auto& target : read_file(path, depth)) read_with_includes(target, depth + 1);
}

// The file's text when it exists and is within bounds; nullopt when missing or refused (a
// refusal is recorded).
std::optional<std::string> ConfigScan::checked_text(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!is_missing_errno(errno)) findings_.program("cannot examine " + path + ": " + last_os_error());
        return std::nullopt;
    }
    auto text = read_regular_file(path, kMaxConfigBytes + 1);
    if (!text) {
        findings_.program("cannot read " + path + ": " + text.error());
        return std::nullopt;
    }
    if (text->size() > kMaxConfigBytes) {
        findings_.program(path + " is larger than 1 MiB");
        return std::nullopt;
    }
    // The listing separates entries with NUL: a value holding one could pass for a new entry.
    if (text->find('\0') != std::string::npos) {
        findings_.program(path + " holds a NUL byte");
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<std::vector<ConfigEntry>> ConfigScan::listing_of(const std::string& path) {
    if (!looked_for_git_) {
        git_ = find_git();
        looked_for_git_ = true;
    }
    if (!git_) {
        findings_.program("git was not found to read " + path);
        return std::nullopt;
    }
    auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (time_left.count() <= 0) {
        findings_.program("no time left to read " + path);
        return std::nullopt;
    }
    auto listed = list_config_file(*git_, path, time_left);
    if (!listed) {
        findings_.program(listed.error());
        return std::nullopt;
    }
    return std::move(*listed);
}

// Records what one file says; returns the files it includes.
std::vector<std::string> ConfigScan::read_file(const std::string& path, int depth) {
    std::vector<std::string> includes;
    auto text = checked_text(path);
    if (!text || text->empty()) return includes;
    auto listed = listing_of(path);
    if (!listed) return includes;
    for (const auto& entry : *listed) {
        auto parts = split_key(entry.key);
        if (!parts) {
            findings_.program("an entry of " + path + " has no section: " + entry.key);
            continue;
        }
        ConfigEntryAt at{path, entry.key, *parts, entry.value};
        if (is_include(*parts)) collect_include(at, depth, includes);
        else note_entry(at);
    }
    return includes;
}

void ConfigScan::collect_include(const ConfigEntryAt& include, int depth, std::vector<std::string>& targets) {
    auto target = include_target(include);
    if (!target) {
        findings_.program(target.error());
        return;
    }
    if (depth + 1 > kMaxIncludeDepth) {
        findings_.program("includes nested deeper than " + std::to_string(kMaxIncludeDepth) + " at " + include.file);
        return;
    }
    if (claim_file(*target)) targets.push_back(std::move(*target));
}

void ConfigScan::note_entry(const ConfigEntryAt& entry) {
    if (entry.parts.section == "core" && !entry.parts.subsection && entry.parts.name == "worktree" && entry.value) {
        facts_.work_tree = *entry.value;
    }
    if (!key_names_program(entry.parts, entry.value)) return;
    findings_.program(entry.key + " in " + entry.file);
    if (auto binding = driver_binding(entry.parts)) facts_.program_bindings.insert(*binding);
}

// The files git reads for the repository: the shared config, a linked worktree's own ones
// (config.worktree counts whether or not the extension enables it).
std::vector<std::string> repository_config_files(const Repository& repo) {
    std::vector<std::string> files{join_path(repo.common_dir, "config")};
    auto add = [&](std::string path) {
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
    };
    add(join_path(repo.git_dir, "config"));
    add(join_path(repo.git_dir, "config.worktree"));
    return files;
}

// ---- Hooks ----

bool hook_may_run(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    // A link is counted whatever it points to: its target may change before git runs.
    if (S_ISLNK(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// git runs some hooks even for commands that only read (post-index-change when status
// refreshes the index, reference-transaction …): every executable in the folder counts.
void scan_hooks(const std::string& hooks_dir, Findings& findings) {
    DirHandle dir(::opendir(hooks_dir.c_str()));
    if (!dir) {
        if (!is_missing_errno(errno)) findings.program("cannot list " + hooks_dir + ": " + last_os_error());
        return;
    }
    std::size_t seen = 0;
    while (auto* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (++seen > kMaxHookEntries) {
            findings.program("more than " + std::to_string(kMaxHookEntries) + " entries in " + hooks_dir);
            return;
        }
        if (ends_with(name, kSampleSuffix)) continue;
        if (hook_may_run(join_path(hooks_dir, name))) findings.program("hook " + name + " in " + hooks_dir);
    }
}

// ---- Attributes ----

// The attribute files that bind a driver the configuration gives a program, named where the
// finding shows. The configuration alone decides; this only tells where the driver is used.
void place_attribute_bindings(const std::string& file, const std::set<std::string>& bindings, Findings& findings) {
    auto text = read_regular_file(file, kMaxConfigBytes);
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::size_t pos = 0;
        bool pattern = true;
        while (pos < line.size()) {
            auto start = line.find_first_not_of(" \t\r", pos);
            if (start == std::string_view::npos) break;
            auto stop = line.find_first_of(" \t\r", start);
            auto word = line.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
            if (pattern && starts_with(word, "#")) break;
            if (!pattern && bindings.count(std::string(word))) findings.place(std::string(word) + " in " + file);
            pattern = false;
            pos = stop == std::string_view::npos ? line.size() : stop;
        }
    }
}

// `.gitattributes` files below the work tree, bounded; links are not followed, as git does
// not read attributes through one.
std::vector<std::string> attribute_files_below(const std::string& work_tree) {
    std::vector<std::string> files;
    std::vector<std::string> pending{work_tree};
    std::size_t seen = 0;
    while (!pending.empty() && seen < kMaxAttributeWalkEntries) {
        auto folder = std::move(pending.back());
        pending.pop_back();
        DirHandle dir(::opendir(folder.c_str()));
        if (!dir) continue;
        while (auto* entry = ::readdir(dir.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            if (++seen > kMaxAttributeWalkEntries) break;
            auto path = join_path(folder, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) pending.push_back(path);
            else if (S_ISREG(st.st_mode) && name == kAttributesName) files.push_back(path);
        }
    }
    return files;
}

// The work tree whose attributes git reads: an explicit one, core.worktree (relative to the
// git folder), or the one the search found.
std::optional<std::string> effective_work_tree(const Repository& repo, bool explicit_tree, const ConfigFacts& facts) {
    if (explicit_tree || !facts.work_tree) return repo.work_tree;
    return resolve_against(repo.git_dir, *facts.work_tree);
}

void place_attributes(const Repository& repo, const std::optional<std::string>& work_tree,
                      const std::set<std::string>& bindings, Findings& findings) {
    if (bindings.empty()) return;
    place_attribute_bindings(join_path(repo.common_dir, "info/attributes"), bindings, findings);
    if (!work_tree) return;
    for (const auto& file : attribute_files_below(*work_tree)) place_attribute_bindings(file, bindings, findings);
}

}  // namespace

bool config_names_program(std::string_view key, const std::optional<std::string_view>& value) {
    auto parts = split_key(key);
    return parts && key_names_program(*parts, value);
}

RepoPrograms repository_programs(const std::string& cwd, const std::string& git_dir, const std::string& work_tree) {
    Findings findings;
    auto located = locate_repository(cwd, git_dir, work_tree);
    if (located.outcome == Discovery::NoRepository) return findings.take();
    if (located.outcome == Discovery::Doubtful) {
        findings.program(located.problem);
        return findings.take();
    }
    const auto& repo = located.repo;
    ConfigScan scan(findings, Clock::now() + kTimeBudget);
    for (const auto& file : repository_config_files(repo)) scan.read_tree(file);
    scan_hooks(join_path(repo.common_dir, "hooks"), findings);
    if (repo.git_dir != repo.common_dir) scan_hooks(join_path(repo.git_dir, "hooks"), findings);
    const auto& facts = scan.facts();
    place_attributes(repo, effective_work_tree(repo, !work_tree.empty(), facts), facts.program_bindings, findings);
    return findings.take();
}

}  // namespace vek::shell
