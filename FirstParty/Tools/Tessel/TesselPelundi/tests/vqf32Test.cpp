/*
 * Tests a vector type whose lanes each hold a 32-bit signed mantissa and a separate exponent,
 * giving more precision than a float. Inputs are loaded from float or double arrays, pass through
 * the vector operations, and are judged either by decoding lanes to double or by storing them
 * back. The cases cover exact conversion, error bounds, cancellation to zero, saturation and
 * underflow.
 */
#include "TesselPelundi/vqf32.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int kLanes = vqf32::kLanes;

std::vector<float> randomFloats(uint32_t seed, int minExp, int maxExp) {
    std::vector<float> out(kLanes);
    uint32_t state = seed;
    for (float& v : out) {
        state = state * 1664525u + 1013904223u;
        // Picks an exponent evenly spread over the closed range; -20 to 20 gives 41 choices.
        const int e = minExp + static_cast<int>((state >> 8) % static_cast<uint32_t>(maxExp - minExp + 1));
        // The leading 1 keeps the value from being zero, and with exponents from -126 to 127 it is
        // a normal float, so conversion loses nothing.
        v = std::ldexp(1.0f + static_cast<float>((state >> 12) & 0x7FFFFF) / 8388608.0f, e);
        // Multiplier and increment are both odd, so the lowest bit flips at each step and
        // neighbouring lanes get opposite signs.
        if (state & 1u) v = -v;
    }
    return out;
}

// A lane is worth mantissa * 2^(exponent - 31). For example 1.0 is mantissa 2^30 with exponent 1,
// and -1.0 is mantissa -2^31 with exponent 0. A double holds either exactly.
double laneValue(const vqf32& v, int i) { return std::ldexp(static_cast<double>(v.mantissa[i]), v.exponent[i] - 31); }

// 31 significant bits: a single rounding costs at most 2^-30 relative.
constexpr double kLaneEpsilon = 1.0 / (1u << 30);

TEST(vqf32Test, FloatsConvertExactlyBothWays) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const std::vector<float> in = randomFloats(seed, -126, 127);
        const vqf32 v = vqf32_from_float(in.data());
        // The extra first element is a guard: the store begins one float later, and the 7 has to
        // survive it.
        std::vector<float> out(kLanes + 1, 7.0f);
        vqf32_to_float(v, out.data() + 1);  // unaligned store
        for (int i = 0; i < kLanes; ++i) {
            ASSERT_EQ(in[i], out[i + 1]) << i;
            // Exact equality is fair because the 24 significant bits of a float fit in the
            // mantissa.
            ASSERT_EQ(static_cast<double>(in[i]), laneValue(v, i));
            // Normalised: the top mantissa bit differs from the sign bit.
            ASSERT_EQ(0, __builtin_clrsb(v.mantissa[i]));
        }
        EXPECT_EQ(7.0f, out[0]);
    }
}

TEST(vqf32Test, ZeroAndDenormalsBecomeZero) {
    std::vector<float> in(kLanes, 0.0f);
    in[1] = -0.0f;
    in[2] = std::numeric_limits<float>::denorm_min();
    in[3] = -1e-40f;
    // Also subnormal, being smaller in size than FLT_MIN; the next lane holds FLT_MIN itself, the
    // smallest value that has to survive.
    in[4] = FLT_MIN;
    const vqf32 v = vqf32_from_float(in.data());
    for (int i = 0; i < 4; ++i) {
        // Zero has a single form, mantissa 0 with the smallest exponent, so -0.0 loses its sign.
        EXPECT_EQ(0, v.mantissa[i]) << i;
        EXPECT_EQ(vqf32::kMinExponent, v.exponent[i]) << i;
    }
    std::vector<float> out(kLanes);
    vqf32_to_float(v, out.data());
    EXPECT_EQ(0.0f, out[2]);
    EXPECT_EQ(FLT_MIN, out[4]);
    const vqf32 zero = vqf32_zero();
    for (int i = 0; i < kLanes; ++i) EXPECT_EQ(0.0, laneValue(zero, i));
}

