// Turns images into what a language model can take: a JPEG in base64 within the conversation
// payload budget. decode_image reads PNG, JPEG, GIF and WebP bytes (the first frame of an
// animation); fit_image_to_budget shrinks raw RGBA pixels. Used by the media reads and by the
// screenshot and web tools; both block and keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace vek::workspace {

struct EncodedImage {
    std::string base64;  // JPEG bytes, standard alphabet with padding
    std::string mime;    // always "image/jpeg"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::uint32_t kFirstTryMaxSide = 2000;
inline constexpr std::uint64_t kFirstTryMaxArea = 1048576;  // 1024 x 1024
inline constexpr std::uint32_t kSmallestSide = 128;
inline constexpr int kJpegQualities[] = {85, 70, 50, 40};
inline constexpr std::size_t kMaxJpegBytes = 589824;       // 576 KiB
inline constexpr std::size_t kPayloadLimitBytes = 786432;  // base64 length of kMaxJpegBytes
// What a decoder may allocate for the decoded pixels (8-bit RGBA).
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The first target side for an image of this size: its longer side, at most 2000, and for
// an image above about one megapixel the side that brings it near one megapixel.
std::uint32_t first_target_side(ImageSize size);

// The size that fits a side x side box keeping the aspect ratio (exact rational arithmetic,
// rounded half away from zero, at least 1); the size itself when it already fits.
ImageSize fit_inside(ImageSize size, std::uint32_t side);

Result<EncodedImage> decode_image(std::span<const std::uint8_t> bytes);

// pixels: 8-bit RGBA rows, top to bottom, no padding.
Result<EncodedImage> fit_image_to_budget(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);

// fit_image_to_budget against another JPEG byte budget. Under the real one the first size,
// about one megapixel, fits at quality 40 even for noise; the later rounds and the final
// failure are reached through here.
Result<EncodedImage> fit_image_within(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                                      std::size_t max_jpeg_bytes);

}  // namespace vek::workspace
