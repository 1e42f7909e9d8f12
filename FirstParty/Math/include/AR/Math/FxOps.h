// Fixed-point reciprocal, inverse square root, trigonometry and cube root in 15.16
// (int32, 1.0 = 65536) and 31.32 (64-bit, 1.0 = 2^32). The 15.16 reciprocal, root
// and trigonometry paths use no floating point and no division: seeds come from
// 8-entry tables indexed by the three bits after the leading one, refined by Newton
// steps. Special inputs saturate instead of failing; overflow is not detected.
#ifndef AR_MATH_FXOPS_H
#define AR_MATH_FXOPS_H

#include "AR/Math/Conversion.h"
#include "AR/Math/Integer.h"

#include <cmath>
#include <cstdint>

namespace AR {
namespace Math {

// Computes fixed-point functions from a coarse first value that is then refined. Reciprocals and
// inverse roots count leading zeros, pick a seed, shift it to the input's scale and run Newton
// steps in a wider integer type. Sine, cosine and their inverses interpolate in one shared table
// that getLUT() fills on first use. Cube roots scale the input by a power of eight and evaluate a
// ratio of two quartic polynomials, and the 31.32 version divides by way of inverse31dot32().
class FxOps {
public:
    // The shared trigonometry table: sine over a quarter turn, then arc cosine over
    // [0, 1), then the filled marker.
    struct LUT {
        uint16_t sinLUT[4096];
        uint16_t acosLUT[4096];
        uint8_t filled;
    };

    // An inline static member is one object for the whole program. It holds zeros until getLUT()
    // has run, so readers must go through that function.
    static inline LUT globalLUT{};

    // ---- reciprocal ----

    static int32_t inverse15dot16(int32_t x) {
        if (x == 0) return 0x7FFFFFFF;
        const uint32_t a = magnitude32(x);
        const int n = FixedPointDetail::leadingZeros32(a);
        // With a = (1 + f) * 2^(31 - n) the result is 2^(n + 1) / (1 + f). Four times the seed is
        // that value for n = 16, and the next line shifts it for other n. For 3.0, a = 196608 and
        // n = 14: index 4 gives 4 * 21845 = 87380, shifted right by 2 to 21845, which is 1/3.
        int64_t y = 4 * static_cast<int64_t>(kReciprocalSeed16[leadingOneToBit3(a, n) & 7u]);
        y = n > 16 ? y << (n - 16) : y >> (16 - n);
        // Each step y = y * (2 - a * y) squares the relative error. The seed is at most about 1/8
        // too high, so two steps bring it to roughly 1/4096 before rounding.
        for (int step = 0; step < 2; ++step) {
            y = (y * (131072 - ((static_cast<int64_t>(a) * y) >> 16))) >> 16;
        }
        return static_cast<int32_t>(x < 0 ? -y : y);
    }

    static int64_t inverse31dot32(int64_t x) {
        if (x == 0) return INT64_MAX;
        const uint64_t a = x < 0 ? 0u - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
        const int n = FixedPointDetail::leadingZeros64(a);
        const uint64_t index = (n <= 60 ? a >> (60 - n) : a << (n - 60)) & 7u;
        // The products with a can exceed 64 bits, hence the 128-bit type. The wider result also
        // takes four steps where the 15.16 version takes two.
        __int128 y = 4 * static_cast<__int128>(kReciprocalSeed32[index]);
        y = n > 32 ? y << (n - 32) : y >> (32 - n);
        const __int128 two = static_cast<__int128>(2) << 32;
        for (int step = 0; step < 4; ++step) {
            y = (y * (two - ((static_cast<__int128>(a) * y) >> 32))) >> 32;
        }
        return static_cast<int64_t>(x < 0 ? -y : y);
    }

    // ---- inverse square root ----

    static int32_t invSqrt_15dot16(int32_t value) {
        if (value == 0) return 0x7FFFFFFF;
        if (value == 65536) return 65536;
        const uint32_t x = static_cast<uint32_t>(value);
        const int n = FixedPointDetail::leadingZeros32(x);
        int64_t y = 2 * static_cast<int64_t>(kInvSqrtSeed16[leadingOneToBit3(x, n) & 7u]);
        // The root halves the exponent, so the shift is half of n - 16. An odd n leaves half a bit
        // over: above 16 the shift goes one bit too far left, below 16 it stops short on the
        // right, and in both cases the factor 1/sqrt(2) on the next line corrects it.
        y = n > 16 ? y << ((n & 1) + (n - 16) / 2) : y >> ((16 - n) / 2);
        if (n & 1) y = (y * 46340) >> 16;  // 1/sqrt(2) in 0.16
        for (int step = 1; step <= 4; ++step) {
            // t is x * y * y, which reaches 1.0 when y is exact, and the step is y = y / 2 * (3 -
            // t). For 4.0, x = 262144 and n = 13: the seed becomes 32766, t is 65528, and one step
            // yields 32767, one unit below 0.5.
            const int64_t t = (((static_cast<int64_t>(x) * y) >> 16) * y) >> 16;
            y = ((y >> 1) * (196608 - t)) >> 16;
            // t describes y before the update above, so leaving when it is within about 0.1
            // percent of 1.0 still keeps the benefit of that last step.
            if (step <= 3 && t >= 65470 && t <= 65601) break;
        }
        return static_cast<int32_t>(y);
    }

