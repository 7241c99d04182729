// A browser process the application starts itself: its command line, its start in a process
// group of its own that ends with its owner, the wait for its debugging port (answering at
// once when the browser dies first), and the profile chores before a start: patching the
// preferences and stopping a stale instance that still holds the profile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_session.h"
#include "browser/discovery.h"
#include "core/result.h"

namespace vek::browser {

// Chromium refuses to run as root with its sandbox on; only then is it switched off.
bool browser_needs_no_sandbox();

// The arguments of the managed browser (without the program).
std::vector<std::string> managed_browser_args(const std::string& profile_dir, bool headless);

// A started browser: the leader of its own process group. Destroying it (or end()) kills
// the whole group and reaps the leader.
class ManagedBrowserProcess : public BrowserProcess {
public:
    explicit ManagedBrowserProcess(pid_t pid) : pid_(pid) {}
    ~ManagedBrowserProcess() override { end(); }
    ManagedBrowserProcess(const ManagedBrowserProcess&) = delete;
    ManagedBrowserProcess& operator=(const ManagedBrowserProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status text ("exit status 1", "signal 9") once it has ended; nothing while it runs.
    std::optional<std::string> exit_description();
    // Waits up to `grace` for the browser to end by itself, then kills its group; reaps it.
    void end(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

private:
    pid_t pid_;
    bool ended_ = false;
    std::optional<std::string> exit_;
};

using ManagedBrowserPtr = std::unique_ptr<ManagedBrowserProcess>;

// Starts program with args; stdin from the null device, output discarded.
// "failed to start <program>: <OS text>".
Result<ManagedBrowserPtr> start_browser(const std::string& program, const std::vector<std::string>& args);

// Polls the profile's DevToolsActivePort until it appears, the browser ends (answered at once
// with its exit status) or the deadline passes (the TIMEOUT text of a port that never came).
Result<DevToolsEndpoint> wait_for_devtools_port(ManagedBrowserProcess& process, const std::string& profile_dir,
                                                std::chrono::milliseconds limit);

// Merges the launcher's preference patch into Default/Preferences (a broken file is replaced).
void patch_profile_preferences(const std::string& profile_dir);

struct SingletonLockOwner {
    std::string host;
    pid_t pid = 0;
};
// "<host>-<pid>", the target of a profile's SingletonLock link; the host may hold dashes.
std::optional<SingletonLockOwner> parse_singleton_lock(std::string_view target);

// The process to stop before a start: only a live process on this host, with an id above 1,
// whose command line names this very profile. Anything less is left alone.
std::optional<pid_t> stale_instance_to_stop(const std::string& profile_dir);

// Kills every live process whose command line names this profile (a browser's helpers that
// left its group included) and waits, bounded, until none is left.
void end_processes_holding_profile(const std::string& profile_dir);

// Sends SIGTERM to the stale instance, if any, and waits up to 3 s for it to go.
void stop_stale_instance(const std::string& profile_dir);

}  // namespace vek::browser
