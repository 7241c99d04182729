// Captures read the root window through XCB (errors come back as values); the frame list keeps
// the last 32 screenshots so pixel positions read off them can be turned into screen points.
#include "gui/screen.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "gui/accessibility.h"
#include "gui/x11_display.h"

namespace vek::gui {

namespace {

// Reads pixels of the X root window into RGBA images, and turns pixel positions on earlier
// screenshots back into screen coordinates. capture_screenshot settles the rectangle, and
// read_root fetches and converts it. record_screenshot_frame puts a frame in one process-wide
// store and returns its id; resolve_input_place later fetches a frame by that id, or the newest
// one, has check_window_unmoved compare its window with the present one, and scales the position.
// A frame must therefore be recorded before coordinates can be resolved. The store has its own
// mutexes, so recording and lookup may come from different threads.
constexpr std::size_t kMaxFrames = 32;
// A difference of exactly 3 pixels still counts as unmoved, 4 does not. It applies separately to
// x, y, width and height.
constexpr std::int64_t kMovedTolerance = 3;
constexpr auto kWindowLookupLimit = std::chrono::milliseconds(300);

// frames_mu guards frames and last_mu guards last. Code that needs both must take frames_mu first,
// as record_screenshot_frame does; the opposite order elsewhere could deadlock. next_id is atomic,
// so an id is drawn without a lock.
struct FrameStore {
    std::mutex frames_mu;
    std::deque<std::pair<std::uint64_t, ScreenshotFrame>> frames;
    std::mutex last_mu;
    std::optional<ScreenshotFrame> last;
    std::atomic<std::uint64_t> next_id{1};
};

// The local static is built on first use, and C++ guards that initialisation against concurrent
// callers, so no setup call is needed.
FrameStore& store() {
    static FrameStore s;
    return s;
}

// Extracts one colour channel from a pixel and stretches it to 0..255. With a 5-bit mask max is
// 31, so a stored 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. An 8-bit channel passes
// unchanged. A mask of zero reads as 0, which also avoids a division by zero.
struct ChannelMask {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint8_t read(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        std::uint32_t v = (pixel & mask) >> shift;
        std::uint32_t max = mask >> shift;
        return static_cast<std::uint8_t>(max == 255 ? v : v * 255 / max);
    }
};

// countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined, so an empty mask gets
// shift 0. For mask 0xFF00 the shift is 8.
ChannelMask channel(std::uint32_t mask) { return ChannelMask{mask, mask == 0 ? 0 : std::countr_zero(mask)}; }

// The colour masks are stored in the visual, so the root window's visual is searched for among the
// depths the screen allows. The pointer refers into the connection's setup data and must not be
// used once the connection is closed.
xcb_visualtype_t* root_visual(xcb_screen_t* screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) return v.data;
        }
    }
    return nullptr;
}

// Depth is not storage size: depth 24 is commonly stored in 32 bits per pixel. Returns 0 when the
// server lists no format for the depth, which the caller's test for 32 rejects.
int bits_per_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == depth) return f.data->bits_per_pixel;
    }
    return 0;
}

