// Constraint sets whose costs are differentiated automatically: the cost functor
// is a template over the scalar, called with plain numbers to evaluate and with
// automatic-differentiation numbers to linearise. Sets over 1, 2, 3 and 5
// variables, and weighted 2- and 5-variable sets with a robust weight object.
#ifndef AR_MATH_OPTIMIZATION_ADCONSTRAINT_H
#define AR_MATH_OPTIMIZATION_ADCONSTRAINT_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/ADSeeding.h"
#include "AR/Math/Generators.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"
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

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {
namespace internal {

// Marks a set without a weight object; comparing W with it lets if constexpr leave the weighted
// code out.
struct NoWeight {};

// The shared body of every automatic-derivative set. W is NoWeight for the
// unweighted sets.
template <class P, int DIM, class C, class W, class... V>
class ADConstraintBase : public ConstraintSet<P> {
public:
    static constexpr size_t NV = sizeof...(V);
    static constexpr bool kWeighted = !std::is_same<W, NoWeight>::value;
    // Width of the derivative: the sum of the variables' tangent dimensions.
    static constexpr int N = (VariableTraits<V>::dim + ...);

    template <size_t A>
    using VarType = std::tuple_element_t<A, std::tuple<V...>>;
    template <size_t A>
    static constexpr int dimOf() {
        return VariableTraits<VarType<A>>::dim;
    }
    // First derivative column of variable A: the sum of the dimensions before it. With dimensions
    // 6, 3 and 1 the columns start at 0, 6 and 9, and N is 10.
    template <size_t A>
    static constexpr int columnOf() {
        if constexpr (A == 0) {
            return 0;
        } else {
            return columnOf<A - 1>() + dimOf<A - 1>();
        }
    }

    // costs and records grow together, so index q means the same constraint in both. Only a
    // pointer to the cost is kept, so the cost has to outlive its use here.
    template <class WP>
    void addConstraint(const C* cost, unsigned record, WP* w) {
        if constexpr (kWeighted) {
            // One weight object serves the whole set: the last one given replaces the earlier ones
            // for all records.
            weight = w;
        } else {
            (void)w;
        }
        costs.push_back(cost);
        this->records.push_back(record);
    }

    // Sums the squared norms at the current states. Weighted sets hand the same per-record
    // function to evaluateAndHold, along with the per-record arrays errors and held.
    P evaluate(System<P>& system, bool reestimate) override {
        if constexpr (kWeighted) {
            AR_ASSERT(weight != nullptr);
            return internal::evaluateAndHold<P>(this->records.size(), weight, reestimate, errors, held,
                                                [&](unsigned q) { return squaredNorm(system, q); });
        } else {
            (void)reestimate;
            P total = P(0);
            for (unsigned q = 0; q < this->records.size(); ++q) total = total + squaredNorm(system, q);
            return total;
        }
    }

    // held goes along so that the helper has the weights from the last linearisation; an
    // unweighted set has none and uses the base class.
    P evaluateTrial(System<P>& system, P& heldTotal) override {
        if constexpr (kWeighted) {
            return internal::evaluateTrial<P>(this->records.size(), weight, held, heldTotal,
                                              [&](unsigned q) { return squaredNorm(system, q); });
        } else {
            return ConstraintSet<P>::evaluateTrial(system, heldTotal);
        }
    }

    // A virtual function cannot be a template, so each solver type needs its own override; they
    // all forward to linearizeInto.
    void linearize(System<P>& system, SparseLinearSolver<P, TableKernel<P>>& solver) override {
        linearizeInto(system, solver);
    }
    void linearize(System<P>& system, SparseLinearSolverMT<P, TableKernel<P>>& solver) override {
        linearizeInto(system, solver);
    }
    void linearize(System<P>& system, DenseLinearSolver<P, TableKernel<P>>& solver) override {
        linearizeInto(system, solver);
    }
    void linearize(System<P>& system, DiagonalSolver<P>& solver) override { linearizeInto(system, solver); }

    size_t numVars() const override { return NV; }
    size_t dim() const override { return size_t(DIM); }

    // Present only in the weighted sets; the client's object, not owned.
    W* weight = nullptr;
    AR::Common::Vector<const C*> costs;
    // Squared norms of the last re-estimating evaluation (weighted sets only).
    AR::Common::Vector<P> errors;
    // Each record's weight where the solver last linearised (weighted sets
    // only).
    AR::Common::Vector<P> held;

private:
    // The variables of record q (the entries of constraintVariables from its start).
    Variable<P>* const* variablesOf(const System<P>& system, unsigned q) const {
        // constraintStarts[k] and the entry after it bound the variables of constraint k, so the
        // list needs a closing entry after the last constraint. With starts 0, 2, 4 and NV 2, k =
        // 1 gives entries 2 and 3.
        const unsigned k = this->records[q];
        const unsigned start = system.constraintStarts[k];
        if (!(k + 1 < system.constraintStarts.size() && system.constraintStarts[k + 1] - start == NV &&
              start + NV <= system.constraintVariables.size())) {
            // squaredNorm counts such a record as 0 and linearizeInto skips it, so cost and linear
            // system agree.
            return nullptr;
        }
        return system.constraintVariables.begin() + start;
    }

    template <size_t... I>
    void callPlain(const C& cost, Variable<P>* const* vars, AR::Math::Vector<P, DIM>& r,
                   std::index_sequence<I...>) const {
        // The cast is not checked at run time: the variables of a record have to be in the order
        // of the template parameters V.
        cost(r, *static_cast<const V*>(vars[I]->state)...);
    }

    template <size_t... I>
    void callAD(const C& cost, Variable<P>* const* vars, AR::Math::Vector<AR::Math::ad<P, N>, DIM>& r,
                std::index_sequence<I...>) const {
        // Each variable is seeded from its own start column, so der() of a residual element holds
        // that element's full Jacobian row, split by variable.
        cost(r, makeADInput<N>(*static_cast<const V*>(vars[I]->state), size_t(columnOf<I>()))...);
    }

    // Calls the cost with plain numbers, so no derivatives are computed. The result is unweighted;
    // a residual (3, 4) gives 25.
    P squaredNorm(const System<P>& system, unsigned q) const {
        Variable<P>* const* vars = variablesOf(system, q);
        if (!vars) return P(0);
        // A cost that leaves an element unset adds nothing for it.
        AR::Math::Vector<P, DIM> r(AR::Math::ZeroVector(DIM));
        callPlain(*costs[q], vars, r, std::index_sequence_for<V...>());
        P e = P(0);
        for (int i = 0; i < DIM; ++i) e = e + r.getItem(i) * r.getItem(i);
        return e;
    }

    // A missing weight object counts every record with weight 1.
    std::pair<P, bool> weightOf(P e) {
        if constexpr (kWeighted) {
            // The flag in the returned pair says whether the record counts; linearizeInto drops
            // the record when it is false.
            if (weight) return weight->evaluate(e);
        }
        (void)e;
        return std::make_pair(P(1), true);
    }

    // Calls each cost once with derivative numbers, so residual and Jacobian come from the same
    // states, then weights the record and passes it to accumulate.
    template <class SOLVER>
    void linearizeInto(System<P>& system, SOLVER& solver) {
        typedef AR::Math::ad<P, N> Scalar;
        for (unsigned q = 0; q < this->records.size(); ++q) {
            Variable<P>* const* vars = variablesOf(system, q);
            if (!vars) continue;
            // With its only variable constant a record adds nothing, so the cost call is saved. In
            // larger sets accumulate skips the constant variables one by one.
            if (NV == 1 && vars[0]->const_flag) continue;

            // The blocks below are sized by compile-time dimensions, so a variable of another
            // run-time size would not fit them. Each mismatch is logged, then the record is left
            // out.
            bool widthsMatch = true;
            forEachIndex<NV>([&](auto a) {
                if (vars[a]->dim() != size_t(dimOf<std::decay_t<decltype(a)>::value>())) {
                    ::AR::Common::logError(jacobianCheckText(NV, a), __FILE__, __PRETTY_FUNCTION__, __LINE__);
                    widthsMatch = false;
                }
            });
            if (!widthsMatch) continue;

            AR::Math::Vector<Scalar, DIM> residual(AR::Math::ZeroVector(DIM));
            callAD(*costs[q], vars, residual, std::index_sequence_for<V...>());
            P r[DIM];
            P e = P(0);
            // The same sum of squares as in squaredNorm, so the weight is taken at the same error.
            for (int i = 0; i < DIM; ++i) {
                r[i] = residual.getItem(i).val();
                e = e + r[i] * r[i];
            }
            P w = P(1);
            if constexpr (kWeighted) {
                const std::pair<P, bool> weighted = weightOf(e);
                if (!weighted.second) continue;
                w = weighted.first;
            }
            accumulate(solver, vars, residual, r, w);
        }
    }

    // J_a: the DIM x dim_a columns of variable a, row-major.
    template <size_t A>
    static void jacobianOf(const AR::Math::Vector<AR::Math::ad<P, N>, DIM>& residual, P* J) {
        // der() spans all variables; this copies da entries from column ca on. For dimensions 6
        // and 3 and A = 1, entries 6 to 8 of row i go to J[3 * i] to J[3 * i + 2].
        constexpr int da = dimOf<A>();
        constexpr int ca = columnOf<A>();
        for (int i = 0; i < DIM; ++i) {
            const AR::Math::Vector<P, N>& der = residual.getItem(i).der();
            for (int c = 0; c < da; ++c) J[i * da + c] = der.getItem(ca + c);
        }
    }

    // For each free variable, adds its own part from Jacobian, residual and weight, then the
    // blocks it shares with later free variables.
    template <class SOLVER>
    void accumulate(SOLVER& solver, Variable<P>* const* vars,
                    const AR::Math::Vector<AR::Math::ad<P, N>, DIM>& residual, const P* r, P w) {
        forEachIndex<NV>([&](auto a) {
            constexpr int da = dimOf<std::decay_t<decltype(a)>::value>();
            if (vars[a]->const_flag) return;
            const size_t ia = vars[a]->index();
            P Ja[DIM * da];
            // Filled by addConstraint; one it refuses leaves zero blocks for the products below.
            P WJt[da * DIM] = {};
            jacobianOf<std::decay_t<decltype(a)>::value>(residual, Ja);
            // This solver gets no blocks between variables. An offset of size_t(-1) marks a
            // variable without a place in it, and the range test has to come before that lookup.
            if constexpr (std::is_same<SOLVER, DiagonalSolver<P>>::value) {
                if (ia < solver.offset.size() && solver.offset[ia] != size_t(-1)) {
                    solver.template addConstraint<DIM, da>(ia, Ja, r, w, WJt);
                }
            } else {
                solver.template addConstraint<DIM, da>(ia, Ja, r, w, WJt);
                forEachIndex<NV>([&](auto b) {
                    // Each pair is visited once, as the mirrored block is just the transpose.
                    // Three free variables give (0, 1), (0, 2) and (1, 2).
                    if constexpr (std::decay_t<decltype(b)>::value > std::decay_t<decltype(a)>::value) {
                        constexpr int rows = dimOf<std::decay_t<decltype(a)>::value>();
                        constexpr int db = dimOf<std::decay_t<decltype(b)>::value>();
                        if (vars[b]->const_flag) return;
                        P Jb[DIM * db];
                        jacobianOf<std::decay_t<decltype(b)>::value>(residual, Jb);
                        // Block (a, b) = w J_a^T J_b.
                        AR::Math::Matrix<P, rows, db> M;
                        // The weight is already in WJt and must not be applied again. The sizes
                        // are (da x DIM) times (DIM x db).
                        gemm<P, 0, Assign, size_t(rows), size_t(DIM), size_t(db)>(WJt, Jb, &M.getItem(0, 0));
                        // The indices go in by record order, a before b, even when ia is the
                        // larger one.
                        solver.template addToBlock<rows, db>(ia, vars[b]->index(), M);
                    }
                });
            }
        });
    }
};

}  // namespace internal

template <class P, int DIM, class C, class V1>
class ADConstraint1 : public internal::ADConstraintBase<P, DIM, C, internal::NoWeight, V1> {
public:
    // Its address is the set class's type id.
    static const void* type() {
        // A static local in a class template exists once per instantiation, so each combination of
        // template arguments has its own address; the value itself does not matter.
        static const char tag = 0;
        return &tag;
    }
};

template <class P, int DIM, class C, class V1, class V2>
class ADConstraint2 : public internal::ADConstraintBase<P, DIM, C, internal::NoWeight, V1, V2> {
public:
    static const void* type() {
        static const char tag = 0;
        return &tag;
    }
};

template <class P, int DIM, class C, class V1, class V2, class V3>
class ADConstraint3 : public internal::ADConstraintBase<P, DIM, C, internal::NoWeight, V1, V2, V3> {
public:
    static const void* type() {
        static const char tag = 0;
        return &tag;
    }
};

// Five free variables make ten pair blocks per record, so the work in accumulate grows quickly
// with the variable count.
template <class P, int DIM, class C, class V1, class V2, class V3, class V4, class V5>
class ADConstraint5 : public internal::ADConstraintBase<P, DIM, C, internal::NoWeight, V1, V2, V3, V4, V5> {
public:
    static const void* type() {
        static const char tag = 0;
        return &tag;
    }
};

// W has to offer evaluate(P), which takes the squared norm and returns a weight and a flag.
template <class P, int DIM, class C, class V1, class V2, class W>
class ADConstraint2Weight : public internal::ADConstraintBase<P, DIM, C, W, V1, V2> {
public:
    static const void* type() {
        static const char tag = 0;
        return &tag;
    }
};

// The single weight of a record scales the blocks of all five variables alike.
template <class P, int DIM, class C, class V1, class V2, class V3, class V4, class V5, class W>
class ADConstraint5Weight : public internal::ADConstraintBase<P, DIM, C, W, V1, V2, V3, V4, V5> {
public:
    static const void* type() {
        static const char tag = 0;
        return &tag;
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
