/*
 * Builds the application's folder paths as plain strings and supplies the path checks and error
 * texts that go with them. The folder functions start from the home directory or an XDG variable
 * and append fixed names through join_path. When no home can be found, the error travels up
 * through them in place of a path. The environment is read afresh on each call, so nothing is
 * cached here.
 */
#include "core/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/text.h"

namespace vek {
namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // Unset and empty stay distinct: home_dir accepts an empty value, while xdg_dir falls back on
    // one.
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// XDG base directory: the variable when set to an absolute path, else HOME + fallback.
Result<std::string> xdg_dir(const char* var, std::string_view fallback) {
    if (auto v = env_value(var); v && !v->empty() && (*v)[0] == '/') return *v;
    // The home directory is needed only from here on, so an absolute XDG variable works even with
    // no home set.
    auto home = home_dir();
    if (!home) return home;
    return join_path(*home, fallback);
}

}  // namespace

Result<std::string> home_dir() {
    if (auto v = env_value("HOME")) return *v;
    if (auto v = env_value("USERPROFILE")) return *v;
    return bare_error(std::string(kHomeDirError));
}

Result<std::string> app_home_dir() {
    auto home = home_dir();
    if (!home) return home;
    return join_path(*home, ".vek-agent");
}

Result<std::string> default_workspace_dir() {
    auto home = home_dir();
    if (!home) return home;
    return join_path(join_path(*home, "Documents"), "VekAgent");
}

Result<std::string> app_data_dir() {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return join_path(*base, kAppIdentifier);
}

Result<std::string> app_config_dir() {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return join_path(*base, kAppIdentifier);
}

Result<std::string> dev_secrets_dir() {
    auto data = app_data_dir();
    if (!data) return bare_error("app_data_dir: " + data.error());
    return join_path(*data, "dev-secrets");
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    // An empty base gets no slash, which would turn a relative name into an absolute one.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string display_path(std::string_view path) {
    std::string text = utf8_lossy(path);
    constexpr std::string_view kUnc = "\\\\?\\UNC\\";
    constexpr std::string_view kExtended = "\\\\?\\";
    // The longer prefix is tested first because it also begins with kExtended: \\?\UNC\srv\share
    // becomes \\srv\share, not UNC\srv\share.
    if (text.size() >= kUnc.size() && std::string_view(text).starts_with(kUnc)) {
        return "\\\\" + text.substr(kUnc.size());
    }
    if (text.size() >= kExtended.size() && std::string_view(text).starts_with(kExtended)) {
        return text.substr(kExtended.size());
    }
    return text;
}

bool has_parent_component(std::string_view path) {
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        // Whole components are compared, so "a/../b" is caught while "a..b" passes.
        if (path.substr(start, i - start) == "..") return true;
    }
    return false;
}

Result<void> check_no_parent(std::string_view path) {
    if (has_parent_component(path)) return invalid_argument("path must not contain '..'");
    return {};
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

// Later calls may overwrite errno, so call this right after the one that failed.
std::string last_os_error() { return os_error_text(errno); }

}  // namespace vek
