// Folder browsing, the default workspace folder, and the checks made before the desktop is
// asked to open, reveal or edit a file.
#include "workspace/opening/opening.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/files.h"
#include "core/native_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/env/login_env.h"
#include "workspace/page_paths.h"
#include "workspace/writes.h"

namespace vek::workspace {

namespace {

enum class OptionsEnd { DoubleDash, None };

struct EditorRow {
    std::string_view id;
    std::string_view name;
    std::string_view program;  // empty: not on this platform
    OptionsEnd options_end;    // whether its command line takes "--" as the end of options
};

constexpr std::array kEditors = {
    EditorRow{"vscode", "Visual Studio Code", "code", OptionsEnd::DoubleDash},
    EditorRow{"cursor", "Cursor", "cursor", OptionsEnd::DoubleDash},
    EditorRow{"zed", "Zed", "zed", OptionsEnd::DoubleDash},
    EditorRow{"sublime", "Sublime Text", "subl", OptionsEnd::None},
    EditorRow{"webstorm", "WebStorm", "webstorm", OptionsEnd::None},
    EditorRow{"idea", "IntelliJ IDEA", "idea", OptionsEnd::None},
    EditorRow{"xcode", "Xcode", "", OptionsEnd::None},
};

constexpr std::string_view kEndOfOptions = "--";

constexpr std::string_view kInAppBrowser = "inAppBrowser";
constexpr std::string_view kRoot = "/";

std::optional<std::string> canonical(const std::string& path, int* errnum = nullptr) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
        if (errnum != nullptr) *errnum = errno;
        return std::nullopt;
    }
    return std::string(buf);
}

std::string parent_of(const std::string& dir) {
    auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string(kRoot);
    return dir.substr(0, slash);
}

bool can_list(const std::string& dir) {
    DirHandle handle(::opendir(dir.c_str()));
    return handle != nullptr;
}

const EditorRow* editor_of_program(std::string_view with) {
    auto row = std::find_if(kEditors.begin(), kEditors.end(),
                            [&](const EditorRow& r) { return !r.program.empty() && r.program == with; });
    return row == kEditors.end() ? nullptr : &*row;
}

// The path as the editor gets it: absolute (it starts with "/", so it never reads as an option),
// after "--" for editors that take it.
Result<std::vector<std::string>> editor_arguments(const EditorRow& editor, const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec) return bare_error(ec.message());
    if (editor.options_end == OptionsEnd::DoubleDash) return std::vector<std::string>{std::string(kEndOfOptions), absolute};
    return std::vector<std::string>{absolute};
}

std::string lower_extension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return to_lower_ascii(name.substr(dot + 1));
}

// Extensions whose default application runs, installs or unpacks the file.
constexpr std::string_view kRefusedExtensions[] = {
    "desktop", "sh",    "bash",  "zsh",  "fish",   "csh",   "ksh",   "command", "run",  "bin",   "appimage",
    "py",      "pyw",   "pyc",   "pl",   "rb",     "php",   "js",    "mjs",     "cjs",  "lua",   "tcl",
    "ps1",     "bat",   "cmd",   "vbs",  "exe",    "msi",   "com",   "jar",     "zip",  "tar",   "gz",
    "tgz",     "bz2",   "tbz2",  "xz",   "txz",    "zst",   "lz",    "lzma",    "7z",   "rar",   "deb",
    "rpm",     "apk",   "iso",   "dmg",  "cab",    "cpio",  "flatpakref", "snap"};

// Leading bytes of executables and archives.
constexpr std::string_view kRefusedMagic[] = {
    "#!",          "\x7f" "ELF",  "MZ",           "PK\x03\x04", "PK\x05\x06", "\x1f\x8b",
    "BZh",         "\xfd" "7zXZ", "7z\xbc\xaf\x27\x1c", "Rar!", "\x28\xb5\x2f\xfd", "!<arch>",
};

std::string read_head(const std::string& path, std::size_t n) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return "";
    std::string out(n, '\0');
    ssize_t got = ::read(fd.get(), out.data(), n);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

}  // namespace

Result<std::string> workspace_default_path_body() {
    auto dir = default_workspace_dir();
    if (!dir) return dir;
    if (auto made = create_dirs(*dir); !made) return std::move(made).take_error();
    return utf8_lossy(*dir);
}

