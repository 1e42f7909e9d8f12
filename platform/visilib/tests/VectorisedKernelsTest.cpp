// The vectorised FAST, 3x3 Gaussian, halving and 8x8 patch-warp kernels against their plain
// per-pixel forms (ScalarReference.h) on random images of odd widths, padded
// strides, borders and masks: results must be equal bit for bit.
#include "visilib_fast.h"
#include "visilib_imgfilter.h"
#include "visilib_scale.h"
#include "visilib_warp.h"

#include "ScalarReference.h"
#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Noise of a random amplitude around a random level, with a few flat squares: flat
// areas next to noise give corners at every barrier.
TestImage randomScene(std::mt19937& rng, int width, int height, int stride) {
    TestImage img(width, height, stride);
    const int level = std::uniform_int_distribution<int>(0, 255)(rng);
    // About one image in four gets amplitude 255, where clamping makes many pixels pure black or
    // white; the rest stay within 1 to 60.
    const int amplitude = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 255 : 1 + int(rng() % 60);
    // Padding columns are filled too, so a kernel that took them for image pixels would differ
    // from the reference.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x) {
            const int v = level + int(rng() % (2 * amplitude + 1)) - amplitude;
            img.pixels[size_t(y) * stride + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    const int squares = int(rng() % 12);
    for (int i = 0; i < squares; ++i) {
        // Sides run from 2 to 11, and fillRect does no clipping, so the far corner is cut to the
        // image here.
        const int side = 2 + int(rng() % 10);
        const int x0 = int(rng() % width), y0 = int(rng() % height);
        img.fillRect(x0, y0, std::min(width, x0 + side), std::min(height, y0 + side), uint8_t(rng() % 256));
    }
    return img;
}

// What one detector call left behind, including the list entries past count, so two runs can be
// compared whole.
struct FastResult {
    int status;
    std::vector<int32_t> xy, scores;
    uint32_t count;
};

enum FastKind { kFast10, kFast10InMask, kFast9InMask };

// Runs one detector, reference or vectorised, on freshly preset buffers, so both sides of a
// comparison start from identical state. The mask arguments are ignored for kFast10.
FastResult runFast(bool reference, FastKind kind, const TestImage& img, int barrier, int border, uint32_t capacity,
                   const std::vector<uint8_t>& mask, int maskWidth, int maskHeight, bool suppress) {
    FastResult r;
    // The lists are one corner longer than capacity and preset to -7. Comparing the whole vectors
    // then reveals a write past the capacity or past count.
    r.xy.assign(2 * size_t(capacity) + 2, -7);
    r.scores.assign(size_t(capacity) + 1, -7);
    // A preset count shows up if a kernel returns without setting it, as the reference clears it
    // first.
    r.count = 12345;
    // Filled with 99 rather than 0, so score rows that were not cleared would spoil the result.
    // Suppression needs three rows of width values.
    std::vector<int32_t> scratch(3 * size_t(img.width) + 4, 99);
    const uint8_t* src = img.data();
    const int w = img.width, h = img.height, s = img.stride;
    switch (kind) {
        case kFast10:
            r.status = reference ? scalar_reference::cornerFast10Scoreu8(src, w, h, s, barrier, border, r.xy.data(),
                                                                         r.scores.data(), capacity, &r.count,
                                                                         suppress, scratch.data())
                                 : vslCornerFast10Scoreu8(src, w, h, s, barrier, border, r.xy.data(), r.scores.data(),
                                                          capacity, &r.count, suppress, scratch.data());
            break;
        case kFast10InMask:
            r.status = reference ? scalar_reference::cornerFast10InMaskScoreu8(
                                       src, w, h, s, barrier, border, r.xy.data(), r.scores.data(), capacity, &r.count,
                                       mask.data(), maskWidth, maskHeight, suppress, scratch.data())
                                 : vslCornerFast10InMaskScoreu8(src, w, h, s, barrier, border, r.xy.data(),
                                                                r.scores.data(), capacity, &r.count, mask.data(),
                                                                maskWidth, maskHeight, suppress, scratch.data());
            break;
        case kFast9InMask:
            r.status = reference ? scalar_reference::cornerFast9InMaskScoreu8(
                                       src, w, h, s, barrier, border, r.xy.data(), r.scores.data(), capacity, &r.count,
                                       mask.data(), maskWidth, maskHeight, suppress, scratch.data())
                                 : vslCornerFast9InMaskScoreu8_v2(src, w, h, s, barrier, border, r.xy.data(),
                                                                  r.scores.data(), capacity, &r.count, mask.data(),
                                                                  maskWidth, maskHeight, suppress, scratch.data());
            break;
    }
    return r;
}

TEST(VectorisedKernelsTest, FastMatchesThePerPixelDetector) {
    // A fixed seed repeats the same mt19937 sequence on each run, so the round number in a failure
    // message identifies the case.
    std::mt19937 rng(1801);
    // Widths lie on and around multiples of 8 and 16, where a vector loop would be left with
    // different remainders; 7 is the smallest width with a column to test.
    const int widths[] = {7, 8, 16, 17, 22, 23, 31, 33, 38, 47, 64, 65, 97, 130};
    // Differences of 8-bit pixels reach 255 and the test is strict, so barrier 254 accepts just
    // full black against full white, and 255 and 400 accept nothing.
    const int barriers[] = {0, 1, 3, 7, 10, 20, 40, 90, 200, 254, 255, 400};
    int compared = 0, withCorners = 0;
    for (int round = 0; round < 600; ++round) {
        const int width = widths[rng() % (sizeof widths / sizeof widths[0])];
        const int height = 7 + int(rng() % 30);
        const int stride = width + int(rng() % 3 == 0 ? 0 : rng() % 19);
        const TestImage img = randomScene(rng, width, height, stride);
        const int barrier = barriers[rng() % (sizeof barriers / sizeof barriers[0])];
        // Borders up to 8 can leave a small image with no pixel to test, which must give an empty
        // list with status 0.
        const int border = int(rng() % 4 == 0 ? rng() % 9 : 0);
        const FastKind kind = FastKind(rng() % 3);
        const bool suppress = rng() % 2 == 0;
        // About one round in four gets room for 1 to 8 corners to reach the early stop. The
        // largest image has 124 x 30 = 3720 testable pixels, so 4096 cannot fill up.
        const uint32_t capacity = rng() % 4 == 0 ? 1 + rng() % 8 : 4096;
        // From a single cell to two more than the image in each axis, so masks coarser than, equal
        // to and larger than the image can occur.
        const int maskWidth = 1 + int(rng() % (width + 2)), maskHeight = 1 + int(rng() % (height + 2));
        std::vector<uint8_t> mask(size_t((maskWidth + 7) / 8) * maskHeight);
        const bool emptyMask = rng() % 3 == 0;
        // The AND of two random values sets each bit about one time in four, leaving most pixels
        // open; an empty mask leaves them all open.
        for (uint8_t& b : mask) b = emptyMask ? 0 : uint8_t(rng() & rng());

        const FastResult want = runFast(true, kind, img, barrier, border, capacity, mask, maskWidth, maskHeight,
                                        suppress);
        const FastResult got = runFast(false, kind, img, barrier, border, capacity, mask, maskWidth, maskHeight,
                                       suppress);
        const std::string where = "round " + std::to_string(round) + ": " + std::to_string(width) + "x" +
                                  std::to_string(height) + " stride " + std::to_string(stride) + " barrier " +
                                  std::to_string(barrier) + " border " + std::to_string(border) + " kind " +
                                  std::to_string(int(kind)) + (suppress ? " suppressed" : "");
        ASSERT_EQ(want.status, got.status) << where;
        ASSERT_EQ(want.count, got.count) << where;
        ASSERT_EQ(want.xy, got.xy) << where;
        ASSERT_EQ(want.scores, got.scores) << where;
        ++compared;
        if (want.count > 0) ++withCorners;
    }
    EXPECT_EQ(600, compared);
    EXPECT_GT(withCorners, 300);  // the comparison saw corners, not only empty lists
}

TEST(VectorisedKernelsTest, GaussianMatchesThePerPixelFilter) {
    std::mt19937 rng(1802);
    for (int round = 0; round < 300; ++round) {
        // Starts at 1x1, where all the neighbours come from edge replication.
        const int width = 1 + int(rng() % 70);
        const int height = 1 + int(rng() % 20);
        const int srcStride = width + int(rng() % 2 ? 0 : rng() % 17);
        const int dstStride = width + int(rng() % 2 ? 0 : rng() % 11);
        const TestImage src = randomScene(rng, width, height, srcStride);
        // Whole buffers are compared, so the preset 7 in the padding must survive in both.
        TestImage want(width, height, dstStride, 7), got(width, height, dstStride, 7);
        ASSERT_EQ(0, scalar_reference::filterGaussian3x3u8(src.data(), width, height, srcStride, want.data(),
                                                           dstStride, 0));
        ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(src.data(), width, height, srcStride, got.data(), dstStride, 0));
        ASSERT_EQ(want.pixels, got.pixels) << width << "x" << height << " strides " << srcStride << "/" << dstStride;

        // In place, as the callers do it.
        TestImage inPlace = src;
        // Source rows must be read before output overwrites them; in a top-down pass the row above
        // is at risk, since row y - 1 is already filtered when row y is computed.
        ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(inPlace.data(), width, height, srcStride, inPlace.data(), srcStride,
                                               0));
        TestImage wantInPlace = src;
        ASSERT_EQ(0, scalar_reference::filterGaussian3x3u8(wantInPlace.data(), width, height, srcStride,
                                                           wantInPlace.data(), srcStride, 0));
        ASSERT_EQ(wantInPlace.pixels, inPlace.pixels) << width << "x" << height << " in place";
    }
}

