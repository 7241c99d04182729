// Media made in the test with the real codecs: JPEG (TurboJPEG), PNG (libpng), GIF (giflib),
// WebP still and animated (libwebp), PDF (cairo's PDF surface), and a reader of JPEG headers
// and pixels to check what came back.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"

namespace vek::test {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// w x h RGBA pixels: a smooth gradient, or seeded noise that JPEG cannot compress well.
inline std::vector<std::uint8_t> gradient_rgba(std::uint32_t w, std::uint32_t h) {
    // Widening w first keeps the product from wrapping in 32 bits.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            // Dividing by w - 1 lets the last column reach exactly 255, and the max avoids a
            // division by zero when w is 1. With w = 4000, x = 2000 gives 510000 / 3999 = 127.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(h - 1, 1));
            p[2] = 128;
            p[3] = 255;
        }
    }
    return px;
}

// The same seed gives the same bytes on every run, so sizes measured after compression are
// repeatable. Each fourth byte is alpha, fixed at 255 without drawing a random number.
inline std::vector<std::uint8_t> noise_rgba(std::uint32_t w, std::uint32_t h, unsigned seed = 7) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
    return px;
}

inline std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, Rgba c) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = c.r;
        px[i + 1] = c.g;
        px[i + 2] = c.b;
        px[i + 3] = c.a;
    }
    return px;
}

// The output buffer starts as null, so tjCompress2 allocates it and it must go back through tjFree
// once copied. A pitch of 0 means rows are packed without padding, so rgba must hold w * h * 4
// bytes.
inline std::string make_jpeg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int quality = 90) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgba.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGBA, &buf, &size, TJSAMP_420, quality, 0);
    std::string out(reinterpret_cast<char*>(buf), size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// A CMYK JPEG of one colour, written the way Photoshop writes them (inverted CMYK, Adobe
// marker), which is what TurboJPEG's CMYK pixel format means.
inline std::string make_cmyk_jpeg(std::uint32_t w, std::uint32_t h, Rgba colour, int quality = 90) {
    // K is the brightest channel and the other three are scaled up by it, so that channel * K /
    // 255 gives the colour back. For {220, 30, 30}, K is 220, red becomes 255 and green (7650 +
    // 110) / 220 = 35; 35 * 220 / 255 returns 30. Black has K = 0, which the lambda catches before
    // dividing.
    int k = std::max({colour.r, colour.g, colour.b});
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        auto inverted = [k](int c) { return static_cast<std::uint8_t>(k == 0 ? 0 : (c * 255 + k / 2) / k); };
        px[i] = inverted(colour.r);
        px[i + 1] = inverted(colour.g);
        px[i + 2] = inverted(colour.b);
        px[i + 3] = static_cast<std::uint8_t>(k);
    }
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_CMYK, &buf, &size, TJSAMP_444, quality, 0);
    std::string out(reinterpret_cast<char*>(buf), size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

inline std::string make_png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the space needed; the second writes into a
    // string of that size. The resize afterwards drops any bytes the second pass did not use.
    png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    png_image_free(&img);
    return out;
}

// Output callback for giflib: UserData is the string handed to EGifOpen, and returning len reports
// that everything was written.
inline int gif_write(GifFileType* gif, const GifByteType* data, int len) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    return len;
}

// An animation of solid frames, one palette colour per frame.
inline std::string make_gif(int w, int h, const std::vector<Rgba>& frames, bool interlace = false) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &err);
    GifColorType colours[4] = {};
    // The frame number doubles as the palette index, and the palette has four slots, so callers
    // pass at most four frames. Unused slots stay black.
    for (std::size_t i = 0; i < frames.size() && i < 4; ++i) colours[i] = {frames[i].r, frames[i].g, frames[i].b};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // The version goes into the header that EGifPutScreenDesc writes, so it has to be set first.
    // True selects GIF89a, the version that defines the graphics control extension used below.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = 10;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        std::size_t n = EGifGCBToExtension(&gcb, ext);
        // A graphics control extension applies to the image that follows it, so it is written
        // before each image descriptor. The delay of 10 is in hundredths of a second.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        EGifPutImageDesc(gif, 0, 0, w, h, interlace, nullptr);
        std::fill(line.begin(), line.end(), static_cast<GifPixelType>(f));
        // Interlacing changes only the flag in the descriptor; rows are not reordered here. That
        // works because all rows of a frame are identical.
        for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
    }
    // Closing writes the GIF trailer through the callback, so out is complete only after this
    // call.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

