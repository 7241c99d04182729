// Image fitting: the worked sizes, every decoder on real files made by the codecs, the
// decode limit checked on the header, and the pixel-buffer failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "workspace/file_fixture.h"
#include "workspace/media/image_codecs.h"
#include "workspace/media/image_fit.h"
#include "workspace/media_fixture.h"

namespace vek::workspace {
namespace {

using test::Rgba;

// The span borrows the string's memory, so the string must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Compares each colour channel separately, with room for JPEG loss, and ignores alpha. The
// channels are promoted to int, so a negative difference does not wrap.
bool near(Rgba got, Rgba want, int tolerance = 24) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

// The expected sizes keep within 1024 * 1024 pixels and 2000 on the longer side, and nothing is
// enlarged. 4000x3000 becomes 1182x887, which is 1048434 pixels against 1048576. 3000x300 is
// stopped by the side limit instead, and 100000x1 keeps a height of 1 where scaling alone would
// round to zero.
TEST(ImageFit, WorkedSizesOfTheFirstTry) {
    struct Case {
        ImageSize in;
        ImageSize out;
    } cases[] = {
        {{4000, 3000}, {1182, 887}}, {{1920, 1080}, {1365, 768}}, {{1024, 1024}, {1024, 1024}},
        {{1025, 1024}, {1024, 1023}}, {{3000, 300}, {2000, 200}}, {{20000, 20000}, {1024, 1024}},
        {{50, 50}, {50, 50}},         {{3000, 4000}, {887, 1182}}, {{100000, 1}, {2000, 1}},
        {{1, 100000}, {1, 2000}},
    };
    for (const auto& c : cases) {
        ImageSize got = fit_inside(c.in, first_target_side(c.in));
        EXPECT_EQ(got, c.out) << c.in.width << "x" << c.in.height << " gave " << got.width << "x" << got.height;
    }
}

TEST(ImageFit, TargetSidesOfLaterRoundsHalveDownToTheSmallest) {
    std::uint32_t t = first_target_side({4000, 3000});
    std::vector<std::uint32_t> seen{t};
    while (t > kSmallestSide) {
        // Integer halving takes 591 to 295 and 295 to 147; the next half, 73, is raised to 128 and
        // ends the loop.
        t = std::max(t / 2, kSmallestSide);
        seen.push_back(t);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1182, 591, 295, 147, 128}));
    // A very long thin image is raised to the smallest side, never below it.
    EXPECT_EQ(first_target_side({400000, 400000}), 1024u);
    // The area alone would allow a side of about 32000 at this 1000 to 1 shape, so the 2000 limit
    // decides.
    EXPECT_EQ(first_target_side({4000000, 4000}), 2000u);
}

// Every format decodes to the expected size and colour through decode_image.
TEST(ImageFit, DecodesEachFormat) {
    // Red and blue differ by 190 in two channels, far beyond the tolerance of near, so swapped
    // channels or the wrong animation frame cannot pass.
    Rgba red{220, 30, 30, 255};
    Rgba blue{30, 30, 220, 255};
    struct Case {
        std::string name;
        std::string bytes;
        ImageSize size;
        Rgba centre;
    } cases[] = {
        {"jpeg 4000x3000 (scaled decoding)", test::make_jpeg(4000, 3000, test::solid_rgba(4000, 3000, red)), {1182, 887}, red},
        {"cmyk jpeg (inverted, Adobe marker)", test::make_cmyk_jpeg(640, 480, red), {640, 480}, red},
        {"png 1920x1080", test::make_png(1920, 1080, test::solid_rgba(1920, 1080, blue)), {1365, 768}, blue},
        {"png 50x50 is not enlarged", test::make_png(50, 50, test::solid_rgba(50, 50, red)), {50, 50}, red},
        {"animated gif gives its first frame", test::make_gif(64, 48, {red, blue}), {64, 48}, red},
        {"interlaced gif", test::make_gif(64, 48, {blue}, true), {64, 48}, blue},
        {"webp lossless", test::make_webp(300, 200, test::solid_rgba(300, 200, blue)), {300, 200}, blue},
        {"animated webp gives its first frame", test::make_animated_webp(80, 60, {blue, red}), {80, 60}, blue},
    };
    for (const auto& c : cases) {
        auto r = decode_image(as_bytes(c.bytes));
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r->mime, "image/jpeg") << c.name;
        EXPECT_EQ((ImageSize{r->width, r->height}), c.size) << c.name;
        // The size is checked twice, in the answer's fields and in the JPEG itself, so fields that
        // disagree with the picture are caught.
        auto jpeg = test::read_jpeg_base64(r->base64);
        ASSERT_TRUE(jpeg.ok) << c.name;
        EXPECT_EQ(jpeg.width, static_cast<int>(c.size.width)) << c.name;
        EXPECT_EQ(jpeg.height, static_cast<int>(c.size.height)) << c.name;
        EXPECT_LE(jpeg.bytes, kMaxJpegBytes) << c.name;
        Rgba centre = test::pixel_at(jpeg, jpeg.width / 2, jpeg.height / 2);
        EXPECT_TRUE(near(centre, c.centre)) << c.name << " centre " << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    }
}