TEST(VectorisedKernelsTest, GaussianRejectsWhatThePerPixelFilterRejects) {
    uint8_t pixels[64] = {};
    struct Case {
        const uint8_t* src;
        int width, height, srcStride;
        uint8_t* dst;
        int dstStride, borderMode;
    };
    // Each case breaks one rule: null source, null destination, zero width, zero height, either
    // stride below the width, and a border mode other than 0.
    const Case cases[] = {
        {nullptr, 4, 4, 4, pixels, 4, 0}, {pixels, 4, 4, 4, nullptr, 4, 0}, {pixels, 0, 4, 4, pixels, 4, 0},
        {pixels, 4, 0, 4, pixels, 4, 0},  {pixels, 4, 4, 3, pixels, 4, 0},  {pixels, 4, 4, 4, pixels, 3, 0},
        {pixels, 4, 4, 4, pixels, 4, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(c.src, c.width, c.height, c.srcStride, c.dst, c.dstStride,
                                                c.borderMode));
        EXPECT_EQ(-1, scalar_reference::filterGaussian3x3u8(c.src, c.width, c.height, c.srcStride, c.dst,
                                                            c.dstStride, c.borderMode));
    }
}

TEST(VectorisedKernelsTest, HalvingMatchesThePerPixelHalving) {
    std::mt19937 rng(1803);
    for (int round = 0; round < 300; ++round) {
        // Even by construction, from 2 to 120 wide and 2 to 24 high, since odd sizes are refused.
        const int width = 2 * (1 + int(rng() % 60));
        const int height = 2 * (1 + int(rng() % 12));
        const int srcStride = width + int(rng() % 2 ? 0 : rng() % 17);
        const int dstStride = width / 2 + int(rng() % 2 ? 0 : rng() % 11);
        const TestImage src = randomScene(rng, width, height, srcStride);
        TestImage want(width / 2, height / 2, dstStride, 7), got(width / 2, height / 2, dstStride, 7);
        ASSERT_EQ(0, scalar_reference::scaleDownBy2u8(src.data(), width, height, srcStride, want.data(), dstStride));
        ASSERT_EQ(0, vslScaleDownBy2u8_v2(src.data(), width, height, srcStride, got.data(), dstStride));
        ASSERT_EQ(want.pixels, got.pixels) << width << "x" << height << " strides " << srcStride << "/" << dstStride;
    }
}

