/*
 * Finds installed browsers and the DevTools endpoints that running ones record in their profile
 * folders, and names the program's own browser folders. Executables are looked up on the PATH in a
 * fixed order, which decides which browser is chosen and how families are listed. Endpoints come
 * from a small port file that one parser reads for whichever profile folder it is given. The
 * screenshot folder is the only changing state, recorded once per process behind a mutex. A
 * separate helper merges JSON objects in depth.
 */
#include "browser/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/files.h"
#include "core/text.h"

namespace vek::browser {

namespace {

constexpr std::uint64_t kMaxPortFileBytes = 4096;

// Uses stat, not lstat, since browser commands on the PATH are often symbolic links; a dangling
// link fails.
bool is_regular_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string_view trim(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::uint16_t> parse_port_line(std::string_view line) {
    line = trim(line);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check:
    // 65535 passes, 70000 is refused there, and 009222 is refused here for its length.
    if (line.empty() || line.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::mutex& shots_mutex() {
    static std::mutex m;
    return m;
}
// Callers must hold shots_mutex while they use the reference.
std::optional<std::string>& shots_cell() {
    static std::optional<std::string> cell;
    return cell;
}

}  // namespace

const std::vector<std::string_view>& browser_executable_names() {
    // The order is the preference: find_browser_executable takes the first of these that is
    // installed.
    static const std::vector<std::string_view> names = {
        "google-chrome", "google-chrome-stable", "chromium",     "chromium-browser",
        "microsoft-edge", "microsoft-edge-stable", "brave-browser", "brave-browser-stable",
    };
    return names;
}

std::vector<std::string> installed_browser_executables() {
    std::vector<std::string> found;
    for (auto name : browser_executable_names()) {
        if (auto p = find_on_path(name)) found.push_back(*p);
    }
    return found;
}

std::optional<std::string> find_browser_executable() {
    for (auto& p : installed_browser_executables()) {
        if (is_regular_following_links(p)) return p;
    }
    return std::nullopt;
}

// The tests run in order, and the first match wins. Most search the whole path, so
// /opt/google/chrome/chrome is "chrome" by its folder; chromium counts only at the start of the
// file name. Other paths get no label.
std::optional<std::string> browser_family_label(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so a bare name is kept whole.
    auto base = lower.substr(lower.rfind('/') + 1);
    if (lower.find("edge") != std::string::npos) return "edge";
    if (lower.find("brave") != std::string::npos) return "brave";
    if (lower.find("google") != std::string::npos || lower.find("chrome.exe") != std::string::npos) return "chrome";
    if (base.starts_with("chromium")) return "chromium";
    return std::nullopt;
}

std::vector<std::string> installed_browser_families() {
    std::vector<std::string> labels;
    for (auto& p : installed_browser_executables()) {
        if (!is_regular_following_links(p)) continue;
        auto label = browser_family_label(p);
        // Several commands can share a family: google-chrome and google-chrome-stable both give
        // "chrome", listed once at its first place.
        if (label && std::find(labels.begin(), labels.end(), *label) == labels.end()) labels.push_back(*label);
    }
    return labels;
}

Result<std::string> managed_profile_dir(const AppHost& app) {
    auto home = app.app_home_dir();
    if (!home.ok()) return std::move(home).take_error();
    return *home + "/browser-profile";
}

void browser_shots_dir(const AppHost& app) {
    {
        std::lock_guard lock(shots_mutex());
        if (shots_cell()) return;
    }
    auto home = app.app_home_dir();
    // The cell stays empty on failure, so a later call can try again.
    if (!home.ok()) return;
    std::lock_guard lock(shots_mutex());
    // Checked again because the lock was released during the home lookup and another thread may
    // have filled the cell; the first value recorded stays.
    if (!shots_cell()) shots_cell() = *home + "/browser-shots";
}

std::optional<std::string> recorded_browser_shots_dir() {
    std::lock_guard lock(shots_mutex());
    return shots_cell();
}

// Expects the port on the first line and the WebSocket path on the second:
// "9222\n/devtools/browser/abc" gives 9222 and /devtools/browser/abc. A file that stops after the
// port gives nothing.
std::optional<DevToolsEndpoint> read_devtools_active_port(const std::string& profile_dir) {
    auto text = read_regular_file(profile_dir + "/DevToolsActivePort", kMaxPortFileBytes);
    if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view all = *text;
    auto first_break = all.find('\n');
    if (first_break == std::string_view::npos) return std::nullopt;
    auto port = parse_port_line(all.substr(0, first_break));
    if (!port) return std::nullopt;
    std::string_view rest = all.substr(first_break + 1);
    if (rest.empty()) return std::nullopt;  // a final line feed starts no further line
    auto second_break = rest.find('\n');
    // With no second line feed the count is npos and the rest of the text is taken. The path is
    // copied out because the views point into the local text.
    return DevToolsEndpoint{*port, std::string(trim(rest.substr(0, second_break)))};
}

const std::vector<std::string_view>& user_browser_profile_folders() {
    static const std::vector<std::string_view> folders = {
        "google-chrome", "google-chrome-beta", "microsoft-edge", "BraveSoftware/Brave-Browser", "chromium",
    };
    return folders;
}

// Answers the first folder with a readable port file. It does not test whether a browser still
// listens there, as the file may outlast the browser.
std::optional<UserBrowserEndpoint> user_browser_profile_dirs() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    for (auto folder : user_browser_profile_folders()) {
        std::string dir = std::string(home) + "/.config/" + std::string(folder);
        if (auto endpoint = read_devtools_active_port(dir)) return UserBrowserEndpoint{dir, *endpoint};
    }
    return std::nullopt;
}

// Objects merge key by key, and anything else in the patch replaces the target's value, arrays as
// a whole and null included. Merging {"a":{"y":3}} into {"a":{"x":1,"y":2}} gives
// {"a":{"x":1,"y":3}}.
void merge_json(Json& target, const Json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto existing = target.find(it.key());
        if (existing != target.end() && existing->is_object() && it->is_object()) {
            merge_json(*existing, *it);
        } else {
            target[it.key()] = *it;
        }
    }
}

}  // namespace vek::browser
