#include "TesselPelundi/bexMathVIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Wide magnitudes and mixed signs so that every change of summation order shows.
std::vector<float> orderSensitiveValues(int n, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(n));
    uint32_t state = seed;
    for (float& v : out) {
        state = state * 1664525u + 1013904223u;
        const int exponent = static_cast<int>((state >> 8) % 41) - 20;
        const float sign = (state & 1u) ? -1.0f : 1.0f;
        v = sign * std::ldexp(1.0f + static_cast<float>((state >> 16) & 0xFF) / 256.0f, exponent);
    }
    return out;
}

// Reference written lane by lane: lane l of each block of eight takes elements
// l and l + 4; the lanes are joined left to right; the rest goes into its own sum.
float laneReference(const std::vector<float>& a, const std::vector<float>& b, int n) {
    const int blocks = n / 8;
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int l = 0; l < 4; ++l) {
        for (int blk = 0; blk < blocks; ++blk) {
            lanes[l] = lanes[l] + a[8 * blk + l] * b[8 * blk + l];
            lanes[l] = lanes[l] + a[8 * blk + l + 4] * b[8 * blk + l + 4];
        }
    }
    const float blockSum = (((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]) + 0.0f;
    float tail = 0.0f;
    for (int k = blocks * 8; k < n; ++k) tail = tail + a[k] * b[k];
    return blockSum + tail;
}

float sequentialReference(const std::vector<float>& a, const std::vector<float>& b, int n) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum = sum + a[k] * b[k];
    return sum;
}

TEST(DotProductTest, BlockedDotFollowsItsSummationOrder) {
    // 7: no block; 8: no tail; 9: one odd element; 10: a pair; 17: two blocks and
    // an odd element; 23: two blocks, three pairs and an odd element.
    for (int n : {7, 8, 9, 10, 17, 23}) {
        bool sawOrderEffect = false;
        for (uint32_t seed = 1; seed <= 50; ++seed) {
            const std::vector<float> a = orderSensitiveValues(n, seed);
            const std::vector<float> b = orderSensitiveValues(n, seed * 7919u);
            const float expected = laneReference(a, b, n);
            ASSERT_EQ(expected, AR_MATH_dot(a.data(), b.data(), n)) << "n=" << n << " seed=" << seed;
            if (expected != sequentialReference(a, b, n)) sawOrderEffect = true;
        }
        // With at least one block the data must tell the two orders apart, or the
        // comparison above proves nothing about the order.
        if (n >= 8) {
            EXPECT_TRUE(sawOrderEffect) << "n=" << n;
        }
    }
}

TEST(DotProductTest, BlockedDotOfSmallIntegersIsExact) {
    std::vector<float> a(17), b(17);
    for (int k = 0; k < 17; ++k) {
        a[k] = static_cast<float>(k + 1);
        b[k] = static_cast<float>(2 * k - 5);
    }
    // sum (k+1)(2k-5) for k = 0..n-1, computed in integers.
    for (int n : {0, 1, 7, 8, 9, 17}) {
        long long expected = 0;
        for (int k = 0; k < n; ++k) expected += static_cast<long long>(k + 1) * (2 * k - 5);
        EXPECT_EQ(static_cast<float>(expected), AR_MATH_dot(a.data(), b.data(), n)) << "n=" << n;
        EXPECT_EQ(static_cast<float>(expected), bexMath::dotGeneric(a.data(), b.data(), n)) << "n=" << n;
    }
}

TEST(DotProductTest, GenericDotAddsInIndexOrder) {
    for (int n : {1, 7, 8, 9, 17, 40}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            const std::vector<float> a = orderSensitiveValues(n, seed);
            const std::vector<float> b = orderSensitiveValues(n, seed + 1000u);
            ASSERT_EQ(sequentialReference(a, b, n), bexMath::dotGeneric(a.data(), b.data(), n))
                << "n=" << n << " seed=" << seed;
        }
    }
}

TEST(DotProductTest, EmptyProductsAreZero) {
    const float one = 1.0f;
    EXPECT_EQ(0.0f, AR_MATH_dot(&one, &one, 0));
    EXPECT_EQ(0.0f, bexMath::dotGeneric(&one, &one, 0));
}

}  // namespace
