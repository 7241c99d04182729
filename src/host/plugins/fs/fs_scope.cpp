/*
 * Decides whether a path lies within a granted scope and hands back its resolved form. scoped_path
 * reduces the path to one canonical text, then matches_any tests that text against both lists
 * through path_pattern_matches, and a deny match beats an allow match. Callers should open the
 * returned text, since that is what was judged.
 */
#include "host/plugins/fs/fs_scope.h"

#include <filesystem>
#include <system_error>


namespace vek::plugins {
namespace {

bool matches_any(const std::vector<Json>& patterns, std::string_view path) {
    for (const auto& entry : patterns) {
        const Json* pattern = &entry;
        if (entry.is_object()) {
            auto it = entry.find("path");
            if (it == entry.end()) continue;
            pattern = &*it;
        }
        if (pattern->is_string() && path_pattern_matches(pattern->get<std::string>(), path)) return true;
    }
    return false;
}

}  // namespace

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
    if (pattern.empty()) return path.empty();
    if (pattern.starts_with("**")) {
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (path_pattern_matches(pattern.substr(2), path.substr(i))) return true;
        }
        return false;
    }
    if (pattern[0] == '*') {
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (path_pattern_matches(pattern.substr(1), path.substr(i))) return true;
            if (i < path.size() && path[i] == '/') break;
        }
        return false;
    }
    if (path.empty()) return false;
    if (pattern[0] == '?' ? path[0] == '/' : pattern[0] != path[0]) return false;
    return path_pattern_matches(pattern.substr(1), path.substr(1));
}

Result<std::string> scoped_path(const std::vector<Json>& allow, const std::vector<Json>& deny, const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return bare_error("forbidden path: " + path + " (only absolute paths are accepted)");
    }
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist, so a file about to be created
    // can be judged too.
    fs::path resolved = fs::weakly_canonical(fs::path(path).lexically_normal(), ec);
    if (ec) return bare_error("forbidden path: " + path + " (" + ec.message() + ")");
    std::string text = resolved.string();
    // "/a/b/" is judged as "/a/b"; the root keeps its slash.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!matches_any(allow, text) || matches_any(deny, text)) {
        return bare_error("forbidden path: " + path);
    }
    return text;
}

}  // namespace vek::plugins
