// Downscaling of 8-bit RGB images with a triangle (bilinear) filter whose support widens with
// the scale factor, so every source pixel contributes: no aliasing when shrinking a lot.
#pragma once

#include <cstdint>
#include <vector>

namespace vek::workspace {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

RgbImage resample_triangle(const RgbImage& src, std::uint32_t width, std::uint32_t height);

}  // namespace vek::workspace