Result<BrowseListing> fs_browse_dirs_body(const std::optional<std::string>& path, bool show_hidden,
                                          std::optional<std::uint64_t> max_entries) {
    auto home = home_dir();
    std::string chosen;
    std::string given = path ? path_from_page(trim_unicode(*path)) : "";
    if (!given.empty()) {
        chosen = given;
    } else if (home) {
        chosen = *home;
    } else {
        chosen = std::string(kRoot);
    }
    if (has_parent_component(chosen)) return invalid_argument("path must not contain '..'");
    struct stat st {};
    if (::stat(chosen.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return not_found("not a directory: " + display_path(chosen));
    int err = 0;
    auto folder = canonical(chosen, &err);
    if (!folder) return bare_error("failed to resolve the directory: " + os_error_text(err));

    std::uint64_t limit = std::min(max_entries.value_or(kBrowseDefaultEntries), kBrowseMaxEntries);
    if (limit == 0) limit = 1;

    DirHandle handle(::opendir(folder->c_str()));
    if (!handle) return bare_error("failed to read the directory: " + last_os_error());
    struct Found {
        std::string key;
        BrowseEntry entry;
    };
    std::vector<Found> found;
    while (const dirent* e = ::readdir(handle.get())) {
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        std::string full = join_path(*folder, raw);
        struct stat own {};
        if (::lstat(full.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) continue;
        std::string name = utf8_lossy(raw);
        bool hidden = !name.empty() && name.front() == '.';
        if (hidden && !show_hidden) continue;
        found.push_back({unicode_lower(name), BrowseEntry{name, path_for_page(full), hidden, can_list(full)}});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });

    BrowseListing listing;
    listing.truncated = found.size() > limit;
    if (listing.truncated) found.resize(static_cast<std::size_t>(limit));
    for (auto& f : found) listing.entries.push_back(std::move(f.entry));
    listing.path = path_for_page(*folder);
    if (*folder != kRoot) {
        std::string parent = parent_of(*folder);
        listing.parent = path_for_page(canonical(parent).value_or(parent));
    }
    if (home) listing.home = path_for_page(canonical(*home).value_or(*home));
    listing.volumes = {std::string(kRoot)};
    return listing;
}

OrderedJson browse_listing_json(const BrowseListing& listing) {
    OrderedJson entries = OrderedJson::array();
    for (const auto& e : listing.entries) {
        OrderedJson item = OrderedJson::object();
        item["name"] = e.name;
        item["path"] = e.path;
        item["hidden"] = e.hidden;
        item["readable"] = e.readable;
        entries.push_back(std::move(item));
    }
    OrderedJson out = OrderedJson::object();
    out["path"] = listing.path;
    out["parent"] = listing.parent ? OrderedJson(*listing.parent) : OrderedJson(nullptr);
    out["entries"] = std::move(entries);
    out["truncated"] = listing.truncated;
    out["home"] = listing.home;
    out["volumes"] = listing.volumes;
    return out;
}

Result<void> require_existing_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return not_found("no such file or directory: " + path);
    return {};
}

std::optional<std::string> refuse_default_open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "it cannot be examined";
    if (S_ISDIR(st.st_mode)) return std::nullopt;  // a folder opens in the file manager
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if ((st.st_mode & 0111) != 0) return "it is executable";
    std::string ext = lower_extension(path);
    if (!ext.empty() && std::find(std::begin(kRefusedExtensions), std::end(kRefusedExtensions), ext) != std::end(kRefusedExtensions)) {
        return "it is a program, a script, a launcher or an archive (." + ext + ")";
    }
    std::string head = read_head(path, 8);
    for (auto magic : kRefusedMagic) {
        if (std::string_view(head).starts_with(magic)) return "its content is a program, a script or an archive";
    }
    return std::nullopt;
}

namespace {

Result<void> check_inside(const std::string& path, const std::optional<std::vector<std::string>>& roots) {
    if (!roots) return {};
    return require_inside_roots(path, *roots);
}

}  // namespace

Result<void> reveal_path_body(const std::string& path, Opener& opener,
                              const std::optional<std::vector<std::string>>& roots) {
    if (auto exists = require_existing_path(path); !exists) return exists;
    if (auto inside = check_inside(path, roots); !inside) return inside;
    int err = 0;
    auto absolute = canonical(path, &err);
    if (!absolute) return bare_error(os_error_text(err));
    return opener.reveal(*absolute);
}

Result<void> open_path_body(const std::string& path, Opener& opener,
                            const std::optional<std::vector<std::string>>& roots) {
    if (auto exists = require_existing_path(path); !exists) return exists;
    if (auto inside = check_inside(path, roots); !inside) return inside;
    if (auto why = refuse_default_open(path)) {
        return native_error(NativeErrorKind::SandboxDenied,
                            "not opening " + display_path(path) + " with its default application: " + *why +
                                ". Reveal it in the file manager instead.");
    }
    return opener.open_default(path);
}

Result<void> open_path_with_body(const std::string& path, const std::string& with, Opener& opener,
                                 const std::optional<std::string>& search_path) {
    if (trim_unicode(with).empty()) return invalid_argument("open_path_with: empty application");
    if (auto exists = require_existing_path(path); !exists) return exists;
    if (with == kInAppBrowser) return open_path_body(path, opener);
    // Only the editors that editor_apps offers are started, never an arbitrary program.
    const EditorRow* editor = editor_of_program(with);
    if (editor == nullptr) {
        return invalid_argument("open_path_with: unknown application: " + with +
                                "; choose one of the editors that editor_apps lists");
    }
    auto program = search_path ? shell::resolve_on_path(with, *search_path) : std::nullopt;
    if (!program) return bare_error("failed to start " + with + ": " + os_error_text(ENOENT));
    auto args = editor_arguments(*editor, path);
    if (!args) return std::move(args).take_error();
    return opener.launch(*program, *args);
}

std::vector<EditorApp> editor_apps_body(const std::optional<std::string>& search_path) {
    std::vector<EditorApp> apps;
    if (!search_path) return apps;
    for (const auto& row : kEditors) {
        if (row.program.empty()) continue;
        if (shell::resolve_on_path(row.program, *search_path)) {
            apps.push_back({std::string(row.id), std::string(row.name), std::string(row.program)});
        }
    }
    return apps;
}

OrderedJson editor_apps_json(const std::vector<EditorApp>& apps) {
    OrderedJson out = OrderedJson::array();
    for (const auto& app : apps) {
        OrderedJson item = OrderedJson::object();
        item["id"] = app.id;
        item["name"] = app.name;
        item["with"] = app.with;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace vek::workspace