TEST(vqf32Test, ArithmeticAgreesWithDoubleArithmetic) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        const std::vector<float> fa = randomFloats(seed, -20, 20);
        const std::vector<float> fb = randomFloats(seed + 100, -20, 20);
        // The wider range lets the addend dominate the product in some lanes and nearly vanish
        // beside it in others.
        const std::vector<float> fc = randomFloats(seed + 200, -40, 40);
        const vqf32 a = vqf32_from_float(fa.data());
        const vqf32 b = vqf32_from_float(fb.data());
        const vqf32 c = vqf32_from_float(fc.data());
        const vqf32 sum = vqf32_add(a, b);
        const vqf32 difference = vqf32_sub(a, b);
        const vqf32 product = vqf32_mpy(a, b);
        const vqf32 fusedAdd = vqf32_mpyadd(a, b, c);
        const vqf32 fusedSub = vqf32_mpysub(a, b, c);
        for (int i = 0; i < kLanes; ++i) {
            // The product of two floats needs at most 48 bits, so x * y is exact in double and any
            // error measured comes from the vector code.
            const double x = fa[i], y = fb[i], z = fc[i];
            // Additions may cancel: bound the error by the operands, not the result.
            ASSERT_NEAR(x + y, laneValue(sum, i), 2 * kLaneEpsilon * (std::fabs(x) + std::fabs(y)));
            ASSERT_NEAR(x - y, laneValue(difference, i), 2 * kLaneEpsilon * (std::fabs(x) + std::fabs(y)));
            ASSERT_NEAR(x * y, laneValue(product, i), 2 * kLaneEpsilon * std::fabs(x * y));
            const double scale = std::fabs(x * y) + std::fabs(z);
            ASSERT_NEAR(x * y + z, laneValue(fusedAdd, i), 2 * kLaneEpsilon * scale);
            ASSERT_NEAR(x * y - z, laneValue(fusedSub, i), 2 * kLaneEpsilon * scale);
        }
    }
}

TEST(vqf32Test, AccumulationKeepsMoreThanSinglePrecision) {
    // 1 + 2^-30 survives in the extended float and is lost in single precision.
    std::vector<float> one(kLanes, 1.0f), tiny(kLanes, std::ldexp(1.0f, -30));
    const vqf32 sum = vqf32_add(vqf32_from_float(one.data()), vqf32_from_float(tiny.data()));
    // Taking the 1 away again uncovers the small part. At 1.0 the lowest mantissa bit is worth
    // 2^-30, so the sum is mantissa 2^30 + 1.
    const vqf32 back = vqf32_sub(sum, vqf32_from_float(one.data()));
    std::vector<float> out(kLanes);
    vqf32_to_float(back, out.data());
    EXPECT_EQ(std::ldexp(1.0f, -30), out[0]);

    // Operands more than 31 binary places apart: the smaller one is dropped.
    std::vector<float> far(kLanes, std::ldexp(1.0f, -40));
    const vqf32 dropped = vqf32_add(vqf32_from_float(one.data()), vqf32_from_float(far.data()));
    EXPECT_EQ(1.0, laneValue(dropped, 0));
}

TEST(vqf32Test, ExactCancellationGivesZero) {
    const std::vector<float> fa = randomFloats(5, -10, 10);
    const vqf32 a = vqf32_from_float(fa.data());
    const vqf32 d = vqf32_sub(a, a);
    for (int i = 0; i < kLanes; ++i) {
        EXPECT_EQ(0, d.mantissa[i]);
        // Cancellation has to yield the same form of zero as converting 0.0, with no exponent left
        // over from the operands.
        EXPECT_EQ(vqf32::kMinExponent, d.exponent[i]);
    }
}

