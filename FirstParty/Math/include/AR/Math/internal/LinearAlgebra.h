// The whole vector and matrix template family; Vector.h and Matrix.h both
// include it so that either one brings the arithmetic along.
#ifndef AR_MATH_INTERNAL_LINEARALGEBRA_H
#define AR_MATH_INTERNAL_LINEARALGEBRA_H

#include "AR/Math/Generators.h"
#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/Forward.h"
#include "AR/Math/internal/Layout.h"
#include "AR/Math/internal/MatrixClass.h"
#include "AR/Math/internal/Operators.h"
#include "AR/Math/internal/Scalar.h"
#include "AR/Math/internal/Traits.h"
#include "AR/Math/internal/VectorClass.h"

#endif
