// Vertex of the parabola through three equally spaced samples, for sub-pixel
// refinement of match scores.
#ifndef AR_CV_FITTING_H
#define AR_CV_FITTING_H

#include "AR/Common/LogError.h"

namespace AR {
namespace CV {
namespace Fitting {

// out = (nRight - nLeft) / (4 nMiddle - 2 (nLeft + nRight)), clamped to
// [-0.5, 0.5]; 0 when the denominator is 0. The denominator is formed in the
// sample type (integer samples give an integer denominator), the quotient in
// OUT. A middle sample that is not an extremum is reported and still fitted.
// False only when the denominator is 0.
template <class T, class OUT>
bool fitParabola(const T& nLeft, const T& nMiddle, const T& nRight, OUT& out) {
    AR_ASSERT((nLeft<=nMiddle && nMiddle>=nRight) || (nLeft>=nMiddle && nMiddle<=nRight));
    const T den = T(4) * nMiddle - T(2) * (nLeft + nRight);
    if (den == T(0)) {
        out = OUT(0);
        return false;
    }
    const OUT offset = OUT(nRight - nLeft) / OUT(den);
    out = offset < OUT(-0.5) ? OUT(-0.5) : (offset > OUT(0.5) ? OUT(0.5) : offset);
    return true;
}

}  // namespace Fitting
}  // namespace CV
}  // namespace AR

#endif