TEST(vqf32Test, SingleConversionRoundsAndSaturates) {
    std::vector<float> big(kLanes, 1e30f), negBig(kLanes, -1e30f);
    std::vector<float> out(kLanes);
    // The product is about 1e60, far beyond the float limit of about 3.4e38; storing it gives
    // FLT_MAX, not infinity.
    vqf32_to_float(vqf32_mpy(vqf32_from_float(big.data()), vqf32_from_float(big.data())), out.data());
    EXPECT_EQ(FLT_MAX, out[0]);
    vqf32_to_float(vqf32_mpy(vqf32_from_float(big.data()), vqf32_from_float(negBig.data())), out.data());
    EXPECT_EQ(-FLT_MAX, out[0]);

    // (1 + 2^-23) * (1 + 2^-23) = 1 + 2^-22 + 2^-46: rounds to 1 + 2^-22.
    std::vector<float> a(kLanes, 1.0f + std::ldexp(1.0f, -23));
    vqf32_to_float(vqf32_mpy(vqf32_from_float(a.data()), vqf32_from_float(a.data())), out.data());
    EXPECT_EQ(1.0f + std::ldexp(1.0f, -22), out[0]);
    // 1 + 2^-24 + 2^-30 lies just above the midpoint: rounds up.
    std::vector<float> one(kLanes, 1.0f), part(kLanes, std::ldexp(1.0f, -24) + std::ldexp(1.0f, -30));
    vqf32_to_float(vqf32_add(vqf32_from_float(one.data()), vqf32_from_float(part.data())), out.data());
    EXPECT_EQ(1.0f + std::ldexp(1.0f, -23), out[0]);
}

TEST(vqf32Test, DoublesConvertWithThirtyOneBits) {
    std::vector<double> in(kLanes);
    for (int i = 0; i < kLanes; ++i) in[i] = (i % 2 ? -1.0 : 1.0) * std::exp(0.7 * i - 11.0);
    // Replaces the value computed for this lane. Its tolerance below is then 0, so zero has to
    // come back exactly.
    in[3] = 0.0;
    const vqf32 v = vqf32_from_double(in.data());
    std::vector<double> out(kLanes);
    vqf32_to_double(v, out.data());
    for (int i = 0; i < kLanes; ++i) EXPECT_NEAR(in[i], out[i], kLaneEpsilon * std::fabs(in[i])) << i;
    EXPECT_EQ(0.0, out[3]);
}

TEST(vqf32Test, NegateAndAbsSaturate) {
    std::vector<float> in = randomFloats(9, -5, 5);
    vqf32 v = vqf32_from_float(in.data());
    // Lane 0 holds the most negative mantissa: -1 * 2^(e - 31) * 2^31.
    v.mantissa[0] = INT32_MIN;
    v.exponent[0] = 1;
    const vqf32 negated = vqf32_negate(v);
    const vqf32 absolute = vqf32_abs(v);
    EXPECT_EQ(INT32_MAX, negated.mantissa[0]);
    EXPECT_EQ(1, negated.exponent[0]);
    EXPECT_EQ(INT32_MAX, absolute.mantissa[0]);
    for (int i = 1; i < kLanes; ++i) {
        EXPECT_EQ(-static_cast<double>(in[i]), laneValue(negated, i)) << i;
        EXPECT_EQ(std::fabs(static_cast<double>(in[i])), laneValue(absolute, i)) << i;
        // The negated lanes also have to stay normalised, with the top mantissa bit unlike the
        // sign.
        EXPECT_EQ(0, __builtin_clrsb(negated.mantissa[i])) << i;
    }
}

TEST(vqf32Test, TinyProductsReachTheSmallestExponent) {
    std::vector<float> tiny(kLanes, FLT_MIN);
    vqf32 t = vqf32_from_float(tiny.data());
    // Each step multiplies by 2^-126, so the exact result would be 2^-25326. The exponent has to
    // stop at its minimum and the lane become zero, not wrap round to a large value.
    for (int step = 0; step < 200; ++step) t = vqf32_mpy(t, vqf32_from_float(tiny.data()));
    for (int i = 0; i < kLanes; ++i) {
        EXPECT_EQ(0, t.mantissa[i]);
        EXPECT_EQ(vqf32::kMinExponent, t.exponent[i]);
    }
}

}  // namespace
