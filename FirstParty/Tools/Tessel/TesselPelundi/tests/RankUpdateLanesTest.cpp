// The model of the vector unit's rank update against a per-lane reference built
// from the public extended-float operations: each element of the upper triangle is
// the float of the extended-float sum of U_i,k * U_j,k over k in order, subtracted
// from P. The model must give those bits exactly, whatever the sizes and strides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "TesselPelundi/hostforms/bexMathVIOModel.h"
#include "TesselPelundi/vqf32.h"
#include "vqf32Lane.h"

namespace {

constexpr int kLanes = vqf32::kLanes;

// Values of many magnitudes, with zeros and subnormals among them.
float randomValue(std::mt19937& rng) {
    const int kind = int(rng() % 16);
    if (kind == 0) return 0.0f;
    if (kind == 1) return std::ldexp(float(rng() % 1000) + 1.0f, -140);  // subnormal
    const float mantissa = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    const int exponent = kind == 2 ? int(rng() % 120) - 60 : int(rng() % 8) - 4;
    return std::ldexp(mantissa, exponent);
}

// P minus the per-lane extended-float products, pair (i, j) in lane t.
std::vector<float> referenceUpdate(std::vector<float> P, const std::vector<float>& U, int n, int K, int ldc, int ldu) {
    std::vector<int> rows, cols;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            rows.push_back(i);
            cols.push_back(j);
        }
    for (size_t first = 0; first < rows.size(); first += kLanes) {
        vqf32 sum = vqf32_zero();
        for (int k = 0; k < K; ++k) {
            float a[kLanes] = {}, b[kLanes] = {};
            for (int t = 0; t < kLanes && first + t < rows.size(); ++t) {
                a[t] = U[size_t(rows[first + t]) * ldu + k];
                b[t] = U[size_t(cols[first + t]) * ldu + k];
            }
            sum = vqf32_mpyadd(vqf32_from_float(a), vqf32_from_float(b), sum);
        }
        float out[kLanes];
        vqf32_to_float(sum, out);
        for (int t = 0; t < kLanes && first + t < rows.size(); ++t)
            P[size_t(rows[first + t]) * ldc + cols[first + t]] -= out[t];
    }
    return P;
}

TEST(RankUpdateLanesTest, MatchesThePerLaneExtendedFloatSums) {
    std::mt19937 rng(1838);
    for (int round = 0; round < 24; ++round) {
        const int n = round < 3 ? 200 - round * 26 : 1 + int(rng() % 200);
        const int K = round < 3 ? 50 : 1 + int(rng() % 50);
        const int ldc = n + int(rng() % 5);
        const int ldu = K + int(rng() % 4);
        std::vector<float> P(size_t(n) * ldc), U(size_t(n) * ldu);
        for (float& v : P) v = randomValue(rng);
        for (float& v : U) v = randomValue(rng);
        const std::vector<float> want = referenceUpdate(P, U, n, K, ldc, ldu);
        ASSERT_EQ(0, bexMath::BlockWiseRankUpdateUpper2_bexModel(P.data(), U.data(), n, n, ldc, 0, n, K, ldu, 0, 0.0f));
        for (size_t e = 0; e < P.size(); ++e) {
            uint32_t got, expected;
            std::memcpy(&got, &P[e], sizeof got);
            std::memcpy(&expected, &want[e], sizeof expected);
            ASSERT_EQ(expected, got) << "n " << n << " K " << K << " ldc " << ldc << " ldu " << ldu << " element "
                                     << e / size_t(ldc) << "," << e % size_t(ldc);
        }
    }
}

