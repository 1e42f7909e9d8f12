// Block-sparse normal equations factorised by the serial block LDL^T.
#ifndef AR_MATH_OPTIMIZATION_SPARSELINEARSOLVER_H
#define AR_MATH_OPTIMIZATION_SPARSELINEARSOLVER_H

#include "AR/Math/Optimization/CompressedLDL.h"
#include "AR/Math/Optimization/internal/SparseNormalEquations.h"

namespace AR {
namespace Math {
namespace Optimization {

template <class P, class Kernel>
class SparseLinearSolver : public internal::SparseNormalEquations<P, CompressedLDL<P, Kernel>> {};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
