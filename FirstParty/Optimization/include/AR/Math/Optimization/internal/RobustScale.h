// The robust scale shared by the Tukey and Huber weights: the upper median of
// the squared norms, turned into a Gaussian standard deviation with a
// small-sample correction.
#ifndef AR_MATH_OPTIMIZATION_INTERNAL_ROBUSTSCALE_H
#define AR_MATH_OPTIMIZATION_INTERNAL_ROBUSTSCALE_H

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {
namespace internal {

// sigma = 1.4826 (1 + 5 / (2n - 6)) sqrt(m) for n > 3 values; the range is
// partially reordered by the median selection.
template <class P>
P robustSigma(P* begin, P* end) {
    const size_t n = size_t(end - begin);
    std::nth_element(begin, begin + n / 2, end);
    const P m = begin[n / 2];
    const unsigned denominator = static_cast<unsigned>(2 * n - 6);
    return P(1.4826) * (P(1) + P(5) / P(denominator)) * std::sqrt(m);
}

}  // namespace internal
}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
