// Algebraic least-squares ellipse fit: the conic a0 X^2 + a1 XY + a2 Y^2 + a3 X +
// a4 Y + a5 = 0 of unit coefficient vector that best fits the points after they are
// centred and scaled to unit spread, read back into pixel units as a centre and the
// quadratic form of the conic's shape.
#ifndef AR_CV_GEOMETRY_FITELLIPSE_H
#define AR_CV_GEOMETRY_FITELLIPSE_H

#include "AR/Common/LogError.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SVD.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstddef>

namespace AR {
namespace CV {

// points: a container of 2-vectors (size(), operator[], getItem). False for 4
// points or fewer and when the best conic is no ellipse (its shape determinant is
// not positive); centre and Q are then untouched. Q is the shape matrix of the unit
// coefficient vector, in pixel units: it is not rescaled so that the fitted curve
// is the level d^T Q d = 1.
template <class FLOAT, class POINTS>
bool fitEllipse(const POINTS& points, Math::Vector<FLOAT, 2>& centre, Math::Matrix<FLOAT, 2, 2>& Q) {
    const size_t n = points.size();
    if (n <= 4) return false;
    FLOAT mx = FLOAT(0);
    FLOAT my = FLOAT(0);
    for (size_t k = 0; k < n; ++k) {
        mx += points[k].getItem(0);
        my += points[k].getItem(1);
    }
    mx /= FLOAT(n);
    my /= FLOAT(n);
    FLOAT sxx = FLOAT(0);
    FLOAT syy = FLOAT(0);
    for (size_t k = 0; k < n; ++k) {
        const FLOAT dx = points[k].getItem(0) - mx;
        const FLOAT dy = points[k].getItem(1) - my;
        sxx += dx * dx;
        syy += dy * dy;
    }
    const FLOAT sqrt2 = FLOAT(1.4142135);
    const FLOAT sx = sxx != FLOAT(0) ? std::sqrt(FLOAT(n) / sxx) * sqrt2 : FLOAT(1);
    const FLOAT sy = syy != FLOAT(0) ? std::sqrt(FLOAT(n) / syy) * sqrt2 : FLOAT(1);

    // S = D^T D over the design rows (X^2, XY, Y^2, X, Y, 1), summed row by row; the
    // upper triangle is summed and mirrored.
    FLOAT upper[21] = {};
    for (size_t k = 0; k < n; ++k) {
        const FLOAT X = (points[k].getItem(0) - mx) * sx;
        const FLOAT Y = (points[k].getItem(1) - my) * sy;
        const FLOAT row[6] = {X * X, X * Y, Y * Y, X, Y, FLOAT(1)};
        size_t e = 0;
        for (size_t r = 0; r < 6; ++r)
            for (size_t c = r; c < 6; ++c) upper[e++] += row[r] * row[c];
    }
    Math::Matrix<FLOAT, 6, 6> S;
    size_t e = 0;
    for (size_t r = 0; r < 6; ++r)
        for (size_t c = r; c < 6; ++c) {
            S.getItem(r, c) = upper[e];
            S.getItem(c, r) = upper[e++];
        }
    Math::Vector<FLOAT, 6> w;
    Math::Matrix<FLOAT, 6, 6> V;
    Math::SVD<FLOAT, 6, 6>::jacobi(S, w, V, 3);
    // S is symmetric, so the accumulated rotations (rows of V, largest value first)
    // are its singular vectors; unlike the normalised rows left in S they stay
    // accurate for the near-zero value of a good fit.
    Math::Vector<FLOAT, 6> a;
    for (size_t i = 0; i < 6; ++i) a.getItem(i) = V.getItem(5, i);
    AR_ASSERT(AR::Math::isGoodVector(a, true));
    if (a.getItem(0) < FLOAT(0)) {
        for (size_t i = 0; i < 6; ++i) a.getItem(i) = -a.getItem(i);
    }
    const FLOAT a0 = a.getItem(0);
    const FLOAT b = a.getItem(1) / FLOAT(2);
    const FLOAT a2 = a.getItem(2);
    const FLOAT det = a0 * a2 - b * b;
    if (!(det > FLOAT(0))) return false;
    const FLOAT u = -a.getItem(3) / FLOAT(2);
    const FLOAT v = -a.getItem(4) / FLOAT(2);
    const FLOAT xc = u * a2 / det - v * b / det;
    const FLOAT yc = v * a0 / det - u * b / det;
    centre.set(mx + xc / sx, my + yc / sy);
    Q.getItem(0, 0) = sx * a0 * sx;
    Q.getItem(0, 1) = sx * b * sy;
    Q.getItem(1, 0) = sy * b * sx;
    Q.getItem(1, 1) = sy * a2 * sy;
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
