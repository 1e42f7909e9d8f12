// The descriptor and descriptor-distance kernels against their plain forms
// (ScalarReference.h) bit for bit, and against values worked out by hand.
#include "visilib_descriptor.h"

#include "ScalarReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Row-major with no padding, so pixel (x, y) sits at y * 17 + x and sizeof covers exactly the 289
// bytes the kernel is given.
struct Patch {
    uint8_t pixels[17 * 17];
};

// Textures of every kind a descriptor meets: noise, ramps, steps and flat areas.
Patch randomPatch(std::mt19937& rng) {
    Patch p;
    // All parameters are drawn whether or not the chosen kind uses them. Adding, removing or
    // reordering a draw changes every later patch made from the same seed.
    const int kind = int(rng() % 4);
    const int level = int(rng() % 256);
    const int gx = int(rng() % 31) - 15, gy = int(rng() % 31) - 15;
    const int edge = int(rng() % 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) {
            int v = level;
            if (kind == 0) v = int(rng() % 256);
            // The ramp is centred on pixel (8, 8). With both slopes at 15 a corner lies 240 away
            // from level, so the clamp below often cuts the ramp into flat areas.
            if (kind == 1) v = level + gx * (x - 8) + gy * (y - 8);
            // An edge of 0 leaves no left part, so the patch becomes flat and exercises the
            // no-gradient status as well.
            if (kind == 2) v = x < edge ? level : 255 - level;
            if (kind == 3) v = level + int(rng() % 5) - 2;
            p.pixels[y * 17 + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return p;
}

TEST(DescriptorKernelsTest, DescriptorMatchesThePerPixelForm) {
    std::mt19937 rng(6801);
    for (int trial = 0; trial < 2000; ++trial) {
        const Patch p = randomPatch(rng);
        int8_t expected[36], actual[36];
        // Sums of squares cannot be negative, so -1 shows up as a norm that was not written.
        int32_t expectedNorm = -1, actualNorm = -1;
        const int expectedStatus = scalar_reference::descriptor17x17u8To36s8(p.pixels, expected, &expectedNorm);
        ASSERT_EQ(expectedStatus, vslDescriptor17x17u8To36s8(p.pixels, actual, &actualNorm)) << trial;
        ASSERT_EQ(expectedNorm, actualNorm) << trial;
        ASSERT_EQ(0, std::memcmp(expected, actual, 36)) << trial;
    }
}

// P(x, y) = 10 x: dx = 20 everywhere, dy = 0. Each cell's two dx sums are 20
// times its weight total, and the centre row's cells weigh most.
TEST(DescriptorKernelsTest, HorizontalRampGivesTheWeightTotals) {
    Patch p;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) p.pixels[y * 17 + x] = uint8_t(10 * x);
    // Weights rise by one to a peak of 6. The middle tent is complete, 6 + 2 * 15 = 36, while the
    // outer two lose their 3 + 2 + 1 tail at the patch border and total 30.
    const int tentSums[3] = {4 + 5 + 6 + 5 + 4 + 3 + 2 + 1, 36, 4 + 5 + 6 + 5 + 4 + 3 + 2 + 1};
    const int64_t largest = 20 * 36 * 36;
    int8_t d[36];
    int32_t norm = 0;
    ASSERT_EQ(0, vslDescriptor17x17u8To36s8(p.pixels, d, &norm));
    int32_t expectedNorm = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int64_t s = 20 * tentSums[i] * tentSums[j];
            // Integer form of 127 * s / largest rounded to nearest. The centre cell gives 127; an
            // edge-middle cell, 20 * 30 * 36 = 21600 against 25920, gives 105.8 and so 106; a
            // corner, 18000, gives 88.
            const int expected = int((254 * s + largest) / (2 * largest));
            // Cells are stored row by row with four values each. Slots 1 and 3 must be zero here
            // because the ramp has no vertical change.
            const int k = 3 * i + j;
            EXPECT_EQ(expected, d[4 * k]) << k;
            EXPECT_EQ(0, d[4 * k + 1]) << k;
            EXPECT_EQ(expected, d[4 * k + 2]) << k;
            EXPECT_EQ(0, d[4 * k + 3]) << k;
            // The norm is the sum of squares of the rounded bytes, not of the raw sums: 2 * (127²
            // + 4 * 106² + 4 * 88²) = 184098.
            expectedNorm += 2 * expected * expected;
        }
    EXPECT_EQ(127, d[4 * 4]);
    EXPECT_EQ(expectedNorm, norm);
}