inline std::string make_webp(int w, int h, const std::vector<std::uint8_t>& rgba) {
    std::uint8_t* buf = nullptr;
    // Lossless coding keeps opaque colours exact, so a difference seen later comes from the code
    // under test. The stride is given in bytes, four per pixel.
    std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &buf);
    std::string out(reinterpret_cast<char*>(buf), size);
    WebPFree(buf);
    return out;
}

inline std::string make_animated_webp(int w, int h, const std::vector<Rgba>& frames) {
    WebPAnimEncoderOptions opts;
    WebPAnimEncoderOptionsInit(&opts);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &opts);
    int t = 0;
    for (const auto& c : frames) {
        auto px = solid_rgba(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), c);
        WebPPicture pic;
        WebPPictureInit(&pic);
        // This must be set before the import so the pixels land in the ARGB buffer, which lossless
        // coding works from.
        pic.use_argb = 1;
        pic.width = w;
        pic.height = h;
        WebPPictureImportRGBA(&pic, px.data(), w * 4);
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = 1;
        WebPAnimEncoderAdd(enc, &pic, t, &config);
        WebPPictureFree(&pic);
        t += 100;
    }
    // A null frame closes the animation and its timestamp gives the last frame its duration. Two
    // frames start at 0 and 100 ms, and this call ends the second at 200.
    WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

// A PDF with the given lines of text, `lines_per_page` to a page; no lines gives pages with
// a drawn rectangle and no text layer at all.
inline void make_pdf(const std::string& path, const std::vector<std::string>& lines, int lines_per_page = 50,
                     int blank_pages = 1) {
    // The page size is in points: 595 x 842 is A4.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    if (lines.empty()) {
        for (int p = 0; p < blank_pages; ++p) {
            cairo_rectangle(cr, 100, 100, 200, 300);
            cairo_fill(cr);
            cairo_show_page(cr);
        }
    } else {
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 9);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The row restarts on each page, so lines_per_page must be above zero. With the
            // default of 50, the last row sits at 40 + 49 * 15 = 775, still on the page.
            int row = static_cast<int>(i % static_cast<std::size_t>(lines_per_page));
            cairo_move_to(cr, 20, 40 + row * 15);
            cairo_show_text(cr, lines[i].c_str());
            // A page ends when it is full or the text runs out, and one condition covers both, so
            // a full last page adds no blank one. 120 lines at 50 a page give 50, 50 and 20.
            if (row == lines_per_page - 1 || i + 1 == lines.size()) cairo_show_page(cr);
        }
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF to disk; before this the file cannot be read as a whole
    // document.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// ok turns true only when both header and pixels decode. bytes is filled as soon as the base64
// decodes, so it can be set while ok is false. rgb holds three bytes per pixel, row by row from
// the top.
struct JpegInfo {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::size_t bytes = 0;
    std::vector<std::uint8_t> rgb;
};

// Decodes the base64 JPEG of an answer: its size, its length and its pixels.
inline JpegInfo read_jpeg_base64(const std::string& base64) {
    JpegInfo info;
    auto raw = base64_decode(base64);
    if (!raw) return info;
    info.bytes = raw->size();
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* data = reinterpret_cast<unsigned char*>(raw->data());
    // The header is read first because its width and height size the pixel buffer.
    if (tjDecompressHeader3(tj, data, raw->size(), &info.width, &info.height, &sub, &cs) == 0) {
        info.rgb.resize(static_cast<std::size_t>(info.width) * info.height * 3);
        info.ok = tjDecompress2(tj, data, raw->size(), info.rgb.data(), info.width, 0, info.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    return info;
}

// There is no range check: the image must have decoded and x and y must lie inside it. Alpha is
// set to 255 because JPEG stores none.
inline Rgba pixel_at(const JpegInfo& j, int x, int y) {
    const std::uint8_t* p = &j.rgb[(static_cast<std::size_t>(y) * j.width + x) * 3];
    return Rgba{p[0], p[1], p[2], 255};
}

}  // namespace vek::test
