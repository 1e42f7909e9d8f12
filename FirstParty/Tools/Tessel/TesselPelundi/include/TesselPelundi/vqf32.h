// The vector unit's extended float, modelled lane by lane: 32 lanes, each a signed
// 32-bit mantissa normalised so that its top bit differs from the sign bit, and a
// 32-bit exponent. A lane's value is mantissa * 2^(exponent - 31); zero has mantissa
// 0 and the smallest exponent. Every operation renormalises its result, so sums of
// products keep 31 significant bits, well above single precision.
#ifndef VQF32_H
#define VQF32_H

#include <cstdint>

struct vqf32 {
    static constexpr int kLanes = 32;
    // Results below this exponent are shifted down to it and lose low bits.
    static constexpr int32_t kMinExponent = -16384;

    int32_t mantissa[kLanes];
    int32_t exponent[kLanes];
};

// All lanes zero.
vqf32 vqf32_zero();

// 32 singles from unaligned memory; zero and denormal inputs become zero.
vqf32 vqf32_from_float(const float* src);
// Rounded to the nearest single; values beyond the single range saturate to the
// largest finite single.
void vqf32_to_float(const vqf32& v, float* dst);

vqf32 vqf32_from_double(const double* src);
void vqf32_to_double(const vqf32& v, double* dst);

vqf32 vqf32_add(const vqf32& a, const vqf32& b);
vqf32 vqf32_sub(const vqf32& a, const vqf32& b);
vqf32 vqf32_mpy(const vqf32& a, const vqf32& b);
// a * b + c and a * b - c, renormalised once.
vqf32 vqf32_mpyadd(const vqf32& a, const vqf32& b, const vqf32& c);
vqf32 vqf32_mpysub(const vqf32& a, const vqf32& b, const vqf32& c);
// Saturating: the most negative mantissa becomes the most positive one.
vqf32 vqf32_negate(const vqf32& a);
vqf32 vqf32_abs(const vqf32& a);

#endif
