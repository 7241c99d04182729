/*
 * Works out the program search path by asking the user's login shell for its environment and finds
 * executables on it. The shell runs once with a small script that prints the environment between
 * markers; a detached thread passes its output through a chunk channel to the caller, which parses
 * it. The result is cached under a key made of the shell path and the change times of its startup
 * files. That PATH, the application's own and a list of well-known directories are then merged,
 * and name lookups walk the merged list.
 */
#include "shell/env/login_env.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/child_process.h"
#include "shell/env/chunk_channel.h"
#include "shell/terminal/unicode.h"

namespace vek::shell {
namespace {

constexpr std::array<std::string_view, 6> kLoginShellNames = {"sh", "bash", "dash", "fish", "zsh", "ksh"};
constexpr std::array<std::string_view, 9> kStartupFiles = {
    ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".bash_profile",
    ".bash_login", ".profile", ".bashrc", ".config/fish/config.fish"};
constexpr std::array<std::string_view, 6> kFixedProgramDirs = {
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
    "/usr/local/sbin", "/home/linuxbrew/.linuxbrew/bin", "/snap/bin"};
constexpr std::array<std::string_view, 8> kHomeProgramDirs = {
    ".local/bin", ".cargo/bin", ".volta/bin", ".bun/bin", ".deno/bin", "go/bin",
    ".local/share/fnm/aliases/default/bin", "Library/Application Support/fnm/aliases/default/bin"};
// Limits the whole exchange with the shell, not a single read.
constexpr auto kLoginShellDeadline = std::chrono::seconds(5);
constexpr std::size_t kReaderChunk = 4096;

// Holds a single entry. A set key with an empty env is a remembered failure, distinct from an
// empty key, which means nothing was tried yet.
struct LoginEnvCache {
    std::optional<std::string> key;
    std::optional<LoginEnv> env;
};

std::mutex& cache_mutex() {
    static std::mutex mu;
    return mu;
}
// Touch the returned object only while holding cache_mutex().
LoginEnvCache& cache() {
    static LoginEnvCache c;
    return c;
}

// Unset gives nullopt, while set but empty gives an empty string. The value is copied because a
// later change to the environment may invalidate getenv's pointer.
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Trailing slashes are dropped first, so "/bin/zsh/" gives "zsh"; "/" alone gives an empty view.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file that can't be read by stat, or is dated before 1970, counts as "0". The sum is 128 bits
// wide so that large second counts can't overflow, and to_string has no overload for that type,
// hence the digit loop: 2 s and 5 ns become "2000000005".
std::string mtime_nanos(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return "0";
    unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                           static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
        ns /= 10;
    } while (ns != 0);
    return digits;
}

bool name_has_space(std::string_view name) {
    std::size_t pos = 0;
    while (pos < name.size()) {
        if (is_unicode_space(utf8_next(name, pos))) return true;
    }
    return false;
}

// Runs after the child's stdout is the only thing it holds; detached, so a shell whose
// descendants keep the pipe open never delays the caller.
void login_env_reader(UniqueFd fd, ChunkSender sender) {
    std::string buf(kReaderChunk, '\0');
    for (;;) {
        ssize_t n = read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!sender.send(buf.substr(0, static_cast<std::size_t>(n)))) return;
    }
}

// Each marker is printed after a newline, so it starts a line even if startup files wrote
// unfinished text. The markers sit inside single-quoted printf formats, so they must hold no
// quote, percent sign or backslash. The -0 separates entries by NUL, which lets values contain
// newlines.
std::string resolving_script() {
    std::string script = "printf '\\n";
    script += kEnvBeginMarker;
    script += "'; /usr/bin/env -0; printf '\\n";
    script += kEnvEndMarker;
    script += "\\n'";
    return script;
}

bool has_end_marker(const std::string& text) {
    return text.find(kEnvEndMarker) != std::string::npos || text.find(kPathEndMarker) != std::string::npos;
}

