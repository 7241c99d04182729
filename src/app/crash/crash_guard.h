// The web-view crash guard's records and the interface's black box: what a dead web process
// leaves behind (one line per crash in webview-crashes.jsonl), how soon its view is loaded
// again, and the last scene each view described (blackbox-<name>.json), read back after the
// reload by crash_scene_take. Plain functions of a logs folder and a clock, so they run
// headless; the window only connects the termination signal and carries out the plan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_host.h"
#include "core/guarded.h"
#include "core/json.h"

namespace vek::app {

inline constexpr std::string_view kCrashLogName = "webview-crashes.jsonl";
inline constexpr std::size_t kBlackboxSceneLimit = 65536;  // inclusive
inline constexpr std::uint64_t kCrashWindowMs = 60000;
inline constexpr std::uint64_t kSlowReloadDelayMs = 15000;
// Reloads a view gets within one crash window; a crash past them shows the crash page.
inline constexpr std::size_t kReloadsPerWindow = 3;
inline constexpr std::size_t kCrashRecordsTaken = 50;

inline constexpr std::string_view kKindRenderExited = "render_exited";
inline constexpr std::string_view kKindMemoryLimit = "memory_limit";

struct CrashRecord {
    std::uint64_t at_ms = 0;
    std::string webview;
    std::string kind;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> beat_ago_ms;
};

// {"atMs","webview","kind"[,"detail"][,"beatAgoMs"]} in this order.
OrderedJson crash_record_json(const CrashRecord& record);
// A line of the crash log; nothing when it is not JSON or lacks atMs, webview or kind.
std::optional<CrashRecord> parse_crash_record(std::string_view line);

// The label with every character but ASCII letters, digits and "-" replaced by "_".
std::string blackbox_name(std::string_view label);
std::string blackbox_path(std::string_view logs_dir, std::string_view label);

// The logs folder of the per-user directory, when the home directory is known.
std::optional<std::string> logs_dir_of(const AppHost& host);

// What the window does after a crash.
struct ReloadPlan {
    enum class Action { Reload, ShowCrashPage };
    Action action = Action::Reload;
    std::uint64_t delay_ms = 0;
};

// Heartbeats and recent crash times per web view, each map behind its own lock.
class CrashGuard {
public:
    CrashGuard();
    // False when the heartbeat lock is unusable (nothing is recorded then).
    bool note_heartbeat(std::string_view label, std::uint64_t now_ms);
    std::optional<std::uint64_t> last_heartbeat(std::string_view label);
    // Counts this crash and answers the plan: the first two within a window reload at once,
    // the third after 15 s, later ones show the crash page instead of reloading again.
    ReloadPlan note_crash(std::string_view label, std::uint64_t now_ms);

    void poison_for_test();

private:
    Guarded<std::map<std::string, std::uint64_t, std::less<>>> heartbeats_;
    Guarded<std::map<std::string, std::vector<std::uint64_t>, std::less<>>> crash_times_;
};

// The one guard of the process.
CrashGuard& crash_guard();

// A web process died: writes the diagnostic line and, with a logs folder, the crash record;
// answers how the view comes back.
ReloadPlan handle_web_process_crash(CrashGuard& guard, std::string_view label, std::string_view kind,
                                    const std::optional<std::string>& detail,
                                    const std::optional<std::string>& logs_dir, std::uint64_t now_ms);

// `blackbox_put`: a scene of at most 64 KiB is the view's heartbeat and its new black box.
void put_blackbox_scene(CrashGuard& guard, std::string_view label, std::string_view scene,
                        const std::optional<std::string>& logs_dir, std::uint64_t now_ms);

// `crash_scene_take`: {"records": the last 50 crash records, oldest first, "blackbox": the
// view's last scene or null}. The crash log is handed over once and removed.
OrderedJson take_crash_scene(std::string_view label, const std::optional<std::string>& logs_dir);

}  // namespace vek::app
