/*
 * Decides whether the main window keeps its saved state, is placed afresh or is left as
 * configured. The saved text is parsed into a SavedMain, the current monitor becomes an index into
 * the screen list, and decide_placement combines both into a Placement. For a Place result,
 * centred_position gives the corner and placement_line a text describing it. Sizes are physical
 * pixels throughout, except inside first_launch_size, which applies its limits in logical ones.
 * The functions keep no state between calls.
 */
#include "app/desktop/window_placement.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json.h"

namespace vek::app {
namespace {

constexpr double kWidthShare = 0.8;
constexpr double kHeightShare = 0.85;
constexpr double kMinLogicalWidth = 400;
constexpr double kMinLogicalHeight = 640;

// Absent, non-integer and out-of-range values read as 0. For a width or height that makes
// parse_saved_main reject the record, while for x or y it is an ordinary coordinate.
template <class T>
T read_number(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return 0;
    auto wide = it->get<std::int64_t>();
    if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) return 0;
    return static_cast<T>(wide);
}

// Half-open: left and top edges inside, right and bottom edges outside.
bool contains(const Rect& r, std::int64_t x, std::int64_t y) {
    // The sums are made in 64 bits because x plus width can pass the 32-bit range.
    return x >= r.x && y >= r.y && x < std::int64_t{r.x} + r.width && y < std::int64_t{r.y} + r.height;
}

bool same_rect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The centre decides first, so a window straddling two screens belongs to the one with its middle:
// 1000 wide at x 1500 has its centre at 2000, on the second of two 1920-wide screens side by side.
// Only if no screen holds the centre is a corner enough, and then the first such screen in list
// order wins.
std::optional<std::size_t> screen_holding(const SavedMain& s, const std::vector<ScreenArea>& screens) {
    std::int64_t cx = std::int64_t{s.x} + s.width / 2;
    std::int64_t cy = std::int64_t{s.y} + s.height / 2;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (contains(screens[i].bounds, cx, cy)) return i;
    }
    const std::int64_t right = std::int64_t{s.x} + s.width;
    const std::int64_t bottom = std::int64_t{s.y} + s.height;
    const std::pair<std::int64_t, std::int64_t> corners[] = {{s.x, s.y}, {right, s.y}, {s.x, bottom}, {right, bottom}};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        for (auto [x, y] : corners) {
            if (contains(screens[i].bounds, x, y)) return i;
        }
    }
    return std::nullopt;
}

bool fits(const SavedMain& s, const ScreenArea& screen) {
    return s.width <= screen.work.width && s.height <= screen.work.height;
}

std::uint32_t physical(double logical, double scale) {
    double v = std::round(logical * scale);  // half away from zero
    // Clamped before the cast, since converting a double outside the target's range is undefined
    // behaviour.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

Placement place(Size size, std::size_t screen, std::string reason) {
    return {Placement::Kind::Place, size, screen, std::move(reason)};
}

}  // namespace

std::optional<SavedMain> parse_saved_main(std::string_view file_text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // counts as no saved state.
    Json doc = Json::parse(file_text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(std::string(kMainWindowLabel));
    if (it == doc.end() || !it->is_object()) return std::nullopt;
    SavedMain s;
    s.width = read_number<std::uint32_t>(*it, "width");
    s.height = read_number<std::uint32_t>(*it, "height");
    s.x = read_number<std::int32_t>(*it, "x");
    s.y = read_number<std::int32_t>(*it, "y");
    auto max = it->find("maximized");
    s.maximized = max != it->end() && max->is_boolean() && max->get<bool>();
    if (s.width == 0 || s.height == 0) return std::nullopt;
    return s;
}

Rect usable_work_area(const Rect& bounds, const Rect& work) {
    return work.width == 0 || work.height == 0 ? bounds : work;
}

std::size_t screen_index(const std::vector<ScreenArea>& screens, std::optional<Rect> current, std::optional<Rect> primary) {
    // Here 0 is not a valid index; decide_placement tests for an empty list before it uses one.
    if (screens.empty()) return 0;
    auto find = [&](const std::optional<Rect>& r) -> std::optional<std::size_t> {
        if (!r) return std::nullopt;
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (same_rect(screens[i].bounds, *r)) return i;
        }
        return std::nullopt;
    };
    std::size_t index = find(current).value_or(find(primary).value_or(0));
    return std::min(index, screens.size() - 1);
}

Size first_launch_size(const ScreenArea& screen) {
    // The toolkit never reports such a scale.
    assert(std::isnormal(screen.scale) && screen.scale > 0);
    // The work area overrides the minimum size. A 1280x720 work area at scale 2 is 640x360
    // logical: 80 % gives a width of 512, the minimum height of 640 is cut to 360, and the result
    // is 1024x720 physical.
    double w = screen.work.width / screen.scale;
    double h = screen.work.height / screen.scale;
    double lw = std::min(w, std::max(std::floor(kWidthShare * w), kMinLogicalWidth));
    double lh = std::min(h, std::max(std::floor(kHeightShare * h), kMinLogicalHeight));
    return {physical(lw, screen.scale), physical(lh, screen.scale)};
}

Placement decide_placement(const std::optional<SavedMain>& saved, const std::vector<ScreenArea>& screens,
                           std::size_t current_index) {
    if (screens.empty()) return {saved ? Placement::Kind::Restore : Placement::Kind::LeaveAsConfigured, {}, 0, {}};
    std::size_t index = std::min(current_index, screens.size() - 1);
    if (!saved) return place(first_launch_size(screens[index]), index, "first launch");
    if (auto holder = screen_holding(*saved, screens)) {
        const ScreenArea& screen = screens[*holder];
        // A maximized window is restored whatever its saved size; otherwise the size must fit the
        // work area, not just the bounds.
        if (saved->maximized || fits(*saved, screen)) return {Placement::Kind::Restore, {}, *holder, {}};
        return place(first_launch_size(screen), *holder, "saved size does not fit its screen");
    }
    // The saved size survives a lost screen if the current one has room for it; only the position
    // is given up.
    if (fits(*saved, screens[index])) {
        return place({saved->width, saved->height}, index, "saved position is off every screen");
    }
    return place(first_launch_size(screens[index]), index, "saved position is off every screen and size does not fit");
}

std::pair<std::int32_t, std::int32_t> centred_position(const ScreenArea& screen, Size size, Size frame) {
    const Rect& w = screen.work;
    // A 1920-wide area at x 0 with content 1536 and frame 16 gives (1920 - 1552) / 2 = 184. A
    // window larger than the area gets a negative offset and overhangs both sides about equally.
    std::int64_t x = w.x + (std::int64_t{w.width} - (std::int64_t{size.width} + frame.width)) / 2;
    std::int64_t y = w.y + (std::int64_t{w.height} - (std::int64_t{size.height} + frame.height)) / 2;
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::string placement_line(Size size, std::pair<std::int32_t, std::int32_t> at, std::size_t index,
                           const ScreenArea& screen, std::string_view reason) {
    char scale[32];
    auto end = std::to_chars(scale, scale + sizeof scale, screen.scale).ptr;
    return "[vek-agent] main window placed " + std::to_string(size.width) + "x" + std::to_string(size.height) + " at (" +
           std::to_string(at.first) + "," + std::to_string(at.second) + ") on screen " + std::to_string(index) +
           " (work " + std::to_string(screen.work.width) + "x" + std::to_string(screen.work.height) + " @" +
           std::string(scale, end) + ") (" + std::string(reason) + ")";
}

}  // namespace vek::app