TEST(ImageFit, FourThousandByThreeThousandJpegWithDetailFitsTheBudget) {
    auto bytes = test::make_jpeg(4000, 3000, test::gradient_rgba(4000, 3000));
    auto r = decode_image(as_bytes(bytes));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, 1182u);
    EXPECT_EQ(r->height, 887u);
    auto jpeg = test::read_jpeg_base64(r->base64);
    ASSERT_TRUE(jpeg.ok);
    // Base64 turns 3 bytes into 4, so 589824 JPEG bytes become 786432 characters, the payload
    // limit named in the error text of the fitting code.
    EXPECT_LE(jpeg.bytes, 589824u);
    // The gradient survives the scaled decoding and the resampling: dark at the left, bright
    // at the right.
    EXPECT_LT(test::pixel_at(jpeg, 5, 443).r, 20);
    // Red should be near 254 here, at step 1176 of 1181, and near 1 at x = 5. The bounds of 235
    // and 20 leave room for JPEG loss. Row 443 is the middle of 887.
    EXPECT_GT(test::pixel_at(jpeg, 1176, 443).r, 235);
}

// Under a smaller budget the first size does not fit, and each later round shrinks the round
// before it: 1024, then 512, 256 and 128, the last try at 128 pixels.
TEST(ImageFit, LaterRoundsHalveUntilTheJpegFits) {
    std::vector<std::uint8_t> noise = test::noise_rgba(2000, 2000);
    for (auto& b : noise) b = (b & 1) ? 255 : 0;  // every channel 0 or 255: the hardest to compress
    for (std::size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
    struct Case {
        std::size_t budget;
        std::uint32_t side;  // 0: no round fits
    } cases[] = {{kMaxJpegBytes, 1024}, {200000, 512}, {30000, 256}, {3000, 128}, {1000, 0}};
    // The picture is square, so width and height both equal the side of the round that fitted. A
    // budget of 200000 refuses 1024 and accepts 512, while 1000 is too small even for 128.
    for (const auto& c : cases) {
        auto r = fit_image_within(2000, 2000, noise, c.budget);
        if (c.side == 0) {
            ASSERT_FALSE(r.ok());
            // The text names the 786432-byte payload limit whatever budget was passed, here 1000.
            EXPECT_EQ(r.error(), "image still exceeds the 786432-byte conversation payload limit after shrinking to 128px");
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.budget << ": " << r.error();
        EXPECT_EQ(r->width, c.side) << c.budget;
        EXPECT_EQ(r->height, c.side) << c.budget;
        auto jpeg = test::read_jpeg_base64(r->base64);
        ASSERT_TRUE(jpeg.ok);
        EXPECT_LE(jpeg.bytes, c.budget);
        EXPECT_EQ(jpeg.width, static_cast<int>(c.side));
    }
}

TEST(ImageFit, TransparentPixelsKeepTheirStoredColour) {
    // Fully transparent green: no blending against a background, the stored colour shows.
    auto bytes = test::make_png(40, 40, test::solid_rgba(40, 40, Rgba{0, 200, 0, 0}));
    // Blending fully transparent pixels would give the background itself, 0 in green on black or
    // 255 in every channel on white. Neither is near {0, 200, 0}.
    auto r = decode_image(as_bytes(bytes));
    ASSERT_TRUE(r.ok()) << r.error();
    auto jpeg = test::read_jpeg_base64(r->base64);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_TRUE(near(test::pixel_at(jpeg, 20, 20), Rgba{0, 200, 0, 255}));
}

TEST(ImageFit, UndecodableBytesNameTheDecodersProblem) {
    // The cut files below start from valid ones. The first 20 bytes of a PNG hold the signature,
    // the chunk length and type, and the width, but stop before the height.
    std::string png = test::make_png(64, 64, test::gradient_rgba(64, 64));
    std::string jpeg = test::make_jpeg(64, 64, test::gradient_rgba(64, 64));
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"bmp", std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14) + std::string(40, '\0')},
        {"text", "hello, this is not an image\n"},
        {"empty", ""},
        {"png cut in the header", png.substr(0, 20)},
        {"png cut in its data", png.substr(0, png.size() / 2)},
        {"jpeg with only its start marker", jpeg.substr(0, 3)},
        {"gif header alone", "GIF89a"},
        {"webp riff without a frame", std::string("RIFF\x04\x00\x00\x00WEBP", 12)},
    };
    for (const auto& c : cases) {
        auto r = decode_image(as_bytes(c.bytes));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind("image decoding failed: ", 0), 0u) << c.name << ": " << r.error();
        // The shared prefix alone is not enough; a reason must follow it.
        EXPECT_GT(r.error().size(), std::string("image decoding failed: ").size()) << c.name;
    }
}

