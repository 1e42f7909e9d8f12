// AR::Math::Quaternion: four components in index order; the tracker front end
// copies components 0 to 3 into its x, y, z, w quaternion.
#ifndef AR_MATH_QUATERNION_H
#define AR_MATH_QUATERNION_H

#include "AR/Math/Vector.h"

namespace AR {
namespace Math {

template <class T>
class Quaternion : public Vector<T, 4> {
public:
    Quaternion() = default;
    Quaternion(const T& c0, const T& c1, const T& c2, const T& c3) : Vector<T, 4>(c0, c1, c2, c3) {}
};

static_assert(sizeof(Quaternion<float>) == 4 * sizeof(float), "four components and nothing else");

}  // namespace Math
}  // namespace AR

#endif
