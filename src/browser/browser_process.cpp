/*
 * Starts a browser on a given profile directory, follows it until it is reaped, and prepares the
 * profile beforehand. The chores rewrite the preferences file and look for processes that still
 * hold the profile, through the SingletonLock link or a scan of /proc; both ways require an exact
 * --user-data-dir argument before a signal is sent. A started child is owned by a
 * ManagedBrowserProcess, which wait_for_devtools_port watches while it polls for the port file.
 * The functions do not call each other in sequence, so the caller must run the chores before
 * start_browser.
 */
#include "browser/browser_process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/native_error.h"
#include "shell/env/child_process.h"
#include "shell/env/process_tree.h"
#include "shell/runner/child_wait.h"

namespace vek::browser {

namespace {

constexpr auto kPortPollStep = std::chrono::milliseconds(150);
constexpr auto kStaleWaitStep = std::chrono::milliseconds(100);
// 30 checks of 100 ms each give the stale instance about 3 s.
constexpr int kStaleWaitChecks = 30;
constexpr std::uint64_t kMaxPreferencesBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxCmdlineBytes = 256 * 1024;

// Built on the first call and then shared as a constant, so callers must merge from it and not
// change it.
const Json& preference_patch() {
    static const Json patch = {
        {"credentials_enable_service", false},
        {"profile", {{"password_manager_enabled", false}, {"password_manager_leak_detection", false}}},
        {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
        {"translate", {{"enabled", false}}},
    };
    return patch;
}

std::string describe(const shell::ExitStatus& status) {
    if (status.kind == shell::ExitKind::Signaled) return "signal " + std::to_string(status.code);
    return "exit status " + std::to_string(status.code);
}

// The buffer is zeroed and one byte longer than the longest host name, so the text is always
// terminated. An empty string stands for failure.
std::string this_host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf) != 0) return {};
    return buf;
}

// A zombie holds no profile any more: it counts as gone.
bool is_zombie(pid_t pid) {
    auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat.ok()) return false;
    // The program name stands in parentheses and may itself hold spaces or ')', so the last one is
    // sought. In "42 (a) b) Z 1" it is at index 8, and the state letter is at index 10.
    auto close_paren = stat->rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat->size() && (*stat)[close_paren + 2] == 'Z';
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to another
// user. The pid test comes first because kill treats 0 and negative numbers as groups.
bool process_alive(pid_t pid) { return pid > 1 && (::kill(pid, 0) == 0 || errno == EPERM) && !is_zombie(pid); }

// The process's arguments, NUL-separated in /proc.
std::vector<std::string> command_line_of(pid_t pid) {
    auto raw = read_regular_file("/proc/" + std::to_string(pid) + "/cmdline", kMaxCmdlineBytes);
    std::vector<std::string> args;
    if (!raw.ok()) return args;
    std::string_view rest = *raw;
    // "a\0b\0" gives "a" and "b" without an empty tail, while an empty argument between two NULs
    // is kept.
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return args;
}

// Compares whole arguments, so a profile at /p does not match a process using /p2. Another
// spelling of the same directory does not match either.
bool holds_profile(pid_t pid, const std::string& profile_dir) {
    const std::string wanted = "--user-data-dir=" + profile_dir;
    for (const auto& arg : command_line_of(pid)) {
        if (arg == wanted) return true;
    }
    return false;
}

}  // namespace

bool browser_needs_no_sandbox() { return ::geteuid() == 0; }

std::vector<std::string> managed_browser_args(const std::string& profile_dir, bool headless) {
    // Port 0 lets the browser pick a free port, which wait_for_devtools_port then learns from the
    // profile directory.
    std::vector<std::string> args = {
        "--remote-debugging-port=0",
        "--user-data-dir=" + profile_dir,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-session-crashed-bubble",
        "--disable-features=Translate,MediaRouter,PasswordLeakDetection",
        "--window-size=1280,900",
    };
    if (browser_needs_no_sandbox()) args.emplace_back("--no-sandbox");
    args.emplace_back("about:blank");
    if (headless) args.emplace_back("--headless=new");
    return args;
}

// The text is cached, so it stays available after end() has reaped the child. Once ended, the pid
// is not looked at again, since the number may belong to another process. A failed peek reads as
// still running.
std::optional<std::string> ManagedBrowserProcess::exit_description() {
    if (exit_) return exit_;
    if (ended_) return std::string("ended");
    auto peeked = shell::peek_child_exit(pid_, false);
    if (!peeked.ok() || !*peeked) return std::nullopt;
    exit_ = describe(**peeked);
    return exit_;
}

