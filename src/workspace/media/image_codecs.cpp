/*
 * Decodes PNG, JPEG, GIF and WebP bytes into packed 8-bit RGB. decode_rgb picks a decoder by the
 * leading bytes, and each decoder checks the declared size against the decoding limit before it
 * allocates pixels. The result pairs the picture's full size with the pixels; the JPEG decoder may
 * return fewer pixels than that size says, so the two must not be taken as equal. Of an animated
 * GIF or WebP only the first frame is drawn. Library handles sit in small owning types, so an
 * early error return releases them too.
 */
#include "workspace/media/image_codecs.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace vek::workspace {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    // The length is tested first, so memcmp stays inside the input and data that is too short
    // simply does not match.
    if (bytes.size() < at + magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// The decode limit, checked on the declared size before a pixel buffer is made.
Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return bare_error("the image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    // Both sides are at most 2^32, so the product of the three fits in 64 bits only when
    // checked; the sides of real formats are far smaller.
    unsigned __int128 need = static_cast<unsigned __int128>(width) * height * 4;
    // Four bytes per pixel are counted even where the result has three. With the 512 MiB named
    // below, which is 536,870,912 bytes, 11000x11000 needs 484,000,000 and passes, while
    // 12000x12000 needs 576,000,000 and is refused.
    if (need > kDecodeLimitBytes) {
        return bare_error("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                          " pixels, more than the 512 MiB decoding memory limit allows");
    }
    return {};
}

// ---- PNG: libpng's simplified reader, straight to RGBA.

struct PngImage {
    // libpng wants this structure zeroed before a read begins, and png_image_free then also copes
    // with a read that never started. Copying is deleted because two owners would free the same
    // internal state.
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

std::string png_message(const png_image& image) {
    return image.message[0] != '\0' ? std::string(image.message) : std::string("invalid PNG data");
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
        return bare_error(png_message(png.image));
    }
    if (auto limit = check_decode_limit(png.image.width, png.image.height); !limit) return std::move(limit).take_error();
    // Set only after the header is read, since beginning the read stores the file's own format
    // here. PNG_IMAGE_SIZE and the final read both go by this field.
    png.image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png.image));
    // The background may be null because the output keeps its alpha channel. A row stride of 0
    // means rows without gaps, which drop_alpha_in_place relies on.
    if (!png_image_finish_read(&png.image, nullptr, rgba.data(), 0, nullptr)) return bare_error(png_message(png.image));
    drop_alpha_in_place(rgba);
    ImageSize size{png.image.width, png.image.height};
    return DecodedImage{size, RgbImage{size.width, size.height, std::move(rgba)}};
}

// ---- JPEG: TurboJPEG, with its scaled decoding when the first try is much smaller.

struct TjHandle {
    // Null when tjInitDecompress failed, which the destructor has to allow for.
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// The smallest of TurboJPEG's shrinking factors whose result still covers `want`: decoding
// 1/2, 1/4 or 1/8 of the size is several times faster and a good low-pass filter.
tjscalingfactor shrink_factor_for(ImageSize original, ImageSize want) {
    // Full size is the fallback when the library returns no list or no factor covers `want`. For a
    // 4000x3000 picture and a wanted 1600x1200, 1/2 gives 2000x1500 and qualifies, while 1/4 gives
    // 1000x750 and is passed over.
    tjscalingfactor best{1, 1};
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    std::uint64_t best_area = static_cast<std::uint64_t>(original.width) * original.height;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        // TJSCALED rounds up, so 1001 at 1/2 becomes 501. decode_jpeg computes its output size
        // with the same macro, so the size judged here is the size decoded.
        auto w = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(original.width), f));
        auto h = static_cast<std::uint32_t>(TJSCALED(static_cast<int>(original.height), f));
        if (w < want.width || h < want.height) continue;
        std::uint64_t area = static_cast<std::uint64_t>(w) * h;
        if (area < best_area) {
            best = f;
            best_area = area;
        }
    }
    return best;
}

