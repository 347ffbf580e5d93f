/*
 * Tests PNG decoding of assets from the source tree into caller-provided storage, and resampling
 * of a decoded picture into a second buffer. Decoding is asked for a channel count and fills a
 * Picture whose pixels point into the given storage. Resampling reads one Picture and writes
 * another the same way. Failures return 0, and the checked cases leave the result with null pixels
 * and zero width.
 */
#include "platform/image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// QM_SOURCE_DIR is joined by string-literal concatenation. Callers treat an empty vector as a
// missing asset.
std::vector<std::uint8_t> asset(const char *name) {
    return read_file(std::string(QM_SOURCE_DIR "/assets/") + name);
}

TEST(PictureDecode, DecodesTheWindowPicturesAsRgb) {
    struct Case {
        const char *name;
        int width, height;
    } cases[] = {{"banner.png", 500, 130}, {"side.png", 185, 300}};
    // 500*300*3 bytes covers both the 500x130 and 185x300 pictures at 3 channels. Making it static
    // keeps these bytes off the stack.
    static std::uint8_t storage[500 * 300 * 3];
    for (const Case &c : cases) {
        std::vector<std::uint8_t> png = asset(c.name);
        ASSERT_FALSE(png.empty()) << c.name;
        Picture picture;
        ASSERT_EQ(picture_decode_png(png.data(), png.size(), 3, storage, sizeof storage, &picture), 1)
            << c.name;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.channels, 3);
        EXPECT_EQ(picture.pixels, storage);
        // A designed picture, not a flat fill: many distinct colours.
        std::vector<bool> seen(1 << 15);
        int distinct = 0;
        for (int i = 0; i < c.width * c.height; ++i) {
            const std::uint8_t *p = storage + 3 * i;
            // Keeps the top 5 bits of each channel as a 15-bit key into the 32768 flags. Colours
            // differing only in their low 3 bits count once, so slight noise cannot pass as a
            // designed picture.
            int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
            if (!seen[key]) ++distinct, seen[key] = true;
        }
        EXPECT_GT(distinct, 100) << c.name;
    }
}

TEST(PictureDecode, DecodesIconsWithTransparentCorners) {
    static std::uint8_t storage[256 * 256 * 4];
    for (int size : {256, 128, 64, 48, 32, 16}) {
        std::vector<std::uint8_t> png = asset(("icons/qmfix-" + std::to_string(size) + ".png").c_str());
        Picture picture;
        ASSERT_EQ(picture_decode_png(png.data(), png.size(), 4, storage, sizeof storage, &picture), 1)
            << size;
        EXPECT_EQ(picture.width, size);
        EXPECT_EQ(picture.height, size);
        // Byte 3 is pixel 0's alpha. For the centre at size 16, the index is (8*16+8)*4+3 = 547.
        EXPECT_LT(storage[3], 16) << "top-left corner transparent at " << size;
        EXPECT_EQ(storage[(size / 2 * size + size / 2) * 4 + 3], 255) << "centre opaque at " << size;
    }
}

TEST(PictureDecode, RefusesBadDataAndTooLittleRoom) {
    std::vector<std::uint8_t> png = asset("side.png");
    static std::uint8_t storage[185 * 300 * 3];
    Picture picture;
    // Storage one byte short of 185*300*3 is refused, so the decoder needs room for the whole
    // picture.
    EXPECT_EQ(picture_decode_png(png.data(), png.size(), 3, storage, sizeof storage - 1, &picture), 0);
    EXPECT_EQ(picture.pixels, nullptr);
    EXPECT_EQ(picture.width, 0);
    // Half a file, bytes that are no PNG, and a request for 2 channels are all refused.
    EXPECT_EQ(picture_decode_png(png.data(), png.size() / 2, 3, storage, sizeof storage, &picture), 0);
    std::vector<std::uint8_t> junk(1000, 0x42);
    EXPECT_EQ(picture_decode_png(junk.data(), junk.size(), 3, storage, sizeof storage, &picture), 0);
    EXPECT_EQ(picture_decode_png(png.data(), png.size(), 2, storage, sizeof storage, &picture), 0);
}