// Copies the part of the screen inside the region into a black image of the region's size.
Result<CapturedImage> read_root(const Rect& region) {
    X11Display display;
    if (!display) return bare_error("cannot open the X display to capture the screen (is DISPLAY set?)");
    xcb_connection_t* c = display.xcb();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    xcb_visualtype_t* visual = root_visual(screen);
    // The copy loop steps four bytes per pixel, so another storage size would be misread and is
    // turned away here.
    if (visual == nullptr || bits_per_pixel(setup, screen->root_depth) != 32) {
        return bare_error("the screen's pixel format is not supported for capture");
    }
    CapturedImage image;
    image.width = static_cast<std::uint32_t>(region.width);
    image.height = static_cast<std::uint32_t>(region.height);
    image.rgba.assign(std::size_t(image.width) * image.height * 4, 0);
    // Sets alpha to opaque. The copy loop writes just the three colour bytes, so it relies on this
    // fill.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    // Clips the region to the screen, in 64 bits so that x + width cannot overflow. A region at x
    // = -20 with width 100 gives left 0 and right 80.
    std::int64_t left = std::max<std::int64_t>(region.x, 0);
    std::int64_t top = std::max<std::int64_t>(region.y, 0);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(region.x) + region.width, screen->width_in_pixels);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(region.y) + region.height, screen->height_in_pixels);
    // A region wholly off the screen is a success with a black image, and no request is sent.
    if (right <= left || bottom <= top) return image;
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(left),
                                static_cast<std::int16_t>(top), static_cast<std::uint16_t>(right - left),
                                static_cast<std::uint16_t>(bottom - top), ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, &error);
    if (reply == nullptr) {
        std::string text = "the X server refused the screen capture (error " +
                           std::to_string(error != nullptr ? error->error_code : 0) + ")";
        // xcb allocates replies and errors with malloc and leaves them to the caller. error may be
        // null here, which free accepts.
        std::free(error);
        return bare_error(std::move(text));
    }
    const auto* data = xcb_get_image_data(reply);
    std::size_t w = static_cast<std::size_t>(right - left);
    std::size_t h = static_cast<std::size_t>(bottom - top);
    ChannelMask red = channel(visual->red_mask), green = channel(visual->green_mask), blue = channel(visual->blue_mask);
    std::size_t stride = w * 4;
    // Checked before copying so the loop cannot read past the end of the reply. At 32 bits per
    // pixel the rows need no padding, so the stride is exactly w * 4.
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply)) < stride * h) {
        std::free(reply);
        return bare_error("the X server answered a short screen image");
    }
    for (std::size_t row = 0; row < h; ++row) {
        std::size_t out_row = static_cast<std::size_t>(top - region.y) + row;
        for (std::size_t col = 0; col < w; ++col) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + row * stride + col * 4, 4);
            // Shifts from clipped to image coordinates: with region.x = -20, left is 0, so the
            // first captured column lands in image column 20 and columns 0 to 19 stay black.
            std::size_t out_col = static_cast<std::size_t>(left - region.x) + col;
            std::uint8_t* out = &image.rgba[(out_row * image.width + out_col) * 4];
            out[0] = red.read(pixel);
            out[1] = green.read(pixel);
            out[2] = blue.read(pixel);
        }
    }
    std::free(reply);
    return image;
}

Result<Rect> whole_screen() {
    X11Display display;
    if (!display) return bare_error("cannot open the X display to capture the screen (is DISPLAY set?)");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display.xcb())).data;
    return Rect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

std::string rect_text(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(static_cast<std::uint32_t>(r.width)) +
           "\u00D7" + std::to_string(static_cast<std::uint32_t>(r.height));
}

}  // namespace

