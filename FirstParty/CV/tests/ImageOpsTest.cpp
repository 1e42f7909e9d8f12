/*
 * Checks image shrinking, patch warping, scaling, cropping and a sharpness measure against results
 * that the tests work out for themselves in the simplest way. Where shrinking has a fast route and
 * a software route, inputs are chosen to take both, and a captured warning shows when a large
 * image missed the fast one. Fixed-point warps are also run through the vision library with the
 * same raw numbers, and the outputs must agree to the bit. Marker values placed in outputs
 * beforehand make refused calls and stray writes visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "VkTest/LogCapture.h"
#include "visilib_warp.h"

using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::CV::SmallImage;
using AR::Math::Fx32_T;
using AR::Math::Matrix22X32;
using AR::Math::Vec2X32;
using VkTest::LogCapture;

namespace {

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// Can be recomputed from the coordinates, so tests compare with it without keeping a copy. The
// product term keeps the pattern from being a plain ramp, on which some misplaced reads would
// average to the same value. Pixel (3, 5) gives 111 + 505 + 15 * 9 = 751, and 751 & 0xFF = 239.
uint8_t patternValue(int x, int y) { return uint8_t((x * 37 + y * 101 + ((x * y) % 17) * 9) & 0xFF); }

void fill(Image8& image) {
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) image.at(x, y) = patternValue(x, y);
    }
}

// The plain factor x factor mean, truncated.
void expectBlockMean(const Image8& src, const Image8& dst, int factor) {
    // Also protects the loops below, which run over the size of dst and would read src out of
    // range if dst were too large.
    ASSERT_EQ(dst.size(), PixelPos(src.size().getItem(0) / factor, src.size().getItem(1) / factor));
    for (int y = 0; y < dst.size().getItem(1); ++y) {
        for (int x = 0; x < dst.size().getItem(0); ++x) {
            int sum = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) sum += src.at(factor * x + i, factor * y + j);
            ASSERT_EQ(dst.at(x, y), sum / (factor * factor)) << x << "," << y;
        }
    }
}

void expectHalf(const Image8& src, const Image8& dst) { expectBlockMean(src, dst, 2); }
void expectQuarter(const Image8& src, const Image8& dst) { expectBlockMean(src, dst, 4); }

Fx32_T<16> fx(double v) { return Fx32_T<16>::fromRaw(int32_t(v * 65536.0)); }

Matrix22X32 identityMap() { return Matrix22X32(fx(1), fx(0), fx(0), fx(1)); }

typedef SmallImage<unsigned char, 18, 18> Patch18;
typedef SmallImage<unsigned char, 8, 8> Patch8;

}  // namespace

TEST(DownScaleToHalfAndQuarter, MatchTheBlockMeanOnBothPaths) {
    // A warning is expected when software handles the whole image and the image is large: 18720
    // pixels stay silent, while 19680, and 19200 in the unaligned tests below, warn. A few columns
    // left over after the accelerated steps do not count.
    struct Case {
        int factor;
        int width;
        int height;
        bool warns;
    };
    const Case cases[] = {
        {2, 640, 480, false},                        // accelerated path
        {2, 162, 120, false},                        // accelerated with a software tail of two columns, 19440 pixels
        {2, 158, 120, false},                        // accelerated with a software tail of six columns
        {2, 34, 6, false},    {2, 6, 4000, true},    // no whole 8-pixel step: software path, 24000 pixels
        {2, 2, 2, false},     {4, 640, 480, false},  // accelerated path
        {4, 164, 120, true},                         // software path (width not a multiple of 8), 19680 pixels
        {4, 156, 120, false},                        // software path, 18720 pixels
        {4, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "by " << c.factor << ": " << c.width << "x" << c.height);
        LogCapture log;
        Image8 src;
        src.allocPixels(PixelPos(c.width, c.height), A16);
        fill(src);
        Image8 dst;
        ASSERT_TRUE(c.factor == 2 ? AR::CV::ImageOps::downScaleToHalf(src, dst)
                                  : AR::CV::ImageOps::downScaleToQuarter(src, dst));
        expectBlockMean(src, dst, c.factor);
        EXPECT_EQ(log.count("without acceleration"), c.warns ? 1 : 0);
    }
}

namespace {

// A 160 x 120 pattern on pixels that are not 16-byte aligned.
struct UnalignedImage {
    // Starts one byte into the storage and moves one more if that address happens to be a multiple
    // of 16, so the offset is 1 or 2 and the 16 spare bytes are enough. Width and pitch are both
    // 160, a multiple of 8, which leaves the address as the thing that rules out acceleration.
    UnalignedImage() : storage(160 * 120 + 16) {
        uint8_t* data = storage.data() + 1;
        if ((reinterpret_cast<uintptr_t>(data) & 15u) == 0) ++data;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) data[y * 160 + x] = patternValue(x, y);
        }
        external =
            AR::Common::Image::create(AR::Common::Image::Size(160, 120), AR::Common::PIXEL_FORMAT_GRAYSCALE, data, 160);
        src.set(external.get());
    }
    // Declared first and so destroyed last, after the images built on its bytes; moving it below
    // them would reverse that.
    std::vector<uint8_t> storage;
    AR::Common::SmartPtr<AR::Common::Image> external;
    Image8 src;
};

}  // namespace

TEST(DownScaleToHalf, UnalignedInputTakesTheSoftwarePathAndWarns) {
    UnalignedImage unaligned;
    const Image8& src = unaligned.src;
    LogCapture log;
    Image8 dst;
    ASSERT_TRUE(AR::CV::ImageOps::downScaleToHalf(src, dst));
    EXPECT_EQ(log.count("AR::CV::ImageOps::downScaleToHalf(): Processing 160x120 image, 160x120 buffer, without "
                        "acceleration"),
              1);
    expectHalf(src, dst);
}

// Widths that are not a multiple of 8 halve their 8-pixel steps in the library
// and the rest in software: the same pixels as the plain per-pixel halving, with
// no warning, on packed and padded rows.
TEST(DownScaleToHalf, VectorPathWithSoftwareTailMatchesThePlainHalving) {
    struct Case {
        int width, height, pitch;
    };
    // 752, 640 and 376 divide by 8 and have no tail. 750 leaves 6 columns after 93 steps, 188
    // leaves 4, and 10 leaves 2 after a single step. The pitches are multiples of 16, so rows stay
    // aligned.
    const Case cases[] = {{752, 480, 752}, {750, 480, 752}, {640, 480, 640}, {376, 240, 384},
                          {188, 120, 192}, {94, 60, 96},    {10, 6, 16},     {750, 6, 768}};
    std::mt19937 rng(73);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
        Image8 src;
        ASSERT_TRUE(src.allocPixels(PixelPos(c.width, c.height), PixelPos(c.pitch, c.height), A16));
        // Fills the padding with noise as well, so a result that reads past the visible width is
        // likely to differ from the reference.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.pitch; ++x) src.atInternal(x, y) = uint8_t(rng() & 0xFF);
        // The reference: each output the truncated mean of its block, computed here.
        std::vector<uint8_t> reference(size_t(c.width / 2) * size_t(c.height / 2));
        for (int y = 0; y < c.height / 2; ++y)
            for (int x = 0; x < c.width / 2; ++x)
                reference[size_t(y * (c.width / 2) + x)] =
                    uint8_t((src.at(2 * x, 2 * y) + src.at(2 * x + 1, 2 * y) + src.at(2 * x, 2 * y + 1) +
                             src.at(2 * x + 1, 2 * y + 1)) >>
                            2);
        LogCapture log;
        Image8 dst;
        // From the second round on, dst already has its pixels, so the reuse of a target is
        // covered too.
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(AR::CV::ImageOps::downScaleToHalf(src, dst));
        EXPECT_EQ(0, log.count("without acceleration"));
        ASSERT_EQ(PixelPos(c.width / 2, c.height / 2), dst.size());
        for (int y = 0; y < c.height / 2; ++y)
            for (int x = 0; x < c.width / 2; ++x)
                ASSERT_EQ(reference[size_t(y * (c.width / 2) + x)], dst.at(x, y)) << x << "," << y;
    }
}

TEST(DownScaleToHalf, TruncatesTheBlockMean) {
    Image8 src;
    src.allocPixels(PixelPos(2, 2), A16);
    src.at(0, 0) = 1;
    src.at(1, 0) = 2;
    src.at(0, 1) = 3;
    src.at(1, 1) = 5;
    Image8 dst;
    ASSERT_TRUE(AR::CV::ImageOps::downScaleToHalf(src, dst));
    // 11 / 4 is 2.75; rounding would give 3.
    EXPECT_EQ(dst.at(0, 0), 2);
}

TEST(DownScaleToHalf, OddSizesAreRefusedAndLeaveTheTargetAlone) {
    // Odd width, odd height, and both. The unchanged pixel pointer shows that a refusal comes
    // before any reallocation of the target.
    for (const PixelPos& size : {PixelPos(641, 480), PixelPos(640, 481), PixelPos(3, 3)}) {
        Image8 src;
        src.allocPixels(size, A16);
        Image8 dst;
        dst.allocPixels(PixelPos(4, 4), A16);
        dst.at(1, 1) = 42;
        const uint8_t* before = dst.pixels();
        EXPECT_FALSE(AR::CV::ImageOps::downScaleToHalf(src, dst)) << size;
        EXPECT_EQ(dst.size(), PixelPos(4, 4));
        EXPECT_EQ(dst.pixels(), before);
        EXPECT_EQ(dst.at(1, 1), 42);
    }
}

TEST(DownScaleToHalf, SpareRowAndColumnRepeatTheLastOnes) {
    struct Case {
        PixelPos srcSize;
        PixelPos dstBuffer;
    };
    const Case cases[] = {
        {PixelPos(20, 30), PixelPos(10, 16)},  // one spare row
        {PixelPos(30, 20), PixelPos(16, 10)},  // one spare column
        {PixelPos(30, 30), PixelPos(16, 16)},  // both
    };
    for (const Case& c : cases) {
        Image8 src;
        src.allocPixels(c.srcSize, A16);
        fill(src);
        Image8 dst;
        dst.allocPixels(c.dstBuffer, A16);
        // The second, smaller allocation keeps the first buffer, as the assertion below confirms;
        // that is how dst gets a row or column beyond its visible size.
        dst.allocPixels(PixelPos(c.srcSize.getItem(0) / 2, c.srcSize.getItem(1) / 2), A16);
        ASSERT_EQ(dst.bufferSize(), c.dstBuffer);
        ASSERT_TRUE(AR::CV::ImageOps::downScaleToHalf(src, dst));
        expectHalf(src, dst);
        const int w = dst.size().getItem(0);
        const int h = dst.size().getItem(1);
        if (c.dstBuffer.getItem(1) > h) {
            for (int x = 0; x < w; ++x) EXPECT_EQ(dst.atInternal(x, h), dst.at(x, h - 1)) << x;
        }
        if (c.dstBuffer.getItem(0) > w) {
            // Runs over the buffer height, spare row included. With both spares, (15, 15) must
            // equal (14, 15), which in turn repeats the last visible pixel (14, 14).
            for (int y = 0; y < c.dstBuffer.getItem(1); ++y) {
                EXPECT_EQ(dst.atInternal(w, y), dst.atInternal(w - 1, y)) << y;
            }
        }
    }
}

TEST(DownScaleToQuarter, UnalignedInputWarnsAtNineteenThousandTwoHundredPixels) {
    UnalignedImage unaligned;
    const Image8& src = unaligned.src;
    LogCapture log;
    Image8 dst;
    ASSERT_TRUE(AR::CV::ImageOps::downScaleToQuarter(src, dst));
    EXPECT_EQ(log.countEnding("AR::CV::ImageOps::downScaleToQuarter(): Processing 160x120 image without acceleration"),
              1);
    expectQuarter(src, dst);
}

TEST(DownScaleToQuarter, BlockOfZeroToFifteenGivesSevenAndOtherSizesAreRefused) {
    Image8 src;
    src.allocPixels(PixelPos(4, 4), A16);
    // 0 to 15 sum to 120, and 120 / 16 = 7.5 is truncated to 7.
    for (int i = 0; i < 16; ++i) src.at(i % 4, i / 4) = uint8_t(i);
    Image8 dst;
    ASSERT_TRUE(AR::CV::ImageOps::downScaleToQuarter(src, dst));
    EXPECT_EQ(dst.at(0, 0), 7);

    // These sizes are even, so evenness is not enough here: both sides must be multiples of 4.
    for (const PixelPos& size : {PixelPos(162, 120), PixelPos(160, 122), PixelPos(6, 4)}) {
        Image8 odd;
        odd.allocPixels(size, A16);
        Image8 target;
        target.allocPixels(PixelPos(4, 4), A16);
        target.at(1, 1) = 42;
        EXPECT_FALSE(AR::CV::ImageOps::downScaleToQuarter(odd, target)) << size;
        EXPECT_EQ(target.size(), PixelPos(4, 4));
        EXPECT_EQ(target.at(1, 1), 42);
    }
}

TEST(DownScaleToQuarter, SoftwarePathFillsTheSpareRowAndColumn) {
    Image8 src;
    src.allocPixels(PixelPos(44, 36), A16);
    fill(src);
    Image8 dst;
    // The source width 44 is not a multiple of 8, which selects the software path. The 11 x 9
    // result sits in the 12 x 10 buffer kept from the first allocation.
    dst.allocPixels(PixelPos(12, 10), A16);
    dst.allocPixels(PixelPos(11, 9), A16);
    ASSERT_EQ(dst.bufferSize(), PixelPos(12, 10));
    ASSERT_TRUE(AR::CV::ImageOps::downScaleToQuarter(src, dst));
    expectQuarter(src, dst);
    for (int x = 0; x < 11; ++x) EXPECT_EQ(dst.atInternal(x, 9), dst.at(x, 8)) << x;
    for (int y = 0; y < 10; ++y) EXPECT_EQ(dst.atInternal(11, y), dst.atInternal(10, y)) << y;
}

// The tracker warps its reference patches with the vision library when it can and
// with the software resampling otherwise: both must give the same pixels.
TEST(PatchTransform, VisionLibraryWarpGivesTheSameSamples) {
    // The sequence of the generator is fixed by the C++ standard, but how the distribution turns
    // it into doubles is left to the library, so the totals checked after the loop are loose lower
    // bounds.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Patch18 src;
    for (int i = 0; i < 18 * 18; ++i) src[i] = uint8_t(rng() % 256);
    int bothFailed = 0, bothPassed = 0;
    for (int trial = 0; trial < 500; ++trial) {
        // Angles up to 3.2 go just past pi and cover the full circle, with scales from 0.5 to 1.5.
        // The centre lies within 3 pixels of (9, 9) along each axis, so some warps leave the 18 x
        // 18 patch and both outcomes occur.
        const double angle = unit(rng) * 3.2, scale = 1.0 + 0.5 * unit(rng), shear = 0.2 * unit(rng);
        const Matrix22X32 A(fx(scale * std::cos(angle)), fx(-scale * std::sin(angle) + shear),
                            fx(scale * std::sin(angle)), fx(scale * std::cos(angle)));
        const Vec2X32 p(fx(9.0 + 3.0 * unit(rng)), fx(9.0 + 3.0 * unit(rng)));
        Patch8 software, library;
        // Both start from the same value, so the comparison below also holds for a refused warp:
        // what one side leaves or writes, the other must too.
        for (int i = 0; i < 64; ++i) software[i] = library[i] = 0;
        const bool ok = AR::CV::ImageOps::transform(src, p, A, software, false);
        // The library gets the raw 16.16 integers of p and A, not the doubles converted a second
        // time, so nothing can round differently before the warp. The matrix goes in row by row.
        const int32_t position[2] = {p.getItem(0).raw(), p.getItem(1).raw()};
        const int32_t matrix[4] = {A.getItem(0, 0).raw(), A.getItem(0, 1).raw(), A.getItem(1, 0).raw(),
                                   A.getItem(1, 1).raw()};
        const int rc = vslTransformAffine8x8u8_v2(src.pixels(), 18, 18, 18, position, matrix, library.pixels(), 8);
        ASSERT_EQ(ok, rc == 0) << trial;
        (ok ? bothPassed : bothFailed)++;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(software[i], library[i]) << trial << " pixel " << i;
    }
    // Guards against a loop that proves little: if nearly all warps failed, comparing untouched
    // patches would still pass.
    EXPECT_GT(bothPassed, 100);
    EXPECT_GT(bothFailed, 20);
}

TEST(PatchTransform, IdentityMapCopiesTheCentreOfThePatch) {
    Patch18 src;
    for (int i = 0; i < 18 * 18; ++i) src[i] = uint8_t(i % 251 + 1);
    Patch8 dst;
    ASSERT_TRUE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9), fx(9)), identityMap(), dst, false));
    // Output (0, 0) lies at offset (-4, -4) from the centre, which is source (5, 5); the last one,
    // at offset 3, is source (12, 12).
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(dst[i * 8 + j], src[(5 + i) * 18 + 5 + j]) << i << "," << j;
    }
}

TEST(PatchTransform, CornersMustStayBelowSeventeen) {
    Patch18 src;
    for (int i = 0; i < 18 * 18; ++i) src[i] = 200;
    struct Case {
        double px;
        double py;
        bool ok;
    };
    // Samples run from centre - 4 to centre + 3. At 13 the last is 16, whose right neighbour 17
    // still exists; at 14 it is 17 and is refused. 13.99 gives 16.99 and passes, while 3.99 puts
    // the first sample just below 0 and fails.
    const Case cases[] = {
        {13.0, 9.0, true}, {14.0, 9.0, false}, {9.0, 13.0, true}, {9.0, 14.0, false},
        {4.0, 9.0, true},  {3.99, 9.0, false}, {9.0, 4.0, true},  {13.99, 9.0, true},
    };
    for (const Case& c : cases) {
        Patch8 dst;
        for (int i = 0; i < 64; ++i) dst[i] = 7;
        EXPECT_EQ(AR::CV::ImageOps::transform(src, Vec2X32(fx(c.px), fx(c.py)), identityMap(), dst, false), c.ok)
            << c.px << "," << c.py;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dst[i], c.ok ? 200 : 7);
    }
}

TEST(PatchTransform, SubPixelSamplesFollowTheEightBitBilinearWeights) {
    // Position (9.5, 9.25): every sample has fx = 128 and fy = 64, and its
    // top-left pixel is (5 + j, 5 + i).
    struct Case {
        const char* name;
        int (*pixel)(int x, int y);
        int (*expected)(int j, int i);
    };
    // Both ramps span exactly 0 to 255 over the patch, so no pixel wraps in the cast to a byte.
    // The first rising sample starts from 3 * 5 + 12 * 5 = 75 and ends at 75 + 1 + 3 = 79; the
    // first falling one is 180 - 2 - 3 = 175.
    const Case cases[] = {
        // top = tl + (3 * 128 >> 8) = tl + 1; bottom - top = 12: (12 * 64) >> 8 = 3.
        {"rising", [](int x, int y) { return 3 * x + 12 * y; }, [](int j, int i) { return 79 + 3 * j + 12 * i; }},
        // (-3 * 128) >> 8 = -2 and (-12 * 64) >> 8 = -3 with arithmetic shifts.
        {"falling", [](int x, int y) { return 255 - 3 * x - 12 * y; },
         [](int j, int i) { return 175 - 3 * j - 12 * i; }},
    };
    for (const Case& c : cases) {
        Patch18 src;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 18; ++x) src[y * 18 + x] = uint8_t(c.pixel(x, y));
        }
        Patch8 dst;
        ASSERT_TRUE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9.5), fx(9.25)), identityMap(), dst, false));
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) EXPECT_EQ(dst[i * 8 + j], c.expected(j, i)) << c.name << " " << j << "," << i;
        }
    }
}

TEST(PatchTransform, AffineMapMovesTheSamples) {
    // A = [[0, -1], [1, 0]] (a quarter turn) at (9, 9): dst(j, i) = src(9 - (i - 4), 9 + (j - 4)).
    Patch18 src;
    for (int i = 0; i < 18 * 18; ++i) src[i] = uint8_t(i % 199 + 3);
    Patch8 dst;
    // Offset (u, v) maps to (-v, u). Output (0, 0) has offset (-4, -4), so it reads source x = 13,
    // y = 5. A transposed matrix would turn the other way and read x = 5, y = 13.
    const Matrix22X32 turn(fx(0), fx(-1), fx(1), fx(0));
    ASSERT_TRUE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9), fx(9)), turn, dst, false));
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(dst[i * 8 + j], src[(9 + j - 4) * 18 + 9 - (i - 4)]) << j << "," << i;
    }
}

TEST(PatchTransform, ZeroCornerPixelsCanRejectThePatch) {
    Patch18 src;
    for (int i = 0; i < 18 * 18; ++i) src[i] = 50;
    Patch8 dst;
    // The bottom-right corner sample of (9, 9) is pixel (12, 12).
    src[12 * 18 + 12] = 0;
    // The last argument switches on the test for zero corners: the same patch passes with false.
    // The zero placed at (10, 10) further down is sampled too, but does not matter, as it is no
    // corner.
    EXPECT_FALSE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9), fx(9)), identityMap(), dst, true));
    EXPECT_TRUE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9), fx(9)), identityMap(), dst, false));
    src[12 * 18 + 12] = 50;
    src[10 * 18 + 10] = 0;  // inside, not a corner
    EXPECT_TRUE(AR::CV::ImageOps::transform(src, Vec2X32(fx(9), fx(9)), identityMap(), dst, true));
}

TEST(SmallImage, ExtractFillsOutsideTheImage) {
    Image8 image;
    image.allocPixels(PixelPos(40, 30), PixelPos(48, 30), A16);
    fill(image);
    Patch18 patch;
    // A patch centred on (2, 2) starts 9 pixels before it, at -7, so its first 7 rows and columns
    // lie outside and take the fill value.
    ASSERT_TRUE(patch.extractFromImage(image, 2, 2, 128));
    for (int i = 0; i < 18; ++i) {
        for (int j = 0; j < 18; ++j) {
            const int expected = (i < 7 || j < 7) ? 128 : patternValue(j - 7, i - 7);
            EXPECT_EQ(patch[i * 18 + j], expected) << j << "," << i;
        }
    }
    // Near the lower right corner: columns and rows from 40 and 30 on are filled.
    ASSERT_TRUE(patch.extractFromImage(image, 35, 25, 9));
    for (int i = 0; i < 18; ++i) {
        for (int j = 0; j < 18; ++j) {
            // 35 - 9 = 26 and 25 - 9 = 16 are the first column and row. The buffer goes on to
            // column 47, but columns from 40 on are filled all the same: the visible size counts.
            const int x = 26 + j;
            const int y = 16 + i;
            const int expected = (x < 40 && y < 30) ? patternValue(x, y) : 9;
            EXPECT_EQ(patch[i * 18 + j], expected) << j << "," << i;
        }
    }
}

TEST(SmallImage, WindowStartingBeyondTheImageIsRefused) {
    Image8 image;
    image.allocPixels(PixelPos(40, 30), A16);
    fill(image);
    Patch18 patch;
    for (int i = 0; i < 18 * 18; ++i) patch[i] = 1;
    // 49 - 9 = 40 and 39 - 9 = 30 are the first column and row past the image. The left side is
    // treated differently: centred on column -20 the window covers -29 to -12, and the call
    // succeeds with the fill value alone.
    EXPECT_FALSE(patch.extractFromImage(image, 49, 5, 0));
    EXPECT_FALSE(patch.extractFromImage(image, 5, 39, 0));
    for (int i = 0; i < 18 * 18; ++i) ASSERT_EQ(patch[i], 1);
    // A window wholly left of the image is only filled.
    EXPECT_TRUE(patch.extractFromImage(image, -20, 5, 4));
    for (int i = 0; i < 18 * 18; ++i) ASSERT_EQ(patch[i], 4);
}

TEST(SmallImage, IsAlignedAndReportsBadIndices) {
    Patch8 patch;
    EXPECT_EQ(alignof(Patch8), 16u);
    EXPECT_EQ(sizeof(Patch8), 64u);
    // 17 * 17 = 289 bytes are rounded up to 304, a multiple of 16, so that the elements of an
    // array stay aligned.
    EXPECT_EQ(sizeof(SmallImage<unsigned char, 17, 17>) % 16, 0u);
    EXPECT_EQ((SmallImage<unsigned char, 18, 12>::WIDTH_), 18);
    EXPECT_EQ((SmallImage<unsigned char, 18, 12>::HEIGHT_), 12);
    LogCapture log;
    patch[64] = 1;
    EXPECT_EQ(log.asserts("index<(unsigned int)NUM_PIXELS"), 1);
}

// ---- scale ----

namespace {

using AR::CV::Image16;

// values holds the rows one after another and must have at least w * h entries, as the index is
// not checked.
void fill16(Image16& im, int w, int h, const std::vector<unsigned short>& values) {
    ASSERT_TRUE(im.allocPixels(PixelPos(w, h), A16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = values[size_t(y * w + x)];
}

// 7777 marks pixels that scale has not written.
void blank16(Image16& im, int w, int h) { fill16(im, w, h, std::vector<unsigned short>(size_t(w * h), 7777)); }

}  // namespace

TEST(ImageScale, BilinearTwoByTwoToThreeByThree) {
    Image16 src, dst;
    fill16(src, 2, 2, {100, 200, 300, 1000});
    blank16(dst, 3, 3);
    AR::CV::ImageOps::scale(src, dst, false);
    EXPECT_EQ(100, dst.at(0, 0));
    EXPECT_EQ(1000, dst.at(2, 2));
    EXPECT_EQ((100 + 200 + 300 + 1000) / 4, dst.at(1, 1));
    // The last row samples 0.999 of the way down.
    EXPECT_EQ(unsigned(100.0f + 0.999f * (300.0f - 100.0f)), dst.at(0, 2));
    EXPECT_EQ(unsigned(100.0f + 0.999f * (200.0f - 100.0f)), dst.at(2, 0));
}

TEST(ImageScale, NearestToTheSameSizeRepeatsTheSecondToLastRowAndColumn) {
    const int w = 4, h = 3;
    std::vector<unsigned short> values;
    for (int i = 0; i < w * h; ++i) values.push_back(static_cast<unsigned short>(10 * i + 1));
    Image16 src, dst;
    fill16(src, w, h, values);
    blank16(dst, w, h);
    AR::CV::ImageOps::scale(src, dst, true);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // With 4 columns the last one samples 4 - 1.001 = 2.999, cut to 2, so dst(3, 0) is
            // src(2, 0); likewise dst(0, 2) is src(0, 1). The corner (3, 2) takes the source
            // corner.
            const int sx = (x == w - 1 && y != h - 1) ? w - 2 : x;
            const int sy = (y == h - 1 && x != w - 1) ? h - 2 : y;
            const bool corner = x == w - 1 && y == h - 1;
            EXPECT_EQ(corner ? src.at(w - 1, h - 1) : src.at(sx, sy), dst.at(x, y)) << x << "," << y;
        }
    }
}

TEST(ImageScale, NearestDoublingTakesTheTruncatedSource) {
    const int w = 5, h = 4;
    std::vector<unsigned short> values;
    for (int i = 0; i < w * h; ++i) values.push_back(static_cast<unsigned short>(3 * i));
    Image16 src, dst;
    fill16(src, w, h, values);
    blank16(dst, 2 * w, 2 * h);
    AR::CV::ImageOps::scale(src, dst, true);
    // From 5 to 10 columns the step is 4 / 9: column 3 samples 1.33 and takes source column 1,
    // column 8 samples 3.56 and takes 3. The loops leave out the last row and column, which follow
    // the rule of the test above.
    const float sx = float(w - 1) / float(2 * w - 1);
    const float sy = float(h - 1) / float(2 * h - 1);
    for (int y = 0; y < 2 * h - 1; ++y)
        for (int x = 0; x < 2 * w - 1; ++x) EXPECT_EQ(src.at(int(sx * x), int(sy * y)), dst.at(x, y));
}

TEST(ImageScale, OnePixelWideDestinationAndEmptySource) {
    Image16 src, dst;
    fill16(src, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    blank16(dst, 1, 3);
    AR::CV::ImageOps::scale(src, dst, true);
    // Column 3 - 1.001 truncates to 1; rows 0 and 1 of a 3-high destination sample rows 0 and 1.
    EXPECT_EQ(2, dst.at(0, 0));
    EXPECT_EQ(5, dst.at(0, 1));
    EXPECT_EQ(9, dst.at(0, 2));

    Image16 empty, untouched;
    blank16(untouched, 2, 2);
    AR::CV::ImageOps::scale(empty, untouched, false);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(7777, untouched.at(x, y));
}

namespace {

// A padded 8-bit image (row pitch 61 for 53 columns) of random pixels, with the
// same pixels in a packed copy.
struct PaddedAndPacked {
    // The padding columns 53 to 60 get random values too, so a warp that strayed into them would
    // give pixels the packed copy does not have there. The fixed seed makes runs repeatable.
    explicit PaddedAndPacked(unsigned seed) {
        std::mt19937 rng(seed);
        padded.allocPixels(PixelPos(53, 37), PixelPos(61, 37), A16);
        packed.resize(53 * 37);
        for (int y = 0; y < 37; ++y) {
            for (int x = 0; x < 61; ++x) padded.atInternal(x, y) = uint8_t(rng() % 256);
            for (int x = 0; x < 53; ++x) packed[size_t(y) * 53 + x] = padded.at(x, y);
        }
    }
    Image8 padded;
    std::vector<uint8_t> packed;
};

}  // namespace

// The mapper warps its reference patches from keyframe images with a row pitch:
// the software resampling into an NCC patch or a small image, the library warp
// with a stride and the library warp for packed rows must give the same pixels.
TEST(PatchTransform, ImageSourceMatchesTheLibraryWarpsWithAndWithoutStride) {
    PaddedAndPacked source(31);
    std::mt19937 rng(32);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int passed = 0, failed = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const double angle = unit(rng) * 3.2, scale = 1.0 + 0.7 * unit(rng), shear = 0.3 * unit(rng);
        const Matrix22X32 A(fx(scale * std::cos(angle)), fx(-scale * std::sin(angle) + shear),
                            fx(scale * std::sin(angle)), fx(scale * std::cos(angle)));
        // The centre may lie up to 2 pixels outside the 53 x 37 image, and scales run from 0.3 to
        // 1.7, so both outcomes are frequent.
        const Vec2X32 p(fx(26.0 + 28.0 * unit(rng)), fx(18.0 + 20.0 * unit(rng)));
        const int32_t position[2] = {p.getItem(0).raw(), p.getItem(1).raw()};
        const int32_t matrix[4] = {A.getItem(0, 0).raw(), A.getItem(0, 1).raw(), A.getItem(1, 0).raw(),
                                   A.getItem(1, 1).raw()};

        AR::CV::NCCPatch8x8 patch;
        patch.setPixels(std::vector<uint8_t>(64, 9).data());
        // Brings the patch into the state with cached sums, seen as non-zero flags. New pixels
        // make those sums stale, so a successful transform has to clear the flags.
        patch.calculateSums();
        ASSERT_NE(0, patch.flags);
        Patch8 small;
        for (int i = 0; i < 64; ++i) small[i] = 9;
        // Rows of strided are 10 apart for 8 pixels, which exercises the output stride. All four
        // outputs start at 9, so refused trials can be compared as well.
        uint8_t strided[8 * 10], packed[64];
        std::memset(strided, 9, sizeof strided);
        std::memset(packed, 9, sizeof packed);

        const bool ok = AR::CV::ImageOps::transform(source.padded, p, A, patch, false);
        ASSERT_EQ(ok, AR::CV::ImageOps::transform(source.padded, p, A, small, false)) << trial;
        const int rcStrided =
            vslTransformAffine8x8u8_v2(source.padded.pixels(), 53, 37, 61, position, matrix, strided, 10);
        const int rcPacked = vslTransformAffine8x8u8(source.packed.data(), 53, 37, position, matrix, packed);
        ASSERT_EQ(ok ? 0 : 1, rcStrided) << trial;
        ASSERT_EQ(ok ? 0 : 1, rcPacked) << trial;
        (ok ? passed : failed)++;
        if (ok) {
            EXPECT_EQ(0, patch.flags) << "the cached sums must be recomputed";
        }
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                ASSERT_EQ(packed[i * 8 + j], patch.pixels[i * 8 + j]) << trial << " " << j << "," << i;
                ASSERT_EQ(packed[i * 8 + j], small[i * 8 + j]) << trial;
                ASSERT_EQ(packed[i * 8 + j], strided[i * 10 + j]) << trial;
            }
        }
    }
    EXPECT_GT(passed, 150);
    EXPECT_GT(failed, 150);
}

TEST(PatchTransform, FloatWarpSamplesAroundTheCentreOfASquarePatch) {
    PaddedAndPacked source(33);
    // Bilinear sampling needs a right and a lower neighbour, so positions must stay below 52 and
    // 36 in the 53 x 37 image. 46.99 + 5 = 51.99 passes and 47 + 5 = 52 does not; 5.99 - 6 is
    // negative. The NaN centre calls for a check that asks for inside: comparisons with NaN by <
    // or > are false, so a check for outside would let it pass.
    struct Case {
        float tx, ty, a, b, c, d;
        bool ok;
    };
    // A 12 x 12 patch reaches from centre - 6 to centre + 5 along each axis (identity).
    const Case cases[] = {{20.0f, 15.0f, 1.0f, 0.0f, 0.0f, 1.0f, true},  {6.0f, 6.0f, 1.0f, 0.0f, 0.0f, 1.0f, true},
                          {5.99f, 10.0f, 1.0f, 0.0f, 0.0f, 1.0f, false}, {46.99f, 30.99f, 1.0f, 0, 0, 1.0f, true},
                          {47.0f, 20.0f, 1.0f, 0.0f, 0.0f, 1.0f, false}, {20.0f, 31.0f, 1.0f, 0.0f, 0.0f, 1.0f, false},
                          {25.3f, 17.8f, 0.9f, -0.4f, 0.3f, 1.1f, true}, {NAN, 17.8f, 1.0f, 0.0f, 0.0f, 1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tx << "," << c.ty);
        Image8 patch;
        patch.allocPixels(PixelPos(12, 12), PixelPos(16, 12), A16);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) patch.atInternal(x, y) = 77;
        const AR::Math::Matrix22F A(c.a, c.b, c.c, c.d);
        ASSERT_EQ(c.ok, AR::CV::ImageOps::transform(source.padded, AR::Math::Vec2F(c.tx, c.ty), A, patch));
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                if (!c.ok) {
                    ASSERT_EQ(77, patch.at(x, y));
                    continue;
                }
                // The rounded bilinear sample at centre + A (x - 6, y - 6).
                const float u = float(x - 6), v = float(y - 6);
                const float sx = c.tx + c.a * u + c.b * v, sy = c.ty + c.c * u + c.d * v;
                const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const float ax = sx - float(x0), ay = sy - float(y0);
                const float top = (1 - ax) * source.padded.at(x0, y0) + ax * source.padded.at(x0 + 1, y0);
                const float bottom = (1 - ax) * source.padded.at(x0, y0 + 1) + ax * source.padded.at(x0 + 1, y0 + 1);
                // One grey level of slack, because a value close to a half may round the other way
                // if the tested code orders its arithmetic differently.
                ASSERT_NEAR(std::floor((1 - ay) * top + ay * bottom + 0.5f), patch.at(x, y), 1.0f) << x << "," << y;
            }
            // Column 12 is the first of the 4 padding columns; the warp must stop at the visible
            // width although the buffer has room.
            EXPECT_EQ(77, patch.atInternal(12, y)) << "padding written";
        }
    }
}

TEST(PatchTransform, FloatWarpReportsAPatchThatIsNotSquare) {
    PaddedAndPacked source(34);
    Image8 patch;
    patch.allocPixels(PixelPos(12, 10), A16);
    LogCapture log;
    EXPECT_TRUE(AR::CV::ImageOps::transform(source.padded, AR::Math::Vec2F(20.0f, 15.0f),
                                            AR::Math::Matrix22F(1.0f, 0.0f, 0.0f, 1.0f), patch));
    EXPECT_EQ(1, log.asserts("nPatch.width()==nPatch.height()"));
}

TEST(DownSampleThreeToTwo, SizesAndTheFourCornerWeights) {
    struct Case {
        int w, h, dw, dh;
    };
    // Sizes are 2 * n / 3 cut to whole pixels: 1280 / 3 gives 426 and 4 / 3 gives 1. Dividing
    // first would turn the height of 2 into 0. A 1 x 1 image shrinks to nothing and still counts
    // as success.
    const Case cases[] = {{640, 480, 426, 320}, {3, 3, 2, 2}, {9, 2, 6, 1}, {1, 1, 0, 0}};
    for (const Case& c : cases) {
        Image8 src, dst;
        ASSERT_TRUE(src.allocPixels(PixelPos(c.w, c.h), A16));
        fill(src);
        ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(src, dst)) << c.w << "x" << c.h;
        EXPECT_EQ(PixelPos(c.dw, c.dh), dst.size()) << c.w << "x" << c.h;
    }
    // One block of a..i: each corner 9 parts itself, 3 each edge middle beside it, 1 the centre.
    Image8 src, dst;
    ASSERT_TRUE(src.allocPixels(PixelPos(3, 3), A16));
    const int v[9] = {10, 200, 30, 40, 250, 60, 70, 80, 255};
    for (int i = 0; i < 9; ++i) src.at(i % 3, i / 3) = uint8_t(v[i]);
    ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(src, dst));
    const int a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7], i = v[8];
    // Weights 3 and 1 along each axis multiply to 9, 3, 3 and 1, which sum to 16. The first output
    // is (90 + 600 + 120 + 250) / 16 = 1060 / 16, cut to 66.
    EXPECT_EQ((9 * a + 3 * b + 3 * d + e) / 16, dst.at(0, 0));
    EXPECT_EQ((9 * c + 3 * b + 3 * f + e) / 16, dst.at(1, 0));
    EXPECT_EQ((9 * g + 3 * h + 3 * d + e) / 16, dst.at(0, 1));
    EXPECT_EQ((9 * i + 3 * h + 3 * f + e) / 16, dst.at(1, 1));

    // Blocks of a larger image land at two thirds of their position.
    Image8 big, small;
    ASSERT_TRUE(big.allocPixels(PixelPos(9, 6), A16));
    fill(big);
    ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(big, small));
    const int x0 = 6, y0 = 3;
    // The lower right corner of the block at (6, 3) is source (8, 5). That block starts at output
    // (4, 2), and its second column and row give (5, 3).
    EXPECT_EQ((9 * big.at(x0 + 2, y0 + 2) + 3 * big.at(x0 + 1, y0 + 2) + 3 * big.at(x0 + 2, y0 + 1) +
               big.at(x0 + 1, y0 + 1)) >>
                  4,
              small.at(5, 3));
}

TEST(Crop, CopiesAWindowInsideTheImageOnly) {
    Image8 src;
    ASSERT_TRUE(src.allocPixels(PixelPos(40, 30), A16));
    fill(src);
    SmallImage<unsigned char, 25, 25> region;
    // 15 + 25 = 40 and 5 + 25 = 30, so this window just reaches the right and lower edges; 16 and
    // 6 below go one pixel too far.
    ASSERT_TRUE(AR::CV::ImageOps::crop(src, PixelPos(15, 5), region));
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 25; ++c) ASSERT_EQ(src.at(15 + c, 5 + r), region.pixels()[r * 25 + c]);
    const PixelPos outside[] = {PixelPos(-1, 0), PixelPos(0, -1), PixelPos(16, 0), PixelPos(0, 6)};
    for (const PixelPos& corner : outside) {
        std::memset(region.pixels(), 7, 625);
        EXPECT_FALSE(AR::CV::ImageOps::crop(src, corner, region));
        EXPECT_EQ(7, region.pixels()[0]);
    }
}

TEST(Sharpness, IsTheMeanSquareStepAgainstTheVarianceOverTheMiddleHalf) {
    const int w = 64, h = 48;
    std::vector<uint8_t> flat(size_t(w * h), 90), board(size_t(w * h)), ramp(size_t(w * h)), blurred(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            board[size_t(y * w + x)] = (x + y) % 2 ? 255 : 0;
            ramp[size_t(y * w + x)] = uint8_t(x);
        }
    // Each step of the board is 255 both ways about a mean of 127.5: 2 x 255^2 / 127.5^2.
    EXPECT_DOUBLE_EQ(8.0, AR::CV::ImageOps::sharpness(board.data(), w, h, size_t(w)));
    // Steps of one to the right, none down, over columns 16 to 47: the variance
    // (32^2 - 1) / 12; on every other column and row 4 (16^2 - 1) / 12.
    EXPECT_DOUBLE_EQ(12.0 / 1023.0, AR::CV::ImageOps::sharpness(ramp.data(), w, h, size_t(w)));
    // Sampling skips every other pixel, but the step is still taken to the directly neighbouring
    // pixel and stays 1. Steps between the samples would be 2 and give 4 / 85.
    EXPECT_DOUBLE_EQ(1.0 / 85.0, AR::CV::ImageOps::sharpness(ramp.data(), w, h, size_t(w), 2));
    // A flat image has no variance; the result has to be 0 and not 0 / 0, which is NaN.
    EXPECT_EQ(0.0, AR::CV::ImageOps::sharpness(flat.data(), w, h, size_t(w)));
    // The board read through a wider pitch, its rows padded, reads the same.
    std::vector<uint8_t> padded(size_t((w + 8) * h), 7);
    // Rows of padded are 72 bytes apart. A function that used the width as the pitch would slip by
    // 8 bytes per row and mix 7s into the board.
    for (int y = 0; y < h; ++y) std::memcpy(&padded[size_t(y * (w + 8))], &board[size_t(y * w)], size_t(w));
    EXPECT_DOUBLE_EQ(8.0, AR::CV::ImageOps::sharpness(padded.data(), w, h, size_t(w + 8)));
    // White noise steps by twice its variance each way; a 3 x 3 box blur of it
    // leaves a third of that (neighbours share two thirds of their boxes).
    std::mt19937 random(5);
    std::vector<uint8_t> texture(size_t(w * h));
    for (uint8_t& p : texture) p = uint8_t(random() % 256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            // At the border the box is cut to the pixels that exist, and n counts them. This does
            // not touch the measure, which uses the middle half.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
                        sum += texture[size_t((y + dy) * w + x + dx)];
                        ++n;
                    }
            blurred[size_t(y * w + x)] = uint8_t(sum / n);
        }
    // 4 and 4 / 3 are the values expected for unlimited noise; the 32 x 24 pixels of the middle
    // half scatter around them, hence the tolerances.
    EXPECT_NEAR(4.0, AR::CV::ImageOps::sharpness(texture.data(), w, h, size_t(w)), 0.4);
    EXPECT_NEAR(4.0 / 3.0, AR::CV::ImageOps::sharpness(blurred.data(), w, h, size_t(w)), 0.15);
}
