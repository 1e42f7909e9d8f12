/*
 * Two single-precision dot products: a plain running sum, and one over four partial sums that are
 * joined at the end.
 */
#include "TesselPelundi/bexMathVIO.h"

namespace bexMath {

float dotGeneric(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace bexMath

// Float addition is not associative, so the grouping fixes the result's last bits, which may
// differ from dotGeneric's. With n = 13 the lanes take elements 0 to 7, the pair loop 8 to 11, and
// the last line element 12.
extern "C" float AR_MATH_dot(const float* a, const float* b, int n) {
    // Four lanes as in a 4-wide vector accumulator: lane l takes elements l and l+4.
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 += a[i + 0] * b[i + 0];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
        s0 += a[i + 4] * b[i + 4];
        s1 += a[i + 5] * b[i + 5];
        s2 += a[i + 6] * b[i + 6];
        s3 += a[i + 7] * b[i + 7];
    }
    const float blocks = (((s0 + s1) + s2) + s3) + 0.0f;
    float tail = 0.0f;
    for (; i + 2 <= n; i += 2) {
        tail += a[i] * b[i];
        tail += a[i + 1] * b[i + 1];
    }
    if (i < n) tail += a[i] * b[i];
    return blocks + tail;
}
