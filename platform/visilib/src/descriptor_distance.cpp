/*
 * Computes exact dot products of 36-element signed byte descriptors and turns them into squared
 * distances between normalised vectors. Both exported functions go through dot, which picks the
 * AVX2 or the baseline build of the same dot36 body on its first call, so either path gives the
 * same integer.
 */
#include "visilib_descriptor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef int8_t Bytes __attribute__((vector_size(32)));
typedef int16_t Words __attribute__((vector_size(64)));

// The first 32 products in 16-bit lanes (each at most 128 * 128), then the
// last four; the sum is exact.
inline int32_t dot36(const int8_t* a, const int8_t* b) {
    Bytes va, vb;
    // Copying the bytes lets a and b have any alignment.
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    const Words products = __builtin_convertvector(va, Words) * __builtin_convertvector(vb, Words);
    int32_t sum = 0;
    for (int lane = 0; lane < 32; ++lane) sum += products[lane];
    for (int j = 32; j < 36; ++j) sum += int32_t(a[j]) * int32_t(b[j]);
    return sum;
}

__attribute__((flatten)) int32_t dotBaseline(const int8_t* a, const int8_t* b) { return dot36(a, b); }
__attribute__((flatten, target("avx2"))) int32_t dotAvx2(const int8_t* a, const int8_t* b) { return dot36(a, b); }

inline int32_t dot(const int8_t* a, const int8_t* b) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? dotAvx2(a, b) : dotBaseline(a, b);
}

}  // namespace

extern "C" int32_t vslDotProduct36x1s8(const int8_t* a, const int8_t* b) {
    if (!a || !b) return 0;
    return dot(a, b);
}

extern "C" int vslSumOfSquaredDiffs36x4s8(const int8_t* a, float aInvNorm, const int8_t* b0, const int8_t* b1,
                                          const int8_t* b2, const int8_t* b3, const float* invNorms, float* out) {
    if (!a || !b0 || !b1 || !b2 || !b3 || !invNorms || !out) return -1;
    const int8_t* const b[4] = {b0, b1, b2, b3};
    const float twiceA = 2.0f * aInvNorm;
    for (int k = 0; k < 4; ++k) {
        const float scale = twiceA * invNorms[k];
        // For unit vectors the squared distance is 2 - 2ab: with both inverse norms 0.01 and a dot
        // product of 5000 the result is 2 - 1 = 1. The absolute value keeps rounding on
        // near-identical descriptors from giving a small negative distance.
        out[k] = std::fabs(2.0f - scale * static_cast<float>(dot(a, b[k])));
    }
    return 0;
}