    static uint64_t invSqrt_31dot32(uint64_t x) {
        if (x == 0) return 0x7FFFFFFFFFFFFFFFull;
        if (x == (1ull << 32)) return 1ull << 32;
        const int n = FixedPointDetail::leadingZeros64(x);
        const uint64_t index = (n <= 44 ? x >> (44 - n) : x << (n - 44)) & 7u;
        __int128 y = 2 * static_cast<__int128>(kInvSqrtSeed32[index]);
        y = n > 32 ? y << ((n & 1) + (n - 32) / 2) : y >> ((32 - n) / 2);
        if (n & 1) y = (y * 3037000499ll) >> 32;  // 1/sqrt(2) in 0.32
        const __int128 three = static_cast<__int128>(3) << 32;
        uint64_t previousT = 0;
        for (int step = 1; step <= 5; ++step) {
            // One unsigned comparison tests both ends of the range: a previousT below 2^32 - 42950
            // wraps to a huge number and fails. The first step is exempt because previousT holds
            // no measurement yet.
            if (step >= 2 && previousT - ((1ull << 32) - 42950u) < 85900u) break;
            const __int128 t = (((static_cast<__int128>(x) * y) >> 32) * y) >> 32;
            y = ((y / 2) * (three - t)) >> 32;
            previousT = static_cast<uint64_t>(t);
        }
        return static_cast<uint64_t>(y);
    }

    // ---- trigonometry (radians in 15.16) ----

    static int32_t sin15dot16(int32_t angle) {
        int32_t s, c;
        sincos15dot16(angle, s, c);
        return s;
    }

    static int32_t cos15dot16(int32_t angle) {
        int32_t s, c;
        sincos15dot16(angle, s, c);
        return c;
    }

    static void sincos15dot16(int32_t angle, int32_t& sinOut, int32_t& cosOut) {
        const uint16_t* table = getLUT().sinLUT;
        // Widening before the negation keeps INT32_MIN from overflowing. The sign is dropped here
        // and put back on the sine at the end.
        const int64_t a = (angle < 0 ? -static_cast<int64_t>(angle) : static_cast<int64_t>(angle)) % kTwoPi;
        int quadrant;
        int64_t r;
        if (a <= 102943) {
            quadrant = 0;
            r = a;
        } else if (a <= 205886) {
            quadrant = 1;
            // Quadrants 1 and 3 run backwards, so r is the distance to the nearer multiple of pi
            // and stays within a quarter turn.
            r = kPi - a;
        } else if (a <= 308830) {
            quadrant = 2;
            r = a - kPi;
        } else {
            quadrant = 3;
            r = kTwoPi - a;
        }
        int64_t p = (r * 41722) >> 16;  // radians to table units: 65536 per quarter turn
        // At a quarter turn, r = 102943 gives p = 65536, and without the clamp the index would be
        // 4096, one past the table.
        if (p > 65535) p = 65535;
        // The upper 12 bits choose the entry and the lower 4 interpolate. An angle of 34315 (pi/6)
        // gives p = 21845, so i = 1365 and f = 5.
        const int i = static_cast<int>(p >> 4);
        const int f = static_cast<int>(p & 15);

        const int32_t si = table[i];
        // The last entry has no successor, so it serves as its own neighbour and the interpolation
        // is flat there.
        const int32_t sNext = p >= 65520 ? si : table[i + 1];
        int32_t s = si + (((sNext - si) * f) >> 4);

        // The cosine at step i would be sine entry 4096 - i, which does not exist for i = 0. The
        // code starts from the cosine at step i + 1 and extends the slope towards step i + 2
        // backwards by (16 - f) / 16. The flat case below keeps the index 4094 - i from reaching
        // -1.
        const int32_t ci = table[4095 - i];
        const int32_t cNext = 4095 - i < 2 ? ci : table[4094 - i];
        int32_t c = ci - (((cNext - ci) * (16 - f)) >> 4);

        if (quadrant >= 2) s = -s;
        // Sine is odd, so a negative angle flips it once more. Cosine is even and depends on the
        // quadrant alone.
        if (angle < 0) s = -s;
        if (quadrant == 1 || quadrant == 2) c = -c;
        sinOut = s;
        cosOut = c;
    }

