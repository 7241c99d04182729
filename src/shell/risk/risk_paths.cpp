/*
 * Turns path spellings into the absolute places the kernel would reach and sorts those places into
 * workspace, scratch, credential, denied and home groups. The PathPlaces constructor passes its
 * roots through the same link resolver that callers use for a command's paths, because the queries
 * compare text only and both sides must be in resolved form. The groups that depend on the machine
 * come from a process-wide copy guarded by a mutex and rebuilt when it is stale. The queries
 * themselves never touch the disk.
 */
#include "shell/risk/risk_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "core/paths.h"

namespace vek::shell {
namespace {

// As the kernel's limit on links followed in one look-up.
constexpr int kMaxLinks = 40;

constexpr std::array<std::string_view, 5> kScratchFolders = {"/tmp", "/var/tmp", "/dev/shm", "/dev/pts", "/dev/fd"};
// Entered as spelled, unlike the folders above: on Linux /dev/stdout is itself a link to wherever
// this process's output currently goes.
constexpr std::array<std::string_view, 9> kScratchDevices = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty",
                                                             "/dev/stdout", "/dev/stderr", "/dev/stdin",
                                                             "/dev/random", "/dev/urandom"};

// Below the home folder: keys, tokens, keyrings and the sign-ins of browsers and tools.
constexpr std::array<std::string_view, 30> kHomeCredentials = {
    ".ssh",          ".aws",           ".gnupg",          ".netrc",          ".git-credentials",
    ".docker/config.json", ".kube",    ".config/gh",      ".config/hub",     ".npmrc",
    ".pypirc",       ".local/share/keyrings", ".password-store", ".config/gcloud", ".azure",
    ".vault-token",  ".pgpass",        ".my.cnf",         ".mozilla",        ".config/google-chrome",
    ".config/chromium", ".config/BraveSoftware", ".cargo/credentials.toml", ".cargo/credentials", ".gem/credentials",
    ".config/op",    ".terraform.d/credentials.tfrc.json", ".config/rclone", ".m2/settings-security.xml",
    ".config/Bitwarden CLI",
};
// Root's own keys are the home folder's entries above when the application runs as root.
constexpr std::array<std::string_view, 6> kSystemCredentials = {"/etc/shadow", "/etc/gshadow", "/etc/sudoers",
                                                                "/etc/sudoers.d", "/etc/ssh", "/proc/self/environ"};

// Empty pieces are dropped, so "/a//b/" gives "a" and "b" and a leading slash leaves no trace;
// callers must track whether the path was absolute.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The parent of "/" is "/" again, so surplus ".." components stop at the root as they do in the
// kernel.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return path.substr(0, slash);
}

std::string joined(const std::string& dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    // A completely filled buffer may mean a truncated target, so it counts as a failure rather
    // than yielding a wrong path.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Empty or relative entries and those whose links can't be resolved add nothing; an empty TMPDIR,
// for instance, contributes no folder.
void add_resolved(std::vector<std::string>& into, std::string_view path) {
    if (path.empty() || path[0] != '/') return;
    if (auto r = resolve_through_links(path, "/")) into.push_back(*r);
}

bool in_any(const std::vector<std::string>& roots, std::string_view path) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path_in(path, r); });
}

}  // namespace

// Walks one component at a time, with `cur` holding the resolved part. With base "/w", where
// "/w/link" points to "../out", the path "link/../x" goes to "/w", "/", "/out", "/" and finally
// "/x", while cancelling ".." in the text first would have given "/w/x". An empty path resolves to
// the base.
std::optional<std::string> resolve_through_links(std::string_view path, std::string_view base) {
    std::string start = !path.empty() && path[0] == '/' ? std::string(path) : std::string(base) + "/" + std::string(path);
    // Components still to walk, the next one last.
    std::vector<std::string> pending = components(start);
    // Reversed so that the next component can be popped from the back and a link's target pushed
    // in front of what remains.
    std::reverse(pending.begin(), pending.end());
    std::string cur = "/";
    bool exists = true;
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            cur = parent_of(cur);
            continue;
        }
        std::string next = joined(cur, name);
        if (exists) {
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                // From here on nothing more is looked up: later names are appended and ".." just
                // drops the last one.
                exists = false;
            } else if (S_ISLNK(st.st_mode)) {
                // Counted over the whole walk, not per component, so a loop ends at the 41st link.
                if (++links > kMaxLinks) return std::nullopt;
                auto target = read_link(next);
                if (!target) return std::nullopt;
                // A relative target continues from the folder holding the link, which `cur` still
                // is because the link's own name was never added to it.
                if (!target->empty() && (*target)[0] == '/') cur = "/";
                auto parts = components(*target);
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
                continue;
            }
        }
        cur = std::move(next);
    }
    return cur;
}