// JPEG CMYK is stored inverted (the Adobe convention TurboJPEG follows): a channel times the
// key gives the colour, without a colour profile.
std::vector<std::uint8_t> inverted_cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk) {
    std::vector<std::uint8_t> rgb(cmyk.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
        unsigned k = cmyk[i + 3];
        // Adding 127 rounds to the nearest value: channel 200 with key 127 gives (25400 + 127) /
        // 255 = 100, where plain division would give 99.
        for (std::size_t c = 0; c < 3; ++c) rgb[o + c] = static_cast<std::uint8_t>((cmyk[i + c] * k + 127) / 255);
    }
    return rgb;
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    TjHandle tj(tjInitDecompress());
    if (tj.h == nullptr) return bare_error(tjGetErrorStr2(nullptr));
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj.h, data, size, &width, &height, &subsamp, &colorspace) != 0) {
        return bare_error(tjGetErrorStr2(tj.h));
    }
    if (width <= 0 || height <= 0) return bare_error("the JPEG declares no pixels");
    if (auto limit = check_decode_limit(width, height); !limit) return std::move(limit).take_error();
    ImageSize original{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    ImageSize want = fit_inside(original, first_target_side(original));
    tjscalingfactor f = shrink_factor_for(original, want);
    int out_w = TJSCALED(width, f);
    int out_h = TJSCALED(height, f);
    // CMYK files (print work, Photoshop exports) cannot be turned into RGB by the decoder.
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    int format = cmyk ? TJPF_CMYK : TJPF_RGB;
    // Sized for the shrunken picture, with four bytes per pixel for CMYK and three for RGB. The
    // pitch of 0 passed to tjDecompress2 means packed rows, so both must describe the same layout.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(out_w) * out_h * tjPixelSize[format]);
    // A crafted progressive file can hold thousands of scans; the limit keeps decoding short.
    if (tjDecompress2(tj.h, data, size, pixels.data(), out_w, 0, out_h, format, TJFLAG_LIMITSCANS) != 0) {
        // A warning (a file cut short, a stray marker) still leaves a usable picture.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) return bare_error(tjGetErrorStr2(tj.h));
    }
    std::vector<std::uint8_t> rgb = cmyk ? inverted_cmyk_to_rgb(pixels) : std::move(pixels);
    return DecodedImage{original, RgbImage{static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h), std::move(rgb)}};
}

// ---- GIF: giflib, record by record up to the first image, drawn on the logical screen.

struct GifReader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int len) {
    // UserData is the pointer that decode_gif handed to DGifOpen.
    auto* r = static_cast<GifReader*>(gif->UserData);
    // `pos` grows only by what was copied, so it cannot pass the end and the subtraction cannot
    // wrap. A negative `len` counts as 0 instead of turning into a huge size. At the end of the
    // data the count falls short of `len`, which giflib reports as a read error.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), r->bytes.size() - r->pos);
    std::memcpy(out, r->bytes.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        // Closing happens in a destructor, which has nobody to report to, so the error code is
        // dropped.
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

std::string gif_message(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text) : "invalid GIF data (error " + std::to_string(code) + ")";
}

// Rows of an interlaced frame arrive in four passes.
std::vector<int> gif_row_order(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    constexpr int kOffsets[] = {0, 4, 2, 1};
    constexpr int kSteps[] = {8, 8, 4, 2};
    // Entry n is the canvas row, within the frame, of the n-th line delivered. For a height of 10
    // the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9, so each row appears once.
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kOffsets[pass]; y < height; y += kSteps[pass]) rows.push_back(y);
    }
    return rows;
}

Result<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes) {
    // Declared before `gif` and so destroyed after it; giflib holds a pointer to it until the file
    // is closed.
    GifReader reader{bytes};
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read, &err));
    if (!gif) return bare_error(gif_message(err));
    // Kept outside the loop because the graphics control extension is a record of its own that
    // comes before the image it describes. The initial value is negative, so it matches no pixel
    // index.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return bare_error(gif_message(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return bare_error("the GIF holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return bare_error(gif_message(gif->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
                GraphicsControlBlock gcb{};
                // giflib puts the block's length in ext[0] and its data after it. A block of the
                // wrong length is rejected and leaves `transparent` as it was.
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks have to be consumed up to the null that ends them, or the
            // next record type would be read from the middle of this extension.
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return bare_error(gif_message(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return bare_error(gif_message(gif->Error));
        const GifImageDesc& frame = gif->Image;
        // A frame's own colour table takes precedence over the file's global one.
        const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (colours == nullptr) return bare_error("the GIF has no colour table");
        if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
            return bare_error("the GIF frame has an invalid size");
        }
        // The canvas is the logical screen, grown to hold a frame that reaches past it.
        std::uint64_t canvas_w = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                                                         static_cast<std::uint64_t>(frame.Left) + frame.Width);
        std::uint64_t canvas_h = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)),
                                                         static_cast<std::uint64_t>(frame.Top) + frame.Height);
        if (auto limit = check_decode_limit(canvas_w, canvas_h); !limit) return std::move(limit).take_error();
        // Zero is black, and the frame may cover only part of the canvas; the screen's declared
        // background colour is not used.
        std::vector<std::uint8_t> rgb(canvas_w * canvas_h * 3, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        for (int row : gif_row_order(frame.Height, frame.Interlace)) {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return bare_error(gif_message(gif->Error));
            // On a canvas 100 pixels wide, row 2 of a frame at Left 10 and Top 5 starts at byte
            // ((5 + 2) * 100 + 10) * 3 = 2130.
            std::uint8_t* dst = rgb.data() + ((static_cast<std::size_t>(frame.Top) + row) * canvas_w + frame.Left) * 3;
            for (int x = 0; x < frame.Width; ++x) {
                int index = line[static_cast<std::size_t>(x)];
                // Transparent and out-of-table pixels leave the (black) canvas showing.
                if (index == transparent || index >= colours->ColorCount) continue;
                const GifColorType& c = colours->Colors[index];
                dst[x * 3] = c.Red;
                dst[x * 3 + 1] = c.Green;
                dst[x * 3 + 2] = c.Blue;
            }
        }
        auto w = static_cast<std::uint32_t>(canvas_w);
        auto h = static_cast<std::uint32_t>(canvas_h);
        // Returning from inside the loop is what limits the result to the first image; later
        // records are not read.
        return DecodedImage{ImageSize{w, h}, RgbImage{w, h, std::move(rgb)}};
    }
}

