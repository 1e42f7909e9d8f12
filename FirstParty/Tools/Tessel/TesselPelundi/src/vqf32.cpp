/*
 * Vector operations on an extended float whose lanes each hold a 32-bit mantissa m and an exponent
 * e, worth m * 2^(e - 31). Conversions and arithmetic go lane by lane through the shared lane
 * helpers, which bring results back to normalised form. Lanes never affect one another.
 */
#include "TesselPelundi/vqf32.h"

#include "vqf32Lane.h"

#include <cfloat>
#include <climits>
#include <cstring>

namespace {

using namespace vqf32lane;

template <typename F>
vqf32 perLane(F&& f) {
    vqf32 out;
    for (int i = 0; i < vqf32::kLanes; ++i) store(out, i, f(i));
    return out;
}

}  // namespace

vqf32 vqf32_zero() {
    return perLane([](int) { return kZero; });
}

// Zeros and denormals become kZero, losing the sign. Infinities and NaNs are not special: they
// turn into large finite values, which vqf32_to_float clamps to plus or minus FLT_MAX.
vqf32 vqf32_from_float(const float* src) {
    return perLane([src](int i) {
        float f;
        std::memcpy(&f, src + i, sizeof f);
        return fromFloat(f);
    });
}

void vqf32_to_float(const vqf32& v, float* dst) {
    for (int i = 0; i < vqf32::kLanes; ++i) {
        const double d = toDouble(lane(v, i));
        float f;
        if (d > FLT_MAX) {
            f = FLT_MAX;
        } else if (d < -FLT_MAX) {
            f = -FLT_MAX;
        } else {
            f = static_cast<float>(d);  // d holds 31 bits exactly: one rounding
        }
        std::memcpy(dst + i, &f, sizeof f);
    }
}

vqf32 vqf32_from_double(const double* src) {
    return perLane([src](int i) {
        double d;
        std::memcpy(&d, src + i, sizeof d);
        return fromDouble(d);
    });
}

void vqf32_to_double(const vqf32& v, double* dst) {
    for (int i = 0; i < vqf32::kLanes; ++i) {
        double d = toDouble(lane(v, i));
        if (d > DBL_MAX) d = DBL_MAX;
        if (d < -DBL_MAX) d = -DBL_MAX;
        std::memcpy(dst + i, &d, sizeof d);
    }
}

vqf32 vqf32_add(const vqf32& a, const vqf32& b) {
    return perLane([&](int i) { return addLanes(lane(a, i), lane(b, i), false); });
}

vqf32 vqf32_sub(const vqf32& a, const vqf32& b) {
    return perLane([&](int i) { return addLanes(lane(a, i), lane(b, i), true); });
}

vqf32 vqf32_mpy(const vqf32& a, const vqf32& b) {
    return perLane([&](int i) {
        // The raw product is worth p * 2^(ea + eb - 62); dropping 31 bits leaves the scale
        // normalise expects. For 1.0 * 1.0, both are 2^30 with exponent 1: p is 2^60, q is 2^29
        // with exponent 2, normalised back to 2^30 and 1.
        const int64_t p = static_cast<int64_t>(a.mantissa[i]) * b.mantissa[i];
        // Fractional multiply: Q31 * Q31 -> Q31 with rounding.
        const int64_t q = (p + (int64_t(1) << 30)) >> 31;
        return normalise(q, static_cast<int64_t>(a.exponent[i]) + b.exponent[i]);
    });
}

vqf32 vqf32_mpyadd(const vqf32& a, const vqf32& b, const vqf32& c) {
    return perLane([&](int i) { return mpyAddLanes(lane(a, i), lane(b, i), lane(c, i), false); });
}

// Gives a * b - c, not c - a * b.
vqf32 vqf32_mpysub(const vqf32& a, const vqf32& b, const vqf32& c) {
    return perLane([&](int i) { return mpyAddLanes(lane(a, i), lane(b, i), lane(c, i), true); });
}

vqf32 vqf32_negate(const vqf32& a) {
    return perLane([&](int i) {
        const int32_t m = a.mantissa[i];
        // 2^31 does not fit a 32-bit mantissa, so INT32_MIN saturates: -1.0, stored as INT32_MIN
        // with exponent 0, negates to 1 - 2^-31.
        const int64_t negated = m == INT32_MIN ? INT32_MAX : -static_cast<int64_t>(m);
        return m == 0 ? kZero : normalise(negated, a.exponent[i]);
    });
}

vqf32 vqf32_abs(const vqf32& a) {
    return perLane([&](int i) {
        const int32_t m = a.mantissa[i];
        if (m >= 0) return lane(a, i);
        const int64_t positive = m == INT32_MIN ? INT32_MAX : -static_cast<int64_t>(m);
        return normalise(positive, a.exponent[i]);
    });
}