TEST(RankUpdateLanesTest, MultiplyAddLanesAtTheExponentFloor) {
    // Tiny factors drive the sums to the smallest exponent, where the lanes clamp.
    std::vector<float> a(kLanes), b(kLanes), c(kLanes);
    std::mt19937 rng(5);
    for (int t = 0; t < kLanes; ++t) {
        a[t] = std::ldexp(1.0f + float(t) / 64.0f, -126);
        b[t] = std::ldexp(t % 2 ? -1.5f : 1.25f, -126);
        c[t] = t % 3 ? 0.0f : std::ldexp(1.0f, -120);
    }
    const int n = 40, K = 3;
    std::vector<float> P(size_t(n) * n, 1.0f), U(size_t(n) * K);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < K; ++k) U[size_t(i) * K + k] = k == 0 ? a[i % kLanes] : b[(i + k) % kLanes];
    const std::vector<float> want = referenceUpdate(P, U, n, K, n, K);
    ASSERT_EQ(0, bexMath::BlockWiseRankUpdateUpper2_bexModel(P.data(), U.data(), n, n, n, 0, n, K, K, 0, 0.0f));
    EXPECT_EQ(0, std::memcmp(want.data(), P.data(), P.size() * sizeof(float)));
}

}  // namespace

namespace {

using vqf32lane::Lane;

bool sameLane(Lane a, Lane b) { return a.mantissa == b.mantissa && a.exponent == b.exponent; }

// A lane as the arithmetic leaves it: zero, or a normalised mantissa.
Lane randomLane(std::mt19937& rng, int exponentSpread) {
    if (rng() % 10 == 0) return vqf32lane::kZero;
    const int64_t m = int64_t(int32_t(rng())) | 1;
    const int64_t e = rng() % 8 == 0 ? vqf32::kMinExponent + int64_t(rng() % 64)
                                     : int64_t(rng() % (2 * exponentSpread + 1)) - exponentSpread;
    return vqf32lane::normalise(m, e);
}

TEST(RankUpdateLanesTest, FastMultiplyAddIsTheMultiplyAdd) {
    struct Case {
        Lane a, b, c;
    };
    // Sums that round into a 33rd bit, round a negative one bit short, cancel,
    // drop an operand beyond 62 bits of alignment, or reach the exponent floor.
    const Case cases[] = {
        {{INT32_MIN, 0}, {1 << 30, 0}, {INT32_MAX, -2}},
        {{INT32_MAX, 0}, {INT32_MAX, 0}, {INT32_MAX, 1}},
        {{1 << 30, 0}, {1 << 30, 0}, {-(1 << 30), -1}},
        {{1 << 30, 100}, {1 << 30, 0}, {INT32_MIN, 20}},
        {{1 << 30, vqf32::kMinExponent}, {1 << 30, 0}, {0, vqf32::kMinExponent}},
        {{-(1 << 30) - 7, vqf32::kMinExponent + 10}, {(1 << 30) + 3, -12}, {1 << 30, vqf32::kMinExponent}},
        {{0, 5}, {1 << 30, 0}, {INT32_MAX, 3}},
    };
    for (const Case& c : cases) {
        const Lane want = vqf32lane::mpyAddLanes(c.a, c.b, c.c, false);
        const Lane got = vqf32lane::mpyAddLanesFast(c.a.mantissa, c.a.exponent, c.b.mantissa, c.b.exponent, c.c);
        EXPECT_TRUE(sameLane(want, got)) << c.a.mantissa << " " << c.b.mantissa << " " << c.c.mantissa;
    }
    std::mt19937 rng(77);
    for (int i = 0; i < 2000000; ++i) {
        const int spread = i % 3 == 0 ? 70 : 3;
        const Lane a = randomLane(rng, spread), b = randomLane(rng, spread), c = randomLane(rng, 2 * spread);
        const Lane want = vqf32lane::mpyAddLanes(a, b, c, false);
        const Lane got = vqf32lane::mpyAddLanesFast(a.mantissa, a.exponent, b.mantissa, b.exponent, c);
        ASSERT_TRUE(sameLane(want, got)) << a.mantissa << "e" << a.exponent << " * " << b.mantissa << "e" << b.exponent
                                         << " + " << c.mantissa << "e" << c.exponent;
    }
}

}  // namespace
