// Forward declarations of the optimisation library's templates, so that the
// system, the constraint sets and the solvers can name each other.
#ifndef AR_MATH_OPTIMIZATION_FORWARD_H
#define AR_MATH_OPTIMIZATION_FORWARD_H

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
struct TableKernel;
template <class P>
class Variable;
template <class P, class T>
class TypedVariable;
template <class P>
class System;
template <class P>
class ConstraintSet;
template <class P, class Kernel>
class SparseLinearSolver;
template <class P, class Kernel>
class SparseLinearSolverMT;
template <class P, class Kernel>
class DenseLinearSolver;
template <class P>
class DiagonalSolver;

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
