// Block-sparse normal equations factorised by the multithreaded block LDL^T;
// the switch `multithreading` lets the constraint sets that can linearise on
// two threads do so.
#ifndef AR_MATH_OPTIMIZATION_SPARSELINEARSOLVERMT_H
#define AR_MATH_OPTIMIZATION_SPARSELINEARSOLVERMT_H

#include "AR/Math/Optimization/CompressedLDLMT.h"
#include "AR/Math/Optimization/internal/SparseNormalEquations.h"

namespace AR {
namespace Math {
namespace Optimization {

template <class P, class Kernel>
class SparseLinearSolverMT : public internal::SparseNormalEquations<P, CompressedLDLMT<P, Kernel>> {
public:
    bool multithreading = true;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
