// The fixed-size share of one constraint in the normal equations of one of its
// variables: WJt = w J^T, Hvv += WJt J (upper triangle computed and mirrored)
// and g -= WJt r.
#ifndef AR_MATH_OPTIMIZATION_CONSTRAINTUPDATE_H
#define AR_MATH_OPTIMIZATION_CONSTRAINTUPDATE_H

#include "AR/Math/Optimization/Kernel.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {

// out (V_dim x C_dim) = w J^T for J (C_dim x V_dim).
template <class P, int C_dim, int V_dim>
void tmm(const P* __restrict J, P w, P* __restrict out) {
    for (int j = 0; j < V_dim; ++j) {
        for (int k = 0; k < C_dim; ++k) out[j * C_dim + k] = w * J[k * V_dim + j];
    }
}

template <class P, int C_dim, int V_dim>
void updateConstraintImpl(const P* __restrict J, const P* __restrict r, P w, P* __restrict WJt, P* __restrict Hvv,
                          P* __restrict g) {
    tmm<P, C_dim, V_dim>(J, w, WJt);
    for (int i = 0; i < V_dim; ++i) {
        for (int j = i; j < V_dim; ++j) {
            P t = P(0);
            for (int k = 0; k < C_dim; ++k) t = t + WJt[i * C_dim + k] * J[k * V_dim + j];
            Hvv[i * V_dim + j] = Hvv[i * V_dim + j] + t;
            Hvv[j * V_dim + i] = Hvv[i * V_dim + j];
        }
    }
    gemm<P, 0, Minus, size_t(V_dim), size_t(C_dim), 1>(WJt, r, g);
}

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
