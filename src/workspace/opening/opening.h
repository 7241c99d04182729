// The interface's own folder browser, the default workspace folder, and opening, revealing and
// editing files from the interface: what is checked before the desktop is asked, and what the
// commands answer. The desktop itself sits behind Opener, so the bodies run headless in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vek::workspace {

// What the bodies ask of the desktop. Programs are started detached, without a shell, with
// their standard streams on /dev/null.
class Opener {
public:
    virtual ~Opener() = default;
    // Shows an absolute path selected in its folder in the file manager.
    virtual Result<void> reveal(const std::string& absolute_path) = 0;
    // Opens a path with the desktop's default application for it.
    virtual Result<void> open_default(const std::string& path) = 0;
    // Starts a program (an absolute path) with the given arguments, argv[0] apart.
    virtual Result<void> launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The desktop's opener: FileManager1 and the portal over D-Bus, GIO's default handlers.
Opener& desktop_opener();

struct BrowseEntry {
    std::string name;
    std::string path;
    bool hidden = false;
    bool readable = false;
};

struct BrowseListing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<BrowseEntry> entries;
    bool truncated = false;
    std::string home;
    std::vector<std::string> volumes;
};

struct EditorApp {
    std::string id;
    std::string name;
    std::string with;  // the program name open_path_with takes
};

inline constexpr std::uint64_t kBrowseDefaultEntries = 500;
inline constexpr std::uint64_t kBrowseMaxEntries = 2000;

Result<std::string> workspace_default_path_body();
Result<BrowseListing> fs_browse_dirs_body(const std::optional<std::string>& path, bool show_hidden,
                                          std::optional<std::uint64_t> max_entries);
OrderedJson browse_listing_json(const BrowseListing& listing);

// NOT_FOUND "no such file or directory: <path>" when the path cannot be examined.
Result<void> require_existing_path(const std::string& path);
// Why a file must not be handed to its default application (it would run or unpack rather
// than show), or nothing when it may be opened.
std::optional<std::string> refuse_default_open(const std::string& path);

// With roots, the path's real target (every link followed, the last one too) must lie in one
// of them, else OUTSIDE_WORKSPACE naming where it leads: the caller asks the user first.
Result<void> reveal_path_body(const std::string& path, Opener& opener,
                              const std::optional<std::vector<std::string>>& roots = std::nullopt);
Result<void> open_path_body(const std::string& path, Opener& opener,
                            const std::optional<std::vector<std::string>>& roots = std::nullopt);
// The editor gets the path absolute, after "--" when it reads that as the end of its options,
// so that no file name is ever taken for an option.
Result<void> open_path_with_body(const std::string& path, const std::string& with, Opener& opener,
                                 const std::optional<std::string>& search_path);

// The editors of the table found as regular files on the search path, in table order.
std::vector<EditorApp> editor_apps_body(const std::optional<std::string>& search_path);
OrderedJson editor_apps_json(const std::vector<EditorApp>& apps);

}  // namespace vek::workspace
