// Where the browsers are: the Chromium-family executables on the effective PATH and the
// family each belongs to, the managed profile and the browser-shots folders, the user's own
// browser found through its DevToolsActivePort file, and the merge of preference patches.
// Plain synchronous calls that never talk to a browser or start a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/program_path.h"  // find_on_path, used with the names below
#include "core/app_host.h"
#include "core/json.h"
#include "core/result.h"

namespace vek::browser {

// The executable names looked up, in order of preference: Google Chrome, Debian's Chromium,
// then Edge and Brave.
const std::vector<std::string_view>& browser_executable_names();


// Every found executable, at most one per name, in the order of the names.
std::vector<std::string> installed_browser_executables();
std::optional<std::string> find_browser_executable();

// The family a browser executable belongs to: "chrome", "chromium", "edge" or "brave";
// nothing for a path that names none of them.
std::optional<std::string> browser_family_label(std::string_view path);
// The families of the installed executables, each once, in discovery order.
std::vector<std::string> installed_browser_families();

Result<std::string> managed_profile_dir(const AppHost& app);
// Records <home>/browser-shots once per process; later calls change nothing.
void browser_shots_dir(const AppHost& app);
std::optional<std::string> recorded_browser_shots_dir();

struct DevToolsEndpoint {
    std::uint16_t port = 0;
    std::string ws_path;
};
// The two lines of a profile's DevToolsActivePort, or nothing when it is missing or malformed.
std::optional<DevToolsEndpoint> read_devtools_active_port(const std::string& profile_dir);

struct UserBrowserEndpoint {
    std::string profile_dir;
    DevToolsEndpoint endpoint;
};
// The profile folders of the user's own browsers below ~/.config, in the order they are tried.
const std::vector<std::string_view>& user_browser_profile_folders();
// The first of them whose DevToolsActivePort can be read.
std::optional<UserBrowserEndpoint> user_browser_profile_dirs();

// Objects merge key by key; any other value replaces the target whole.
void merge_json(Json& target, const Json& patch);

}  // namespace vek::browser
