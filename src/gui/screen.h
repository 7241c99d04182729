// Screen pixels and screenshot frames: captures over X11, the main window of an application,
// the frames that later pixel coordinates are converted through, and the checks that refuse a
// conversion once the window has moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "gui/element.h"

namespace vek::gui {

struct CapturedImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
};

struct ScreenshotFrame {
    std::optional<std::pair<std::uint32_t, Rect>> window;
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
    std::int32_t logical_x = 0;
    std::int32_t logical_y = 0;
    std::uint32_t logical_width = 0;
    std::uint32_t logical_height = 0;
};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

Result<CapturedImage> capture_screenshot(const std::optional<Rect>& region);
std::optional<std::vector<std::uint8_t>> capture_screen_region(const std::optional<Rect>& region);
std::optional<Rect> app_main_window_frame(const GuiApplication& app);
std::optional<Rect> window_frame_of_pid(std::uint32_t pid);
std::uint64_t record_screenshot_frame(const ScreenshotFrame& frame);
Result<ScreenshotFrame> lookup_screenshot_frame(std::optional<std::uint64_t> frame_id);
Result<void> check_window_unmoved(const std::optional<std::pair<std::uint32_t, Rect>>& window);
Result<ScreenPoint> resolve_input_place(std::optional<std::uint64_t> frame_id, std::optional<double> x, std::optional<double> y);
// Nearest integer, halves away from zero, saturated to 32 bits; NaN is 0.
std::int32_t round_saturate_i32(double value);

}  // namespace vek::gui
