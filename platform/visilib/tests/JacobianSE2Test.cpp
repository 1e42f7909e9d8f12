/*
 * Compares vslJacobianSE2f32, which accumulates normal equations for two shifts and a rotation,
 * with the same sums formed in double precision by reference(). Random images, gradients and
 * per-row column spans go to both, and the routine's outputs must equal the reference plus
 * whatever they held before the call. Two smaller tests pin the pixel count for full spans and the
 * return codes for an image without inner rows or with null pointers.
 */
#include "visilib_align.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Normal {
    double H[3][3] = {};
    double b[3] = {};
    double error = 0;
    uint32_t count = 0;
};

// The SE2 accumulation written out in double precision.
Normal reference(const TestImage& warped, const TestImage& target, const std::vector<int16_t>& dx,
                 const std::vector<int16_t>& dy, const std::vector<uint16_t>& ranges) {
    Normal n;
    const int w = target.width, h = target.height, p = target.stride;
    const double cx = w * 0.5, cy = h * 0.5;
    for (int y = 1; y <= h - 2; ++y) {
        // ranges holds a half-open column span per row. A pixel's left and right neighbours must
        // lie in its own row's span, so that span shrinks by one at both ends, and the pixel
        // itself must lie in the spans above and below. In the 16-wide ragged case, rows 0 to 2
        // have spans 0..16, 1..15 and 2..14, so row 1 gets x0 = max(0, 2, 2) = 2 and x1 = min(16,
        // 14, 14) = 14. An empty span in one of the three rows leaves x1 below x0.
        const int x0 = std::max({int(ranges[2 * y - 2]), ranges[2 * y] + 1, int(ranges[2 * y + 2])});
        const int x1 = std::min({int(ranges[2 * y - 1]), ranges[2 * y + 1] - 1, int(ranges[2 * y + 3])});
        for (int x = x0; x < x1; ++x) {
            const double gx = (warped.at(x + 1, y) - warped.at(x - 1, y) + dx[y * p + x]) / 255.0;
            const double gy = (warped.at(x, y + 1) - warped.at(x, y - 1) + dy[y * p + x]) / 255.0;
            const double r = (warped.at(x, y) - target.at(x, y)) / 255.0;
            // The third entry is the derivative for a rotation about the image centre. A 16x12
            // image has its centre at (8, 6), so pixel (10, 5) gives 2 * gy + gx.
            const double J[3] = {gx, gy, (x - cx) * gy - (y - cy) * gx};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) n.H[i][j] += J[i] * J[j];
                n.b[i] += J[i] * r;
            }
            n.error += std::fabs(r);
            ++n.count;
        }
    }
    return n;
}

TEST(JacobianSE2, MatchesDirectAccumulation) {
    struct Case {
        int width, height, stride;
        int rangeKind;  // 0 full rows, 1 ragged, 2 ragged with empty rows
    };
    const Case cases[] = {{16, 12, 16, 0}, {16, 12, 16, 1}, {14, 10, 16, 2}, {20, 3, 20, 0}};
    unsigned seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ranges " << c.rangeKind);
        TestImage warped(c.width, c.height, c.stride), target(c.width, c.height, c.stride);
        warped.randomize(seed++);
        target.randomize(seed++);
        std::vector<int16_t> dx(static_cast<size_t>(c.stride) * c.height), dy(dx.size());
        TestImage grad(c.stride, 2 * c.height, c.stride);
        grad.randomize(seed++);
        for (size_t i = 0; i < dx.size(); ++i) {
            // A byte v becomes 2v - 255, an odd value from -255 to 255, the span of an unhalved
            // central difference. The upper half of grad feeds dx and the lower half dy.
            dx[i] = static_cast<int16_t>(2 * grad.pixels[i] - 255);
            dy[i] = static_cast<int16_t>(255 - 2 * grad.pixels[dx.size() + i]);
        }
        std::vector<uint16_t> ranges(2 * static_cast<size_t>(c.height));
        for (int y = 0; y < c.height; ++y) {
            ranges[2 * y] = static_cast<uint16_t>(c.rangeKind ? y % 4 : 0);
            ranges[2 * y + 1] = static_cast<uint16_t>(c.rangeKind ? c.width - y % 3 : c.width);
            // An empty row also removes the rows next to it from the sums. With 10 rows, rows 3
            // and 8 are empty and only rows 1, 5 and 6 contribute.
            if (c.rangeKind == 2 && y % 5 == 3) ranges[2 * y] = ranges[2 * y + 1] = 0;
        }

        // Outputs start non-zero: the routine adds to them, upper triangle only.
        float H[9] = {1, 1, 1, -9, 1, 1, -9, -9, 1};
        float b[3] = {2, 2, 2};
        float error = 3;
        uint32_t count = 5;
        ASSERT_EQ(0, vslJacobianSE2f32(warped.data(), ranges.data(), target.data(), dx.data(), dy.data(), c.width,
                                       c.height, c.stride, H, b, &error, &count));
        const Normal want = reference(warped, target, dx, dy, ranges);
        EXPECT_EQ(5 + want.count, count);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (j < i) {
                    EXPECT_EQ(-9.0f, H[3 * i + j]) << "lower triangle written";
                    continue;
                }
                const double v = 1 + want.H[i][j];
                // The tolerance is relative for sums above 1 and absolute below, because the
                // routine returns floats while the reference is double.
                EXPECT_NEAR(v, H[3 * i + j], 1e-4 * std::max(1.0, std::fabs(v))) << i << "," << j;
            }
            EXPECT_NEAR(2 + want.b[i], b[i], 1e-4 * std::max(1.0, std::fabs(want.b[i])));
        }
        EXPECT_NEAR(3 + want.error, error, 1e-4 * std::max(1.0, want.error));
    }
}

TEST(JacobianSE2, FullRangesUseEveryInnerPixel) {
    TestImage warped(10, 8, 10, 7), target(10, 8, 10, 7);
    std::vector<int16_t> dx(80, 0), dy(80, 0);
    std::vector<uint16_t> ranges;
    for (int y = 0; y < 8; ++y) ranges.insert(ranges.end(), {0, 10});
    float H[9] = {}, b[3] = {}, error = 0;
    uint32_t count = 0;
    ASSERT_EQ(0, vslJacobianSE2f32(warped.data(), ranges.data(), target.data(), dx.data(), dy.data(), 10, 8, 10, H, b,
                                   &error, &count));
    EXPECT_EQ(8u * 6u, count);  // columns 1..8, rows 1..6
    EXPECT_EQ(0.0f, error);     // identical images
    EXPECT_EQ(0.0f, H[0]);      // flat: no gradient
}

TEST(JacobianSE2, ShortImagesAndBadArguments) {
    // With two rows, no row has a neighbour both above and below. That is a success that adds
    // nothing, so count keeps its 4.
    TestImage img(8, 2, 8, 1);
    std::vector<int16_t> grad(16, 0);
    std::vector<uint16_t> ranges = {0, 8, 0, 8};
    float H[9] = {}, b[3] = {}, error = 0;
    uint32_t count = 4;
    EXPECT_EQ(0, vslJacobianSE2f32(img.data(), ranges.data(), img.data(), grad.data(), grad.data(), 8, 2, 8, H, b,
                                   &error, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(-1, vslJacobianSE2f32(nullptr, ranges.data(), img.data(), grad.data(), grad.data(), 8, 2, 8, H, b,
                                    &error, &count));
    EXPECT_EQ(-1, vslJacobianSE2f32(img.data(), ranges.data(), img.data(), grad.data(), grad.data(), 8, 2, 8, H, b,
                                    &error, nullptr));
}

}  // namespace
