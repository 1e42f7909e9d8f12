/*
 * Checks fixed-point reciprocals, roots and trigonometry in 15.16 and 31.32 formats against
 * floating-point references. Each function family has a few exact or near-exact examples,
 * including zero or out-of-range input, followed by a sweep over its range. Roots and reciprocals
 * are sampled geometrically with a tolerance made of a few units plus a relative part, while
 * angles and arc arguments are walked linearly. Sine, cosine and the arc functions rely on shared
 * lookup tables, whose contents and first use from several threads are tested at the end.
 */
#include "AR/Math/FxOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using AR::Math::FxOps;

// The raw integers that stand for 1.0 in 15.16 and 31.32. Dividing a raw value by its constant
// gives the real number, and multiplying converts back.
constexpr long double kOne16 = 65536.0L;
constexpr long double kOne32 = 4294967296.0L;

// Walks [first, last) geometrically so that every binade is visited.
template <typename F>
void sweep(long double first, long double last, long double ratio, F&& f) {
    // The added 1 makes successive samples differ after truncation to an integer even when v is
    // small. With a ratio of 1.0007 the proportional step overtakes it at about v = 1429.
    for (long double v = first; v < last; v = v * ratio + 1.0L) f(v);
}

TEST(FixedPointFxOpsTest, ReciprocalExamples) {
    EXPECT_EQ(65536, FxOps::inverse15dot16(65536));
    // Zero has no reciprocal and yields the largest positive value of the format.
    EXPECT_EQ(0x7FFFFFFF, FxOps::inverse15dot16(0));
    EXPECT_NEAR(-32768, FxOps::inverse15dot16(-131072), 1);
    EXPECT_EQ(INT64_MAX, FxOps::inverse31dot32(0));
    EXPECT_EQ(int64_t(1) << 32, FxOps::inverse31dot32(int64_t(1) << 32));
    EXPECT_NEAR(-(int64_t(1) << 31), FxOps::inverse31dot32(-(int64_t(1) << 33)), 1);
}

TEST(FixedPointFxOpsTest, ReciprocalsAgreeWithTheQuotient) {
    // Two Newton steps from a 3-bit seed leave a relative error of about 2^-12.
    sweep(1, 2147483647.0L, 1.0007L, [](long double v) {
        const int32_t x = static_cast<int32_t>(v);
        // A raw x means x / 2^16, so its raw reciprocal is 2^32 / x. For x = 1 and x = 2 this
        // exceeds the int32_t range and the sample is skipped; x = 3 is the first one tested.
        const long double expected = kOne16 * kOne16 / x;
        if (expected >= 2147483647.0L) return;
        ASSERT_LE(std::fabs(FxOps::inverse15dot16(x) - expected), 2 + 2.5e-4L * expected) << x;
        ASSERT_LE(std::fabs(FxOps::inverse15dot16(-x) + expected), 2 + 2.5e-4L * expected) << -x;
    });
    // Four steps reach the last unit or two.
    sweep(1, 9.2e18L, 1.0013L, [](long double v) {
        const int64_t x = static_cast<int64_t>(v);
        const long double expected = kOne32 * kOne32 / x;
        if (expected >= 9.2e18L) return;
        ASSERT_LE(std::fabs(FxOps::inverse31dot32(x) - expected), 2 + 1e-9L * expected) << x;
        ASSERT_LE(std::fabs(FxOps::inverse31dot32(-x) + expected), 2 + 1e-9L * expected) << -x;
    });
}

TEST(FixedPointFxOpsTest, InverseSquareRootExamples) {
    EXPECT_NEAR(32768, FxOps::invSqrt_15dot16(262144), 2);
    EXPECT_EQ(65536, FxOps::invSqrt_15dot16(65536));
    EXPECT_EQ(0x7FFFFFFF, FxOps::invSqrt_15dot16(0));
    EXPECT_EQ(uint64_t(1) << 32, FxOps::invSqrt_31dot32(uint64_t(1) << 32));
    // The result type is unsigned, but zero input still gives the largest signed value, not
    // UINT64_MAX.
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, FxOps::invSqrt_31dot32(0));
    EXPECT_NEAR(static_cast<double>(uint64_t(1) << 31), static_cast<double>(FxOps::invSqrt_31dot32(uint64_t(1) << 34)),
                2.0);
}

