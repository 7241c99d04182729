// Where the paths a command names really lead, and what lies there: the file system is asked
// the way the kernel will resolve them (symbolic links of existing components followed, ".."
// applied after them), so a link in the workspace that points out, "./..", "a/../.." or a
// home folder spelled by its real path all land where they will land when the command runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

// Resolves `path` (absolute, or relative to `base`, which is absolute) through the file system
// as far as it exists and lexically beyond. Absent when the links loop.
std::optional<std::string> resolve_through_links(std::string_view path, std::string_view base);

// `path` lies in `root` or is `root` (both resolved), component by component.
bool path_in(std::string_view path, std::string_view root);

// The places a line's paths are judged against, resolved once per assessment.
class PathPlaces {
public:
    PathPlaces(const std::optional<AuthorizedWorkspace>& workspace, const std::vector<std::string>& extra_writable,
               const std::vector<std::string>& extra_deny);

    // Inside a workspace root or an extra writable folder.
    bool in_workspace(std::string_view resolved) const;
    // A temporary folder or a device every level may write (/dev/null, the terminal …).
    bool in_shared_scratch(std::string_view resolved) const;
    // A credential location (keys, tokens, keyrings, the application's own data) or inside one.
    bool is_credential(std::string_view resolved) const;
    // Some credential location lies inside it (a recursive read of it reaches one).
    bool holds_credentials(std::string_view resolved) const;
    // Inside a path the workspace's settings deny.
    bool is_denied(std::string_view resolved) const;
    // The file-system root, a folder directly under it, or the home folder or one of its
    // ancestors: removing it (or everything in it) destroys the system or the user's data.
    bool is_home_or_system_root(std::string_view resolved) const;

    const std::optional<std::string>& home() const { return home_; }

private:
    std::vector<std::string> workspace_;
    std::vector<std::string> scratch_;
    std::vector<std::string> credentials_;
    std::vector<std::string> denied_;
    std::optional<std::string> home_;
};

}  // namespace vek::shell
