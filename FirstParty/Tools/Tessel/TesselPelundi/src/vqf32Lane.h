// Lane arithmetic of the extended float, shared by the vector operations and by
// kernels that walk the lanes themselves.
#ifndef TESSEL_PELUNDI_VQF32_LANE_H
#define TESSEL_PELUNDI_VQF32_LANE_H

#include "TesselPelundi/vqf32.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vqf32lane {

struct Lane {
    int32_t mantissa;
    int32_t exponent;
};

constexpr Lane kZero{0, vqf32::kMinExponent};

// Shifts right with rounding to nearest (ties away from minus infinity).
inline int64_t roundingShiftRight(int64_t m, int shift) {
    if (shift <= 0) return m;
    if (shift >= 63) return 0;
    return (m + (int64_t(1) << (shift - 1))) >> shift;
}

// value = m * 2^(e - 31) brought back to a normalised 32-bit mantissa.
inline Lane normalise(int64_t m, int64_t e) {
    if (m == 0) return kZero;
    const int excess = 32 - __builtin_clrsbll(m);  // bits beyond a 32-bit signed word
    if (excess > 0) {
        m = roundingShiftRight(m, excess);
        e += excess;
        if (m > INT32_MAX || m < INT32_MIN) {  // rounding carried into a new bit
            m >>= 1;
            e += 1;
        }
    }
    int32_t m32 = static_cast<int32_t>(m);
    if (m32 == 0) return kZero;
    const int shift = __builtin_clrsb(m32);
    m32 = static_cast<int32_t>(static_cast<uint32_t>(m32) << shift);
    e -= shift;
    if (e < vqf32::kMinExponent) {
        const int64_t down = vqf32::kMinExponent - e;
        m32 = down > 31 ? 0 : static_cast<int32_t>(m32 >> down);
        if (m32 == 0) return kZero;
        e = vqf32::kMinExponent;
    }
    return Lane{m32, static_cast<int32_t>(e)};
}

inline Lane lane(const vqf32& v, int i) { return Lane{v.mantissa[i], v.exponent[i]}; }

inline void store(vqf32& v, int i, Lane l) {
    v.mantissa[i] = l.mantissa;
    v.exponent[i] = l.exponent;
}

inline Lane fromFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFFu);
    if (biased == 0) return kZero;
    const int64_t significand = static_cast<int64_t>((bits & 0x7FFFFFu) | 0x800000u);
    // significand * 2^(biased - 150) = m * 2^(e - 31) with e = biased - 119.
    return normalise((bits & 0x80000000u) ? -significand : significand, biased - 119);
}

inline Lane fromDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int64_t biased = static_cast<int64_t>((bits >> 52) & 0x7FFu);
    if (biased == 0) return kZero;
    const int64_t significand = static_cast<int64_t>((bits & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull);
    // significand * 2^(biased - 1075) = m * 2^(e - 31) with e = biased - 1044.
    return normalise((bits >> 63) ? -significand : significand, biased - 1044);
}

inline double toDouble(Lane l) {
    if (l.mantissa == 0) return 0.0;
    return std::ldexp(static_cast<double>(l.mantissa), l.exponent - 31);
}

// Operands aligned with 30 guard bits so that a sum of two full mantissas fits.
inline Lane addLanes(Lane a, Lane b, bool subtract) {
    int64_t ma = static_cast<int64_t>(a.mantissa) * (int64_t(1) << 30);
    int64_t mb = static_cast<int64_t>(b.mantissa) * (int64_t(1) << 30);
    if (subtract) mb = -mb;
    int64_t e = a.exponent;
    if (a.exponent >= b.exponent) {
        const int64_t d = static_cast<int64_t>(a.exponent) - b.exponent;
        mb = d > 31 ? 0 : mb >> d;
    } else {
        const int64_t d = static_cast<int64_t>(b.exponent) - a.exponent;
        ma = d > 31 ? 0 : ma >> d;
        e = b.exponent;
    }
    return normalise(ma + mb, e - 30);
}