// ---- WebP: the demuxer finds the canvas and the first frame; the frame is decoded into
// its place on a transparent canvas (nothing lies below the first frame to blend with).

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

struct FrameIterator {
    WebPIterator it{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&it); }
};

std::string webp_status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error in the WebP data";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
        case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP data is cut short";
        default: return "invalid WebP data";
    }
}

Result<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes) {
    // Only points at the caller's bytes, which must therefore stay alive until the decoding is
    // done.
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) return bare_error("invalid WebP data");
    std::uint32_t canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    std::uint32_t canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (auto limit = check_decode_limit(canvas_w, canvas_h); !limit) return std::move(limit).take_error();
    // Declared after `demux`, so the iterator is released before the demuxer is deleted, the order
    // libwebp requires.
    FrameIterator frame;
    // Frames are numbered from 1; 0 would ask for the last one.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame.it)) return bare_error("the WebP file holds no frame");
    const WebPIterator& it = frame.it;
    // The decoder writes straight into the canvas at this offset, so a frame reaching past an edge
    // must be refused here. The sums are made in 64 bits and cannot wrap.
    if (it.width <= 0 || it.height <= 0 || it.x_offset < 0 || it.y_offset < 0 ||
        static_cast<std::uint64_t>(it.x_offset) + it.width > canvas_w ||
        static_cast<std::uint64_t>(it.y_offset) + it.height > canvas_h) {
        return bare_error("the WebP frame lies outside its canvas");
    }
    std::size_t stride = static_cast<std::size_t>(canvas_w) * 4;
    // Whatever the frame does not cover stays transparent, and turns black when the alpha channel
    // is dropped.
    std::vector<std::uint8_t> rgba(stride * canvas_h, 0);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return bare_error("the WebP decoder does not match its headers");
    config.output.colorspace = MODE_RGBA;
    // Makes libwebp write into `rgba` and leave its ownership here, so WebPFreeDecBuffer does not
    // free the vector's memory.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data() + static_cast<std::size_t>(it.y_offset) * stride + static_cast<std::size_t>(it.x_offset) * 4;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    // The last row counts only its own pixels. A 10x4 frame at x 5 on a canvas 20 wide has a
    // stride of 80 and a size of 80 * 3 + 40 = 280; four full strides would be 320, but only 300
    // bytes are left from the offset when the frame touches the bottom edge.
    config.output.u.RGBA.size = stride * static_cast<std::size_t>(it.height - 1) + static_cast<std::size_t>(it.width) * 4;
    VP8StatusCode status = WebPDecode(it.fragment.bytes, it.fragment.size, &config);
    // Called before the status is looked at, so success and failure clean up alike.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return bare_error(webp_status_text(status));
    drop_alpha_in_place(rgba);
    return DecodedImage{ImageSize{canvas_w, canvas_h}, RgbImage{canvas_w, canvas_h, std::move(rgba)}};
}

}  // namespace

ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
    // Other formats share the RIFF container, so its type at byte 8 has to match too; the four
    // bytes between hold a length and are skipped.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
    return ImageFormat::Unknown;
}

// Packs RGBA to RGB front to back in one buffer. Pixel i is read at i * 4 and written at i * 3, so
// pixel 2 moves from byte 8 to byte 6 and no write reaches a byte still to be read; going
// backwards would overwrite unread pixels. Alpha is discarded without blending, so a transparent
// pixel shows the colour stored beneath it.
void drop_alpha_in_place(std::vector<std::uint8_t>& pixels) {
    std::size_t count = pixels.size() / 4;
    std::uint8_t* p = pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        p[i * 3] = p[i * 4];
        p[i * 3 + 1] = p[i * 4 + 1];
        p[i * 3 + 2] = p[i * 4 + 2];
    }
    // No shrink_to_fit: a copy would need both buffers at once.
    pixels.resize(count * 3);
}

// Goes by content alone, as no file name or declared type is passed in. A known signature does not
// mean the data is whole, so the chosen decoder can still return an error.
Result<DecodedImage> decode_rgb(std::span<const std::uint8_t> bytes) {
    switch (sniff_image_format(bytes)) {
        case ImageFormat::Png: return decode_png(bytes);
        case ImageFormat::Jpeg: return decode_jpeg(bytes);
        case ImageFormat::Gif: return decode_gif(bytes);
        case ImageFormat::WebP: return decode_webp(bytes);
        case ImageFormat::Unknown: break;
    }
    return bare_error("the image format could not be determined (PNG, JPEG, GIF and WebP are read)");
}

}  // namespace vek::workspace
