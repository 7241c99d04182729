// Pictures of pages: JPEG decoding under the 512 MiB pixel bound (checked from the header,
// before any pixel buffer exists), shrinking to a width, and JPEG encoding. Blocking work.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "workspace/media/resample.h"

namespace vek::browser {

// Decodes PNG, JPEG, GIF or WebP to RGB.
Result<workspace::RgbImage> decode_picture(std::span<const std::uint8_t> bytes);
// The image shrunk to `width` keeping its aspect ratio; unchanged when not wider.
workspace::RgbImage shrink_to_width(const workspace::RgbImage& image, std::uint32_t width);
// JPEG bytes at the quality (1–100).
Result<std::string> encode_jpeg(const workspace::RgbImage& image, int quality);

}  // namespace vek::browser