std::optional<LoginEnv> resolve_login_env(const std::string& shell) {
    ChildSpec spec;
    spec.program = shell;
    // Interactive and login together, so that the shell reads the startup files of both modes
    // before it runs the script.
    spec.args = {"-i", "-l", "-c", resolving_script()};
    spec.env = current_environment_with({{std::string(kResolvingEnvVar), "1"}, {"TERM", "dumb"}});
    spec.stdout_target = StdioTarget::Pipe;
    auto child = spawn_child(spec);
    if (!child) return std::nullopt;
    auto [sender, receiver] = make_chunk_channel();
    // The thread owns the descriptor and the sender and uses no locals of this function, so it may
    // outlive the call. When it ends, the sender's destructor closes the channel.
    std::thread(login_env_reader, std::move(child->stdout_fd), std::move(sender)).detach();

    auto deadline = std::chrono::steady_clock::now() + kLoginShellDeadline;
    std::string buffer;
    std::string text;
    bool marker_seen = false;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::string chunk;
        // Each wait gets only the time left, so a shell that trickles output can't extend the
        // limit: a chunk at 3 s leaves 2 s for the rest. Timeout and closure both end the loop.
        if (receiver.recv_for(deadline - now, chunk) != RecvOutcome::Chunk) break;
        buffer += chunk;
        // Decoded again from the start of the buffer, since a chunk may end in the middle of a
        // character or a marker.
        text = utf8_lossy(buffer);
        if (has_end_marker(text)) {
            marker_seen = true;
            break;
        }
    }
    // Done on success too, as the marker can arrive before the shell exits. The tree is ended
    // before the wait, which would otherwise block on a shell that keeps running; until it is
    // reaped, the pid can't pass to another process.
    end_process_tree(child->pid);
    (void)wait_child(child->pid);
    if (!marker_seen) return std::nullopt;
    return parse_login_env_output(text);
}

}  // namespace

std::optional<std::string> login_shell_from_env() {
    auto shell = env_var("SHELL");
    if (!shell || shell->empty() || (*shell)[0] != '/') return std::nullopt;
    if (!is_regular_file(*shell)) return std::nullopt;
    auto name = last_component(*shell);
    if (!is_valid_utf8(name)) return std::nullopt;
    for (auto allowed : kLoginShellNames) {
        if (name == allowed) return shell;
    }
    return std::nullopt;
}

// Looks like "/bin/zsh|.zshenv=0|.zprofile=...". Creating, editing or removing a listed file
// changes its number and so the key. Without HOME the key is the shell alone.
std::string login_env_cache_key(const std::string& shell) {
    std::string key = utf8_lossy(shell);
    auto home = env_var("HOME");
    if (!home) return key;
    for (auto file : kStartupFiles) {
        key += "|";
        key += file;
        key += "=";
        key += mtime_nanos(join_path(*home, file));
    }
    return key;
}

