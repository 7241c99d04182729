/*
 * Turns encoded picture bytes into RGB pixels, shrinks them, and writes them out as JPEG through
 * TurboJPEG. Each function returns a new result and no state is kept between calls; failures of
 * the codecs come back as errors in the Result.
 */
#include "browser/pictures.h"

#include <turbojpeg.h>

#include <memory>

#include "workspace/media/image_codecs.h"

namespace vek::browser {

namespace {

struct TjCompressor {
    tjhandle handle = tjInitCompress();
    ~TjCompressor() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

struct TjFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

Result<workspace::RgbImage> decode_picture(std::span<const std::uint8_t> bytes) {
    // decode_rgb checks the declared size against the decode limit before it allocates, and
    // may decode a large JPEG already shrunk; callers shrink further to their width anyway.
    auto decoded = workspace::decode_rgb(bytes);
    if (!decoded) return std::move(decoded).take_error();
    return std::move(decoded->pixels);
}

workspace::RgbImage shrink_to_width(const workspace::RgbImage& image, std::uint32_t width) {
    if (image.width <= width || image.width == 0) return image;
    // Adding half the old width rounds to the nearest row: 1000x333 at width 500 gives (166500 +
    // 500) / 1000 = 167. The product needs 64 bits.
    std::uint64_t height = (static_cast<std::uint64_t>(image.height) * width + image.width / 2) / image.width;
    // A very flat picture would round to no rows: 3000x1 at width 100 gives 0.
    if (height == 0) height = 1;
    return workspace::resample_triangle(image, width, static_cast<std::uint32_t>(height));
}

Result<std::string> encode_jpeg(const workspace::RgbImage& image, int quality) {
    TjCompressor tj;
    if (tj.handle == nullptr) return bare_error("JPEG encoding failed");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj.handle, image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                         TJPF_RGB, &buffer, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    // TurboJPEG allocated the buffer, so tjFree must release it; taking ownership before the rc
    // check covers failure too.
    std::unique_ptr<unsigned char, TjFree> owned(buffer);
    if (rc != 0) return bare_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.handle));
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace vek::browser