void ManagedBrowserProcess::end(std::chrono::milliseconds grace) {
    if (ended_) return;
    // Set before any work, so a second call, such as the one from the destructor, does nothing to
    // a pid already reaped.
    ended_ = true;
    auto deadline = std::chrono::steady_clock::now() + grace;
    // With a grace of 0 the loop is skipped and the tree is ended at once. Otherwise it looks
    // about every 20 ms and stops early when the leader has exited or cannot be peeked.
    while (grace.count() > 0 && std::chrono::steady_clock::now() < deadline) {
        auto peeked = shell::peek_child_exit(pid_, false);
        if (!peeked.ok() || *peeked) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The leader is unreaped until here, so its group id still names only its own tree.
    shell::end_process_tree(pid_);
    shell::reap_child(pid_);
}

Result<ManagedBrowserPtr> start_browser(const std::string& program, const std::vector<std::string>& args) {
    shell::ChildSpec spec;
    spec.program = program;
    spec.args = args;
    auto child = shell::spawn_child(spec);
    if (!child.ok()) return bare_error("failed to start " + program + ": " + child.error());
    // From here the returned object owns the child: dropping it ends the browser.
    return std::make_unique<ManagedBrowserProcess>(child->pid);
}

Result<DevToolsEndpoint> wait_for_devtools_port(ManagedBrowserProcess& process, const std::string& profile_dir,
                                                std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The port file is checked before the exit status and the deadline, so even a limit of 0
        // gets one look.
        if (auto endpoint = read_devtools_active_port(profile_dir)) return *endpoint;
        if (auto ended = process.exit_description()) {
            return native_error(NativeErrorKind::Unavailable,
                                "the browser exited before it opened its debugging port (" + *ended + ")");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Whole seconds, rounded down: a limit of 1500 ms is reported as 1s.
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return native_error(NativeErrorKind::Timeout,
                                "Chrome did not expose its debugging port within " + std::to_string(secs) +
                                    "s. The profile directory may be in use by another Chrome instance; quit that "
                                    "instance and try again.");
        }
        std::this_thread::sleep_for(kPortPollStep);
    }
}

void patch_profile_preferences(const std::string& profile_dir) {
    const std::string dir = profile_dir + "/Default";
    const std::string file = dir + "/Preferences";
    // Stays an empty object when the file cannot be read or is not a JSON object, so the patch is
    // then merged into nothing.
    Json prefs = Json::object();
    if (auto text = read_regular_file(file, kMaxPreferencesBytes); text.ok()) {
        auto parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) prefs = std::move(parsed);
    }
    merge_json(prefs, preference_patch());
    // Failure is silent here and in the write below; the caller is not told that the patch was not
    // stored.
    if (!create_dirs(dir, 0700).ok()) return;
    (void)write_file_atomic(file, prefs.dump(), 0600);
}

std::optional<SingletonLockOwner> parse_singleton_lock(std::string_view target) {
    // Splits at the last dash because the host may hold some: "my-host-4312" gives host "my-host"
    // and pid 4312.
    auto dash = target.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view digits = target.substr(dash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Ten digits are enough for INT_MAX and cannot overflow the long long below. The range check
    // after the loop then rejects values such as 2147483648.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return std::nullopt;
    return SingletonLockOwner{std::string(target.substr(0, dash)), static_cast<pid_t>(value)};
}

std::optional<pid_t> stale_instance_to_stop(const std::string& profile_dir) {
    std::error_code ec;
    // The lock is a link whose target is plain text, not a path to follow. No link means nothing
    // to stop.
    auto target = std::filesystem::read_symlink(profile_dir + "/SingletonLock", ec);
    if (ec) return std::nullopt;
    auto owner = parse_singleton_lock(target.string());
    // pid 0 or 1 would signal our own group or init; another host's lock names nobody here.
    if (!owner || owner->pid <= 1 || owner->host != this_host_name()) return std::nullopt;
    // A lock left behind may name a number since given to another program, so the process must
    // also be alive and name this profile.
    if (!process_alive(owner->pid) || !holds_profile(owner->pid, profile_dir)) return std::nullopt;
    return owner->pid;
}

void end_processes_holding_profile(const std::string& profile_dir) {
    constexpr int kChecks = 40;
    // Each round scans /proc afresh and returns once nothing is found; 40 rounds with 50 ms pauses
    // wait about 2 s.
    for (int round = 0; round < kChecks; ++round) {
        bool any = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            pid_t pid = static_cast<pid_t>(std::stol(name));
            if (pid <= 1 || !process_alive(pid)) continue;
            // Opened before the command line is read, so the signal cannot reach a later process
            // that took over the number.
            UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
            if (!pidfd.valid() || !holds_profile(pid, profile_dir)) continue;
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
            any = true;
        }
        if (!any) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop_stale_instance(const std::string& profile_dir) {
    auto pid = stale_instance_to_stop(profile_dir);
    if (!pid) return;
    // Through a pidfd taken before the second look, so a number reused in between is not hit.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    if (!pidfd.valid() || !holds_profile(*pid, profile_dir)) return;
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0);
    // Ends early once the process is gone or a zombie; no stronger signal follows when the checks
    // run out.
    for (int i = 0; i < kStaleWaitChecks && process_alive(*pid); ++i) std::this_thread::sleep_for(kStaleWaitStep);
}

}  // namespace vek::browser