    static int32_t asin15dot16(int32_t x) {
        // These zeros are the result for x outside [-1, 1], because the call then writes nothing.
        int32_t s = 0, c = 0;
        asinacos15dot16(x, s, c);
        return s;
    }

    static int32_t acos15dot16(int32_t x) {
        int32_t s = 0, c = 0;
        asinacos15dot16(x, s, c);
        return c;
    }

    // x outside [-1, 1] leaves both outputs untouched.
    static void asinacos15dot16(int32_t x, int32_t& asinOut, int32_t& acosOut) {
        if (x < -65536 || x > 65536) return;
        const uint16_t* table = getLUT().acosLUT;
        const int32_t a = x < 0 ? -x : x;
        int32_t v = 0;
        // An exact 1.0 would index entry 4096, so it skips the table and keeps v = 0, the arc
        // cosine of 1.
        if (a != 65536) {
            const int i = a >> 4;
            const int32_t vi = table[i];
            const int32_t vNext = a >= 65520 ? vi : table[i + 1];
            v = vi + (((vNext - vi) * (a & 15)) >> 4);
        }
        if (x >= 0) {
            // The table stores half the angle, since pi/2 in 15.16 (102943) does not fit 16 bits.
            // For x = 0 the entry is 51471, so acos is 102942 and asin is 1.
            acosOut = 2 * v;
            asinOut = kHalfPi - 2 * v;
        } else {
            // Uses acos(-a) = pi - acos(a) and asin(-a) = -asin(a), so the table needs only
            // non-negative arguments.
            acosOut = kPi - 2 * v;
            asinOut = 2 * v - kHalfPi;
        }
    }

    // ---- cube root ----

    static int32_t cubeRoot15dot16(int32_t x) {
        const uint32_t a = magnitude32(x);
        const int n = FixedPointDetail::leadingZeros32(a);
        // s is a multiple of 3, so that the scale 2^s has the exact cube root 2^(s/3).
        const int s = kCubeRootNorm16[n];
        // t = a * 2^s lies in [1/8, 1); keep it with 22 fraction bits.
        const int toT = s + 6;
        const int64_t t = toT >= 0 ? static_cast<int64_t>(a) << toT : static_cast<int64_t>(a) >> -toT;
        int64_t p = coefficient22(45.254833f);
        p = ((p * t) >> 22) + coefficient22(192.27983f);
        p = ((p * t) >> 22) + coefficient22(119.16548f);
        p = ((p * t) >> 22) + coefficient22(13.432502f);
        p = ((p * t) >> 22) + coefficient22(0.16361612f);
        int64_t q = coefficient22(14.808841f);
        q = ((q * t) >> 22) + coefficient22(151.9714f);
        q = ((q * t) >> 22) + coefficient22(168.52544f);
        q = ((q * t) >> 22) + coefficient22(33.990593f);
        q = ((q * t) >> 22) + coefficient22(1.0f);
        const int64_t root22 = (p << 22) / q;
        // cbrt(a) = cbrt(t) * 2^(-s/3), back to 16 fraction bits.
        const int back = -s / 3 - 6;
        // For 1.0, a = 65536 and n = 15 give s = -3 and t = 1/8. The polynomial ratio is about
        // 0.5, or 2^21 with 22 fraction bits, and back = -5 shifts it to about 65536.
        const int64_t root = back >= 0 ? root22 << back : root22 >> -back;
        return static_cast<int32_t>(x > 0 ? root : -root);
    }

    static int64_t cubeRoot31dot32(int64_t x) {
        const uint64_t a = x < 0 ? 0u - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
        const int n = FixedPointDetail::leadingZeros64(a);
        const int s = kCubeRootNorm32[n];
        // Adding 12 takes the 32 fraction bits of the input to the 44 used by the polynomials.
        const int toT = s + 12;
        const __int128 t = toT >= 0 ? static_cast<__int128>(a) << toT : static_cast<__int128>(a >> -toT);
        __int128 p = coefficient44(45.254833f);
        p = ((p * t) >> 44) + coefficient44(192.27983f);
        p = ((p * t) >> 44) + coefficient44(119.16548f);
        p = ((p * t) >> 44) + coefficient44(13.432502f);
        p = ((p * t) >> 44) + coefficient44(0.16361612f);
        __int128 q = coefficient44(14.808841f);
        q = ((q * t) >> 44) + coefficient44(151.9714f);
        q = ((q * t) >> 44) + coefficient44(168.52544f);
        q = ((q * t) >> 44) + coefficient44(33.990593f);
        q = ((q * t) >> 44) + coefficient44(1.0f);
        // Over [1/8, 1) the denominator is at least 1.0, always large enough for the
        // reciprocal route.
        const int64_t reciprocal = inverse31dot32(static_cast<int64_t>(q >> 12));
        const __int128 root44 = (p * reciprocal) >> 32;
        const int back = -s / 3 - 12;
        const __int128 root = back >= 0 ? root44 << back : root44 >> -back;
        return static_cast<int64_t>(x > 0 ? root : -root);
    }