bool path_in(std::string_view path, std::string_view root) {
    // The root needs its own case: the boundary test below would look for a slash at index 1 of
    // "/etc" and find "e".
    if (root == "/") return !path.empty() && path[0] == '/';
    if (!path.starts_with(root)) return false;
    // The prefix must end at a component boundary, or "/workspace" would count as inside "/work".
    return path.size() == root.size() || path[root.size()] == '/';
}

namespace {

// The places that depend on the machine and the user, not the workspace: a dozen look-ups of
// up to thirty paths, the same for every line until HOME or TMPDIR change or a short while
// passes (a link made in the meantime is seen after that while).
struct MachinePlaces {
    std::vector<std::string> scratch;
    std::vector<std::string> credentials;
    std::optional<std::string> home;
};

constexpr auto kPlacesReuse = std::chrono::seconds(2);

MachinePlaces machine_places_now() {
    MachinePlaces m;
    for (auto s : kScratchFolders) add_resolved(m.scratch, s);
    for (auto d : kScratchDevices) m.scratch.emplace_back(d);
    if (const char* tmp = std::getenv("TMPDIR")) add_resolved(m.scratch, tmp);
    std::error_code ec;
    auto sys = std::filesystem::temp_directory_path(ec);
    if (!ec) add_resolved(m.scratch, sys.string());
    if (auto h = home_dir(); h && !h->empty() && (*h)[0] == '/') {
        m.home = resolve_through_links(*h, "/");
        if (m.home) {
            for (auto c : kHomeCredentials) {
                // Both where the name stands and where it leads, when it is a link.
                m.credentials.push_back(joined(*m.home, c));
                // The argument views an element of the vector being extended; that holds because
                // the resolved string is finished before push_back can reallocate. A name that is
                // no link is entered twice, which doesn't affect the lookups.
                add_resolved(m.credentials, m.credentials.back());
            }
        }
    }
    for (auto c : kSystemCredentials) add_resolved(m.credentials, c);
    // The application's own keys, settings and conversations.
    for (auto dir : {app_home_dir(), app_data_dir(), app_config_dir()}) {
        if (dir) add_resolved(m.credentials, *dir);
    }
    return m;
}

MachinePlaces machine_places() {
    static std::mutex mutex;
    static std::optional<MachinePlaces> kept;
    static std::string kept_key;
    static std::chrono::steady_clock::time_point taken;
    const char* home = std::getenv("HOME");
    const char* tmp = std::getenv("TMPDIR");
    // The NUL keeps the two values apart: without it, HOME "/a" with TMPDIR "/b/c" would give the
    // same key as "/a/b" with "/c".
    std::string key = std::string(home ? home : "") + '\0' + (tmp ? tmp : "");
    // Held through the rebuild and the copying of the result, so concurrent callers wait for one
    // refresh and none reads a half-replaced entry.
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    if (!kept || key != kept_key || now - taken > kPlacesReuse) {
        kept = machine_places_now();
        kept_key = key;
        taken = now;
    }
    return *kept;
}

}  // namespace

PathPlaces::PathPlaces(const std::optional<AuthorizedWorkspace>& workspace,
                       const std::vector<std::string>& extra_writable, const std::vector<std::string>& extra_deny) {
    if (workspace) {
        for (const auto& r : workspace->roots) add_resolved(workspace_, r);
    }
    // Extra writable folders join the workspace roots in one list, so later queries can't tell
    // them apart.
    for (const auto& w : extra_writable) add_resolved(workspace_, w);
    for (const auto& d : extra_deny) add_resolved(denied_, d);
    MachinePlaces m = machine_places();
    // Moving is fine here because `m` is this object's own copy, not the shared one.
    scratch_ = std::move(m.scratch);
    credentials_ = std::move(m.credentials);
    home_ = std::move(m.home);
}

bool PathPlaces::in_workspace(std::string_view p) const { return in_any(workspace_, p); }

bool PathPlaces::in_shared_scratch(std::string_view p) const { return in_any(scratch_, p); }

bool PathPlaces::is_credential(std::string_view p) const {
    if (in_any(credentials_, p)) return true;
    // Another process's environment holds whatever secrets it was started with.
    return p.starts_with("/proc/") && (p.ends_with("/environ") || p.ends_with("/mem"));
}

bool PathPlaces::holds_credentials(std::string_view p) const {
    // The arguments are swapped compared with is_credential: the question is whether a credential
    // lies below `p`. With "/home/u/.ssh" listed, "/home/u" matches here but not there.
    return std::any_of(credentials_.begin(), credentials_.end(), [&](const std::string& c) { return path_in(c, p); });
}

bool PathPlaces::is_denied(std::string_view p) const { return in_any(denied_, p); }

bool PathPlaces::is_home_or_system_root(std::string_view p) const {
    if (p == "/") return true;
    if (p.size() > 1 && p.find('/', 1) == std::string_view::npos) return true;  // /usr, /etc, /home …
    // True for the home folder and its ancestors, not for what is inside: with home "/home/u/x",
    // "/home/u" matches and "/home/u/x/docs" doesn't.
    return home_ && path_in(*home_, p);
}

}  // namespace vek::shell
