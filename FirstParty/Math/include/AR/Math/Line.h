// Planar lines: a 3-vector (a, b, c) meaning a*x + b*y + c = 0.
#ifndef AR_MATH_LINE_H
#define AR_MATH_LINE_H

#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"

namespace AR {
namespace Math {

template <class PREC>
class Line {
public:
    using Point = Vector<PREC, 2>;
    using Coefficients = Vector<PREC, 3>;

    // The line through two distinct points, optionally with unit normal (a, b).
    static Coefficients fromPoints(const Point& nPtA, const Point& nPtB, bool normalise) {
        AR_ASSERT(nPtA != nPtB);
        Point normal(nPtA.getItem(1) - nPtB.getItem(1), nPtB.getItem(0) - nPtA.getItem(0));
        if (normalise) normalize(normal);
        const PREC a = normal.getItem(0);
        const PREC b = normal.getItem(1);
        return Coefficients(a, b, -(a * nPtA.getItem(0)) - b * nPtA.getItem(1));
    }

    // Foot of the perpendicular from p onto the line.
    static Point closestPointOnLine(const Coefficients& nLine, const Point& p) {
        const PREC a = nLine.getItem(0);
        const PREC b = nLine.getItem(1);
        const PREC c = nLine.getItem(2);
        AR_ASSERT(a != 0 || b != 0);
        const PREC n = PREC(1) / (a * a + b * b);
        const PREC x = p.getItem(0);
        const PREC y = p.getItem(1);
        const Point closestPtOnLine(n * (b * (b * x - a * y) - a * c), n * (a * (a * y - b * x) - b * c));
        AR_ASSERT(AR::Math::fabs(pointLineDistance(nLine, closestPtOnLine)) < 1e-5);
        return closestPtOnLine;
    }

    // a*x + b*y + c: the signed distance for a line with unit normal.
    static PREC distanceToLine(const Coefficients& nLine, const Point& p) {
        return pointLineDistance(nLine, p);
    }

    static PREC pointLineDistance(const Coefficients& nLine, const Point& p) {
        return nLine.getItem(0) * p.getItem(0) + nLine.getItem(1) * p.getItem(1) + nLine.getItem(2);
    }
};

}  // namespace Math
}  // namespace AR

#endif