TEST(FixedPointFxOpsTest, InverseSquareRootsAgreeWithTheRoot) {
    sweep(1, 2147483647.0L, 1.0007L, [](long double v) {
        const int32_t x = static_cast<int32_t>(v);
        // No overflow guard is needed here: the smallest input, x = 1, is 2^-16, and its inverse
        // root 256 is 2^24 in raw form.
        const long double expected = kOne16 / std::sqrt(x / kOne16);
        ASSERT_LE(std::fabs(FxOps::invSqrt_15dot16(x) - expected), 2 + 6e-4L * expected) << x;
    });
    // The 31.32 seed is indexed by bits 17 to 19 below the leading one, so five
    // steps can stop short of the last unit (about 2^-21 relative); tiny inputs lose
    // more in the truncated x*y^2 (about 2^-16 / sqrt(x) relative).
    sweep(1, 1.8e19L, 1.0013L, [](long double v) {
        const uint64_t x = static_cast<uint64_t>(v);
        const long double expected = kOne32 / std::sqrt(x / kOne32);
        // The last term matters for small inputs only. At v = 1 it is about 7.6e-6 and outweighs
        // the fixed 1e-6, while at v = 2^32 it has shrunk to about 1.2e-10.
        const long double tolerance = 3 + expected * (1e-6L + 0.5L / (std::sqrt(v) * 65536.0L));
        ASSERT_LE(std::fabs(FxOps::invSqrt_31dot32(x) - expected), tolerance) << x;
    });
}

TEST(FixedPointFxOpsTest, TrigonometryExamples) {
    // 102943 is pi/2 in 15.16, cut off to an integer. The sine peaks at 65535, one unit short of
    // 1.0.
    EXPECT_NEAR(65535, FxOps::sin15dot16(102943), 1);
    EXPECT_NEAR(-65535, FxOps::sin15dot16(-102943), 1);
    EXPECT_NEAR(65535, FxOps::cos15dot16(0), 1);
    EXPECT_EQ(0, FxOps::sin15dot16(0));
    EXPECT_EQ(0, FxOps::acos15dot16(65536));
    EXPECT_EQ(102943, FxOps::asin15dot16(65536));
    // Arguments beyond 1.0 in magnitude return 0 from both functions, whatever their sign, instead
    // of being clamped to the nearest end point.
    EXPECT_EQ(0, FxOps::acos15dot16(70000));
    EXPECT_EQ(0, FxOps::asin15dot16(-70000));
    // pi is 205887 and pi/2 is 102943, both truncated. At -1.0 the two results therefore add up to
    // 205887 - 102943 = 102944, one more than for non-negative input.
    EXPECT_EQ(205887, FxOps::acos15dot16(-65536));
    EXPECT_EQ(-102943, FxOps::asin15dot16(-65536));

    // An out-of-range argument leaves both outputs untouched, so the start values must survive.
    // Callers that cannot rule out such input have to initialise them.
    int32_t s = 11, c = 22;
    FxOps::asinacos15dot16(65537, s, c);
    EXPECT_EQ(11, s);
    EXPECT_EQ(22, c);
}

TEST(FixedPointFxOpsTest, SineAndCosineFollowTheCircle) {
    // Within one table step (25 units) everywhere; the cosine next to its zero at
    // pi/2 takes the table's first entry without interpolation.
    for (int32_t angle = -1000000; angle <= 1000000; angle += 3) {
        int32_t s, c;
        FxOps::sincos15dot16(angle, s, c);
        const long double radians = angle / kOne16;
        ASSERT_LE(std::fabs(s - std::sin(radians) * kOne16), 27) << angle;
        ASSERT_LE(std::fabs(c - std::cos(radians) * kOne16), 27) << angle;
        ASSERT_EQ(s, FxOps::sin15dot16(angle));
        ASSERT_EQ(c, FxOps::cos15dot16(angle));
        ASSERT_EQ(-s, FxOps::sin15dot16(-angle)) << angle;
        ASSERT_EQ(c, FxOps::cos15dot16(-angle)) << angle;
    }
}

TEST(FixedPointFxOpsTest, ArcFunctionsFollowTheCircle) {
    for (int32_t x = -65536; x <= 65536; ++x) {
        int32_t s, c;
        FxOps::asinacos15dot16(x, s, c);
        ASSERT_EQ(s, FxOps::asin15dot16(x));
        ASSERT_EQ(c, FxOps::acos15dot16(x));
        // asin + acos is pi/2 up to the rounding of the two constants.
        ASSERT_EQ(x >= 0 ? 102943 : 102944, s + c) << x;
        // Away from the square-root end points the table interpolation holds to a few units.
        if (std::abs(x) <= 65280) {
            ASSERT_LE(std::fabs(c - std::acos(x / kOne16) * kOne16), 4) << x;
        }
    }
}