// The size a header claims is checked before any pixel buffer exists: in a child whose
// address space is far below what the claimed picture needs, the refusal still comes back.
std::string patch_png_size(std::string png, std::uint32_t w, std::uint32_t h);
std::string patch_jpeg_size(std::string jpeg, std::uint16_t w, std::uint16_t h);

// Small valid files are patched to claim huge sizes. Even at 3 bytes a pixel, 20000 x 20000 needs
// 1200000000 bytes, above the 512 MiB limit of 536870912. The expected text quotes the claimed
// size, which shows that it was read from the header.
TEST(ImageFit, HeaderClaimingMoreThanTheDecodeLimitIsRefusedBeforeAllocating) {
    std::string png = patch_png_size(test::make_png(8, 8, test::gradient_rgba(8, 8)), 20000, 20000);
    std::string jpeg = patch_jpeg_size(test::make_jpeg(16, 16, test::gradient_rgba(16, 16)), 65000, 65000);
    std::string gif = test::make_gif(8, 8, {Rgba{1, 2, 3, 255}});
    // The logical screen size follows the six-byte signature. The frame itself stays 8 x 8, so the
    // refusal has to rest on the screen size.
    gif[6] = gif[7] = gif[8] = gif[9] = '\xff';  // logical screen 65535 x 65535
    struct Case {
        std::string name;
        std::string bytes;
        std::string size;
    } cases[] = {
        {"png", png, "20000x20000"},
        {"jpeg", jpeg, "65000x65000"},
        {"gif", gif, "65535x65535"},
    };
    for (const auto& c : cases) {
        // The limit is set in a child so that the test runner keeps its own address space. The
        // result travels back as text and is compared in the parent.
        std::string got = test::in_child(
            [] {
#if !defined(__SANITIZE_ADDRESS__)
                // 256 MiB is half the decoding limit. If a buffer for the claimed picture were
                // requested first, that allocation would fail and the answer would not match the
                // expected refusal.
                rlimit r{256u << 20, 256u << 20};
                return ::setrlimit(RLIMIT_AS, &r) == 0;
#else
                return true;  // the sanitizer reserves more address space than any limit allows
#endif
            },
            [&] {
                auto r = decode_image(as_bytes(c.bytes));
                return r.ok() ? std::string("decoded") : r.error();
            });
        EXPECT_EQ(got, "image decoding failed: the image is " + c.size +
                           " pixels, more than the 512 MiB decoding memory limit allows")
            << c.name;
    }
}