// A random 16.16 warp: mostly rotations and scales with shear around a position
// near the image, now and then a far position or a huge matrix, so that the
// corner test fails on every side.
void randomWarp(std::mt19937& rng, int width, int height, int32_t position[2], int32_t matrix[4]) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Angles cover the full circle, and scales run from 0.2 to 1.8.
    const double angle = 3.2 * unit(rng), scale = 1.0 + 0.8 * unit(rng), shear = 0.3 * unit(rng);
    const double m[4] = {scale * std::cos(angle), -scale * std::sin(angle) + shear, scale * std::sin(angle),
                         scale * std::cos(angle)};
    // 65536 is 1.0 in 16.16 fixed point, so 0.5 becomes 32768.
    for (int k = 0; k < 4; ++k) matrix[k] = int32_t(std::lround(m[k] * 65536.0));
    // The patch centre falls between 10 percent before the image and 10 percent past it, so both
    // accepted and refused warps turn up.
    position[0] = int32_t(std::lround((width * (0.5 + 0.6 * unit(rng))) * 65536.0));
    position[1] = int32_t(std::lround((height * (0.5 + 0.6 * unit(rng))) * 65536.0));
    switch (rng() % 16) {
        // Any 32-bit pattern can turn up here, so coordinate sums may pass the int32_t range; a
        // kernel that wrapped could take a far point for an inside one.
        case 0: position[0] = int32_t(rng()); break;
        case 1: position[1] = int32_t(rng()); break;
        case 2: matrix[rng() % 4] = int32_t(rng()); break;
        default: break;
    }
}

