/*
 * Resizes RGB images in two passes, one along the rows and one along the columns, so each output
 * pixel costs two short sums instead of one over a whole rectangle. compute_taps works out once
 * per axis which source pixels feed each output position and with what weight; both passes use
 * those tables and round back to bytes through to_byte.
 */
#include "workspace/media/resample.h"

#include <algorithm>
#include <cmath>

namespace vek::workspace {
namespace {

// The source taps of one output position: the first source index and the weights, which
// sum to one.
struct Taps {
    // weights[k] belongs to source index first + k.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// From 4 to 2 pixels, scale is 2 and output 0 has its centre at 1.0: source pixels 0, 1 and 2
// weigh 0.75, 0.75 and 0.25, and after division by their sum of 1.75 about 0.43, 0.43 and 0.14.
std::vector<Taps> compute_taps(std::uint32_t src_len, std::uint32_t dst_len) {
    double scale = static_cast<double>(src_len) / dst_len;
    double filter_scale = std::max(scale, 1.0);
    double support = filter_scale;  // the triangle reaches one source pixel, widened when shrinking
    std::vector<Taps> out(dst_len);
    for (std::uint32_t i = 0; i < dst_len; ++i) {
        double center = (i + 0.5) * scale;
        auto lo = static_cast<std::int64_t>(std::floor(center - support));
        auto hi = static_cast<std::int64_t>(std::ceil(center + support));
        // The window is cut at the image edges; the values are signed because lo can be negative
        // before this.
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, src_len);
        Taps& t = out[i];
        t.first = static_cast<std::uint32_t>(lo);
        double sum = 0;
        for (std::int64_t j = lo; j < hi; ++j) {
            double d = std::abs((j + 0.5 - center) / filter_scale);
            double w = d < 1.0 ? 1.0 - d : 0.0;
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum <= 0) {
            // A degenerate window (cannot happen for a shrink): take the nearest pixel.
            t.first = static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(center), src_len - 1));
            t.weights.assign(1, 1.0f);
            continue;
        }
        // Without this, positions near an edge, whose window was cut, would come out darker.
        for (auto& w : t.weights) w = static_cast<float>(w / sum);
        // Trailing zero weights cost work without changing anything.
        while (t.weights.size() > 1 && t.weights.back() == 0.0f) t.weights.pop_back();
    }
    return out;
}

// Rounds to nearest, 127.5 to 128. The bounds come first because float sums can land slightly
// above 255, and converting a float outside the range of a byte is undefined.
std::uint8_t to_byte(float v) {
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

RgbImage resample_rows(const RgbImage& src, std::uint32_t width) {
    RgbImage out{width, src.height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * src.height * 3)};
    auto taps = compute_taps(src.width, width);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* row = src.pixels.data() + static_cast<std::size_t>(y) * src.width * 3;
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Taps& t = taps[x];
            const std::uint8_t* p = row + static_cast<std::size_t>(t.first) * 3;
            float r = 0, g = 0, b = 0;
            for (float w : t.weights) {
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
                p += 3;
            }
            dst[x * 3] = to_byte(r);
            dst[x * 3 + 1] = to_byte(g);
            dst[x * 3 + 2] = to_byte(b);
        }
    }
    return out;
}

RgbImage resample_columns(const RgbImage& src, std::uint32_t height) {
    RgbImage out{src.width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(src.width) * height * 3)};
    auto taps = compute_taps(src.height, height);
    std::size_t row_len = static_cast<std::size_t>(src.width) * 3;
    std::vector<float> acc(row_len);
    for (std::uint32_t y = 0; y < height; ++y) {
        // acc is shared by all output rows, so each one must start from zero.
        std::fill(acc.begin(), acc.end(), 0.0f);
        const Taps& t = taps[y];
        // Whole source rows are added in turn, which walks memory in order instead of jumping down
        // each column.
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const std::uint8_t* row = src.pixels.data() + (t.first + k) * row_len;
            float w = t.weights[k];
            for (std::size_t i = 0; i < row_len; ++i) acc[i] += w * row[i];
        }
        std::uint8_t* dst = out.pixels.data() + y * row_len;
        for (std::size_t i = 0; i < row_len; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

}  // namespace

RgbImage resample_triangle(const RgbImage& src, std::uint32_t width, std::uint32_t height) {
    if (width == src.width && height == src.height) return src;
    if (width == src.width) return resample_columns(src, height);
    if (height == src.height) return resample_rows(src, width);
    // The row pass goes first, so a reduced width leaves fewer bytes for the column pass; the
    // image in between is width x src.height.
    return resample_columns(resample_rows(src, width), height);
}

}  // namespace vek::workspace
