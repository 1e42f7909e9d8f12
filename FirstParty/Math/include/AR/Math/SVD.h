// AR::Math::SVD: one-sided Jacobi singular value decomposition on the rows of a
// square matrix. On return the input equals V^T * diag(w) * A: the rows of V
// are the left singular vectors, the rows of A the right ones.
#ifndef AR_MATH_SVD_H
#define AR_MATH_SVD_H

#include "AR/Common/LogError.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace AR {
namespace Math {

template <class FLOAT, int ROWS, int COLS>
class SVD {
    static_assert(ROWS > 0 && COLS > 0, "a fixed-size decomposition");

public:
    // flags bit 0 (1): normalise the rows of A; bit 1 (2): accumulate V from the
    // identity. Either bit sorts w in decreasing order with the rows of A (and of
    // V when it is accumulated) alongside.
    template <class MA, class VW, class MV>
    static void jacobi(MA& A, VW& w, MV& V, int flags) {
        const bool withV = (flags & 2) != 0;
        if (withV) V = IdentityMatrix(ROWS);
        for (size_t i = 0; i < ROWS; ++i) w.getItem(i) = rowDot(A, i, i);

        for (int sweep = 0; sweep < 30; ++sweep) {
            bool rotated = false;
            for (size_t i = 0; i + 1 < ROWS; ++i) {
                for (size_t j = i + 1; j < ROWS; ++j) {
                    const FLOAT alpha = w.getItem(i);
                    const FLOAT beta = w.getItem(j);
                    const FLOAT p = rowDot(A, i, j);
                    if (std::fabs(double(p)) <= double(1.2e-6f) * std::sqrt(double(alpha) * double(beta))) continue;
                    // The rotation is worked out in double: in single precision
                    // sqrt(zeta^2 + (2p)^2) rounds to zeta once 2p is below about
                    // 2.4e-4 zeta, although rows with squared norms far apart can
                    // still be far from orthogonal then. Both branches are free of
                    // cancellation, so the rotation stays accurate however small p
                    // is against zeta; only the test above skips a pair.
                    const double zeta = double(alpha) - double(beta);
                    const double p2 = 2.0 * double(p);
                    const double gamma = std::sqrt(zeta * zeta + p2 * p2);
                    AR_ASSERT(gamma>0);
                    if (!(gamma > 0.0)) continue;
                    double cd;
                    double sd;
                    double deltad;
                    if (zeta < 0.0) {
                        deltad = (gamma - zeta) / 2.0;
                        sd = std::sqrt(deltad / gamma);
                        cd = p2 / (2.0 * gamma * sd);
                    } else {
                        cd = std::sqrt((zeta + gamma) / (2.0 * gamma));
                        sd = p2 / (2.0 * gamma * cd);
                        deltad = p2 * p2 / 2.0 / (zeta + gamma);
                    }
                    const FLOAT c = FLOAT(cd);
                    const FLOAT s = FLOAT(sd);
                    const FLOAT delta = FLOAT(deltad);
                    if (zeta < 0.0) AR_ASSERT(s > 0);
                    rotateRows(A, i, j, c, s, COLS);
                    if (withV) rotateRows(V, i, j, c, s, ROWS);
                    rotated = true;
                    if (sweep % 2 == 1) {
                        w.getItem(i) = w.getItem(i) + delta;
                        w.getItem(j) = w.getItem(j) - delta;
                    } else {
                        w.getItem(i) = rowDot(A, i, i);
                        w.getItem(j) = rowDot(A, j, j);
                    }
                }
            }
            if (!rotated) break;
        }

        for (size_t i = 0; i < ROWS; ++i) w.getItem(i) = std::sqrt(rowDot(A, i, i));

        if ((flags & 3) != 0) {
            for (size_t i = 0; i + 1 < ROWS; ++i) {
                size_t k = i;
                for (size_t j = i + 1; j < ROWS; ++j) {
                    if (w.getItem(j) > w.getItem(k)) k = j;
                }
                if (k == i) continue;
                std::swap(w.getItem(i), w.getItem(k));
                swapRows(A, i, k, COLS);
                if (withV) swapRows(V, i, k, ROWS);
            }
        }

        if ((flags & 1) != 0) {
            for (size_t i = 0; i < ROWS; ++i) {
                const FLOAT wi = w.getItem(i);
                if (wi == FLOAT(0)) {
                    replaceByOrthogonalRow(A, i);
                } else {
                    for (size_t k = 0; k < COLS; ++k) A.getItem(i, k) = A.getItem(i, k) / wi;
                }
            }
        }
    }

private:
    template <class M>
    static FLOAT rowDot(const M& m, size_t i, size_t j) {
        FLOAT sum = FLOAT(0);
        for (size_t k = 0; k < COLS; ++k) sum = sum + m.getItem(i, k) * m.getItem(j, k);
        return sum;
    }

