// Mid-point triangulation of viewing rays. Rays are lines here: the sign of a
// direction does not matter and a point behind an origin is accepted.
#ifndef AR_CV_GEOMETRY_MIDPOINT_H
#define AR_CV_GEOMETRY_MIDPOINT_H

#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>
#include <cstdint>

namespace AR {
namespace CV {
namespace MidPoint {

// The point closest to `count` weighted rays (origins[i] along directions[i]).
// Two rays use the closed form of their common perpendicular (weights and the
// flag unused); any other count solves sum w (I - d d^T) x = sum w (I - d d^T) p
// by Cholesky. Directions are normalised unless unitDirections says they are.
// False, leaving result unchanged, for no ray, parallel rays, a zero direction
// or a non-positive pivot.
template <class T>
bool manyPoints(const Math::Vector<T, 3>* origins, const Math::Vector<T, 3>* directions, const T* weights,
                uint32_t count, Math::Vector<T, 3>& result, bool unitDirections) {
    typedef Math::Vector<T, 3> V3;
    if (count == 0) return false;

    if (count == 2) {
        const V3& p0 = origins[0];
        const V3& p1 = origins[1];
        const V3& d0 = directions[0];
        const V3& d1 = directions[1];
        const V3 n = Math::cross(d0, d1);
        const T nn = Math::dot(n, n);
        if (nn == T(0)) return false;
        const T s = Math::dot(Math::cross(V3(p1 - p0), d1), n) / nn;
        const T t = Math::dot(Math::cross(V3(p0 - p1), d0), Math::cross(d1, d0)) / nn;
        result = (V3(p0 + s * d0) + V3(p1 + t * d1)) * T(0.5);
        return true;
    }

    // Only the six distinct entries of the symmetric matrix are summed.
    T a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0;
    T b0 = 0, b1 = 0, b2 = 0;
    for (uint32_t i = 0; i < count; ++i) {
        T dx = directions[i].getItem(0);
        T dy = directions[i].getItem(1);
        T dz = directions[i].getItem(2);
        if (!unitDirections) {
            const T squared = dx * dx + dy * dy + dz * dz;
            // A direction of zero length names no ray.
            if (!(squared > T(0))) return false;
            const T scale = T(1) / std::sqrt(squared);
            dx *= scale;
            dy *= scale;
            dz *= scale;
        }
        const T w = weights[i];
        const T m00 = w * (T(1) - dx * dx), m01 = -w * dx * dy, m02 = -w * dx * dz;
        const T m11 = w * (T(1) - dy * dy), m12 = -w * dy * dz, m22 = w * (T(1) - dz * dz);
        const T px = origins[i].getItem(0), py = origins[i].getItem(1), pz = origins[i].getItem(2);
        a00 += m00;
        a01 += m01;
        a02 += m02;
        a11 += m11;
        a12 += m12;
        a22 += m22;
        b0 += m00 * px + m01 * py + m02 * pz;
        b1 += m01 * px + m11 * py + m12 * pz;
        b2 += m02 * px + m12 * py + m22 * pz;
    }

    // Pivots at or below zero fail; not-a-number input runs through to the result.
    const T q00 = a00;
    if (T(0) >= q00) return false;
    const T l00 = std::sqrt(q00);
    const T l10 = a01 / l00;
    const T l20 = a02 / l00;
    const T q11 = a11 - l10 * l10;
    if (T(0) >= q11) return false;
    const T l11 = std::sqrt(q11);
    const T l21 = (a12 - l10 * l20) / l11;
    const T q22 = a22 - l20 * l20 - l21 * l21;
    if (T(0) >= q22) return false;
    const T l22 = std::sqrt(q22);

    const T y0 = b0 / l00;
    const T y1 = (b1 - l10 * y0) / l11;
    const T y2 = (b2 - l20 * y0 - l21 * y1) / l22;
    const T x2 = y2 / l22;
    const T x1 = (y1 - l21 * x2) / l11;
    const T x0 = (y0 - l10 * x1 - l20 * x2) / l00;
    result = V3(x0, x1, x2);
    return true;
}

}  // namespace MidPoint
}  // namespace CV
}  // namespace AR

#endif
