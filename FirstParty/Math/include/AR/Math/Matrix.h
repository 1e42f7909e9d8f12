// AR::Math::Matrix and the matrix type names used throughout the library.
#ifndef AR_MATH_MATRIX_H
#define AR_MATH_MATRIX_H

#include "AR/Math/Fx32_T.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/LinearAlgebra.h"

namespace AR {
namespace Math {

using Matrix22F = Matrix<float, 2, 2>;
using Matrix33F = Matrix<float, 3, 3>;
using Matrix22X32 = Matrix<Fx32_T<16>, 2, 2>;

// Fixed-size owners are plain row-major arrays that the kernels take as they are.
static_assert(sizeof(Matrix33F) == 9 * sizeof(float), "a fixed-size matrix holds its elements only");
static_assert(sizeof(Matrix<double, 6, 6>) == 36 * sizeof(double), "a fixed-size matrix holds its elements only");
static_assert(sizeof(Matrix<float, -1, -1>) == 3 * sizeof(size_t) + sizeof(float*),
              "row stride, columns, rows, element pointer");
static_assert(sizeof(Matrix<float, -1, -1, MatrixSlice<148, 1>, MatrixReference>) ==
                  2 * sizeof(size_t) + sizeof(float*),
              "columns, rows, element pointer");
static_assert(sizeof(Matrix<float, 3, 3, MatrixSlice<1, 3>, MatrixReference>) == sizeof(float*),
              "a fixed-shape reference is its element pointer");

}  // namespace Math
}  // namespace AR

#endif
