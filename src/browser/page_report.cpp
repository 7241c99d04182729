// The post-action report and the saved pictures.
#include "browser/page_report.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "browser/pictures.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/runtime.h"
#include "core/text.h"

namespace vek::browser {

namespace {

// Counts saved pictures across all threads. It keeps two names from the same millisecond apart and
// also sets the rhythm of pruning.
std::atomic<std::uint32_t> g_shot_counter{0};

struct ShotsDir {
    std::mutex mu;
    std::optional<std::string> folder;
};

ShotsDir& shots_dir() {
    static ShotsDir instance;
    return instance;
}

// Accepts exactly an array of two numbers, such as "[1280,720]". Anything else, including a failed
// evaluation, gives nothing, and page_state then skips the screenshot.
std::optional<std::pair<double, double>> parse_viewport(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The false argument turns off exceptions, so malformed text comes back as a discarded value.
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != 2) return std::nullopt;
    if (!parsed[0].is_number() || !parsed[1].is_number()) return std::nullopt;
    return std::make_pair(parsed[0].get<double>(), parsed[1].get<double>());
}

// Keeps a viewport side usable as a divisor: 0, negative numbers and NaN all become 1. NaN needs
// its own test because every comparison with it is false.
double at_least_one(double value) { return std::isnan(value) || value < 1 ? 1 : value; }

OrderedJson pair_json(const std::optional<std::pair<double, double>>& pair) {
    if (!pair) return nullptr;
    OrderedJson out = OrderedJson::array();
    // JSON cannot express infinity or NaN, so such a number is written as null while the pair
    // keeps its two places.
    for (double v : {pair->first, pair->second}) out.push_back(std::isfinite(v) ? OrderedJson(v) : OrderedJson());
    return out;
}

OrderedJson opt_text_json(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(); }

std::uint64_t log_count(Locked<EventLog>& log) {
    return log.with([](EventLog& held) { return held.appended; });
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

void settle_after_action(BrowserSession& session, const std::string& cdp_session_id) {
    // Gives the page a moment to react. A click that starts a navigation could otherwise find the
    // old document still "complete" and end the load wait at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    wait_page_ready(session, cdp_session_id, std::chrono::milliseconds(8000), std::chrono::milliseconds(1500));
}

std::optional<std::string> cdp_capture_screenshot(BrowserSession& session, const std::string& cdp_session_id) {
    auto answer = session.call("Page.captureScreenshot", Json{{"format", "jpeg"}, {"quality", 80}}, cdp_session_id);
    if (!answer || !answer->is_object()) return std::nullopt;
    auto data = answer->find("data");
    if (data == answer->end() || !data->is_string()) return std::nullopt;
    return base64_decode(data->get<std::string>());
}

// Takes the newest lines from the end of the log. With mark 100 and count_now 130, 30 lines were
// added; if the log still holds 25 of them, 25 remain, and the report limit cuts that to the last
// 20.
std::vector<std::string> log_entries_since(Locked<EventLog>& log, std::uint64_t count_now, std::uint64_t mark) {
    // The subtraction is unsigned, so a count at or below the mark must be caught first or it
    // would wrap to a huge number.
    std::uint64_t added = count_now > mark ? count_now - mark : 0;
    return log.with([&](EventLog& held) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(added, held.lines.size()));
        take = std::min(take, kReportLogLines);
        return std::vector<std::string>(held.lines.end() - static_cast<std::ptrdiff_t>(take), held.lines.end());
    });
}

void record_browser_shots_dir(const std::string& folder) {
    std::lock_guard lock(shots_dir().mu);
    if (!shots_dir().folder) shots_dir().folder = folder;
}

std::optional<std::string> browser_shots_dir() {
    std::lock_guard lock(shots_dir().mu);
    return shots_dir().folder;
}

// Failures are ignored throughout: pruning is housekeeping and must not disturb the action that
// started it. Any entry of the folder may go, not just names ending in .jpg, so nothing else
// should be kept there.
void prune_browser_shots(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : it) {
        std::error_code entry_ec;
        auto modified = entry.last_write_time(entry_ec);
        // An entry whose time cannot be read, or that lies in the future after a clock change, is
        // kept.
        if (entry_ec || modified > now) continue;
        if (now - modified > kShotMaxAge) std::filesystem::remove(entry.path(), entry_ec);
    }
}

// Returns nothing when no folder is recorded or when a step fails. The mode of the folder is
// enforced before any bytes are written, so a picture does not land in a folder that others can
// read.
std::optional<std::string> save_browser_shot(std::string_view bytes) {
    auto folder = browser_shots_dir();
    if (!folder) return std::nullopt;
    if (!create_dirs(*folder, kShotsDirMode)) return std::nullopt;
    // An older folder may have been made with looser permissions.
    if (::chmod(folder->c_str(), kShotsDirMode) != 0) return std::nullopt;
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    std::uint32_t n = g_shot_counter.fetch_add(1);
    std::string path = *folder + "/" + std::to_string(ms) + "-" + std::to_string(n) + ".jpg";
    if (!write_file_atomic(path, bytes, kShotFileMode)) return std::nullopt;
    // Runs for n = 0, 50, 100 and so on, hence also for the first picture of each run. The
    // detached thread owns its copy of the folder name, because the local one is gone once this
    // function returns.
    if (n % kPruneEvery == 0) std::thread([copy = *folder] { prune_browser_shots(copy); }).detach();
    return utf8_lossy(path);
}

