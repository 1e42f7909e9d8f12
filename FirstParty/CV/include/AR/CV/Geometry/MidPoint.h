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

// What a caller may want to judge a two-ray triangulation by.
template <class T>
struct TriangulationDetails {
    // Radians; 0 when rounding pushes cosAngle outside [-1, 1].
    T angle;
    // Of the two directions after normalising each.
    T cosAngle;
    // The gap between the two closest points: the distance of the two lines.
    T rayDistance;
    Math::Vector<T, 3> closestPoint0;
    Math::Vector<T, 3> closestPoint1;
};

// The point half-way between the mutually closest points of the rays o0 + t d0
// and o1 + t d1 (t of any sign). False, writing neither result nor details, when
// the directions are parallel or one is zero; nearly parallel rays are not
// refused. Judging the point is the caller's business.
template <class T>
bool twoPoints(const Math::Vector<T, 3>& o0, const Math::Vector<T, 3>& d0, const Math::Vector<T, 3>& o1,
               const Math::Vector<T, 3>& d1, Math::Vector<T, 3>& result, TriangulationDetails<T>* details) {
    typedef Math::Vector<T, 3> V3;
    const V3 c = Math::cross(d0, d1);
    const T n = (c.getItem(0) * c.getItem(0) + c.getItem(1) * c.getItem(1)) + c.getItem(2) * c.getItem(2);
    if (n == T(0)) return false;
    const V3 w = o1 - o0;
    const T t0 = Math::dot(Math::cross(w, d1), c) / n;
    const T t1 = Math::dot(Math::cross(w, d0), c) / n;
    const V3 p0 = o0 + d0 * t0;
    const V3 p1 = o1 + d1 * t1;
    if (details) {
        details->closestPoint0 = p0;
        details->closestPoint1 = p1;
        details->rayDistance = std::sqrt(Math::squaredNorm(V3(p0 - p1)));
        V3 u0 = d0;
        V3 u1 = d1;
        Math::normalize(u0);
        Math::normalize(u1);
        details->cosAngle = Math::dot(u0, u1);
        const T cosAngle = details->cosAngle;
        details->angle = (cosAngle >= T(-1) && cosAngle <= T(1)) ? std::acos(cosAngle) : T(0);
    }
    result = V3((p0.getItem(0) + p1.getItem(0)) * T(0.5), (p0.getItem(1) + p1.getItem(1)) * T(0.5),
                (p0.getItem(2) + p1.getItem(2)) * T(0.5));
    return true;
}

// The point closest to `count` weighted rays (origins[i] along directions[i]).
// Two rays are twoPoints (weights and the flag unused); any other count solves sum w (I - d d^T) x = sum w (I - d d^T) p
// by Cholesky. Directions are normalised unless unitDirections says they are.
// False, leaving result unchanged, for no ray, parallel rays, a zero direction
// or a non-positive pivot.
template <class T>
bool manyPoints(const Math::Vector<T, 3>* origins, const Math::Vector<T, 3>* directions, const T* weights,
                uint32_t count, Math::Vector<T, 3>& result, bool unitDirections) {
    typedef Math::Vector<T, 3> V3;
    if (count == 0) return false;

    if (count == 2) return twoPoints(origins[0], directions[0], origins[1], directions[1], result,
                                     static_cast<TriangulationDetails<T>*>(nullptr));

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
