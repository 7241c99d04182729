/*
 * Makes the tray's two icons from one image: an unchanged copy and one with a red dot blended into
 * the upper right corner.
 */
#include "app/desktop/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace vek::app {
namespace {

constexpr double kDot[3] = {255 / 255.0, 59 / 255.0, 48 / 255.0};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0)); }

}  // namespace

TrayIcons build_tray_icon(const RgbaImage& image) {
    TrayIcons icons{image, image};
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    // A buffer with fewer than four bytes per pixel would be indexed past its end below, so both
    // icons stay plain copies.
    if (image.pixels.size() < w * h * 4) return icons;
    const double r = static_cast<double>(std::min(w, h)) / 6;
    // A 48 by 48 image gives r = 8 and the centre (40, 8), so the dot touches the top and right
    // edges.
    const double cx = static_cast<double>(w) - r;
    const double cy = r;
    auto lo = [](double v) { return static_cast<std::int64_t>(std::floor(v)) - 1; };
    auto hi = [](double v) { return static_cast<std::int64_t>(std::ceil(v)) + 1; };
    const std::int64_t x0 = std::max<std::int64_t>(0, lo(cx - r)), x1 = std::min<std::int64_t>(w, hi(cx + r));
    const std::int64_t y0 = std::max<std::int64_t>(0, lo(cy - r)), y1 = std::min<std::int64_t>(h, hi(cy + r));
    auto& px = icons.attention.pixels;
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            double distance = std::hypot(static_cast<double>(x) + 0.5 - cx, static_cast<double>(y) + 0.5 - cy);
            // Softens the edge: with r = 8, distance 7.5 gives 1, 8 gives 0.5 and 8.5 gives 0.
            double c = std::clamp(r + 0.5 - distance, 0.0, 1.0);
            if (c == 0) continue;
            std::uint8_t* p = &px[static_cast<std::size_t>((static_cast<std::uint64_t>(y) * w + x) * 4)];
            double old_alpha = p[3] / 255.0;
            double alpha = (1 - c) * old_alpha + c;
            if (alpha == 0) continue;
            // Colours are not premultiplied, so each is weighted by its alpha and the sum divided
            // by the new alpha.
            for (int i = 0; i < 3; ++i) p[i] = to_byte((p[i] / 255.0 * old_alpha * (1 - c) + kDot[i] * c) / alpha);
            p[3] = to_byte(alpha);
        }
    }
    return icons;
}

}  // namespace vek::app
