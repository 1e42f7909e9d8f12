/*
 * Checks conversions between float and binary fixed point, where the fraction bit count is a
 * run-time argument. Hand-computed examples pin down the edge cases, and seeded pseudo-random
 * loops compare many values with a long double reference. Both directions must drop excess bits
 * toward zero, so the references truncate instead of rounding to nearest. The random loops skip
 * zero, which the examples handle separately.
 */
#include "AR/Math/Conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using AR::Math::Conversion;

// Linear congruential step that relies on unsigned wraparound modulo 2^32. The caller owns the
// state, so a fixed start value repeats the same sequence.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// The nearest float toward zero of an exactly known value.
float truncateToFloat(long double exact) {
    float r = static_cast<float>(exact);
    // The cast may round away from zero, in which case one step back gives the truncated value.
    // For 16777219 the cast yields 16777220, and nextafter returns 16777218.
    if (std::fabs(static_cast<long double>(r)) > std::fabs(exact)) r = std::nextafter(r, 0.0f);
    return r;
}

TEST(FixedPointConversionTest, FloatToFixedExamples) {
    struct Case {
        int fracBits;
        float value;
        int32_t expected;
    };
    // Expected values are value * 2^fracBits with the fraction cut off, as in -2.5 * 65536 =
    // -163840. The two large counts show 0.0f acting like 2^-127: 140 bits give 2^13 = 0x2000,
    // while 118 bits give 2^-9, which truncates to 0.
    const Case cases[] = {
        {16, 1.0f, 65536},
        {16, -2.5f, -163840},
        {16, 0.000001f, 0},   // truncates
        {16, -0.000001f, 0},
        {16, 0.0f, 0},
        {118, 0.0f, 0},       // zero is not special-cased: only small fraction counts give 0
        {140, 0.0f, 0x2000},
        {0, 1.75f, 1},
        {0, -1.75f, -1},
        {22, 192.27983f, 806480064},
        {31, 0.5f, 0x40000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Conversion::float2fixed32Fast(c.fracBits, c.value))
            << c.fracBits << " " << c.value;
    }
}

TEST(FixedPointConversionTest, FloatToFixedTruncatesTowardZero) {
    uint32_t state = 7;
    for (int k = 0; k < 20000; ++k) {
        const int fracBits = static_cast<int>(nextRandom(state) % 31);
        const int exponent = static_cast<int>(nextRandom(state) % 40) - 20;
        float f = std::ldexp(static_cast<float>(nextRandom(state) & 0xFFFFFF) / 16777216.0f, exponent);
        if (nextRandom(state) & 1u) f = -f;
        const long double exact = std::ldexp(static_cast<long double>(f), fracBits);
        // Results of 2^31 or more do not fit int32_t, and zero does not convert to 0 at every
        // fraction count.
        if (std::fabs(exact) >= 2147483648.0L || f == 0.0f) continue;
        const long long expected = static_cast<long long>(std::trunc(exact));
        ASSERT_EQ(expected, Conversion::float2fixed32Fast(fracBits, f)) << fracBits << " " << f;
        if (fracBits + exponent < 40) {
            // Twenty more fraction bits turn a value below 2^31 into one below 2^51, so the same f
            // fits the 64-bit form.
            const int fb64 = fracBits + 20;
            const long double exact64 = std::ldexp(static_cast<long double>(f), fb64);
            ASSERT_EQ(static_cast<long long>(std::trunc(exact64)), Conversion::float2fixed64Fast(fb64, f))
                << fb64 << " " << f;
        }
    }
}

TEST(FixedPointConversionTest, SixteenBitFormKeepsTheLowHalfSignExtended) {
    EXPECT_EQ(384, Conversion::float2fixed16Fast(8, 1.5f));
    EXPECT_EQ(-384, Conversion::float2fixed16Fast(8, -1.5f));
    // Values beyond the signed 16-bit range wrap instead of saturating: 32768 comes back as
    // -32768, and 65536 as 0.
    EXPECT_EQ(-32768, Conversion::float2fixed16Fast(16, 0.5f));  // 0x8000
    EXPECT_EQ(0, Conversion::float2fixed16Fast(16, 1.0f));        // 0x10000
}

TEST(FixedPointConversionTest, SixtyFourBitFormShiftsToTheFullWidth) {
    EXPECT_EQ(int64_t(1) << 32, Conversion::float2fixed64Fast(32, 1.0f));
    EXPECT_EQ(-(int64_t(5) << 31), Conversion::float2fixed64Fast(32, -2.5f));
    EXPECT_EQ(int64_t(1) << 62, Conversion::float2fixed64Fast(62, 1.0f));
    // The shift reaches the word width: 0.
    EXPECT_EQ(0, Conversion::float2fixed64Fast(64, 2.0f));
    EXPECT_EQ(0, Conversion::float2fixed32Fast(32, 2.0f));
}

TEST(FixedPointConversionTest, FixedToFloatExamples) {
    EXPECT_EQ(1.0f, Conversion::fixed2float32Fast(16, 65536));
    EXPECT_EQ(-1.5f, Conversion::fixed2float32Fast(16, -98304));
    EXPECT_EQ(0.0f, Conversion::fixed2float32Fast(16, 0));
    // Negative zero compares equal to 0.0f, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(Conversion::fixed2float32Fast(16, 0)));
    // The magnitude of INT32_MIN does not fit int32_t, yet the result must be exactly -2^31 / 2^15
    // = -65536.
    EXPECT_EQ(-65536.0f, Conversion::fixed2float32Fast(15, INT32_MIN));
    EXPECT_EQ(1.0f, Conversion::fixed2float64Fast(32, int64_t(1) << 32));
    EXPECT_EQ(-0.25f, Conversion::fixed2float64Fast(32, -(int64_t(1) << 30)));
    EXPECT_EQ(0.0f, Conversion::fixed2float64Fast(32, 0));
}

TEST(FixedPointConversionTest, FixedToFloatTruncatesDroppedBits) {
    uint32_t state = 99;
    for (int k = 0; k < 20000; ++k) {
        const int fracBits = static_cast<int>(nextRandom(state) % 31);
        int32_t v = static_cast<int32_t>(nextRandom(state) >> (nextRandom(state) % 31));
        if (nextRandom(state) & 1u) v = -v;
        if (v == 0) continue;
        ASSERT_EQ(truncateToFloat(std::ldexp(static_cast<long double>(v), -fracBits)),
                  Conversion::fixed2float32Fast(fracBits, v))
            << fracBits << " " << v;

        const int fb64 = fracBits + 16;
        // The two draws fill at most 63 bits, so w starts non-negative and can be negated without
        // overflow. The shift that follows spreads the magnitudes, from values that fit a float
        // exactly to ones that must lose bits.
        int64_t w = static_cast<int64_t>((static_cast<uint64_t>(nextRandom(state)) << 31) ^ nextRandom(state));
        w >>= nextRandom(state) % 62;
        if (nextRandom(state) & 1u) w = -w;
        if (w == 0) continue;
        ASSERT_EQ(truncateToFloat(std::ldexp(static_cast<long double>(w), -fb64)),
                  Conversion::fixed2float64Fast(fb64, w))
            << fb64 << " " << w;
    }
}

}  // namespace