std::optional<LoginEnv> parse_login_env_output(std::string_view text) {
    auto begin = text.find(kEnvBeginMarker);
    if (begin != std::string_view::npos) {
        auto body_start = begin + kEnvBeginMarker.size();
        auto end = text.find(kEnvEndMarker, body_start);
        // A begin marker without its end means cut-off output, which is refused rather than parsed
        // in part.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view body = text.substr(body_start, end - body_start);
        LoginEnv env;
        std::size_t pos = 0;
        while (pos <= body.size()) {
            auto nul = body.find('\0', pos);
            std::string_view piece = body.substr(pos, nul == std::string_view::npos ? body.npos : nul - pos);
            auto eq = piece.find('=');
            // Splits at the first '=', so "A=b=c" gives A the value "b=c". The newline printed
            // before the end marker forms a last piece without '=' and is dropped here.
            if (eq != std::string_view::npos && eq != 0 && !name_has_space(piece.substr(0, eq))) {
                env[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
            }
            if (nul == std::string_view::npos) break;
            pos = nul + 1;
        }
        if (env.empty()) return std::nullopt;
        return env;
    }
    auto pbegin = text.find(kPathBeginMarker);
    if (pbegin == std::string_view::npos) return std::nullopt;
    auto pstart = pbegin + kPathBeginMarker.size();
    auto pend = text.find(kPathEndMarker, pstart);
    if (pend == std::string_view::npos) return std::nullopt;
    std::string path = trim_unicode(text.substr(pstart, pend - pstart));
    if (path.empty()) return std::nullopt;
    return LoginEnv{{"PATH", path}};
}

std::optional<LoginEnv> run_login_shell_env() {
    auto shell = login_shell_from_env();
    if (!shell) return std::nullopt;
    std::string key = login_env_cache_key(*shell);
    // Held while the shell runs, so callers arriving together wait for one run and then find its
    // result, possibly for seconds.
    std::lock_guard lock(cache_mutex());
    auto& c = cache();
    if (c.key && *c.key == key) return c.env;
    auto env = resolve_login_env(*shell);
    // The key was taken before the shell started, so a startup file edited during the run misses
    // the cache next time. Failures are stored too and not retried until the key changes.
    c.key = key;
    c.env = env;
    return env;
}

std::string existing_well_known_dirs() {
    std::vector<std::string> dirs;
    for (auto d : kFixedProgramDirs) dirs.emplace_back(d);
    if (auto home = env_var("HOME")) {
        for (auto d : kHomeProgramDirs) dirs.push_back(join_path(*home, d));
    }
    std::string out;
    for (const auto& d : dirs) {
        if (!is_directory(d)) continue;
        if (!out.empty()) out += ":";
        out += utf8_lossy(d);
    }
    return out;
}

// Earlier parts win and duplicates keep their first place: "/a:/b", "/b:/c" and "/c:/d" give
// "/a:/b:/c:/d". Empty segments are dropped. With neither a login path nor extras, current is
// returned untouched, even when absent.
std::optional<std::string> merge_path_parts(const std::optional<std::string>& login_path,
                                            const std::optional<std::string>& current,
                                            const std::string& extras) {
    if (!login_path && extras.empty()) return current;
    std::vector<std::string> parts;
    if (login_path) parts.push_back(*login_path);
    if (current) parts.push_back(*current);
    if (login_path || !extras.empty()) parts.push_back(extras);
    std::vector<std::string> result;
    for (const auto& part : parts) {
        std::size_t pos = 0;
        while (pos <= part.size()) {
            auto colon = part.find(':', pos);
            std::string seg = trim_unicode(std::string_view(part).substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
            if (!seg.empty() && std::find(result.begin(), result.end(), seg) == result.end()) result.push_back(seg);
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
    }
    std::string joined;
    for (const auto& seg : result) {
        if (!joined.empty()) joined += ":";
        joined += seg;
    }
    return joined;
}

std::optional<std::string> augment_path(const std::optional<std::string>& current) {
    std::optional<std::string> login_path;
    if (auto env = run_login_shell_env()) {
        if (auto it = env->find("PATH"); it != env->end()) login_path = it->second;
    }
    return merge_path_parts(login_path, current, existing_well_known_dirs());
}

// A PATH that isn't valid UTF-8 stays out of the merge and is returned as it is only when the
// merge yields nothing.
std::optional<std::string> effective_path() {
    auto path = env_var("PATH");
    std::optional<std::string> utf8_path;
    if (path && is_valid_utf8(*path)) utf8_path = path;
    if (auto merged = augment_path(utf8_path)) return merged;
    return path;
}

std::optional<std::string> resolve_on_path(std::string_view name, std::string_view path) {
    std::size_t pos = 0;
    // The <= gives an empty path, or one ending in a colon, a last round with an empty directory,
    // which tries the name relative to the working directory.
    while (pos <= path.size()) {
        auto colon = path.find(':', pos);
        std::string_view dir = path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        std::string candidate;
        if (!name.empty() && name[0] == '/') candidate = std::string(name);
        else if (dir.empty()) candidate = std::string(name);
        else candidate = join_path(dir, name);
        if (is_regular_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_executable(std::string_view name) {
    std::string n(name);
    // A name with a slash is tried as given before the shell is consulted; if that fails, it still
    // goes through the path search.
    bool multi_component = n.find('/') != std::string::npos && n != "/";
    if (multi_component && is_regular_file(n)) return n;
    auto path = effective_path();
    if (!path) return std::nullopt;
    return resolve_on_path(name, *path);
}

Result<struct stat> path_metadata(std::string path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return bare_error(last_os_error());
    return st;
}

}  // namespace vek::shell
