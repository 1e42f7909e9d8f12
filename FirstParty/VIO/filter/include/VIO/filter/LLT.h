// Cholesky factorisation S = L*L^T of a symmetric positive definite matrix of
// run-time size, computed through the L*D*L^T form (L = unit factor * sqrt(D)).
// Only the diagonal and the lower triangle of S are read. Storage grows to the
// largest size seen and is never given back, so refactoring at a size already
// met allocates nothing.
#ifndef VIO_LLT_H
#define VIO_LLT_H

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"
#include "TesselPelundi/bexMathVIO.h"

namespace VIO {

template <class FLOAT, int SIZE>
class LLT {
    static_assert(SIZE == -1, "the run-time-sized form only");

public:
    // Factors the m x m matrix S (any matrix or view with rows() and getItem).
    // False at the first pivot that is not positive and finite; the
    // decomposition is then invalid.
    template <class M>
    bool compute(const M& S);

    // out = L^-1 * rhs by forward substitution (m values each).
    void solveLower(const FLOAT* rhs, FLOAT* out) const;

    bool isValid() const { return isDecompositionValid; }
    size_t size() const { return m; }
    // Row r of L (the first r + 1 entries are the factor).
    const FLOAT* rowL(size_t r) const { return lStore.size() > 0 ? &lStore.getItem(r * m) : nullptr; }
    const FLOAT* rowA(size_t r) const { return aStore.size() > 0 ? &aStore.getItem(r * m) : nullptr; }

private:
    FLOAT innerProduct(const FLOAT* a, const FLOAT* b, size_t count) const {
        if constexpr (std::is_same<FLOAT, float>::value) {
            // Long sums take the vector unit's dot product.
            if (count > 7) return AR_MATH_dot(a, b, int(count));
        }
        FLOAT sum = FLOAT(0);
        for (size_t k = 0; k < count; ++k) sum += a[k] * b[k];
        return sum;
    }

    bool isDecompositionValid = false;
    size_t m = 0;
    // Working matrix: the unit lower factor below the diagonal, D on it.
    AR::Math::Vector<FLOAT, -1> aStore;
    AR::Math::Vector<FLOAT, -1> lStore;
    AR::Math::Vector<FLOAT, -1> scratch;
};

template <class FLOAT, int SIZE>
template <class M>
bool LLT<FLOAT, SIZE>::compute(const M& S) {
    m = S.rows();
    aStore.resize(m * m);
    lStore.resize(m * m);
    scratch.resize(m);
    isDecompositionValid = true;
    if (m == 0) return true;
    FLOAT* A = &aStore.getItem(0);
    FLOAT* L = &lStore.getItem(0);
    FLOAT* t = &scratch.getItem(0);
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j <= i; ++j) A[i * m + j] = S.getItem(i, j);
        for (size_t j = i + 1; j < m; ++j) L[i * m + j] = FLOAT(0);
    }
    for (size_t j = 0; j < m; ++j) {
        FLOAT* rowJ = A + j * m;
        for (size_t k = 0; k < j; ++k) t[k] = rowJ[k] * A[k * m + k];
        const FLOAT d = rowJ[j] - innerProduct(rowJ, t, j);
        // A NaN pivot fails as well as a non-positive one.
        if (!(d > FLOAT(0)) || !std::isfinite(d)) {
            isDecompositionValid = false;
            return false;
        }
        rowJ[j] = d;
        const FLOAT root = std::sqrt(d);
        L[j * m + j] = root;
        for (size_t i = j + 1; i < m; ++i) {
            FLOAT* rowI = A + i * m;
            rowI[j] = (rowI[j] - innerProduct(rowI, t, j)) / d;
            L[i * m + j] = rowI[j] * root;
        }
    }
    return true;
}

template <class FLOAT, int SIZE>
void LLT<FLOAT, SIZE>::solveLower(const FLOAT* rhs, FLOAT* out) const {
    AR_ASSERT(isDecompositionValid);
    if (!isDecompositionValid || m == 0) return;
    const FLOAT* L = &lStore.getItem(0);
    for (size_t i = 0; i < m; ++i) {
        const FLOAT* row = L + i * m;
        out[i] = (rhs[i] - innerProduct(row, out, i)) / row[i];
    }
}

}  // namespace VIO

#endif
