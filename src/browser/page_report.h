// The post-action report: what an action on a page did (where the page went, tabs it opened,
// console and network lines it caused, a thumbnail and a saved picture), the settle wait the
// actions run before it, and the folder of saved pictures ("browser-shots").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/browser_session.h"
#include "browser/page_eval.h"
#include "browser/tabs.h"

namespace vek::browser {

inline constexpr std::size_t kReportLogLines = 20;
inline constexpr std::uint32_t kThumbWidth = 320;
inline constexpr int kThumbQuality = 60;
inline constexpr std::uint32_t kShotMaxWidth = 1600;
inline constexpr int kShotQuality = 80;
inline constexpr std::uint32_t kPruneEvery = 50;
inline constexpr std::chrono::seconds kShotMaxAge{7 * 24 * 3600};
// Saved pictures show signed-in pages: the folder is private to the user.
inline constexpr unsigned kShotsDirMode = 0700;
inline constexpr unsigned kShotFileMode = 0600;

struct BrowserActionResult {
    std::string message;
    std::string url_before;
    std::string url;
    std::string title;
    std::vector<TabInfo> opened_tabs;
    std::vector<std::string> console;
    std::vector<std::string> network;
    std::optional<std::string> value;
    std::optional<std::string> thumb;
    std::optional<std::string> shot;
    std::optional<std::pair<double, double>> viewport;
    std::optional<std::pair<double, double>> point;
};

struct ShotOutcome {
    std::optional<std::string> thumb;
    double viewport_width = 1;
    double viewport_height = 1;
    std::optional<std::string> shot;
};

// A 60 ms pause, then the readiness wait with 8 s to load and 1.5 s to settle.
void settle_after_action(BrowserSession& session, const std::string& cdp_session_id);

BrowserActionResult page_state(const ActionMark& mark, std::string message, std::optional<std::string> value,
                               BrowserSession& session, const std::string& cdp_session_id);

OrderedJson browser_result_json(const BrowserActionResult& result);

// Lines appended to a log since the mark, oldest first, at most kReportLogLines.
std::vector<std::string> log_entries_since(Locked<EventLog>& log, std::uint64_t count_now, std::uint64_t mark);

// Records the folder saved pictures go to (set once; later calls are ignored).
void record_browser_shots_dir(const std::string& folder);
std::optional<std::string> browser_shots_dir();

// Thumbnail and saved picture of one JPEG capture (blocking work).
ShotOutcome browser_shot_task(const std::string& jpeg, double viewport_width, double viewport_height, bool save);
// Writes the bytes as "<ms>-<n>.jpg" in the recorded folder; the path, or nothing.
std::optional<std::string> save_browser_shot(std::string_view bytes);
// Removes the folder's entries older than seven days.
void prune_browser_shots(const std::string& folder);

// One still JPEG of the tab's viewport, or nothing.
std::optional<std::string> cdp_capture_screenshot(BrowserSession& session, const std::string& cdp_session_id);

}  // namespace vek::browser
