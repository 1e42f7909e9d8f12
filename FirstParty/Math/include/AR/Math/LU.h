// AR::Math::LU: Crout factorisation A = L*U without pivoting (L with its
// diagonal, U unit upper triangular) and the solve that uses it. A zero pivot
// is not detected: the division gives infinities.
#ifndef AR_MATH_LU_H
#define AR_MATH_LU_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>

namespace AR {
namespace Math {

template <class FLOAT, unsigned SIZE>
class LU {
    static_assert(SIZE > 0, "a fixed-size factorisation");
    static constexpr int N = int(SIZE);

public:
    template <class M>
    void compute(const M& A) {
        lower = ZeroMatrix();
        upper = ZeroMatrix();
        for (size_t k = 0; k < SIZE; ++k) {
            upper.getItem(k, k) = FLOAT(1);
            for (size_t i = k; i < SIZE; ++i) {
                FLOAT sum = FLOAT(0);
                for (size_t m = 0; m < k; ++m) sum = sum + lower.getItem(i, m) * upper.getItem(m, k);
                lower.getItem(i, k) = A.getItem(i, k) - sum;
            }
            for (size_t j = k + 1; j < SIZE; ++j) {
                FLOAT sum = FLOAT(0);
                for (size_t m = 0; m < k; ++m) sum = sum + lower.getItem(k, m) * upper.getItem(m, j);
                upper.getItem(k, j) = (A.getItem(k, j) - sum) / lower.getItem(k, k);
            }
        }
    }

    // x = A^-1 * b: L*y = b ascending, then U*x = y descending.
    template <class VB, class VX>
    void solve(const VB& b, VX& x) {
        for (size_t i = 0; i < SIZE; ++i) {
            FLOAT sum = FLOAT(0);
            for (size_t k = 0; k < i; ++k) sum = sum + lower.getItem(i, k) * y.getItem(k);
            y.getItem(i) = (b.getItem(i) - sum) / lower.getItem(i, i);
        }
        for (size_t i = SIZE; i-- > 0;) {
            FLOAT sum = FLOAT(0);
            for (size_t k = i + 1; k < SIZE; ++k) sum = sum + upper.getItem(i, k) * x.getItem(k);
            x.getItem(i) = (y.getItem(i) - sum) / upper.getItem(i, i);
        }
    }

    Matrix<FLOAT, N, N> lower;
    Matrix<FLOAT, N, N> upper;
    Vector<FLOAT, N> y;
};

}  // namespace Math
}  // namespace AR

#endif