    template <class M>
    static void rotateRows(M& m, size_t i, size_t j, FLOAT c, FLOAT s, size_t cols) {
        for (size_t k = 0; k < cols; ++k) {
            const FLOAT xi = m.getItem(i, k);
            const FLOAT xj = m.getItem(j, k);
            m.getItem(i, k) = c * xi + s * xj;
            m.getItem(j, k) = c * xj - s * xi;
        }
    }

    template <class M>
    static void swapRows(M& m, size_t i, size_t j, size_t cols) {
        for (size_t k = 0; k < cols; ++k) std::swap(m.getItem(i, k), m.getItem(j, k));
    }

    // A unit row orthogonal to rows 0 .. i-1 (already unit) in place of a zero
    // row. The all-0.5 start row can lie in their span, so the unit vectors
    // follow as further start rows; one of them always leaves a residual.
    template <class M>
    static void replaceByOrthogonalRow(M& A, size_t i) {
        for (size_t candidate = 0; candidate <= COLS; ++candidate) {
            FLOAT v[COLS];
            for (size_t k = 0; k < COLS; ++k) {
                v[k] = candidate == 0 ? FLOAT(0.5) : (k + 1 == candidate ? FLOAT(1) : FLOAT(0));
            }
            const double startNorm = candidate == 0 ? 0.5 * std::sqrt(double(COLS)) : 1.0;
            // v holds the residual times gain; the rescaling keeps v near unit size.
            double gain = 1.0;
            bool inSpan = false;
            for (int pass = 0; pass < 2 && !inSpan; ++pass) {
                for (size_t p = 0; p < i && !inSpan; ++p) {
                    FLOAT sd = FLOAT(0);
                    for (size_t k = 0; k < COLS; ++k) sd = sd + v[k] * A.getItem(p, k);
                    FLOAT asum = FLOAT(0);
                    for (size_t k = 0; k < COLS; ++k) {
                        v[k] = v[k] - sd * A.getItem(p, k);
                        asum = asum + std::fabs(v[k]);
                    }
                    if (!(asum > FLOAT(0))) {
                        inSpan = true;
                        break;
                    }
                    const FLOAT scale = FLOAT(1) / asum;
                    for (size_t k = 0; k < COLS; ++k) v[k] = v[k] * scale;
                    gain *= double(scale);
                }
            }
            if (inSpan) continue;
            FLOAT sq = FLOAT(0);
            for (size_t k = 0; k < COLS; ++k) sq = sq + v[k] * v[k];
            const FLOAT norm = std::sqrt(sq);
            if (!(double(norm) / gain > kSpanTolerance * startNorm)) continue;
            for (size_t k = 0; k < COLS; ++k) A.getItem(i, k) = v[k] / norm;
            return;
        }
    }

    // A start row whose part outside the span is below this fraction of its
    // length counts as lying in the span.
    static constexpr double kSpanTolerance = 1e-3;
};

}  // namespace Math
}  // namespace AR

#endif
