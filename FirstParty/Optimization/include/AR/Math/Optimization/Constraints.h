// The analytic two-variable constraint set: the cost computes its residual and
// its Jacobians itself. Its records are partitioned so that the multithreaded
// sparse form can linearise on two threads without two threads writing the
// same block or right-hand-side slice.
#ifndef AR_MATH_OPTIMIZATION_CONSTRAINTS_H
#define AR_MATH_OPTIMIZATION_CONSTRAINTS_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Optimization/ADConstraint.h"
#include "AR/Math/Optimization/ConstraintSet.h"
#include "AR/Math/Optimization/DenseLinearSolver.h"
#include "AR/Math/Optimization/DiagonalSolver.h"
#include "AR/Math/Optimization/Kernel.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/SparseLinearSolverMT.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/TypedVariable.h"
#include "AR/Math/Optimization/internal/ADHelpers.h"
#include "AR/Math/Optimization/internal/HeldWeights.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

// C provides evaluate(P* residual, void** values, P** jacobians) const; a
// Jacobian buffer (DIM x dim, row-major) is passed only for a non-constant variable.
template <class P, int DIM, class C, class V1, class V2, class W>
class Constraint2 : public ConstraintSet<P> {
public:
    // Jacobian column counts are fixed at compile time from the variable types. linearizeRecord
    // compares them with each variable's runtime dim() before the stack buffers sized by them are
    // used.
    static constexpr int D1 = VariableTraits<V1>::dim;
    static constexpr int D2 = VariableTraits<V2>::dim;

    // Its address is the set class's type id.
    static const void* type() {
        // A static inside a template member exists once per instantiation, so sets that differ in
        // a single template argument get different addresses. The value 0 is not used.
        static const char tag = 0;
        return &tag;
    }

    // Position q addresses the same constraint in costs and in records, so both must grow
    // together. Only the raw cost pointer is kept, so the cost has to outlive the set's use of it.
    // The weight is shared by the whole set: the last one passed applies to every record, and null
    // means unweighted.
    void addConstraint(const C* cost, unsigned record, W* w) {
        weight = w;
        costs.push_back(cost);
        this->records.push_back(record);
    }

