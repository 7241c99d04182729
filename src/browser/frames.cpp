// Screencast frames.
#include "browser/frames.h"

#include "browser/event_capture.h"
#include "browser/page_report.h"
#include "browser/pictures.h"
#include "browser/tabs.h"
#include "core/base64.h"
#include "core/runtime.h"

namespace vek::browser {

namespace {

const Json kScreencastParams{{"format", "jpeg"}, {"quality", kFrameQuality}, {"maxWidth", 1280}, {"maxHeight", 1280}, {"everyNthFrame", 1}};

// Keeps one screencast per session, moving it when the tab to show changes. A repeated poll of the
// same tab returns at once.
Result<void> ensure_screencast(BrowserSession& session, const TabRef& tab) {
    auto running = session.screencast_tab.get();
    if (running && running->target_id == tab.target_id) return {};
    // The result is dropped because the old tab may already be gone, which must not keep the new
    // one from starting.
    if (running) (void)session.call("Page.stopScreencast", Json::object(), running->cdp_session_id);
    auto started = session.call("Page.startScreencast", kScreencastParams, tab.cdp_session_id);
    if (!started) return std::move(started).take_error();
    session.screencast_tab.set(tab);
    // Gives the new screencast the full silence period to deliver a frame before a still is taken.
    session.last_frame_at.set(std::chrono::steady_clock::now());
    return {};
}

// Re-encodes a screenshot at the width limit and quality used for the stream. Any failure gives
// nothing, so the caller keeps the previous frame.
std::optional<ScreencastFrame> still_frame(const std::string& jpeg) {
    auto made = run_blocking([&]() -> Result<ScreencastFrame> {
        auto decoded = decode_picture({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
        if (!decoded) return std::move(decoded).take_error();
        auto shrunk = shrink_to_width(*decoded, kFrameMaxWidth);
        auto encoded = encode_jpeg(shrunk, kFrameQuality);
        if (!encoded) return std::move(encoded).take_error();
        return ScreencastFrame{base64_encode(*encoded), 0, shrunk.width, shrunk.height};
    });
    if (!made) return std::nullopt;
    // The number is drawn only once the picture is ready, replacing the 0 set above, so a failed
    // still uses none up.
    made->seq = next_frame_seq();
    return std::move(*made);
}

void take_still_when_silent(BrowserSession& session, const TabRef& tab) {
    auto last = session.last_frame_at.get();
    auto now = std::chrono::steady_clock::now();
    if (last && now - *last <= kStillAfterSilence) return;
    if (auto jpeg = cdp_capture_screenshot(session, tab.cdp_session_id)) {
        if (auto frame = still_frame(*jpeg)) session.latest_frame.set(std::move(*frame));
    }
    // Reset even when the capture failed, so a silent page costs at most one screenshot per 1200
    // ms rather than one per poll.
    session.last_frame_at.set(std::chrono::steady_clock::now());
}

}  // namespace

Result<OrderedJson> browser_frame(std::optional<std::uint64_t> since) {
    auto session = browser_session();
    if (!session) return OrderedJson();
    // Must come before the screencast starts: capture_frame compares against this time and would
    // stop a new screencast at its first frame if it were stale.
    session->frame_requested_at.set(std::chrono::steady_clock::now());
    auto tab = resolve_tab(*session, std::nullopt, TabChoice::ExistingOnly);
    if (!tab) {
        // A session of the user's own browser where the agent has no tab: nothing to show,
        // and a poll must not open one.
        if (session->attached) return OrderedJson();
        return std::move(tab).take_error();
    }
    auto started = ensure_screencast(*session, *tab);
    if (!started) return std::move(started).take_error();
    take_still_when_silent(*session, *tab);
    auto frame = session->latest_frame.get();
    // A poller that has seen frame 7 gets null until frame 8 or later is stored.
    if (!frame || (since && frame->seq <= *since)) return OrderedJson();
    OrderedJson out;
    out["seq"] = frame->seq;
    out["data"] = frame->data;
    out["width"] = frame->width;
    out["height"] = frame->height;
    out["tab"] = tab->target_id;
    out["headless"] = session->headless;
    return out;
}

}  // namespace vek::browser
