// AR::Math::qrdcmp: Householder QR of a 3x3 matrix with Q*A = R.
#ifndef AR_MATH_QR_H
#define AR_MATH_QR_H

#include "AR/Math/Matrix.h"

#include <cmath>
#include <cstddef>

namespace AR {
namespace Math {

// R is upper triangular with the Householder diagonal; Q is orthogonal. True
// when A is singular (a zero column below the diagonal or a zero last pivot).
template <class FLOAT, class LA, class STA, class LQ, class STQ, class LR, class STR>
bool qrdcmp(const Matrix<FLOAT, 3, 3, LA, STA>& A, Matrix<FLOAT, 3, 3, LQ, STQ>& Q, Matrix<FLOAT, 3, 3, LR, STR>& R) {
    const size_t n = 3;
    FLOAT c[3] = {FLOAT(0), FLOAT(0), FLOAT(0)};
    FLOAT d[3] = {FLOAT(0), FLOAT(0), FLOAT(0)};
    bool singular = false;
    R = A;
    for (size_t k = 0; k + 1 < n; ++k) {
        FLOAT scale = FLOAT(0);
        for (size_t i = k; i < n; ++i) scale = std::fmax(scale, std::fabs(R.getItem(i, k)));
        if (scale == FLOAT(0)) {
            c[k] = d[k] = FLOAT(0);
            singular = true;
            continue;
        }
        for (size_t i = k; i < n; ++i) R.getItem(i, k) = R.getItem(i, k) / scale;
        FLOAT sum = FLOAT(0);
        for (size_t i = k; i < n; ++i) sum = sum + R.getItem(i, k) * R.getItem(i, k);
        const FLOAT root = std::sqrt(sum);
        const FLOAT sigma = R.getItem(k, k) >= FLOAT(0) ? root : -root;
        R.getItem(k, k) = R.getItem(k, k) + sigma;
        c[k] = sigma * R.getItem(k, k);
        d[k] = -scale * sigma;
        for (size_t j = k + 1; j < n; ++j) {
            FLOAT dotKj = FLOAT(0);
            for (size_t i = k; i < n; ++i) dotKj = dotKj + R.getItem(i, k) * R.getItem(i, j);
            const FLOAT tau = dotKj / c[k];
            for (size_t i = k; i < n; ++i) R.getItem(i, j) = R.getItem(i, j) - tau * R.getItem(i, k);
        }
    }
    d[n - 1] = R.getItem(n - 1, n - 1);
    if (d[n - 1] == FLOAT(0)) singular = true;

    // Q = H1*H0: each reflection applied to every column of the identity.
    Q = IdentityMatrix(3);
    for (size_t k = 0; k + 1 < n; ++k) {
        if (c[k] == FLOAT(0)) continue;
        for (size_t j = 0; j < n; ++j) {
            FLOAT dotKj = FLOAT(0);
            for (size_t i = k; i < n; ++i) dotKj = dotKj + R.getItem(i, k) * Q.getItem(i, j);
            const FLOAT tau = dotKj / c[k];
            for (size_t i = k; i < n; ++i) Q.getItem(i, j) = Q.getItem(i, j) - tau * R.getItem(i, k);
        }
    }

    for (size_t i = 0; i < n; ++i) {
        R.getItem(i, i) = d[i];
        for (size_t j = 0; j < i; ++j) R.getItem(i, j) = FLOAT(0);
    }
    return singular;
}

}  // namespace Math
}  // namespace AR

#endif
