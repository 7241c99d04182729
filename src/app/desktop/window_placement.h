// Where the main window appears at start: the saved state of ".window-state.json" checked
// against the screens attached now. Pure decisions; the host reads the screens and applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::app {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr std::string_view kMainWindowLabel = "main";

// The "main" entry of the window-state file; physical pixels, desktop coordinates.
struct SavedMain {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ScreenArea {
    Rect bounds;
    Rect work;  // a work area with a zero side is replaced by the bounds when read
    double scale = 1.0;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The usable saved state of the file's text: an object with a "main" record whose width and
// height are both non-zero; anything else is a first launch.
std::optional<SavedMain> parse_saved_main(std::string_view file_text);

// The screen index of the current monitor: its position in the list, else the primary's, else
// 0; clamped to the last index.
std::size_t screen_index(const std::vector<ScreenArea>& screens, std::optional<Rect> current, std::optional<Rect> primary);

// 80 % by 85 % of the work area, at least 400 by 640 logical pixels, at most the work area.
Size first_launch_size(const ScreenArea& screen);

// What setup does with the main window.
struct Placement {
    enum class Kind { LeaveAsConfigured, Restore, Place } kind = Kind::LeaveAsConfigured;
    Size size;             // Place: the content size
    std::size_t screen = 0;  // Place: the screen it is centred on
    std::string reason;    // Place: why it is placed rather than restored
};

Placement decide_placement(const std::optional<SavedMain>& saved, const std::vector<ScreenArea>& screens,
                           std::size_t current_index);

// Top-left corner of a window of content `size` plus `frame` centred on the screen's work area.
std::pair<std::int32_t, std::int32_t> centred_position(const ScreenArea& screen, Size size, Size frame);

// "[vek-agent] main window placed WxH at (x,y) on screen i (work WxH @scale) (reason)"
std::string placement_line(Size size, std::pair<std::int32_t, std::int32_t> at, std::size_t index,
                           const ScreenArea& screen, std::string_view reason);

// The work area to use for a screen: the bounds when the toolkit's work area has a zero side.
Rect usable_work_area(const Rect& bounds, const Rect& work);

}  // namespace vek::app
