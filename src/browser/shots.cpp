// Screenshots and points.
#include "browser/shots.h"

#include <cmath>

#include "browser/page_eval.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "workspace/media/image_fit.h"

namespace vek::browser {

namespace {

// How the pixels of the last screenshot map to CSS pixels, for the session and tab it showed.
struct LastShot {
    // Weak, so that remembering a screenshot doesn't keep a finished session alive.
    std::weak_ptr<BrowserSession> session;
    std::string tab;
    // CSS pixels per pixel of the returned image; a point read off the image is multiplied by it.
    double scale = 1;
    bool full_page = false;
};

// One slot for the whole process: each remembered screenshot replaces the one before, whichever
// tab it came from.
Locked<std::optional<LastShot>>& last_shot() {
    static Locked<std::optional<LastShot>> slot;
    return slot;
}

// Drops the result on purpose: these scripts only prepare or tidy the overlay, and their failure
// must not stop the screenshot.
void ignore(BrowserSession& session, const std::string& sid, std::string_view script) {
    (void)cdp_evaluate(session, sid, std::string(script));
}

// The clip of a full-page capture: the page's content size, its height cut so the capture
// stays under kFullPageMaxPixels.
Json full_page_clip(BrowserSession& session, const std::string& sid) {
    auto size = cdp_evaluate(session, sid,
                             "JSON.stringify([Math.max(document.documentElement.scrollWidth, innerWidth), "
                             "Math.max(document.documentElement.scrollHeight, innerHeight), devicePixelRatio || 1])");
    // A null Json tells capture_png to send no clip.
    if (!size || !size->is_string()) return Json();
    Json dims = Json::parse(size->get<std::string>(), nullptr, false);
    if (!dims.is_array() || dims.size() != 3 || !dims[0].is_number() || !dims[1].is_number() || !dims[2].is_number()) {
        return Json();
    }
    double width = std::max(1.0, dims[0].get<double>());
    double height = std::max(1.0, dims[1].get<double>());
    double ratio = std::max(0.1, dims[2].get<double>());
    // The bound is in device pixels, while the clip is in CSS pixels, so the ratio counts once for
    // each axis. At width 1000 and ratio 2, the height may reach 8000000 / (1000 * 4) = 2000.
    double max_height = std::floor(static_cast<double>(kFullPageMaxPixels) / (width * ratio * ratio));
    // Only the height is cut, from the bottom. The floor of 1 keeps the clip non-empty when a huge
    // width leaves a max_height of 0.
    return Json{{"x", 0}, {"y", 0}, {"width", width}, {"height", std::max(1.0, std::min(height, max_height))}, {"scale", 1}};
}

Result<std::string> capture_png(BrowserSession& session, const std::string& sid, bool full_page) {
    Json params{{"format", "png"}};
    if (full_page) {
        params["captureBeyondViewport"] = true;
        Json clip = full_page_clip(session, sid);
        if (!clip.is_null()) params["clip"] = clip;
    }
    auto answer = session.call("Page.captureScreenshot", params, sid);
    if (!answer) return std::move(answer).take_error();
    if (!answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_string()) {
        return bare_error("the screenshot returned no data");
    }
    auto bytes = base64_decode((*answer)["data"].get<std::string>());
    if (!bytes) return bare_error("failed to decode the screenshot data: invalid base64");
    return std::move(*bytes);
}

// Must get the width of the image handed to the caller, not of the raw capture, since points are
// read off that image.
void remember_scale(const SessionPtr& session, const TabRef& tab, bool full_page, std::uint32_t image_width) {
    auto css = cdp_evaluate(*session, tab.cdp_session_id,
                            full_page ? "Math.max(document.documentElement.scrollWidth, innerWidth)" : "innerWidth");
    if (!css || !css->is_number() || image_width == 0) return;
    // With 1280 CSS pixels shown in an image 640 wide the scale is 2, so image x 100 becomes CSS x
    // 200. One scale serves both axes.
    last_shot().set(LastShot{session, tab.target_id, css->get<double>() / image_width, full_page});
}

// Parses again with exceptions on, just to get the parser's message; browser_point's first parse
// runs without exceptions and yields only a discarded value.
std::string describe_parse_error(const std::string& text) {
    try {
        Json parsed = Json::parse(text);
        (void)parsed;
    } catch (const Json::exception& e) {
        return e.what();
    }
    return "not JSON";
}

}  // namespace

Result<OrderedJson> browser_screenshot(const ShotArgs& args) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    auto tab = resolve_tab(**session, args.tab);
    if (!tab) return std::move(tab).take_error();
    const std::string& sid = tab->cdp_session_id;
    bool labels = args.labels.value_or(false);
    bool full_page = args.full_page.value_or(false);
    // Boxes left by earlier commands would otherwise show up in the picture.
    ignore(**session, sid, clear_overlay_script());
    if (labels) {
        // The snapshot has to run first: it numbers the elements, and the label script draws boxes
        // only for numbered ones.
        ignore(**session, sid, page_snapshot_script());
        ignore(**session, sid, label_overlay_script());
    }
    auto png = capture_png(**session, sid, full_page);
    // Comes before the check of png, so the labels leave the page even when the capture failed.
    if (labels) ignore(**session, sid, remove_labels_script());
    if (!png) return std::move(png).take_error();
    // Decoding is heavy work, so it goes through run_blocking; png is captured by reference and
    // must outlive the call, which it does because the result is awaited here.
    auto image = run_blocking([&] {
        return workspace::decode_image({reinterpret_cast<const std::uint8_t*>(png->data()), png->size()});
    });
    if (!image) return std::move(image).take_error();
    remember_scale(*session, *tab, full_page, image->width);
    OrderedJson out;
    out["base64"] = image->base64;
    out["mime"] = image->mime;
    out["width"] = image->width;
    out["height"] = image->height;
    return out;
}

Result<OrderedJson> browser_point(const PointArgs& args) {
    auto session = require_browser_session();
    if (!session) return std::move(session).take_error();
    auto tab = resolve_tab(**session, args.tab);
    if (!tab) return std::move(tab).take_error();
    double scale = 1;
    bool full_page = false;
    auto shot = last_shot().get();
    // The remembered scale holds only for the same tab of the same live session. Otherwise scale
    // stays 1 and the point is taken as CSS pixels of the viewport.
    if (shot && shot->tab == tab->target_id && shot->session.lock() == *session) {
        scale = shot->scale;
        full_page = shot->full_page;
    }
    auto answer = cdp_evaluate(**session, tab->cdp_session_id, point_lookup_script(args.x * scale, args.y * scale, full_page));
    if (!answer) return std::move(answer).take_error();
    // An answer that isn't a string becomes an empty object, so the fields below take their
    // defaults instead of failing.
    std::string text = answer->is_string() ? answer->get<std::string>() : "{}";
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return bare_error("failed to parse the point lookup: " + describe_parse_error(text));
    auto member = [&](const char* key) { return parsed.is_object() && parsed.contains(key) ? parsed[key] : Json(); };
    OrderedJson out;
    Json id = member("id");
    // An id of 12 gives "e12"; an empty ref means that the lookup named no element.
    out["ref"] = id.is_number_unsigned() ? "e" + std::to_string(id.get<std::uint64_t>()) : std::string();
    out["x"] = member("x").is_number() ? member("x").get<double>() : args.x;
    out["y"] = member("y").is_number() ? member("y").get<double>() : args.y;
    out["target"] = member("target").is_string() ? member("target").get<std::string>() : std::string();
    out["outside"] = member("outside").is_boolean() ? member("outside").get<bool>() : false;
    return out;
}

}  // namespace vek::browser
