// All constraint records of one kind (one cost type, one variable-type list,
// one robust weight object) of a system. Each solver question is one virtual
// call that loops over the records inside.
#ifndef AR_MATH_OPTIMIZATION_CONSTRAINTSET_H
#define AR_MATH_OPTIMIZATION_CONSTRAINTSET_H

#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/Forward.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class ConstraintSet {
public:
    virtual ~ConstraintSet() {}
    // Called at the end of System::setup.
    virtual void setup(System<P>& system) { (void)system; }
    // The error of all records at the variables' current values.
    virtual P evaluate(System<P>& system, bool reestimate) = 0;
    // A weighted set's evaluate also holds each record's weight, for the
    // solver's trial steps: evaluateTrial is evaluate(false) that adds to held
    // the error with the weights held. A robust set's error falls when a step
    // takes good fits past a cut-off that gives them no weight, while the
    // error with the held weights rises. Sets without weights add their error.
    virtual P evaluateTrial(System<P>& system, P& held) {
        const P e = evaluate(system, false);
        held = held + e;
        return e;
    }
    virtual void linearize(System<P>& system, SparseLinearSolver<P, TableKernel<P>>& solver) = 0;
    virtual void linearize(System<P>& system, SparseLinearSolverMT<P, TableKernel<P>>& solver) = 0;
    virtual void linearize(System<P>& system, DenseLinearSolver<P, TableKernel<P>>& solver) = 0;
    virtual void linearize(System<P>& system, DiagonalSolver<P>& solver) = 0;
    // Variables per record.
    virtual size_t numVars() const = 0;
    // Residual dimension.
    virtual size_t dim() const = 0;

    // Record index of every constraint of the set in the system's lists.
    AR::Common::Vector<unsigned> records;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