TEST(FixedPointFxOpsTest, CubeRootsAgreeWithTheRoot) {
    EXPECT_NEAR(131072, FxOps::cubeRoot15dot16(8 << 16), 2);
    EXPECT_NEAR(-196608, FxOps::cubeRoot15dot16(-(27 << 16)), 2);
    // At 2.0 in 31.32 the relative tolerance of 2e-7 allows about 1718 raw units.
    EXPECT_NEAR(static_cast<double>(int64_t(2) << 32), static_cast<double>(FxOps::cubeRoot31dot32(int64_t(8) << 32)),
                2e-7 * static_cast<double>(int64_t(2) << 32));
    sweep(1, 2147483647.0L, 1.0007L, [](long double v) {
        const int32_t x = static_cast<int32_t>(v);
        const long double expected = std::cbrt(x / kOne16) * kOne16;
        ASSERT_LE(std::fabs(FxOps::cubeRoot15dot16(x) - expected), 2) << x;
        // Negation must be exact, not merely within the tolerance.
        ASSERT_EQ(-FxOps::cubeRoot15dot16(x), FxOps::cubeRoot15dot16(-x)) << x;
    });
    // The rational approximation itself holds to about 1e-7.
    sweep(1, 9.2e18L, 1.0013L, [](long double v) {
        const int64_t x = static_cast<int64_t>(v);
        const long double expected = std::cbrt(x / kOne32) * kOne32;
        ASSERT_LE(std::fabs(FxOps::cubeRoot31dot32(x) - expected), 2 + 2e-7L * expected) << x;
        ASSERT_EQ(-FxOps::cubeRoot31dot32(x), FxOps::cubeRoot31dot32(-x)) << x;
    });
}

TEST(FixedPointFxOpsTest, TablesHoldTruncatedSineAndArcCosine) {
    const FxOps::LUT& lut = FxOps::getLUT();
    EXPECT_EQ(1, lut.filled);
    EXPECT_EQ(&FxOps::globalLUT, &lut);
    EXPECT_EQ(0, lut.sinLUT[0]);
    // The table stops one step before pi/2. There the sine is about 65535.995 and truncates to
    // 65535, whereas 65536 would not fit a 16-bit entry.
    EXPECT_EQ(65535, lut.sinLUT[4095]);
    // Arc cosines are scaled by 32768 because pi/2 times 65536 is about 102943, too large for 16
    // bits.
    EXPECT_EQ(51471, lut.acosLUT[0]);  // pi/2 * 32768
    for (int i = 0; i < 4096; ++i) {
        const double sine = std::sin(i * (M_PI / 2) / 4096) * 65536.0;
        ASSERT_LE(std::fabs(lut.sinLUT[i] - sine), 1.0) << i;
        ASSERT_LE(lut.sinLUT[i], sine + 1e-6) << i;  // truncated, never rounded up
        const double arc = std::acos(i / 4096.0) * 32768.0;
        ASSERT_LE(std::fabs(lut.acosLUT[i] - arc), 2.0) << i;
    }

    // The fill functions take the entry count, so index i stands for the fraction i / 16 here. The
    // second fill reuses the buffer and has to overwrite every entry.
    std::vector<uint16_t> small(16);
    FxOps::fillSinLUT(small.data(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<uint16_t>(std::sin(i * (M_PI / 2) / 16) * 65536.0), small[i]) << i;
    }
    FxOps::fillAcosLUT(small.data(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(std::acos(i / 16.0) * 32768.0, small[i], 2.0) << i;
    }
    // Value initialisation clears filled, so the 1 checked below must come from the init call.
    FxOps::LUT own{};
    FxOps::initSinCosLUTs(own);
    EXPECT_EQ(1, own.filled);
    EXPECT_EQ(0, std::memcmp(own.sinLUT, lut.sinLUT, sizeof own.sinLUT));
    EXPECT_EQ(0, std::memcmp(own.acosLUT, lut.acosLUT, sizeof own.acosLUT));
}

TEST(FixedPointFxOpsTest, ConcurrentFirstUseSeesAFilledTable) {
    // Every test runs in its own process, so these calls are the table's first use.
    constexpr int kThreads = 8;
    // The vector gets its full size before any thread starts, and thread t writes only its own 64
    // slots, so no lock is needed. The values are read after all joins.
    std::vector<int32_t> results(kThreads * 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            for (int k = 0; k < 64; ++k) results[t * 64 + k] = FxOps::sin15dot16(51471 + k);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) {
        for (int k = 0; k < 64; ++k) ASSERT_EQ(results[k], results[t * 64 + k]);
    }
    // Equal results alone would also pass if all threads had read the same unfilled table. 51471
    // is about pi/4, so the first result must be near 46340.
    EXPECT_NEAR(std::sin(51471 / 65536.0) * 65536.0, results[0], 27);
}

}  // namespace
