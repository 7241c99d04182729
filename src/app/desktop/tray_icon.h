// The tray icon's two variants: the plain image and the same image with a red dot in its
// top-right corner for "something needs you".
#pragma once

#include <cstdint>
#include <vector>

namespace vek::app {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct TrayIcons {
    RgbaImage plain;
    RgbaImage attention;
};

// An anti-aliased #FF3B30 disc of radius min(w, h) / 6 touching the top and right edges;
// an image with fewer bytes than width × height × 4 is copied unchanged.
TrayIcons build_tray_icon(const RgbaImage& image);

}  // namespace vek::app