// Enlarging 7x5 to 14x9 (a 1.8 ratio vertically) must keep every pixel exactly 200, 17, 0. The
// output buffer may be larger than needed.
TEST(PictureResample, KeepsAFlatColourExactAndTheBannerMeanColour) {
    static std::uint8_t flat[7 * 5 * 3];
    for (int i = 0; i < 7 * 5; ++i) flat[3 * i] = 200, flat[3 * i + 1] = 17, flat[3 * i + 2] = 0;
    Picture source{7, 5, 3, flat};
    static std::uint8_t out[14 * 10 * 3];
    Picture big;
    ASSERT_EQ(picture_resample(&source, 14, 9, out, sizeof out, &big), 1);
    EXPECT_EQ(big.width, 14);
    EXPECT_EQ(big.height, 9);
    EXPECT_EQ(big.pixels, out);
    for (int i = 0; i < 14 * 9; ++i)
        ASSERT_EQ((std::vector<int>{out[3 * i], out[3 * i + 1], out[3 * i + 2]}),
                  (std::vector<int>{200, 17, 0}))
            << "pixel " << i;

    // The banner at 1.5 and 2 times: the same picture, so the same mean colour.
    std::vector<std::uint8_t> png = asset("banner.png");
    static std::uint8_t banner[500 * 130 * 3];
    static std::uint8_t scaled[1000 * 260 * 3];
    Picture picture;
    ASSERT_EQ(picture_decode_png(png.data(), png.size(), 3, banner, sizeof banner, &picture), 1);
    auto mean = [](const Picture &p, int c) {
        double sum = 0;
        for (int i = 0; i < p.width * p.height; ++i) sum += p.pixels[p.channels * i + c];
        return sum / (p.width * p.height);
    };
    for (double factor : {1.5, 2.0}) {
        // At 1.5 this gives 750x195. `scaled` is sized for the 2x result of 1000x260.
        int w = static_cast<int>(500 * factor), h = static_cast<int>(130 * factor);
        ASSERT_EQ(picture_resample(&picture, w, h, scaled, sizeof scaled, &big), 1) << factor;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean(big, c), mean(picture, c), 1.0) << factor << " channel " << c;
        // Nearest source pixel and result agree closely where the picture is smooth (its sky).
        int x = w / 4, y = h / 10;
        // At factor 2, x = 250 and y = 26 map to source pixel 125, 13. Only the first channel is
        // compared, within 12.
        int sx = static_cast<int>(x / factor), sy = static_cast<int>(y / factor);
        EXPECT_NEAR(big.pixels[(y * w + x) * 3], picture.pixels[(sy * 500 + sx) * 3], 12) << factor;
    }
}

// Refused cases: a target narrower than the source, a buffer one byte short, and an empty source.
// An equal size returns the 48 source bytes unchanged.
TEST(PictureResample, RefusesShrinkingAnEmptySourceAndTooLittleRoom) {
    static std::uint8_t pixels[4 * 4 * 3] = {};
    static std::uint8_t out[8 * 8 * 3];
    Picture source{4, 4, 3, pixels};
    Picture result;
    EXPECT_EQ(picture_resample(&source, 3, 4, out, sizeof out, &result), 0);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_EQ(picture_resample(&source, 8, 8, out, sizeof out - 1, &result), 0);
    Picture empty{0, 0, 3, nullptr};
    EXPECT_EQ(picture_resample(&empty, 8, 8, out, sizeof out, &result), 0);
    EXPECT_EQ(picture_resample(&source, 4, 4, out, sizeof out, &result), 1) << "the same size is a copy";
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 48), std::vector<std::uint8_t>(pixels, pixels + 48));
}

} // namespace