// Bitwise CRC-32 as PNG uses it: start with all ones, feed each byte into the low end, and invert
// the result.
std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives all ones or zero, so the polynomial is applied
        // only when the bit shifted out is 1, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four bytes in place, highest first, as PNG stores its numbers; s must already reach
// at + 4. 20000 is 0x4E20 and is written as 00 00 4E 20.
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

std::string patch_png_size(std::string png, std::uint32_t w, std::uint32_t h) {
    // IHDR: length at 8, type at 12, width at 16, height at 20, CRC over type and data at 29.
    put_be32(png, 16, w);
    put_be32(png, 20, h);
    // The checksum covers 17 bytes, 4 of type and 13 of data, so it is computed after both sizes
    // are in place. With a stale checksum the header would be rejected for that reason and the
    // size check would not be what is tested.
    put_be32(png, 29, crc32_of(png.substr(12, 17)));
    return png;
}

std::string patch_jpeg_size(std::string jpeg, std::uint16_t w, std::uint16_t h) {
    // The scan starts after the two-byte start marker and looks for a baseline (C0) or progressive
    // (C2) frame header. The loop bound keeps jpeg[i + 8] inside the string. If none is found, the
    // bytes come back unchanged.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            // SOF: length (2), precision (1), height (2), width (2)
            jpeg[i + 5] = static_cast<char>(h >> 8);
            // Height comes before width in this header, both high byte first: 65000 is 0xFDE8,
            // written as FD E8.
            jpeg[i + 6] = static_cast<char>(h);
            jpeg[i + 7] = static_cast<char>(w >> 8);
            jpeg[i + 8] = static_cast<char>(w);
            break;
        }
    }
    return jpeg;
}

TEST(ImageFit, PixelBufferChecks) {
    struct Case {
        std::string name;
        std::uint32_t w, h;
        std::size_t len;
        std::string error;
    } cases[] = {
        {"one byte short", 10, 10, 399, "pixel buffer size 399 does not match 10x10 RGBA (400 bytes)"},
        {"one byte over", 10, 10, 401, "pixel buffer size 401 does not match 10x10 RGBA (400 bytes)"},
        {"beyond 32 bits", 2147483648u, 2, 0, "pixel buffer size 0 does not match 2147483648x2 RGBA (17179869184 bytes)"},
        {"overflow", 4294967295u, 4294967295u, 0, "image dimensions overflow"},
        {"no pixels", 0, 5, 0, "failed to build an image from the pixel buffer"},
    };
    // The huge sizes come with empty buffers, so the cases cost no memory. 2147483648 x 2 x 4 fits
    // in 64 bits and is reported as a mismatch, while 4294967295 squared times 4 does not fit and
    // is reported as overflow. For 0 x 5 the empty buffer has the right length, so the failure
    // comes later, when the image is built.
    for (const auto& c : cases) {
        auto r = fit_image_to_budget(c.w, c.h, std::vector<std::uint8_t>(c.len));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(ImageFit, RawPixelsOfTheWorkedSizes) {
    struct Case {
        std::uint32_t w, h;
        ImageSize out;
    } cases[] = {{1920, 1080, {1365, 768}}, {1025, 1024, {1024, 1023}}, {1024, 1024, {1024, 1024}}, {3000, 300, {2000, 200}}};
    // Raw pixels must end at the same sizes as the worked table for fit_inside. 1025 x 1024 is one
    // column too wide, and scaling it to 1024 also takes a row, giving 1023.
    for (const auto& c : cases) {
        auto r = fit_image_to_budget(c.w, c.h, test::gradient_rgba(c.w, c.h));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((ImageSize{r->width, r->height}), c.out) << c.w << "x" << c.h;
        auto jpeg = test::read_jpeg_base64(r->base64);
        ASSERT_TRUE(jpeg.ok);
        EXPECT_EQ(jpeg.width, static_cast<int>(c.out.width));
    }
}

}  // namespace
}  // namespace vek::workspace
