// Gitignore line syntax → globs with "/" as a hard separator; matching walks the rules backwards.
#include "workspace/search/ignore_rules.h"

#include <cstdlib>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace vek::workspace::search {

namespace {

// A mark left in place would become part of the first line, so its rule would be compiled with
// three extra bytes and a leading "#" or "!" there would go unseen.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Dropping "\r" as well lets files with CRLF line ends give the same rules as files with plain
// line feeds.
std::string_view trim_trailing_space(std::string_view line) {
    // An escaped blank ("\ ") at the end is kept; other trailing white space is not part of a rule.
    if (ends_with(line, "\\ ")) return line;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Folds every read error into nullopt, so callers treat an unreadable file just like an absent
// one.
std::optional<std::string> read_text(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Value of core.excludesFile in one git config file, if set there.
std::optional<std::string> config_excludes_file(const std::string& config_path) {
    auto text = read_text(config_path);
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    bool in_core = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            auto close = line.find(']');
            // For "[Core]" the bracket closes at 5, so four characters from 1 give "Core", lowered
            // to "core". A header with a subsection, such as [core "x"], compares unequal and
            // switches the section off.
            in_core = to_lower_ascii(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))) == "core";
            continue;
        }
        if (!in_core) continue;
        // Splits at the first "=", so a path that itself contains "=" stays whole.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (to_lower_ascii(trim(line.substr(0, eq))) != "excludesfile") continue;
        std::string value = trim(line.substr(eq + 1));
        // The size check keeps a value that is one lone quote from counting as a quoted pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // No early return: a later setting in the same file replaces an earlier one.
        found = value;
    }
    return found;
}

// With home "/h", "~/x" becomes "/h/x", as substr(1) keeps the slash. Forms such as "~name/x" come
// back unchanged.
std::string expand_home(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (starts_with(path, "~/")) return home + path.substr(1);
    return path;
}

}  // namespace

std::optional<IgnoreRule> parse_ignore_line(std::string_view line) {
    if (starts_with(line, "#")) return std::nullopt;
    line = trim_trailing_space(line);
    if (line.empty()) return std::nullopt;
    bool whitelist = false;
    bool anchored = false;
    // Only the backslash goes, and the marker checks are skipped, so "\!x" is a rule for a name
    // starting with "!" and not a whitelist rule.
    if (starts_with(line, "\\!") || starts_with(line, "\\#")) {
        line.remove_prefix(1);
    } else {
        if (starts_with(line, "!")) {
            whitelist = true;
            line.remove_prefix(1);
        }
        if (starts_with(line, "/")) {
            anchored = true;
            line.remove_prefix(1);
        }
    }
    // Must come before the search for a slash below: otherwise the trailing one in "build/" would
    // anchor the rule to the file's folder.
    bool dir_only = false;
    if (ends_with(line, "/")) {
        dir_only = true;
        line.remove_suffix(1);
    }
    // Lines made of markers alone, such as "/" or "!", end here.
    if (line.empty()) return std::nullopt;
    std::string actual(line);
    // Without a slash the rule matches at any depth; with one it is anchored to the file's folder.
    if (!anchored && actual.find('/') == std::string::npos && !starts_with(actual, "**/")) actual = "**/" + actual;
    // "dir/**" matches what is inside dir, not dir itself.
    if (ends_with(actual, "/**")) actual += "/*";
    auto glob = Glob::compile(actual, GlobOptions{.literal_separator = true});
    if (!glob) return std::nullopt;
    return IgnoreRule{std::move(*glob), whitelist, dir_only};
}

// Keeps rules in file order, which match() relies on to let later lines override earlier ones.
IgnoreFile IgnoreFile::parse(std::string_view contents) {
    IgnoreFile file;
    if (starts_with(contents, kUtf8Bom)) contents.remove_prefix(kUtf8Bom.size());
    while (!contents.empty()) {
        auto nl = contents.find('\n');
        auto line = contents.substr(0, nl);
        contents = nl == std::string_view::npos ? std::string_view{} : contents.substr(nl + 1);
        if (auto rule = parse_ignore_line(line)) file.rules_.push_back(std::move(*rule));
    }
    return file;
}

IgnoreFile IgnoreFile::load(const std::string& path) {
    auto text = read_text(path);
    return text ? parse(*text) : IgnoreFile{};
}

// Walking backwards makes the first hit the last matching rule: after "*.log" and "!keep.log", the
// path "keep.log" gives Whitelist. Only the given path is tested, not its parent folders, so a
// file never matches a "dir/" rule here.
IgnoreMatch IgnoreFile::match(std::string_view relative, bool is_dir) const {
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (it->glob.matches(relative)) return it->whitelist ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

std::string global_excludes_path() {
    auto home = home_dir();
    std::string home_path = home ? std::string(*home) : std::string();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset. Without a home either, config_home stays empty and
    // the XDG lookups are skipped.
    std::string config_home = xdg && *xdg ? std::string(xdg) : (home_path.empty() ? "" : home_path + "/.config");
    std::optional<std::string> configured;
    // Later files win, as git reads ~/.gitconfig after the XDG one.
    if (!config_home.empty())
        if (auto v = config_excludes_file(config_home + "/git/config")) configured = v;
    if (!home_path.empty())
        if (auto v = config_excludes_file(home_path + "/.gitconfig")) configured = v;
    // A configured value wins even when it is empty or names no existing file; the default below
    // serves only when neither config sets the key.
    if (configured) return expand_home(*configured, home_path);
    return config_home.empty() ? std::string() : config_home + "/git/ignore";
}

}  // namespace vek::workspace::search