TEST(DescriptorKernelsTest, FlatPatchAndNullPointers) {
    Patch flat;
    std::memset(flat.pixels, 77, sizeof flat.pixels);
    int8_t d[36];
    // Non-zero filler in the descriptor and the norm proves that the call itself writes the zeros
    // for a flat patch.
    std::memset(d, 5, sizeof d);
    int32_t norm = 9;
    // A patch without gradient is reported as 1, distinct from the -1 of a refused call, and still
    // yields a defined all-zero result.
    EXPECT_EQ(1, vslDescriptor17x17u8To36s8(flat.pixels, d, &norm));
    EXPECT_EQ(0, norm);
    for (int8_t v : d) EXPECT_EQ(0, v);

    // Set again so that the last check shows that none of the refused calls touched the norm.
    norm = 9;
    EXPECT_EQ(-1, vslDescriptor17x17u8To36s8(nullptr, d, &norm));
    EXPECT_EQ(-1, vslDescriptor17x17u8To36s8(flat.pixels, nullptr, &norm));
    EXPECT_EQ(-1, vslDescriptor17x17u8To36s8(flat.pixels, d, nullptr));
    EXPECT_EQ(9, norm);
}

TEST(DescriptorKernelsTest, DistancesMatchThePerElementForm) {
    std::mt19937 rng(6802);
    std::uniform_int_distribution<int> byte(-128, 127);
    for (int trial = 0; trial < 2000; ++trial) {
        int8_t a[36], b[4][36];
        for (int8_t& v : a) v = int8_t(byte(rng));
        for (auto& row : b)
            for (int8_t& v : row) v = int8_t(byte(rng));
        // Extremes too: every byte -128.
        if (trial == 0) std::memset(a, 0x80, 36), std::memset(b[0], 0x80, 36);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(scalar_reference::dotProduct36x1s8(a, b[k]), vslDotProduct36x1s8(a, b[k])) << trial;
        // These are arbitrary factors, not the inverse norms of the random vectors. The comparison
        // is exact, so the kernel has to round its float steps just as the plain form does.
        const float invNorms[4] = {0.01f, 0.002f, 0.0071f, 1.0f / 300.0f};
        float expected[4], actual[4] = {-1, -1, -1, -1};
        scalar_reference::sumOfSquaredDiffs36x4s8(a, 0.0042f, b[0], b[1], b[2], b[3], invNorms, expected);
        ASSERT_EQ(0, vslSumOfSquaredDiffs36x4s8(a, 0.0042f, b[0], b[1], b[2], b[3], invNorms, actual));
        for (int k = 0; k < 4; ++k) ASSERT_EQ(expected[k], actual[k]) << trial << " " << k;
    }
    int8_t full[36];
    std::memset(full, 0x80, sizeof full);
    // (-128) * (-128) = 16384 is the largest product of two signed bytes. 36 of them make 589824,
    // far past 16 bits, so the accumulation has to be wider.
    EXPECT_EQ(36 * 16384, vslDotProduct36x1s8(full, full));
}

// With true inverse norms the result is the squared distance of the unit vectors.
TEST(DescriptorKernelsTest, DistanceOfUnitDirections) {
    int8_t a[36], same[36], opposite[36], orthogonal[36], half[36];
    for (int j = 0; j < 36; ++j) {
        a[j] = int8_t(j % 2 == 0 ? 100 : 0);
        // Same direction at half the length: after scaling by the inverse norms the two coincide
        // and the distance is 0.
        same[j] = int8_t(j % 2 == 0 ? 50 : 0);
        opposite[j] = int8_t(-a[j]);
        // Non-zero exactly where a is zero, so the dot product vanishes and the distance is 1 + 1
        // - 0 = 2.
        orthogonal[j] = int8_t(j % 2 == 0 ? 0 : 90);
        half[j] = int8_t(j % 2 == 0 ? 60 : 60);
    }
    auto inv = [](const int8_t* d) {
        float s = 0;
        for (int j = 0; j < 36; ++j) s += float(d[j]) * float(d[j]);
        return 1.0f / std::sqrt(s);
    };
    const float invNorms[4] = {inv(same), inv(opposite), inv(orthogonal), inv(half)};
    float out[4];
    ASSERT_EQ(0, vslSumOfSquaredDiffs36x4s8(a, inv(a), same, opposite, orthogonal, half, invNorms, out));
    EXPECT_NEAR(0.0f, out[0], 1e-6f);
    EXPECT_NEAR(4.0f, out[1], 1e-6f);
    EXPECT_NEAR(2.0f, out[2], 1e-6f);
    // cos 45 degrees between a and the diagonal: 2 - sqrt(2).
    EXPECT_NEAR(2.0f - std::sqrt(2.0f), out[3], 1e-6f);
    // One null candidate among the four is enough to refuse the whole call.
    EXPECT_EQ(-1, vslSumOfSquaredDiffs36x4s8(a, 1.0f, same, nullptr, same, same, invNorms, out));
    // This function returns the product itself and has no separate status, so a null input reads
    // as 0, the same as orthogonal vectors.
    EXPECT_EQ(0, vslDotProduct36x1s8(nullptr, a));
}

}  // namespace
