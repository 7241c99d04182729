/*
 * Walks a colon-separated search path from left to right and returns the first candidate that
 * passes the file check, or nothing when no folder has one.
 */
#include "browser/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include "shell/env/login_env.h"

namespace vek::browser {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a program counts; the regular-file test matters
    // because directories usually pass X_OK as well.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_on_path_in(std::string_view search_path, std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        std::string_view folder = search_path.substr(start, end - start);
        // Empty entries are skipped, not read as the current folder: "/a::/b" tries only /a and
        // /b.
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view name) {
    auto path = shell::effective_path();
    if (!path) return std::nullopt;
    return find_on_path_in(*path, name);
}

}  // namespace vek::browser
