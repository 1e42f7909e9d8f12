// AR::Math::LDL: in-place L*D*L^T factorisation of a symmetric positive definite
// matrix (fixed size, or -1 for run-time size), with solve, inverse and the
// Mahalanobis distance. Only the diagonal and the lower triangle of the input
// are read.
#ifndef AR_MATH_LDL_H
#define AR_MATH_LDL_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/Traits.h"
#include "TesselPelundi/bexMathVIO.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

template <class FLOAT, int SIZE>
class LDL : private internal::Dim<SIZE, 0> {
public:
    size_t size() const { return internal::Dim<SIZE, 0>::get(); }

    // Factors A + reg*I (reg added only when non-zero). False at the first pivot
    // that is not positive and finite (a NaN pivot fails too); the factor is then
    // partly written and must not be used.
    template <class M>
    bool compute(const M& A, const FLOAT reg) {
        if constexpr (SIZE == -1) {
            internal::Dim<SIZE, 0>::set(A.rows());
            factor.resize(A.rows(), A.rows());
            tmp.resize(A.rows());
        }
        if (!checkSameSize(factor, A)) return false;
        factor = A;
        const size_t n = size();
        if (reg != FLOAT(0)) {
            for (size_t i = 0; i < n; ++i) factor.getItem(i, i) = factor.getItem(i, i) + reg;
        }
        for (size_t j = 0; j < n; ++j) {
            const FLOAT d = factor.getItem(j, j) - innerProduct(j, j);
            tmp.getItem(j) = d;
            if (!(d > FLOAT(0)) || !std::isfinite(d)) return false;
            factor.getItem(j, j) = d;
            const FLOAT r = FLOAT(1) / d;
            for (size_t i = j + 1; i < n; ++i) factor.getItem(i, j) = r * (factor.getItem(i, j) - innerProduct(i, j));
            // Prepare row j + 1; the last column has no next row.
            if (j + 1 < n) {
                for (size_t k = 0; k <= j; ++k) tmp.getItem(k) = factor.getItem(j + 1, k) * factor.getItem(k, k);
            }
        }
        return true;
    }

    // x = A^-1 * b by forward substitution, division by D and back substitution.
    template <class VB, class VX>
    void solve(const VB& b, VX& x) const {
        const size_t n = size();
        if constexpr (std::decay_t<VX>::kIsRuntimeOwner) x.resize(n);
        if (!checkSameSize(b, x) || !checkSameSize(tmp, x)) return;
        for (size_t i = 0; i < n; ++i) {
            FLOAT sum = FLOAT(0);
            for (size_t k = 0; k < i; ++k) sum = sum + factor.getItem(i, k) * x.getItem(k);
            x.getItem(i) = b.getItem(i) - sum;
        }
        for (size_t i = 0; i < n; ++i) x.getItem(i) = x.getItem(i) / factor.getItem(i, i);
        backSubstitute(x);
    }

    // out = A^-1, one unit vector per row; the forward pass of row c starts at c.
    template <class M>
    void inverse(M& out) const {
        const size_t n = size();
        internal::adoptShape(out, n, n);
        if (!checkSameSize(factor, out)) return;
        for (size_t c = 0; c < n; ++c) {
            auto y = [&out, c](size_t i) -> auto& { return out.getItem(c, i); };
            for (size_t i = 0; i < c; ++i) y(i) = FLOAT(0);
            y(c) = FLOAT(1);
            for (size_t i = c + 1; i < n; ++i) {
                FLOAT sum = FLOAT(0);
                for (size_t k = c; k < i; ++k) sum = sum + factor.getItem(i, k) * y(k);
                y(i) = FLOAT(0) - sum;
            }
            for (size_t i = 0; i < n; ++i) y(i) = y(i) / factor.getItem(i, i);
            for (size_t i = n; i-- > 0;) {
                FLOAT sum = FLOAT(0);
                for (size_t k = i + 1; k < n; ++k) sum = sum + factor.getItem(k, i) * y(k);
                y(i) = y(i) - sum;
            }
        }
    }

    // v^T * A^-1 * v through the forward pass only: sum of y_i^2 / D_i.
    template <class V>
    FLOAT inverse_distance(const V& v) {
        const size_t n = size();
        if (!checkSameSize(tmp, v)) return FLOAT(0);
        for (size_t i = 0; i < n; ++i) {
            FLOAT sum = FLOAT(0);
            for (size_t k = 0; k < i; ++k) sum = sum + factor.getItem(i, k) * tmp.getItem(k);
            tmp.getItem(i) = v.getItem(i) - sum;
        }
        FLOAT distance = FLOAT(0);
        for (size_t i = 0; i < n; ++i) distance = distance + tmp.getItem(i) * tmp.getItem(i) / factor.getItem(i, i);
        return distance;
    }

    // D on the diagonal, unit L strictly below it, the input's upper triangle above.
    Matrix<FLOAT, SIZE, SIZE> factor;
    Vector<FLOAT, SIZE> tmp;

private:
    // Row `row` of the factor times tmp over the first `count` columns. From eight
    // products on, single precision uses the blocked dot product.
    FLOAT innerProduct(size_t row, size_t count) const {
        if constexpr (std::is_same<FLOAT, float>::value) {
            if (count > 7) return AR_MATH_dot(&factor.getItem(row, 0), &tmp.getItem(0), int(count));
        }
        FLOAT sum = FLOAT(0);
        for (size_t k = 0; k < count; ++k) sum = sum + factor.getItem(row, k) * tmp.getItem(k);
        return sum;
    }

    template <class VX>
    void backSubstitute(VX& x) const {
        const size_t n = size();
        for (size_t i = n; i-- > 0;) {
            FLOAT sum = FLOAT(0);
            for (size_t k = i + 1; k < n; ++k) sum = sum + factor.getItem(k, i) * x.getItem(k);
            x.getItem(i) = x.getItem(i) - sum;
        }
    }
};

}  // namespace Math
}  // namespace AR

#endif