TEST(VectorisedKernelsTest, PatchWarpMatchesThePerPixelWarp) {
    std::mt19937 rng(1804);
    int filled = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const int width = 2 + int(rng() % 60);
        const int height = 2 + int(rng() % 40);
        const int srcStride = width + int(rng() % 2 ? 0 : rng() % 17);
        const int dstStride = 8 + int(rng() % 2 ? 0 : rng() % 5);
        const TestImage src = randomScene(rng, width, height, srcStride);
        int32_t position[2], matrix[4];
        randomWarp(rng, width, height, position, matrix);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height << " stride "
                                        << srcStride);

        // The preset also covers refusals: on status 1 the buffers are still compared, so neither
        // side may have touched dst.
        TestImage want(8, 8, dstStride, 0xA5), got(8, 8, dstStride, 0xA5);
        const int rc = scalar_reference::transformAffine8x8u8(src.data(), width, height, srcStride, position, matrix,
                                                              want.data(), dstStride);
        ASSERT_EQ(rc, vslTransformAffine8x8u8_v2(src.data(), width, height, srcStride, position, matrix, got.data(),
                                                 dstStride));
        ASSERT_EQ(want.pixels, got.pixels);
        (rc == 0 ? filled : refused)++;

        // The stride-less form on the same pixels with packed rows.
        TestImage packed(width, height, width);
        // This form takes no stride and treats width as the pitch, so the padding has to go.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) packed.at(x, y) = src.at(x, y);
        TestImage wantPacked(8, 8, 8, 0x5A), gotPacked(8, 8, 8, 0x5A);
        // The geometry is unchanged, so the status must equal that of the padded run.
        ASSERT_EQ(rc, scalar_reference::transformAffine8x8u8(packed.data(), width, height, width, position, matrix,
                                                             wantPacked.data(), 8));
        ASSERT_EQ(rc, vslTransformAffine8x8u8(packed.data(), width, height, position, matrix, gotPacked.data()));
        ASSERT_EQ(wantPacked.pixels, gotPacked.pixels);
    }
    // Both outcomes must be frequent, or one path of the kernel would go nearly untested.
    EXPECT_GT(filled, 500);
    EXPECT_GT(refused, 500);
}

TEST(VectorisedKernelsTest, PatchWarpRejectsWhatThePerPixelWarpRejects) {
    uint8_t src[64] = {}, dst[64] = {};
    // The identity warp about (4, 4) reaches column 7.0, just past the largest accepted
    // coordinate, so with good arguments the reference would return 1. A result of -1 therefore
    // shows that arguments are checked before the corner test.
    const int32_t position[2] = {4 << 16, 4 << 16};
    const int32_t matrix[4] = {65536, 0, 0, 65536};
    struct Case {
        const uint8_t* src;
        int width, height;
        const int32_t* position;
        const int32_t* matrix;
        uint8_t* dst;
    };
    // Four null pointers in turn, then a source 1 wide or 1 high, which lacks the second column or
    // row that interpolation needs.
    const Case cases[] = {{nullptr, 8, 8, position, matrix, dst}, {src, 8, 8, nullptr, matrix, dst},
                          {src, 8, 8, position, nullptr, dst},    {src, 8, 8, position, matrix, nullptr},
                          {src, 1, 8, position, matrix, dst},     {src, 8, 1, position, matrix, dst}};
    for (const Case& c : cases) {
        EXPECT_EQ(-1, vslTransformAffine8x8u8(c.src, c.width, c.height, c.position, c.matrix, c.dst));
        // The width doubles as the stride, so the stride check passes and the refusal comes from
        // the argument under test.
        EXPECT_EQ(-1, scalar_reference::transformAffine8x8u8(c.src, c.width, c.height, c.width, c.position, c.matrix,
                                                             c.dst, 8));
    }
}

}  // namespace
