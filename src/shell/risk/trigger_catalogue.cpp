/*
 * Matches one command segment against two fixed tables of programs, critical and escalating, and
 * yields at most one finding from each. view_of turns the segment's words into a lower-cased
 * program name and arguments; critical_by_program and escalated_by_program then test the name
 * group by group, and the first group that matches decides. The two passes are independent, so one
 * segment can carry both findings. judged_by_arguments ties the parts together: a rule that reads
 * arguments sees none unless its program is in that set. The tables are constant, so no call
 * affects the next.
 */
#include "shell/risk/trigger_catalogue.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "shell/risk/command_text.h"

namespace vek::shell {
namespace {

using Names = std::span<const std::string_view>;

// Exact, case-sensitive comparison. The tables are therefore written in lower case to suit the
// lower-cased names and arguments of view_of; an entry with a capital letter would not match
// those.
bool in(Names names, std::string_view s) { return std::find(names.begin(), names.end(), s) != names.end(); }

// ---- critical table ------------------------------------------------------------------------
constexpr std::string_view kAdminPrograms[] = {"su", "sudo", "doas", "runas", "pkexec"};
constexpr std::string_view kShutdownPrograms[] = {"halt", "reboot", "shutdown", "poweroff"};
constexpr std::string_view kNewfsPrograms[] = {"newfs", "newfs_hfs", "newfs_apfs"};
constexpr std::string_view kPartitionPrograms[] = {"fdisk", "parted", "gpt", "diskpart"};
constexpr std::string_view kKernelPrograms[] = {"nvram", "bless", "kmutil", "kextload", "kextunload"};
constexpr std::string_view kRecursiveDeletePrograms[] = {"rm"};
constexpr std::string_view kRecursiveChmodPrograms[] = {"chmod", "chown", "chgrp"};
constexpr std::string_view kDosDeletePrograms[] = {"rmdir", "rd", "del"};
// Lower-cased forms of the verbs: an argument typed as eraseDisk arrives here as erasedisk.
constexpr std::string_view kDiskutilErasingVerbs[] = {"erasedisk",     "randomdisk", "erasevolume", "eraseoptical",
                                                      "securederase",  "partitiondisk", "reformat", "zerodisk"};
constexpr std::string_view kKeychainExportVerbs[] = {"find-generic-password", "find-internet-password", "dump-keychain"};
// Compared whole, after is_system_or_home_dir has removed trailing slashes and lower-cased the
// path. /usr/ matches, while /usr/local does not, since nothing here is a prefix test.
constexpr std::string_view kSystemDirs[] = {"/",      "/system", "/library", "/usr",         "/bin",
                                            "/sbin",  "/etc",    "/var",     "/private",     "/applications",
                                            "/users", "/volumes", "/opt",    "/dev",         "/cores",
                                            "/home",  "/root",   "/boot",    "/proc",        "/sys"};
constexpr std::string_view kHomeWords[] = {"/*", "~", "$home", "$HOME", "${home}", "${HOME}"};

// ---- escalating table ----------------------------------------------------------------------
constexpr std::string_view kKillPrograms[] = {"kill", "pkill", "killall"};
constexpr std::string_view kServicePrograms[] = {"sc", "service", "crontab", "launchctl", "systemctl"};
constexpr std::string_view kRemotePrograms[] = {"ssh", "sftp"};
constexpr std::string_view kToolchainPrograms[] = {"go", "gem", "cargo"};
constexpr std::string_view kPipPrograms[] = {"pip", "pip3", "pipx"};
constexpr std::string_view kNodePrograms[] = {"npm", "bun", "pnpm", "yarn"};
constexpr std::string_view kDefaultsVerbs[] = {"write", "delete", "import", "rename"};
constexpr std::string_view kPackageManagers[] = {"apt",  "apt-get", "yum",   "dnf",    "nvm",    "sdk",
                                                 "brew", "port",    "snap",  "asdf",   "choco",  "scoop",
                                                 "pacman", "zypper", "winget", "rustup", "softwareupdate"};
constexpr std::string_view kPackageManagerReadVerbs[] = {"list",  "ls",     "info",  "show",     "search",    "which",
                                                         "config", "outdated", "deps", "uses",   "home",      "doctor",
                                                         "help",  "cat",    "desc",  "tap-info", "livecheck", "audit"};
// Consulted for a package manager only when no subcommand was given, so a flag beside install does
// not turn it into a read.
constexpr std::string_view kVersionHelpFlags[] = {"-v", "-h", "--help", "--version"};
constexpr std::string_view kSystemConfigPrograms[] = {"dscl",     "mount",       "umount",      "pmset",  "scutil",
                                                      "route",    "ifconfig",    "iptables",    "diskutil",
                                                      "dseditgroup", "systemsetup", "networksetup", "xcode-select"};
constexpr std::string_view kNetChangeWords[] = {"up", "add", "set", "down", "flush", "delete"};
constexpr std::string_view kListingWords[] = {"-l", "-v", "list", "--help", "--version"};


// The program and its lower-cased arguments, from one strip of the segment.
struct SegmentView {
    // Absent only when the segment has no words left; the callers then report no finding at all.
    std::optional<std::string> program;
    // Also empty when the program is not judged by its arguments, so an empty list does not prove
    // that none were typed.
    std::vector<std::string> args;
};

// Programs whose findings depend on their arguments; the arguments of every other program
// are never read, so they are not lower-cased.
bool judged_by_arguments(std::string_view p);

// `words`: the segment's words after its wrappers. `all_args`: the arguments of every
// program, not only of those judged by them.
SegmentView view_of(std::span<const std::string_view> words, bool all_args = false) {
    SegmentView v;
    if (words.empty()) return v;
    v.program = lower_ascii(file_name_or_word_view(words[0]));
    // Skips the lower-casing for programs decided by name alone. A new rule that reads arguments
    // needs its program added to judged_by_arguments, or it would behave as if the command had
    // been typed bare.
    if (!all_args && !judged_by_arguments(*v.program)) return v;
    v.args.reserve(words.size() - 1);
    for (std::size_t i = 1; i < words.size(); ++i) v.args.push_back(lower_ascii(words[i]));
    return v;
}

// Drops every quote character at both ends, without asking that they pair up. The result is a view
// into the caller's text and may be empty.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    return s;
}

bool is_recursive_flag(std::string_view a) {
    if (a == "--recursive") return true;
    // Accepts a single-dash cluster with an r anywhere in it, such as -rf or -fr. Because
    // arguments arrive lower-cased, -R is caught too. Long options are excluded by the
    // second-character test, so --force does not count for its r.
    return a.size() > 1 && a[0] == '-' && a[1] != '-' && a.substr(1).find('r') != std::string_view::npos;
}

// The first plain argument naming a system or home directory of a recursive command.
std::optional<std::string> recursive_system_target(const std::vector<std::string>& args) {
    // The flag is looked for across all arguments before any target is, because it may follow the
    // path: rm /etc -r has to give the same answer as rm -r /etc.
    if (std::none_of(args.begin(), args.end(), [](const auto& a) { return is_recursive_flag(a); })) return std::nullopt;
    for (const auto& a : args) {
        // Returns an owned copy of the lower-cased argument, with any quotes or trailing slash it
        // had. That text goes into the finding, so /Users is reported as /users.
        if ((a.empty() || a[0] != '-') && is_system_or_home_dir(a)) return a;
    }
    return std::nullopt;
}

// True when the segment, spaces ignored, begins with the four characters of kStart; what follows
// them is not read. For ": () {" the index k goes 1, 2, 3, 4 and the last step returns true.
// Returning there also keeps k inside kStart, and a segment that ends sooner gives false.
bool is_fork_bomb(std::string_view segment) {
    constexpr std::string_view kStart = ":(){";
    std::size_t k = 0;
    for (char c : segment) {
        if (c == ' ') continue;
        if (c != kStart[k]) return false;
        if (++k == kStart.size()) return true;
    }
    return false;
}

// Each recognised program ends in its own branch: either a finding, or nothing when its arguments
// are harmless. An absent result therefore says nothing about the escalating table, which is asked
// separately. The segment is passed only for the rule that must search the raw text.
std::optional<RiskFinding> critical_by_program(std::string_view segment, const std::string& p,
                                               const std::vector<std::string>& args) {
    if (in(kAdminPrograms, p)) {
        return risk_finding("runAsAdmin",
                            "Runs with administrator privileges; once elevated, the sandbox and every grant this app "
                            "holds no longer apply");
    }
    if (in(kShutdownPrograms, p)) return risk_finding("shutdownOrReboot", "Shuts down or reboots the system");
    // The prefix covers the per-filesystem variants, such as mkfs.ext4.
    if ((p.size() > 3 && p.starts_with("mkfs")) || in(kNewfsPrograms, p)) {
        return risk_finding("formatFilesystem", "Formats a filesystem");
    }
    if (in(kPartitionPrograms, p)) return risk_finding("partitionDisk", "Disk partitioning operation");
    if (in(kKernelPrograms, p)) return risk_finding("kernelExtension", "Modifies kernel extensions or boot configuration");
    if (p == "spctl") {
        if (has_arg_prefix(args, "--master-disable") || has_arg_prefix(args, "--global-disable")) {
            return risk_finding("disableGatekeeper", "Disables Gatekeeper app verification");
        }
        return std::nullopt;
    }
    if (p == "csrutil") {
        if (has_arg(args, "disable")) return risk_finding("disableSip", "Disables System Integrity Protection (SIP)");
        return std::nullopt;
    }
    if (p == "osascript") {
        // Searches the whole segment, not the arguments: the phrase contains a space and could be
        // split over several words. osascript is also not in the judged_by_arguments set, so its
        // args are empty here.
        if (lower_ascii(segment).find("administrator privileges") != std::string::npos) {
            return risk_finding("appleScriptElevation", "Escalates privileges through AppleScript");
        }
        return std::nullopt;
    }
    if (p == "diskutil") {
        if (std::any_of(args.begin(), args.end(), [](const auto& a) { return in(kDiskutilErasingVerbs, a); })) {
            return risk_finding("wipeDisk", "Erases or repartitions a disk");
        }
        return std::nullopt;
    }
    if (p == "dd") {
        if (has_arg_prefix(args, "of=/dev/")) {
            return risk_finding("writeRawDevice", "Writes to a raw device, destroying the data on the disk");
        }
        return std::nullopt;
    }
    if (in(kRecursiveDeletePrograms, p)) {
        if (auto t = recursive_system_target(args)) {
            return risk_finding_with_params("recursiveDelete", {{"target", *t}},
                                            "Recursively deletes a system or home directory: " + *t);
        }
        return std::nullopt;
    }
    if (in(kRecursiveChmodPrograms, p)) {
        if (auto t = recursive_system_target(args)) {
            return risk_finding_with_params("recursiveChmod", {{"target", *t}},
                                            "Recursively changes permissions on a system or home directory: " + *t);
        }
        return std::nullopt;
    }
    if (in(kDosDeletePrograms, p)) {
        bool slash_s = has_arg(args, "/s") || has_arg(args, "/s/q");
        if (slash_s && std::any_of(args.begin(), args.end(), [](const auto& a) { return is_system_or_home_dir(a); })) {
            return risk_finding("deleteSystemDir", "Recursively deletes a system-drive directory");
        }
        return std::nullopt;
    }
    if (p == "format") {
        if (std::any_of(args.begin(), args.end(), [](const auto& a) { return is_drive_root(a); })) {
            return risk_finding("formatDrive", "Formats a disk partition");
        }
        return std::nullopt;
    }
    if (p == "security") {
        if (in(kKeychainExportVerbs, first_non_option_arg(args))) {
            return risk_finding("exportKeychain", "Exports passwords from the system keychain");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A subcommand, when present, decides alone: brew list is a read, brew install is not. Without
// one, only a version or help flag makes a read, so an unknown option counts as a change. A bare
// program name is a read.
bool package_manager_is_read_only(const std::vector<std::string>& args) {
    if (args.empty()) return true;
    std::string sub = first_non_option_arg(args);
    if (!sub.empty()) return in(kPackageManagerReadVerbs, sub);
    return std::any_of(args.begin(), args.end(), [](const auto& a) { return in(kVersionHelpFlags, a); });
}

// A program typed without arguments counts as a read. Beyond that each program has its own test,
// and those without one fall to the last line, where every argument must be a listing word: a
// single unknown one makes the command a change.
bool system_config_is_read_only(const std::string& p, const std::vector<std::string>& args) {
    if (args.empty()) return true;
    auto any = [&](auto pred) { return std::any_of(args.begin(), args.end(), pred); };
    if (p == "pmset") return has_arg(args, "-g");
    if (p == "route" || p == "ifconfig" || p == "iptables") {
        return !any([](const auto& a) { return in(kNetChangeWords, a); });
    }
    if (p == "scutil") return has_arg(args, "--get") || has_arg(args, "--dns") || has_arg(args, "--proxy");
    if (p == "diskutil") {
        // Options are skipped, so only the verb counts; with options alone the verb is empty and
        // the command is not a read.
        std::string sub = first_non_option_arg(args);
        return sub == "list" || sub == "info";
    }
    if (p == "networksetup") {
        return any([](const auto& a) { return a.starts_with("-get") || (a.size() > 4 && a.starts_with("-list")); });
    }
    return std::all_of(args.begin(), args.end(), [](const auto& a) { return in(kListingWords, a); });
}

// The program name alone settles the kill, open, security, osascript and service groups; the
// others also look at arguments. For programs outside judged_by_arguments sub is empty, so their
// rules must not depend on it.
std::optional<RiskFinding> escalated_by_program(const std::string& p, const std::vector<std::string>& args) {
    std::string sub = first_non_option_arg(args);
    if (in(kKillPrograms, p)) return risk_finding("killOtherProcess", "Terminates processes outside this app");
    if (p == "open") {
        return risk_finding("openApp", "Opens an app through the system; the new process is not bound by this sandbox");
    }
    if (p == "security") return risk_finding("keychainAccess", "Accesses the system keychain");
    if (p == "osascript") return risk_finding("osascript", "Drives other apps through AppleScript");
    if (in(kServicePrograms, p)) return risk_finding("systemService", "Modifies system services or login items");
    if (in(kRemotePrograms, p)) {
        // A bare ssh names no host, so it gives no finding.
        if (!args.empty()) return risk_finding("remoteExec", "Runs commands on a remote host");
        return std::nullopt;
    }
    if (p == "git") {
        if (sub == "push" && has_force_flag(args)) return risk_finding("forcePush", "Force push overwrites remote history");
        if (sub == "config" && (has_arg(args, "--global") || has_arg(args, "--system"))) {
            return risk_finding("gitGlobalConfig", "Rewrites home-directory or system-level git configuration");
        }
        return std::nullopt;
    }
    if (in(kToolchainPrograms, p)) {
        if (sub == "install") {
            return risk_finding_with_params("toolchainInstall", {{"program", p}},
                                            p + " install writes into the toolchain under the home directory");
        }
        return std::nullopt;
    }
    if (in(kPipPrograms, p)) {
        if (sub == "install" || sub == "uninstall") {
            return risk_finding("pipOutsideWorkspace", "pip installs into a Python environment outside the workspace");
        }
        return std::nullopt;
    }
    if (in(kNodePrograms, p)) {
        // The flags may stand anywhere, whereas global counts only as the first plain argument, as
        // in yarn global add.
        if (has_arg(args, "-g") || has_arg(args, "--global") || sub == "global") {
            return risk_finding("globalNodeInstall", "Installs a Node package globally, outside the workspace");
        }
        return std::nullopt;
    }
    if (p == "defaults") {
        // Leading options are passed over, so defaults -currentHost write still yields the verb
        // write.
        if (in(kDefaultsVerbs, sub)) return risk_finding("macosDefaults", "Rewrites macOS preferences");
        return std::nullopt;
    }
    if (in(kPackageManagers, p)) {
        if (package_manager_is_read_only(args)) return std::nullopt;
        // sub can be empty: pacman -S has only an option, which leaves a space at the end of the
        // message. The trim below removes it. The trimmed view is copied into a string while
        // message is still alive.
        std::string message = "Modifies this machine through a system-level package manager: " + p + " " + sub;
        std::string_view trimmed = trim_unicode(message);
        return risk_finding_with_params("systemPackageManager", {{"program", p}, {"sub", sub}}, std::string(trimmed));
    }
    if (in(kSystemConfigPrograms, p)) {
        if (system_config_is_read_only(p, args)) return std::nullopt;
        return risk_finding("systemConfig", "Modifies system configuration");
    }
    return std::nullopt;
}

// Must name every program whose arguments either table reads. Names in several groups, such as ssh
// and diskutil, are simply merged by the set.
bool judged_by_arguments(std::string_view p) {
    // Built once, on first use. The views stay valid because they refer to string literals, which
    // live as long as the program.
    static const std::unordered_set<std::string_view> programs = [] {
        std::unordered_set<std::string_view> set = {"spctl", "csrutil", "diskutil", "dd",  "format",
                                                    "security", "git",   "defaults", "ssh", "sftp"};
        for (Names names : {Names(kRecursiveDeletePrograms), Names(kRecursiveChmodPrograms), Names(kDosDeletePrograms),
                            Names(kRemotePrograms), Names(kToolchainPrograms), Names(kPipPrograms), Names(kNodePrograms),
                            Names(kPackageManagers), Names(kSystemConfigPrograms)}) {
            set.insert(names.begin(), names.end());
        }
        return set;
    }();
    return programs.contains(p);
}

}  // namespace

// Asks view_of for the arguments of any program, bypassing the judged_by_arguments shortcut.
// Otherwise a caller would get an empty list for, say, kill.
std::vector<std::string> lowercased_args(std::string_view segment) {
    return view_of(strip_command_wrapper_views(segment), true).args;
}

// Returns a copy, or an empty string when every argument is an option. It does not know which
// options take a value, so such a value is returned if it comes first.
std::string first_non_option_arg(std::span<const std::string> args) {
    for (const auto& a : args) {
        if (a.empty() || a[0] != '-') return a;
    }
    return {};
}

bool has_arg(std::span<const std::string> args, std::string_view text) {
    return std::any_of(args.begin(), args.end(), [&](const auto& a) { return a == text; });
}

bool has_arg_prefix(std::span<const std::string> args, std::string_view text) {
    return std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.starts_with(text); });
}

bool has_force_flag(std::span<const std::string> args) {
    // The prefix also takes in --force-with-lease.
    return std::any_of(args.begin(), args.end(),
                       [](const auto& a) { return a == "-f" || (a.size() > 6 && a.starts_with("--force")); });
}

// Quotes go first, then trailing slashes of either kind, leaving exactly a letter and a colon:
// "C:\" becomes C: and matches, C:\windows does not.
bool is_drive_root(std::string_view arg) {
    std::string_view s = strip_quotes(arg);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    if (s.size() != 2 || s[1] != ':') return false;
    char c = s[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_system_or_home_dir(std::string_view arg) {
    std::string_view s = strip_quotes(arg);
    if (s.ends_with("/*")) s.remove_suffix(2);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty() || in(kHomeWords, s) || is_drive_root(s)) return true;
    return in(kSystemDirs, lower_ascii(s));
}

std::optional<RiskFinding> check_critical_command(std::string_view segment) {
    SegmentView v = view_of(strip_command_wrapper_views(segment));
    if (!v.program) return std::nullopt;
    if (auto f = critical_by_program(segment, *v.program, v.args)) return f;
    // Tested on the raw segment after the program rules, since the pattern is punctuation and not
    // a program name from the tables.
    if (is_fork_bomb(segment)) return risk_finding("forkBomb", "Fork bomb; exhausts the system process table");
    return std::nullopt;
}

std::optional<RiskFinding> check_escalated_command(std::string_view segment) {
    SegmentView v = view_of(strip_command_wrapper_views(segment));
    if (!v.program) return std::nullopt;
    return escalated_by_program(*v.program, v.args);
}

CommandFindings check_command(std::string_view segment) {
    return check_command(segment, strip_command_wrapper_views(segment));
}

// Gives the same findings as check_critical_command and check_escalated_command together, but
// reads the words once. `words` must be those left after the wrappers are stripped from `segment`;
// otherwise the program tested would be the wrapper.
CommandFindings check_command(std::string_view segment, std::span<const std::string_view> words) {
    SegmentView v = view_of(words);
    if (!v.program) return {};
    CommandFindings out;
    out.critical = critical_by_program(segment, *v.program, v.args);
    if (!out.critical && is_fork_bomb(segment)) {
        out.critical = risk_finding("forkBomb", "Fork bomb; exhausts the system process table");
    }
    // Filled even when a critical finding exists: diskutil eraseDisk gives both wipeDisk and
    // systemConfig.
    out.escalated = escalated_by_program(*v.program, v.args);
    return out;
}

namespace catalogue {
// Exposes the very table the rules use, so a caller's list cannot drift from it. The span refers
// to static storage and stays valid.
std::span<const std::string_view> package_manager_programs() { return kPackageManagers; }
std::span<const std::string_view> system_config_programs() { return kSystemConfigPrograms; }
}  // namespace catalogue

}  // namespace vek::shell
