// AR::Math::Vector and the vector type names used throughout the library.
#ifndef AR_MATH_VECTOR_H
#define AR_MATH_VECTOR_H

#include "AR/Math/Fx32_T.h"
#include "AR/Math/internal/LinearAlgebra.h"

namespace AR {
namespace Math {

using Vec2F = Vector<float, 2>;
using Vec3F = Vector<float, 3>;
using Vec4F = Vector<float, 4>;
using Vec6F = Vector<float, 6>;
using Vec8F = Vector<float, 8>;
using Vec2D = Vector<double, 2>;
using Vec3D = Vector<double, 3>;
using Vec4D = Vector<double, 4>;
using Vec6D = Vector<double, 6>;
using Vec2I = Vector<int, 2>;
using Vec3I = Vector<int, 3>;
using Vec4I = Vector<int, 4>;
using Vec2S = Vector<short, 2>;
using Vec2X32 = Vector<Fx32_T<16>, 2>;

// Fixed-size owners are plain element arrays: an array of n 3-vectors is 3n floats.
static_assert(sizeof(Vec3F) == 3 * sizeof(float), "a fixed-size vector holds its elements only");
static_assert(sizeof(Vec2X32) == 8, "a fixed-size vector holds its elements only");

}  // namespace Math
}  // namespace AR

#endif
