// AR::Math::matrixInvSqrt: M^(-1/2) of a 2x2 symmetric positive definite matrix.
#ifndef AR_MATH_MATRIXINVSQRT_H
#define AR_MATH_MATRIXINVSQRT_H

#include "AR/Common/LogError.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SVD.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstddef>

namespace AR {
namespace Math {

// Through the Jacobi SVD of the transposed copy: out = U*diag(1/sqrt(w))*U^T with
// the singular vectors as the columns of U. False when a singular value is not
// positive or the smaller one is below 1e-4 times the larger (compared in double).
// A small, well-conditioned input (larger value below 1, ratio above 0.01) is
// checked afterwards: out*out*M must be the identity within 0.05, else the
// assertion is reported; the result stays.
template <class FLOAT, class LM, class STM, class LO, class STO>
bool matrixInvSqrt(const Matrix<FLOAT, 2, 2, LM, STM>& M, Matrix<FLOAT, 2, 2, LO, STO>& out) {
    Matrix<FLOAT, 2, 2> A = M.T();
    Vector<FLOAT, 2> w;
    Matrix<FLOAT, 2, 2> V;
    SVD<FLOAT, 2, 2>::jacobi(A, w, V, 3);
    const FLOAT w0 = w.getItem(0);
    const FLOAT w1 = w.getItem(1);
    if (!(w0 > FLOAT(0)) || !(w1 > FLOAT(0))) return false;
    const FLOAT smaller = w0 < w1 ? w0 : w1;
    const FLOAT larger = w0 < w1 ? w1 : w0;
    if (double(smaller) / double(larger) < 0.0001) return false;
    const FLOAT s[2] = {FLOAT(1) / std::sqrt(w0), FLOAT(1) / std::sqrt(w1)};
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) {
            FLOAT sum = FLOAT(0);
            for (size_t i = 0; i < 2; ++i) sum = sum + A.getItem(i, r) * s[i] * A.getItem(i, c);
            out.getItem(r, c) = sum;
        }
    }
    if (larger < FLOAT(1) && double(smaller) / double(larger) > 0.01) {
        FLOAT worst = FLOAT(0);
        for (size_t r = 0; r < 2; ++r) {
            for (size_t c = 0; c < 2; ++c) {
                FLOAT sum = FLOAT(0);
                for (size_t i = 0; i < 2; ++i)
                    for (size_t k = 0; k < 2; ++k) sum = sum + out.getItem(r, i) * out.getItem(i, k) * M.getItem(k, c);
                const FLOAT resid = std::fabs(sum - (r == c ? FLOAT(1) : FLOAT(0)));
                if (resid > worst) worst = resid;
            }
        }
        if (!(worst < FLOAT(5e-2)))
            ::AR::Common::logError("AR::Math::norm_max(resid) < 5e-2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return true;
}

}  // namespace Math
}  // namespace AR

#endif