    // ---- tables ----

    // The shared table, filled once (thread-safely) on first use.
    static const LUT& getLUT() {
        // The comma expression turns the void fill into an initializer, which C++ runs once even
        // if several threads arrive together.
        static const bool filled = (initSinCosLUTs(globalLUT), true);
        (void)filled;
        return globalLUT;
    }

    static void initSinCosLUTs(LUT& lut) {
        fillSinLUT(lut.sinLUT, 4096);
        fillAcosLUT(lut.acosLUT, 4096);
        lut.filled = 1;
    }

    // Entry i = sin(i * (pi/2) / n) * 65536, truncated.
    static void fillSinLUT(uint16_t* table, int n) {
        for (int i = 0; i < n; ++i) {
            // i stops short of n, so the quarter turn itself is not stored. Its value 65536 would
            // wrap to 0 in 16 bits.
            table[i] = toTableEntry(std::sin(static_cast<double>(i) * (kHalfPiExact / n)) * 65536.0);
        }
    }

    // Entry i = acos(i / n) * 32768, truncated, in single precision.
    static void fillAcosLUT(uint16_t* table, int n) {
        for (int i = 0; i < n; ++i) {
            table[i] = toTableEntry(static_cast<double>(std::acos(static_cast<float>(i) / static_cast<float>(n)) * 32768.0f));
        }
    }

private:
    // The two constants below are truncated instead, so kTwoPi is one more than 2 * kPi.
    static constexpr int64_t kTwoPi = 411775;  // 2*pi in 15.16, rounded
    static constexpr int32_t kPi = 205887;
    static constexpr int32_t kHalfPi = 102943;
    static constexpr double kHalfPiExact = 1.57079632679489661923;

    // floor(2^16 / sqrt(2 + i/4)) and floor(2^18 / (8 + i)).
    static constexpr uint16_t kInvSqrtSeed16[8] = {46340, 43690, 41448, 39519, 37837, 36352, 35030, 33842};
    static constexpr uint16_t kReciprocalSeed16[8] = {32768, 29127, 26214, 23831, 21845, 20164, 18724, 17476};
    // floor(2^32 / sqrt(2 + i/4)) and floor(2^34 / (8 + i)).
    static constexpr uint32_t kInvSqrtSeed32[8] = {3037000499u, 2863311530u, 2716375826u, 2589962728u,
                                                   2479700524u, 2382419201u, 2295756587u, 2217911574u};
    static constexpr uint32_t kReciprocalSeed32[8] = {2147483648u, 1908874353u, 1717986918u, 1561806289u,
                                                      1431655765u, 1321528398u, 1227133513u, 1145324612u};
    // 3 * floor((n - 16) / 3) and 3 * floor((n - 32) / 3) by leading-zero count n.
    static constexpr int8_t kCubeRootNorm16[32] = {-18, -15, -15, -15, -12, -12, -12, -9, -9, -9, -6,
                                                   -6,  -6,  -3,  -3,  -3,  0,   0,   0,  3,  3,  3,
                                                   6,   6,   6,   9,   9,   9,   12,  12, 12, 15};
    static constexpr int8_t kCubeRootNorm32[64] = {
        -33, -33, -30, -30, -30, -27, -27, -27, -24, -24, -24, -21, -21, -21, -18, -18,
        -18, -15, -15, -15, -12, -12, -12, -9,  -9,  -9,  -6,  -6,  -6,  -3,  -3,  -3,
        0,   0,   0,   3,   3,   3,   6,   6,   6,   9,   9,   9,   12,  12,  12,  15,
        15,  15,  18,  18,  18,  21,  21,  21,  24,  24,  24,  27,  27,  27,  30,  30};

    static uint32_t magnitude32(int32_t x) {
        // Negating as unsigned gives 2^31 for INT32_MIN, where a signed negation would overflow.
        return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    }

    // The value shifted so that its leading one lands on bit 3.
    static uint32_t leadingOneToBit3(uint32_t a, int n) { return n < 28 ? a >> (28 - n) : a << (n - 28); }

    // The largest coefficient, 192.27983, needs 30 bits at this scale and so fits int32_t.
    static int64_t coefficient22(float c) { return Conversion::float2fixed32Fast(22, c); }
    static int64_t coefficient44(float c) { return Conversion::float2fixed64Fast(44, c); }

    static uint16_t toTableEntry(double v) {
        // Converting NaN to an integer is undefined in C++, so it is given a fixed value first.
        if (std::isnan(v)) return 0xFFFF;
        return static_cast<uint16_t>(static_cast<uint32_t>(v));
    }
};

}  // namespace Math
}  // namespace AR

#endif