// a*b (+ or -) c: the 62-bit product and c meet with one guard bit and one rounding.
inline Lane mpyAddLanes(Lane a, Lane b, Lane c, bool subtract) {
    if (a.mantissa == 0 || b.mantissa == 0) {
        if (c.mantissa == 0) return kZero;
        return subtract ? normalise(-static_cast<int64_t>(c.mantissa), c.exponent) : c;
    }
    // product = p * 2^(ea + eb - 62); carried as (p / 2) * 2^(E - 61).
    int64_t p = (static_cast<int64_t>(a.mantissa) * b.mantissa) / 2;
    const int64_t ep = static_cast<int64_t>(a.exponent) + b.exponent;
    // c = mc * 2^(ec - 31) = (mc * 2^30) * 2^(ec - 61).
    int64_t mc = static_cast<int64_t>(c.mantissa) * (int64_t(1) << 30);
    if (subtract) mc = -mc;
    const int64_t ec = c.mantissa == 0 ? ep : c.exponent;
    int64_t e;
    if (ep >= ec) {
        const int64_t d = ep - ec;
        mc = d > 62 ? 0 : mc >> d;
        e = ep;
    } else {
        const int64_t d = ec - ep;
        p = d > 62 ? 0 : p >> d;
        e = ec;
    }
    return normalise(p + mc, e - 30);
}

// mpyAddLanes(a, b, c, false) with the same bits, written for many lanes in
// flight: no branch depends on how the operands' exponents compare, and the
// normalisation of a sum that needs no clamping is straight-line code. The rare
// sums that reach the smallest exponent go through normalise itself.
inline Lane mpyAddLanesFast(int32_t am, int32_t ae, int32_t bm, int32_t be, Lane c) {
    if (am == 0 || bm == 0) return c;  // c is kZero or normalised: what mpyAddLanes returns
    const int64_t product = static_cast<int64_t>(am) * bm;
    // product / 2, truncated towards zero.
    const int64_t p = (product + static_cast<int64_t>(static_cast<uint64_t>(product) >> 63)) >> 1;
    const int64_t ep = static_cast<int64_t>(ae) + be;
    const int64_t mc = static_cast<int64_t>(c.mantissa) * (int64_t(1) << 30);
    const int64_t ec = c.mantissa == 0 ? ep : c.exponent;
    const bool productLeads = ep >= ec;
    const int64_t gap = productLeads ? ep - ec : ec - ep;
    const int64_t trailing = productLeads ? mc : p;
    const int64_t aligned = gap > 62 ? 0 : trailing >> (gap > 62 ? 0 : gap);
    const int64_t m = (productLeads ? p : mc) + aligned;
    const int64_t e = (productLeads ? ep : ec) - 30;
    if (m == 0) return kZero;
    const int bits = 64 - __builtin_clrsbll(m);
    int32_t m32;
    int64_t exponent;
    if (bits <= 32) {
        const int shift = 32 - bits;
        m32 = static_cast<int32_t>(static_cast<uint32_t>(m) << shift);
        exponent = e - shift;
    } else {
        const int excess = bits - 32;
        int64_t r = (m + (int64_t(1) << (excess - 1))) >> excess;
        exponent = e + excess;
        // Rounding carried into a 33rd bit, or left a negative one bit short.
        const bool carried = r == (int64_t(1) << 31);
        const bool short1 = r == -(int64_t(1) << 30);
        r = carried ? (int64_t(1) << 30) : (short1 ? -(int64_t(1) << 31) : r);
        exponent += carried ? 1 : (short1 ? -1 : 0);
        m32 = static_cast<int32_t>(r);
    }
    if (exponent < vqf32::kMinExponent) return normalise(m, e);
    return Lane{m32, static_cast<int32_t>(exponent)};
}

}  // namespace vqf32lane

#endif