// Works on a single capture without touching the session. Bytes that do not decode give an empty
// outcome and are not saved either, while a failed thumbnail does not stop the saving.
ShotOutcome browser_shot_task(const std::string& jpeg, double viewport_width, double viewport_height, bool save) {
    ShotOutcome outcome;
    auto decoded = decode_picture(as_bytes(jpeg));
    if (!decoded) return outcome;
    bool wide = decoded->width > kShotMaxWidth;
    // The move leaves decoded unusable, so everything below works on working and on the width test
    // taken before.
    workspace::RgbImage working = wide ? shrink_to_width(*decoded, kShotMaxWidth) : std::move(*decoded);
    if (auto thumb = encode_jpeg(shrink_to_width(working, kThumbWidth), kThumbQuality)) {
        outcome.thumb = base64_encode(*thumb);
        outcome.viewport_width = at_least_one(viewport_width);
        outcome.viewport_height = at_least_one(viewport_height);
    }
    if (!save) return outcome;
    // A 2400 pixel wide capture is shrunk to 1600 and encoded again. One of 1600 or less is
    // written with its original bytes, which avoids a second loss from JPEG compression.
    if (wide) {
        if (auto encoded = encode_jpeg(working, kShotQuality)) outcome.shot = save_browser_shot(*encoded);
    } else {
        outcome.shot = save_browser_shot(jpeg);
    }
    return outcome;
}

// Builds the report from the mark taken before the action, so it belongs after the settle wait.
// Every part is optional: a failed tab list, viewport or screenshot leaves its field empty and the
// rest is still filled in.
BrowserActionResult page_state(const ActionMark& mark, std::string message, std::optional<std::string> value,
                               BrowserSession& session, const std::string& cdp_session_id) {
    BrowserActionResult result;
    result.message = std::move(message);
    result.value = std::move(value);
    result.url_before = mark.url_before;
    if (auto tabs = cdp_get_targets(session)) {
        for (auto& tab : *tabs) {
            // A tab counts as opened when its id was not there before the action, so tabs the user
            // opened meanwhile are listed as well.
            if (std::find(mark.tabs_before.begin(), mark.tabs_before.end(), tab.id) == mark.tabs_before.end()) {
                result.opened_tabs.push_back(std::move(tab));
            }
        }
    }
    // The counts are read before the screenshot and the page reads below, so lines that those add
    // do not raise the number of lines reported.
    std::uint64_t console_now = log_count(session.console_log);
    std::uint64_t network_now = log_count(session.network_log);
    auto viewport = parse_viewport(evaluate_string(session, cdp_session_id, "JSON.stringify([innerWidth, innerHeight])"));
    if (viewport) {
        if (auto jpeg = cdp_capture_screenshot(session, cdp_session_id)) {
            bool save = browser_shots_dir().has_value();
            // Decoding and encoding take real processor time, so they are handed to run_blocking.
            // The lambda refers to locals of this function, which is why the result is awaited
            // here.
            auto shot = run_blocking([&] { return browser_shot_task(*jpeg, viewport->first, viewport->second, save); });
            if (shot) {
                result.thumb = shot->thumb;
                result.shot = shot->shot;
                // The viewport is the scale for placing the click point on the thumbnail, so it is
                // left out when there is no thumbnail.
                if (shot->thumb) result.viewport = std::make_pair(shot->viewport_width, shot->viewport_height);
            }
        }
    }
    // Takes the point and clears it in one step under the lock, so a later action without a click
    // does not report this one again.
    result.point = session.click_point.with([](auto& point) { return std::exchange(point, std::nullopt); });
    result.url = evaluate_string(session, cdp_session_id, "location.href").value_or("");
    // Strips the robot mark that highlight_script puts before the title, so the report shows the
    // page's own title.
    result.title = evaluate_string(session, cdp_session_id, "document.title.replace(/^\U0001F916 /, '')").value_or("");
    result.console = log_entries_since(session.console_log, console_now, mark.console_mark);
    result.network = log_entries_since(session.network_log, network_now, mark.network_mark);
    return result;
}

// The ordered JSON type keeps the keys in the order written here. Empty optional fields are
// written as null and not dropped, so the set of keys stays the same for every action.
OrderedJson browser_result_json(const BrowserActionResult& result) {
    OrderedJson out;
    out["message"] = result.message;
    out["url_before"] = result.url_before;
    out["url"] = result.url;
    out["title"] = result.title;
    out["opened_tabs"] = tab_list_json(result.opened_tabs);
    out["console"] = result.console;
    out["network"] = result.network;
    out["value"] = opt_text_json(result.value);
    out["thumb"] = opt_text_json(result.thumb);
    out["shot"] = opt_text_json(result.shot);
    out["viewport"] = pair_json(result.viewport);
    out["point"] = pair_json(result.point);
    return out;
}

}  // namespace vek::browser
