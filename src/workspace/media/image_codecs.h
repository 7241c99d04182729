// The four decoders behind decode_image: format found from the leading bytes, pixel count
// checked against the decode limit from the header before any pixel buffer exists, output
// as 8-bit RGB (alpha dropped, the stored colour of transparent pixels kept).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "workspace/media/image_fit.h"
#include "workspace/media/resample.h"

namespace vek::workspace {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Unknown };

ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

struct DecodedImage {
    ImageSize original;  // the size the file declares
    RgbImage pixels;     // may be smaller than original when the decoder could shrink cheaply
};

// Decodes the first frame. A JPEG may come back shrunk by its own scaled decoding, never
// below the first try's size of fit_inside(original, first_target_side(original)).
// The error is the decoder's description.
Result<DecodedImage> decode_rgb(std::span<const std::uint8_t> bytes);

// Packs RGBA pixels to RGB in place, keeping the colour channels of transparent pixels.
void drop_alpha_in_place(std::vector<std::uint8_t>& pixels);

}  // namespace vek::workspace