std::int32_t round_saturate_i32(double value) {
    // NaN has to be caught first: it fails both limit tests below and would reach the cast.
    // Casting NaN or an out-of-range double to an integer is undefined, which is also why the
    // limits are tested before the cast.
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Without a region the full size of the first screen is used. Empty or negative sizes are refused
// before read_root, which casts width and height to unsigned and would turn -1 into a huge image.
Result<CapturedImage> capture_screenshot(const std::optional<Rect>& region) {
    Rect place;
    if (region) {
        place = *region;
    } else {
        auto screen = whole_screen();
        if (!screen) return std::move(screen).take_error();
        place = *screen;
    }
    if (place.width <= 0 || place.height <= 0) return bare_error("the capture region is empty");
    return read_root(place);
}

// Hands back the bytes alone, without width, height or error text, so the caller has to know the
// size and sees a failure just as nullopt.
std::optional<std::vector<std::uint8_t>> capture_screen_region(const std::optional<Rect>& region) {
    auto image = capture_screenshot(region);
    if (!image) return std::nullopt;
    return std::move(image->rgba);
}

// Picks the window or dialog with the largest area among the application's direct children,
// passing over those without bounds or with a zero side. On equal areas the later child wins,
// because of the >=. Nullopt stands both for unreadable children and for no candidate.
std::optional<Rect> app_main_window_frame(const GuiApplication& app) {
    auto children = element_children(app.root);
    if (!children) return std::nullopt;
    std::optional<Rect> best;
    std::uint64_t best_area = 0;
    for (const auto& child : *children) {
        if (child.role != GuiRole::Window && child.role != GuiRole::Dialog) continue;
        if (!child.bounds || child.bounds->width == 0 || child.bounds->height == 0) continue;
        std::uint64_t area = std::uint64_t(child.bounds->width) * std::uint64_t(child.bounds->height);
        if (!best || area >= best_area) {
            best = child.bounds;
            best_area = area;
        }
    }
    return best;
}

std::optional<Rect> window_frame_of_pid(std::uint32_t pid) {
    auto app = application_by_pid(pid, kWindowLookupLimit);
    if (!app) return std::nullopt;
    return app_main_window_frame(*app);
}

// The returned id is what lookup_screenshot_frame later expects. At 32 frames the oldest is
// dropped, so once 33 frames have been recorded one after another, id 1 can no longer be found.
std::uint64_t record_screenshot_frame(const ScreenshotFrame& frame) {
    FrameStore& s = store();
    std::uint64_t id = s.next_id.fetch_add(1);
    std::lock_guard frames_lock(s.frames_mu);
    if (s.frames.size() >= kMaxFrames) s.frames.pop_front();
    s.frames.emplace_back(id, frame);
    // Taken while frames_mu is still held, so last matches the frame at the back of the list even
    // when two threads record at once.
    std::lock_guard last_lock(s.last_mu);
    s.last = frame;
    return id;
}

// A given id must still be in the list; there is no fallback to the newest frame, whose pixels may
// show something else. Both paths return a copy, which stays valid after the lock is released.
Result<ScreenshotFrame> lookup_screenshot_frame(std::optional<std::uint64_t> frame_id) {
    FrameStore& s = store();
    if (frame_id) {
        std::lock_guard lock(s.frames_mu);
        for (const auto& [id, frame] : s.frames) {
            if (id == *frame_id) return frame;
        }
        return invalid_argument(
            "the screenshot those coordinates came from is no longer available. Nothing was sent. Take a new "
            "screenshot and read the position off it.");
    }
    std::lock_guard lock(s.last_mu);
    if (s.last) return *s.last;
    return bare_error(
        "no screenshot has been taken yet, so coordinates cannot be converted. Call screenshot first, then give "
        "coordinates as pixel positions on that image \u2014 or act on an element directly by passing its ref.");
}

// Passes when the frame has no window, and also when the window's present bounds cannot be read.
// Otherwise the main window of the stored pid is looked up afresh and compared with the stored
// rectangle.
Result<void> check_window_unmoved(const std::optional<std::pair<std::uint32_t, Rect>>& window) {
    if (!window) return {};
    auto now = window_frame_of_pid(window->first);
    if (!now) return {};
    const Rect& old = window->second;
    // The arguments are widened to 64 bits, so the subtraction cannot overflow.
    auto differs = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) > kMovedTolerance; };
    bool moved = differs(old.x, now->x) || differs(old.y, now->y) || differs(old.width, now->width) ||
                 differs(old.height, now->height);
    if (!moved) return {};
    return invalid_argument("the window moved or was resized since that screenshot (it was at " + rect_text(old) +
                            ", now " + rect_text(*now) +
                            "), so its coordinates no longer line up. Nothing was sent. Take a new screenshot.");
}

// The checks come before the arithmetic, so a missing coordinate, an unknown frame or a moved
// window ends in an error and not in a point.
Result<ScreenPoint> resolve_input_place(std::optional<std::uint64_t> frame_id, std::optional<double> x, std::optional<double> y) {
    if (!x || !y) {
        return invalid_argument(
            "this action requires a place: pass ref (an element from snapshot \u2014 its centre is used), or x and y "
            "(pixel position on the latest screenshot)");
    }
    auto frame = lookup_screenshot_frame(frame_id);
    if (!frame) return std::move(frame).take_error();
    // Both sizes are divisors below.
    if (frame->image_width == 0 || frame->image_height == 0) {
        return bare_error("the last screenshot has an invalid size; take a new screenshot");
    }
    if (auto unmoved = check_window_unmoved(frame->window); !unmoved) return std::move(unmoved).take_error();
    // Scales by logical size over image size, then adds the frame's origin. If an image 1000 wide
    // shows 500 logical units starting at logical_x 100, x = 300 gives 300 * 500 / 1000 + 100 =
    // 250. x is a double, so nothing is truncated before the final rounding. Positions outside the
    // image are converted as well.
    double sx = *x * frame->logical_width / frame->image_width + frame->logical_x;
    double sy = *y * frame->logical_height / frame->image_height + frame->logical_y;
    return ScreenPoint{round_saturate_i32(sx), round_saturate_i32(sy)};
}

}  // namespace vek::gui