    // Partition of the records by the split indices of the first and the second
    // variable (a constant variable counts as low).
    void setup(System<P>& system) override {
        // The counts are stored one place up, at index + 1, so that after the running sum entry i
        // holds the number of records whose variable index is below i. That needs n + 1 entries.
        const size_t n = system.activeVariables.size();
        AR::Common::Vector<int> first, low, high;
        first.assign_fast(static_cast<uint32_t>(n + 1), 0);
        low.assign_fast(static_cast<uint32_t>(n + 1), 0);
        high.assign_fast(static_cast<uint32_t>(n + 1), 0);
        for (unsigned q = 0; q < this->records.size(); ++q) {
            Variable<P>* const* vars = variablesOf(system, q);
            if (!vars || vars[0]->const_flag || vars[1]->const_flag) continue;
            const size_t i1 = vars[0]->index();
            if (i1 < n) first[i1 + 1] += 1;
        }
        for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
        const int total = first[n];
        // The split is the first index with at least half of the records below it. For pairs
        // (0,2), (0,3), (1,2), (1,3) and n = 4, first becomes 0 2 4 4 4, total / 2 is 2 and
        // row_split is 1. Records that share a first variable stay on one side, so the halves can
        // be uneven: if all four used variable 0, lowLow would take everything.
        const int row_split = int(std::lower_bound(first.begin(), first.end(), total / 2) - first.begin());
        AR_ASSERT(row_split >= 0);

        // Counts the second variables separately for records on either side of row_split, which
        // therefore has to be final by now.
        for (unsigned q = 0; q < this->records.size(); ++q) {
            Variable<P>* const* vars = variablesOf(system, q);
            if (!vars || vars[0]->const_flag || vars[1]->const_flag) continue;
            const size_t i1 = vars[0]->index();
            const size_t i2 = vars[1]->index();
            if (i2 >= n) continue;
            if (i1 < size_t(row_split)) {
                low[i2 + 1] += 1;
            } else {
                high[i2 + 1] += 1;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            low[i + 1] += low[i];
            high[i + 1] += high[i];
        }
        // d[i] = H[i] - (L[n] - L[i]) never decreases: the first i with d[i] >= 0.
        int col_split = int(n);
        // For a split at i, high[i] is the size of highLow and low[n] - low[i] that of lowHigh, so
        // the search evens out the second phase. As row_split roughly halves the records, the
        // first phase evens out too. In the example above both arrays are 0 0 0 1 2, d is -2 -2 -2
        // 0 2, and col_split is 3, one record per list. At i = n the difference is high[n], so a
        // split is always found.
        for (size_t i = 0; i <= n; ++i) {
            if (high[i] - (low[n] - low[i]) >= 0) {
                col_split = int(i);
                break;
            }
        }
        AR_ASSERT(col_split >= 0);

        // Setup may run again, so the old lists are dropped first. Afterwards every position
        // stands in exactly one list, which keeps linearisation from skipping or repeating a
        // record.
        lowLow.clear();
        lowHigh.clear();
        highLow.clear();
        highHigh.clear();
        for (unsigned q = 0; q < this->records.size(); ++q) {
            Variable<P>* const* vars = variablesOf(system, q);
            bool firstLow = true;
            bool secondLow = true;
            if (vars) {
                // A constant variable receives no writes, so its side cannot cause a conflict, and
                // its index is not read. A record without a valid variable pair stays in lowLow,
                // where linearizeRecord passes over it.
                firstLow = vars[0]->const_flag || vars[0]->index() < size_t(row_split);
                secondLow = vars[1]->const_flag || vars[1]->index() < size_t(col_split);
            }
            if (firstLow) {
                (secondLow ? lowLow : lowHigh).push_back(q);
            } else {
                (secondLow ? highLow : highHigh).push_back(q);
            }
        }
    }

    P evaluate(System<P>& system, bool reestimate) override {
        // The callback hands over the plain sum of squared residuals, with neither the weight nor
        // a factor of one half applied.
        return internal::evaluateAndHold<P>(this->records.size(), weight, reestimate, errors, held,
                                            [&](unsigned q) { return squaredNorm(system, q); });
    }

    P evaluateTrial(System<P>& system, P& heldTotal) override {
        return internal::evaluateTrial<P>(this->records.size(), weight, held, heldTotal,
                                          [&](unsigned q) { return squaredNorm(system, q); });
    }

    void linearize(System<P>& system, SparseLinearSolver<P, TableKernel<P>>& solver) override {
        linearizeSequential(system, solver);
    }
    void linearize(System<P>& system, SparseLinearSolverMT<P, TableKernel<P>>& solver) override {
        if (!solver.multithreading) {
            linearizeSequential(system, solver);
            return;
        }
        // Within a phase the two lists touch disjoint first and second variables.
        runPhase(system, solver, lowLow, highHigh);
        // This phase must not overlap the one before: highLow uses the same range of second
        // variables as lowLow and the same range of first variables as highHigh.
        runPhase(system, solver, highLow, lowHigh);
    }
    void linearize(System<P>& system, DenseLinearSolver<P, TableKernel<P>>& solver) override {
        linearizeSequential(system, solver);
    }
    void linearize(System<P>& system, DiagonalSolver<P>& solver) override { linearizeSequential(system, solver); }

    size_t numVars() const override { return 2; }
    size_t dim() const override { return size_t(DIM); }

    W* weight = nullptr;
    AR::Common::Vector<const C*> costs;
    AR::Common::Vector<P> errors;
    // Each record's weight where the solver last linearised.
    AR::Common::Vector<P> held;
    // Positions in records.
    AR::Common::Vector<unsigned> lowLow;
    // The first half of each name gives the side of the record's first variable, the second half
    // that of its second.
    AR::Common::Vector<unsigned> lowHigh;
    AR::Common::Vector<unsigned> highLow;
    AR::Common::Vector<unsigned> highHigh;

private:
    // Goes from position q to the system's record k and returns its slice of the variable list.
    // The slice must hold exactly two entries: starts of 4 and 6 give entries 4 and 5. Otherwise
    // the result is null, which every caller has to check.
    Variable<P>* const* variablesOf(const System<P>& system, unsigned q) const {
        const unsigned k = this->records[q];
        const unsigned start = system.constraintStarts[k];
        if (!(k + 1 < system.constraintStarts.size() && system.constraintStarts[k + 1] - start == 2 &&
              start + 2 <= system.constraintVariables.size())) {
            return nullptr;
        }
        return system.constraintVariables.begin() + start;
    }

    P squaredNorm(const System<P>& system, unsigned q) const {
        Variable<P>* const* vars = variablesOf(system, q);
        if (!vars) return P(0);
        P r[DIM];
        void* values[2] = {vars[0]->state, vars[1]->state};
        // Two null Jacobians ask the cost for the residual alone.
        P* jacobians[2] = {nullptr, nullptr};
        costs[q]->evaluate(r, values, jacobians);
        P e = P(0);
        for (int i = 0; i < DIM; ++i) e = e + r[i] * r[i];
        return e;
    }

    // The lists run in the order of the two threaded phases, so a variable used in only one role
    // gets its contributions in the same sequence on both paths. This matters because
    // floating-point sums depend on order. The lists come from setup; before it has run, nothing
    // is linearised.
    template <class SOLVER>
    void linearizeSequential(System<P>& system, SOLVER& solver) {
        linearizeList(system, solver, lowLow);
        linearizeList(system, solver, highHigh);
        linearizeList(system, solver, highLow);
        linearizeList(system, solver, lowHigh);
    }

    template <class SOLVER>
    void runPhase(System<P>& system, SOLVER& solver, const AR::Common::Vector<unsigned>& item0,
                  const AR::Common::Vector<unsigned>& item1) {
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        pool->dispatch([&](uint32_t item) { linearizeList(system, solver, item == 0 ? item0 : item1); }, 2, 1);
    }

    template <class SOLVER>
    void linearizeList(System<P>& system, SOLVER& solver, const AR::Common::Vector<unsigned>& list) {
        for (unsigned q : list) linearizeRecord(system, solver, q);
    }

    template <class SOLVER>
    void linearizeRecord(System<P>& system, SOLVER& solver, unsigned q) {
        Variable<P>* const* vars = variablesOf(system, q);
        if (!vars) return;
        // A mismatch would make the fixed-size buffers disagree with the variable's real
        // dimension. Each wrong variable is logged, then the whole record is left out.
        if (vars[0]->dim() != size_t(D1) || vars[1]->dim() != size_t(D2)) {
            if (vars[0]->dim() != size_t(D1)) {
                ::AR::Common::logError(internal::jacobianCheckText(2, 0), __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            if (vars[1]->dim() != size_t(D2)) {
                ::AR::Common::logError(internal::jacobianCheckText(2, 1), __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            return;
        }
        const bool constant1 = vars[0]->const_flag;
        const bool constant2 = vars[1]->const_flag;
        P r[DIM];
        P J1[DIM * D1];
        P J2[DIM * D2];
        void* values[2] = {vars[0]->state, vars[1]->state};
        // The buffer of a constant variable stays uninitialised, so each later use of J1 or J2
        // sits behind the matching constant test.
        P* jacobians[2] = {constant1 ? nullptr : J1, constant2 ? nullptr : J2};
        costs[q]->evaluate(r, values, jacobians);
        P e = P(0);
        for (int i = 0; i < DIM; ++i) e = e + r[i] * r[i];
        P w = P(1);
        if (weight) {
            // The weight takes the squared norm: residual (3, 4) passes 25, not 5. A false flag
            // drops the record from the normal equations.
            const std::pair<P, bool> weighted = weight->evaluate(e);
            if (!weighted.second) return;
            w = weighted.first;
        }
        // The discarded branch is not instantiated, so a diagonal solver needs no addToBlock and
        // the others need no offset table. No coupling block is formed here.
        if constexpr (std::is_same<SOLVER, DiagonalSolver<P>>::value) {
            P WJt1[D1 * DIM];
            P WJt2[D2 * DIM];
            if (!constant1 && hasSlot(solver, vars[0]->index())) {
                solver.template addConstraint<DIM, D1>(vars[0]->index(), J1, r, w, WJt1);
            }
            if (!constant2 && hasSlot(solver, vars[1]->index())) {
                solver.template addConstraint<DIM, D2>(vars[1]->index(), J2, r, w, WJt2);
            }
        } else {
            if (!constant1) {
                P WJt1[D1 * DIM];
                // This call has to come before the product below, which reads the w J1^T it leaves
                // in WJt1.
                solver.template addConstraint<DIM, D1>(vars[0]->index(), J1, r, w, WJt1);
                if (!constant2) {
                    AR::Math::Matrix<P, D1, D2> M;
                    // The coupling block is J1^T w J2. WJt1 already carries the weight, so J2
                    // enters unweighted. With DIM 2, D1 3 and D2 2, a 3x2 times a 2x2 matrix gives
                    // the 3x2 block.
                    gemm<P, 0, Assign, size_t(D1), size_t(DIM), size_t(D2)>(WJt1, J2, &M.getItem(0, 0));
                    solver.template addToBlock<D1, D2>(vars[0]->index(), vars[1]->index(), M);
                }
            }
            if (!constant2) {
                P WJt2[D2 * DIM];
                solver.template addConstraint<DIM, D2>(vars[1]->index(), J2, r, w, WJt2);
            }
        }
    }

    static bool hasSlot(const DiagonalSolver<P>& solver, size_t v) {
        // An offset of size_t(-1) marks a variable without a slot in the diagonal solver; the size
        // test comes first so that the lookup stays in range.
        return v < solver.offset.size() && solver.offset[v] != size_t(-1);
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
