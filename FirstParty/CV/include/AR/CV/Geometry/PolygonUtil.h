// Convex hull of a 2-D point set by a Graham scan, as the list of the indices of
// its vertices: from the pivot (smallest y, then smallest x) by increasing angle.
#ifndef AR_CV_GEOMETRY_POLYGONUTIL_H
#define AR_CV_GEOMETRY_POLYGONUTIL_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace AR {
namespace CV {

// Works without stored state: one pass picks the pivot, a second pairs each point's index with its
// angle round that pivot, and the sorted pairs are then fed to a stack of hull indices that is cut
// back by the sign of a cross product. Coordinates are only read; the result holds positions in
// the caller's array. Empty input gives an empty list, and points that all coincide give one
// index.
class PolygonUtil {
public:
    template <class PREC>
    static Common::Vector<int> computeConvexHull(const Math::Vector<PREC, 2>* points, unsigned int n);
};

template <class PREC>
Common::Vector<int> PolygonUtil::computeConvexHull(const Math::Vector<PREC, 2>* points, unsigned int n) {
    Common::Vector<int> hull;
    if (n == 0) return hull;
    // Below every atan2 value: copies of the pivot sort first.
    const PREC kPivotMarker = PREC(-4.0);
    // Strict comparisons keep the lowest index among copies of the pivot, the one the index
    // tie-break later sorts into pairs[0].
    unsigned int pivot = 0;
    for (unsigned int i = 1; i < n; ++i) {
        const PREC y = points[i].getItem(1);
        const PREC py = points[pivot].getItem(1);
        if (y < py || (y == py && points[i].getItem(0) < points[pivot].getItem(0))) pivot = i;
    }
    const PREC px = points[pivot].getItem(0);
    const PREC py = points[pivot].getItem(1);
    struct AngleIndex {
        PREC angle;
        uint32_t index;
    };
    std::vector<AngleIndex> pairs(n);
    for (unsigned int i = 0; i < n; ++i) {
        const PREC dx = points[i].getItem(0) - px;
        const PREC dy = points[i].getItem(1) - py;
        // No point lies below the pivot, so the angles run from 0 to pi: from (0, 0), the point
        // (1, 1) gives about 0.785.
        pairs[i].angle = dx * dx + dy * dy == PREC(0) ? kPivotMarker : PREC(std::atan2(dy, dx));
        pairs[i].index = i;
    }
    std::sort(pairs.begin(), pairs.end(), [](const AngleIndex& a, const AngleIndex& b) {
        return a.angle < b.angle || (a.angle == b.angle && a.index < b.index);
    });
    hull.push_back(int(pairs[0].index));
    size_t k = 1;
    while (k < n && pairs[k].angle == kPivotMarker) ++k;
    if (k == n) return hull;
    hull.push_back(int(pairs[k].index));
    // Positive for a left turn at b: (0, 0), (2, 0), (1, 1) gives 2 * 1 - 0 * 1 = 2.
    auto cross = [points](int a, int b, unsigned int c) {
        const Math::Vector<PREC, 2>& pa = points[a];
        const Math::Vector<PREC, 2>& pb = points[b];
        const Math::Vector<PREC, 2>& pc = points[c];
        return (pb.getItem(0) - pa.getItem(0)) * (pc.getItem(1) - pa.getItem(1)) -
               (pb.getItem(1) - pa.getItem(1)) * (pc.getItem(0) - pa.getItem(0));
    };
    for (size_t i = k + 1; i < n; ++i) {
        const unsigned int c = pairs[i].index;
        while (hull.size() > 2 && cross(hull[hull.size() - 2], hull.back(), c) <= PREC(0)) hull.pop_back();
        const PREC turn = cross(hull[hull.size() - 2], hull.back(), c);
        if (!(turn <= PREC(0)) || i + 1 == n) hull.push_back(int(c));
    }
    return hull;
}

}  // namespace CV
}  // namespace AR

#endif
