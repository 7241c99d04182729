// What a confined run may reach, decided from the authorised workspace and the sandbox
// options before any ruleset exists: the folders and files it may write, those it may read
// when reads are narrowed, and which denied paths those grants leave out of reach. Paths are
// canonical (links resolved); a path that does not exist is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/risk/risk_vocabulary.h"

namespace vek::shell {

// How far a rule lets a confined run write beneath its path.
enum class WriteGrant : std::uint8_t {
    None = 0,
    OpenOnly = 1,  // existing files may be opened for writing; nothing is created or removed (devices)
    Full = 2,      // every write-like right: create, remove, rename, truncate
};

struct SandboxRule {
    std::string path;  // canonical and existing when the plan was made
    WriteGrant write = WriteGrant::None;
    bool read = false;  // read, list and execute; only matters when the plan narrows reads
    bool operator==(const SandboxRule&) const = default;
};

struct SandboxPlan {
    std::string workspace_root;  // relative paths are taken from here
    bool handles_reads = false;  // false: every file stays readable
    std::vector<SandboxRule> rules;
    std::vector<std::string> denied;  // the extraDeny paths, canonical where they exist
};

// The readScope word that narrows reads to the workspace and the system folders.
inline constexpr std::string_view kReadScopeWorkspaceAndSystem = "workspaceAndSystem";
// The readScope word that leaves every file readable (as an absent readScope does).
inline constexpr std::string_view kReadScopeAll = "all";

// The folders the programs of a shell read and run from when reads are narrowed: the
// system's programs, libraries and configuration, the kernel's views of processes and
// devices, runtime state, and package and font databases. Never a home folder.
inline constexpr std::string_view kSystemReadFolders[] = {
    "/usr", "/bin",  "/sbin", "/lib", "/lib32", "/lib64",     "/libx32",    "/etc",      "/opt",
    "/proc", "/sys", "/dev",  "/run", "/var/lib", "/var/cache", "/nix/store", "/snap",
};

// The temporary folders every confined run may write besides the application's own TMPDIR.
inline constexpr std::string_view kSharedTempFolders[] = {"/tmp", "/var/tmp", "/dev/shm"};

// The devices a shell writes to without writing anything to a disk; /dev/pts is the folder of
// terminals, the rest are files.
inline constexpr std::string_view kWritableDevices[] = {
    "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty", "/dev/ptmx", "/dev/pts",
};

// The plan of a confined run. Mode "readOnly" grants writes to the devices alone; any other
// mode (a "full" mode is not confined at all, see confines_run) grants the workspace roots,
// each existing extraWritable path and the temporary folders too. A readScope other than
// absent or "all" narrows reads to the granted paths and kSystemReadFolders; an unknown word
// narrows rather than widens. An extraWritable or temporary folder at or beneath an extraDeny
// path is not granted: the denial wins. extraWritable paths may be absolute, "~/…", or
// relative to the workspace root. The application's own TMPDIR counts as a temporary folder
// unless it is the root or holds the home folder; the caller's environment for the run has no
// say.
SandboxPlan plan_sandbox(const AuthorizedWorkspace& workspace, const SandboxOptions& options);

// What a confined run may do at a path, or somewhere beneath it: `path` is absolute or
// relative to the workspace root and need not exist.
struct PathReach {
    bool writable = false;
    bool readable = false;
};
PathReach reach_of(const SandboxPlan& plan, std::string_view path);

// Landlock only grants; it has no rule that takes a right away beneath a granted folder. A
// denied path is therefore kept out of reach only when no grant covers it or anything in it:
// it must lie outside every writable path and, as reads are otherwise never handled, outside
// every readable one of a plan that narrows reads. True exactly then; a command naming a
// denied path for which this is false cannot rely on the sandbox and must be judged above it.
bool deny_is_enforced(const SandboxPlan& plan, std::string_view path);

// The plan's extraDeny paths that deny_is_enforced cannot vouch for.
std::vector<std::string> unenforced_denies(const SandboxPlan& plan);

}  // namespace vek::shell
