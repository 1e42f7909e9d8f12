// The per-variable solver of the inner iterations: for the variables of an
// independent set of the interaction graph (no two share a constraint) it keeps
// each variable's own diagonal block and right-hand side, and moves each one by
// the Gauss-Newton step of its own block with every other variable held fixed.
#ifndef AR_MATH_OPTIMIZATION_DIAGONALSOLVER_H
#define AR_MATH_OPTIMIZATION_DIAGONALSOLVER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/ConstraintSet.h"
#include "AR/Math/Optimization/ConstraintUpdate.h"
#include "AR/Math/Optimization/Forward.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/Variable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class DiagonalSolver {
public:
    // labels indexed like system.activeVariables: 0 for the variables of the set.
    void setup(System<P>& system, const AR::Common::Vector<uint32_t>& labels) {
        AR_ASSERT(system.activeVariables.size() == labels.size());
        offset.resize(labels.size());
        std::fill(offset.begin(), offset.end(), size_t(-1));
        size_t total = 0;
        for (unsigned i = 0; i < system.activeVariables.size() && i < labels.size(); ++i) {
            Variable<P>* var = system.activeVariables[i];
            const size_t v = var->index();
            if (!(v < offset.size())) continue;
            if (labels[i] != 0) {
                offset[v] = size_t(-1);
            } else {
                offset[v] = total;
                const size_t d = var->dim();
                total += d * (d + 1);
            }
        }
        values.resize(static_cast<uint32_t>(total));
        this->system = &system;
    }

    // Same arithmetic as the sparse solver's addConstraint, into the variable's
    // own block and right-hand side.
    template <int C_dim, int V_dim>
    void addConstraint(const size_t v, const P* J, const P* r, const P w, P* WJt) {
        const bool inSet = v < offset.size() && offset[v] != size_t(-1);
        AR_ASSERT(offset[v] != size_t(-1));
        if (!inSet || offset[v] + size_t(V_dim) * (V_dim + 1) > values.size()) return;
        P* Hvv = values.begin() + offset[v];
        updateConstraintImpl<P, C_dim, V_dim>(J, r, w, WJt, Hvv, Hvv + V_dim * V_dim);
    }

    // Re-linearises every constraint set into the per-variable storage and moves
    // each variable of the set in place by its undamped block step. A variable
    // whose block cannot be factorised keeps its state. The damping is not used.
    void solve(const P damping) {
        (void)damping;
        if (!system) return;
        std::fill(values.begin(), values.end(), P(0));
        for (auto it = system->constraintSets.begin(); it != system->constraintSets.end(); ++it) {
            it->second->linearize(*system, *this);
        }
        AR::Common::Vector<P> x;
        x.resize(static_cast<uint32_t>(system->maxDim));
        for (unsigned i = 0; i < system->activeVariables.size(); ++i) {
            Variable<P>* var = system->activeVariables[i];
            const size_t v = var->index();
            if (!(v < offset.size()) || offset[v] == size_t(-1)) continue;
            const size_t dim = var->dim();
            AR_ASSERT(dim <= x.size());
            if (dim > x.size() || offset[v] + dim * (dim + 1) > values.size()) continue;
            P* Hvv = values.begin() + offset[v];
            if (TableKernel<P>::solveSymmetric(dim, Hvv, Hvv + dim * dim, x.begin())) {
                var->update(var->state, var->state, x.begin());
            }
        }
    }

    System<P>* system = nullptr;
    // Per variable of the set: its d x d block, then its d right-hand-side values.
    AR::Common::Vector<P> values;
    // By variable index: start in values, or size_t(-1) outside the set.
    AR::Common::Vector<size_t> offset;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
