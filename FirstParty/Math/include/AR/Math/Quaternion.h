// AR::Math::Quaternion: four components in index order; the tracker front end
// copies components 0 to 3 into its x, y, z, w quaternion.
#ifndef AR_MATH_QUATERNION_H
#define AR_MATH_QUATERNION_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cmath>

namespace AR {
namespace Math {

template <class T>
class Quaternion : public Vector<T, 4> {
public:
    Quaternion() = default;
    Quaternion(const T& c0, const T& c1, const T& c2, const T& c3) : Vector<T, 4>(c0, c1, c2, c3) {}
};

static_assert(sizeof(Quaternion<float>) == 4 * sizeof(float), "four components and nothing else");

// The unit quaternion (x, y, z, w) of a rotation by Shepperd's method: from the
// trace when it is positive, else from the largest diagonal element.
template <class T, class L, class ST>
Quaternion<T> quaternionFromRotation(const Matrix<T, 3, 3, L, ST>& m) {
    auto r = [&m](size_t i, size_t j) { return m.getItem(i, j); };
    const T tr = r(0, 0) + r(1, 1) + r(2, 2);
    T x, y, z, w;
    if (tr > T(0)) {
        const T s = T(2) * std::sqrt(tr + T(1));
        w = s / T(4);
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const T s = T(2) * std::sqrt(T(1) + r(0, 0) - r(1, 1) - r(2, 2));
        x = s / T(4);
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
        w = (r(2, 1) - r(1, 2)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        const T s = T(2) * std::sqrt(T(1) + r(1, 1) - r(0, 0) - r(2, 2));
        y = s / T(4);
        x = (r(0, 1) + r(1, 0)) / s;
        z = (r(1, 2) + r(2, 1)) / s;
        w = (r(0, 2) - r(2, 0)) / s;
    } else {
        const T s = T(2) * std::sqrt(T(1) + r(2, 2) - r(0, 0) - r(1, 1));
        z = s / T(4);
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        w = (r(1, 0) - r(0, 1)) / s;
    }
    return Quaternion<T>(x, y, z, w);
}

// The rotation matrix of a unit quaternion (x, y, z, w).
template <class T>
Matrix<T, 3, 3> rotationFromQuaternion(const Quaternion<T>& q) {
    const T x = q.getItem(0), y = q.getItem(1), z = q.getItem(2), w = q.getItem(3);
    return Matrix<T, 3, 3>(T(1) - T(2) * (y * y + z * z), T(2) * (x * y - z * w), T(2) * (x * z + y * w),  //
                           T(2) * (x * y + z * w), T(1) - T(2) * (x * x + z * z), T(2) * (y * z - x * w),  //
                           T(2) * (x * z - y * w), T(2) * (y * z + x * w), T(1) - T(2) * (x * x + y * y));
}

}  // namespace Math
}  // namespace AR

#endif
