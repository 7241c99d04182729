/*
 * Turns image bytes or raw RGBA pixels into a base64 JPEG that stays within a byte budget. Both
 * ways in end in fit_rgb: encoded bytes come through decode_rgb, raw pixels after a check of the
 * buffer size and the removal of their alpha. fit_rgb resamples to a target side, tries falling
 * qualities, then halves the side and starts over until the smallest side has failed too. The
 * budget counts JPEG bytes before base64, which adds a third: 589824 bytes become 786432
 * characters.
 */
#include "workspace/media/image_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <turbojpeg.h>

#include "core/base64.h"
#include "workspace/media/image_codecs.h"
#include "workspace/media/resample.h"

namespace vek::workspace {
namespace {

constexpr const char* kJpegMime = "image/jpeg";

// Owns one TurboJPEG handle, reused for every try of a fit. Creation can fail and leave h null, so
// encode_jpeg checks it first; copying is off because two owners would destroy the same handle.
struct TjCompressor {
    tjhandle h = tjInitCompress();
    ~TjCompressor() {
        if (h != nullptr) tjDestroy(h);
    }
    TjCompressor() = default;
    TjCompressor(const TjCompressor&) = delete;
    TjCompressor& operator=(const TjCompressor&) = delete;
};

struct TjFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

struct Jpeg {
    std::unique_ptr<unsigned char, TjFree> data;
    unsigned long size = 0;
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// Baseline JPEG of the image, 4:2:0 chroma. Each try gets a buffer of its own: TurboJPEG would
// not free a buffer handed back to it when it has to grow it.
Result<Jpeg> encode_jpeg(TjCompressor& tj, const RgbImage& img, int quality) {
    if (tj.h == nullptr) return bare_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(nullptr));
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj.h, img.pixels.data(), static_cast<int>(img.width), 0, static_cast<int>(img.height), TJPF_RGB,
                         &buf, &size, TJSAMP_420, quality, 0);
    // Ownership is taken before rc is checked, so a buffer left by a failed call is freed too.
    Jpeg out{std::unique_ptr<unsigned char, TjFree>(buf), size};
    if (rc != 0) return bare_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.h));
    return out;
}

// Adding half the divisor before the integer division does the rounding: 5/2 gives (10 + 2) / 4 =
// 3. The doubled num plus den must fit in 64 bits.
std::uint64_t round_half_away(std::uint64_t num, std::uint64_t den) { return (2 * num + den) / (2 * den); }

std::string exceeds_budget_text() {
    return "image still exceeds the " + std::to_string(kPayloadLimitBytes) +
           "-byte conversation payload limit after shrinking to " + std::to_string(kSmallestSide) + "px";
}

// The shrinking rounds. The first candidate's size comes from `original`, the size the image
// declared, even when the decoder has already shrunk `source` part of the way.
Result<EncodedImage> fit_rgb(RgbImage source, ImageSize original, std::size_t max_jpeg_bytes = kMaxJpegBytes) {
    std::uint32_t target = first_target_side(original);
    ImageSize want = fit_inside(original, target);
    TjCompressor tj;
    for (;;) {
        RgbImage shrunk;
        const RgbImage* candidate = &source;
        if (want.width != source.width || want.height != source.height) {
            shrunk = resample_triangle(source, want.width, want.height);
            candidate = &shrunk;
        }
        // Qualities fall from 85 to 40, so the first result within the budget is the best one
        // tried at this size.
        for (int quality : kJpegQualities) {
            auto jpeg = encode_jpeg(tj, *candidate, quality);
            if (!jpeg) return std::move(jpeg).take_error();
            if (jpeg->size <= max_jpeg_bytes) {
                return EncodedImage{base64_encode(jpeg->bytes()), kJpegMime, candidate->width, candidate->height};
            }
        }
        if (target <= kSmallestSide) return bare_error(exceeds_budget_text());
        // The next round starts from the already reduced pixels, which is less work than going
        // back to the larger ones.
        if (candidate == &shrunk) source = std::move(shrunk);
        // The last step is raised to the smallest side: 1182 goes to 591, 295, 147 and then 128
        // rather than 73.
        target = std::max(target / 2, kSmallestSide);
        want = fit_inside(ImageSize{source.width, source.height}, target);
    }
}

}  // namespace

std::uint32_t first_target_side(ImageSize size) {
    std::uint32_t longer = std::max(size.width, size.height);
    std::uint32_t side = std::min(longer, kFirstTryMaxSide);
    std::uint64_t area = static_cast<std::uint64_t>(size.width) * size.height;
    // For 4000 x 3000 the area is 12000000, so m = floor(4000 * sqrt(1048576 / 12000000)) = 1182,
    // and fit_inside then gives 1182 x 887, just below the area limit.
    if (area > kFirstTryMaxArea) {
        double m = std::floor(longer * std::sqrt(static_cast<double>(kFirstTryMaxArea) / static_cast<double>(area)));
        m = std::clamp(m, 0.0, 4294967295.0);
        auto reduced = static_cast<std::uint32_t>(m);
        if (reduced < kSmallestSide + 1) reduced = kSmallestSide;
        // A long thin image may be allowed more by area than by side: 20000 x 100 gives 14481
        // here, and the cap of 2000 wins.
        side = std::min(side, reduced);
    }
    return side;
}

ImageSize fit_inside(ImageSize size, std::uint32_t side) {
    if (std::max(size.width, size.height) <= side || size.width == 0 || size.height == 0) return size;
    // s = min(side / w, side / h); the limiting side becomes exactly `side`, the other
    // side * other / limiting, rounded half away from zero and at least 1.
    std::uint64_t w = size.width, h = size.height, t = side;
    ImageSize out;
    if (w >= h) {
        out.width = side;
        // 10000 x 2 at side 2000 gives a height of 0.4, which rounds to 0 and is raised to 1.
        out.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(round_half_away(h * t, w), 1));
    } else {
        out.height = side;
        out.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(round_half_away(w * t, h), 1));
    }
    return out;
}

Result<EncodedImage> decode_image(std::span<const std::uint8_t> bytes) {
    auto decoded = decode_rgb(bytes);
    if (!decoded) return bare_error("image decoding failed: " + decoded.error());
    return fit_rgb(std::move(decoded->pixels), decoded->original);
}

Result<EncodedImage> fit_image_to_budget(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    return fit_image_within(width, height, std::move(pixels), kMaxJpegBytes);
}

Result<EncodedImage> fit_image_within(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                                      std::size_t max_jpeg_bytes) {
    std::uint64_t expected = 0;
    // Two 32-bit sides always multiply within 64 bits, but the four bytes per pixel can overflow,
    // and a wrapped result could match a much smaller buffer.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), &expected) ||
        __builtin_mul_overflow(expected, std::uint64_t{4}, &expected)) {
        return bare_error("image dimensions overflow");
    }
    if (pixels.size() != expected) {
        return bare_error("pixel buffer size " + std::to_string(pixels.size()) + " does not match " + std::to_string(width) +
                          "x" + std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)");
    }
    // A zero side expects zero bytes, so an empty buffer passes the size check and has to be
    // turned away here.
    if (width == 0 || height == 0) return bare_error("failed to build an image from the pixel buffer");
    drop_alpha_in_place(pixels);
    ImageSize size{width, height};
    return fit_rgb(RgbImage{width, height, std::move(pixels)}, size, max_jpeg_bytes);
}

}  // namespace vek::workspace
