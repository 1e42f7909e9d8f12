// The small dense arithmetic under the block solvers: block products, the
// symmetric rank downdate, and the LDL^T solve and shifted inverse of one
// symmetric positive definite block. Every matrix is a contiguous row-major
// array of P; outputs never overlap inputs. Each operation exists with its sizes
// fixed at build time and with run-time sizes; both do the same arithmetic in
// the same order, so they give the same bits.
#ifndef AR_MATH_OPTIMIZATION_KERNEL_H
#define AR_MATH_OPTIMIZATION_KERNEL_H

#include "AR/Common/LogError.h"
#include "TesselPelundi/bexMathVIO.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {
namespace Optimization {

// out = product.
struct Assign {};
// out = out - product, the finished sum subtracted once.
struct Minus {};

namespace internal {

template <class OP, class P>
inline void storeProduct(P& out, const P sum) {
    if constexpr (std::is_same<OP, Minus>::value) {
        out = out - sum;
    } else {
        out = sum;
    }
}

// FIXED > 0 makes every bound a build-time constant; 0 takes the run-time sizes.
template <class P, int TOUT, class OP, size_t FR, size_t FS, size_t FC>
inline void gemmBody(size_t R_, size_t S_, size_t C_, const P* __restrict a, const P* __restrict b,
                     P* __restrict out) {
    static_assert(TOUT == 0 || TOUT == 1, "TOUT selects the plain (0) or transposed (1) result");
    static_assert(TOUT == 0 || std::is_same<OP, Assign>::value, "a transposed result is only assigned");
    const size_t R = FR ? FR : R_;
    const size_t S = FS ? FS : S_;
    const size_t C = FC ? FC : C_;
    for (size_t i = 0; i < R; ++i) {
        for (size_t j = 0; j < C; ++j) {
            P sum = P(0);
            for (size_t k = 0; k < S; ++k) sum = sum + a[i * S + k] * b[k * C + j];
            if constexpr (TOUT == 1) {
                out[j * R + i] = sum;
            } else {
                storeProduct<OP>(out[i * C + j], sum);
            }
        }
    }
}

template <class P, class OP, size_t FR, size_t FS>
inline void symrankBody(size_t R_, size_t S_, const P* __restrict a, const P* __restrict b, P* __restrict out) {
    static_assert(std::is_same<OP, Minus>::value, "the rank update only subtracts");
    const size_t R = FR ? FR : R_;
    const size_t S = FS ? FS : S_;
    for (size_t i = 0; i < R; ++i) {
        for (size_t j = i; j < R; ++j) {
            P sum = P(0);
            for (size_t k = 0; k < S; ++k) sum = sum + a[i * S + k] * b[k * R + j];
            const P v = out[i * R + j] - sum;
            out[i * R + j] = v;
            out[j * R + i] = v;
        }
    }
}

// Inner product from zero in ascending order; the run-time single-precision
// routines hand eight or more products to the blocked vector-unit dot product.
template <class P, bool USE_DOT>
inline P innerProduct(const P* a, const P* b, size_t n) {
    if constexpr (USE_DOT && std::is_same<P, float>::value) {
        if (n >= 8) return AR_MATH_dot(a, b, static_cast<int>(n));
    }
    P sum = P(0);
    for (size_t k = 0; k < n; ++k) sum = sum + a[k] * b[k];
    return sum;
}

// A pivot must be positive and finite: zero, negative, infinite and NaN pivots
// all stop the factorisation.
template <class P>
inline bool pivotAccepted(const P d) {
    return d > P(0) && std::isfinite(d);
}

// Left-looking in-place A (+ lambda I) = L diag(d) L^T reading the lower triangle
// only. t receives row j of L times the pivots, then the pivot itself at t[j].
template <class P, size_t FD, bool USE_DOT>
inline bool factorLDL(size_t D_, P* __restrict A, P* __restrict t, const P* lambda) {
    const size_t D = FD ? FD : D_;
    for (size_t j = 0; j < D; ++j) {
        P* rowJ = A + j * D;
        if (lambda) rowJ[j] = rowJ[j] + *lambda;
        for (size_t k = 0; k < j; ++k) t[k] = rowJ[k] * A[k * D + k];
        const P d = rowJ[j] - innerProduct<P, USE_DOT>(rowJ, t, j);
        t[j] = d;
        if (!pivotAccepted(d)) return false;
        rowJ[j] = d;
        const P r = P(1) / d;
        for (size_t i = j + 1; i < D; ++i) {
            P* rowI = A + i * D;
            rowI[j] = r * (rowI[j] - innerProduct<P, USE_DOT>(rowI, t, j));
        }
    }
    return true;
}

// Backward substitution with L^T: x[i] -= sum over k > i of L(k, i) x[k].
template <class P, size_t FD>
inline void backSubstitute(size_t D_, const P* __restrict A, P* __restrict x) {
    const size_t D = FD ? FD : D_;
    for (size_t i = D - 1; i-- > 0;) {
        P sum = P(0);
        for (size_t k = i + 1; k < D; ++k) sum = sum + A[k * D + i] * x[k];
        x[i] = x[i] - sum;
    }
}

template <class P, size_t FD, bool USE_DOT>
inline bool solveLDLBody(size_t D_, P* __restrict A, const P* __restrict b, P* __restrict x) {
    const size_t D = FD ? FD : D_;
    if (D == 0) return true;
    if (!factorLDL<P, FD, USE_DOT>(D, A, x, nullptr)) return false;
    for (size_t i = 0; i < D; ++i) x[i] = b[i] - innerProduct<P, USE_DOT>(A + i * D, x, i);
    for (size_t i = 0; i < D; ++i) x[i] = x[i] / A[i * D + i];
    backSubstitute<P, FD>(D, A, x);
    return true;
}

template <class P, size_t FD, bool USE_DOT>
inline bool solveLDLInverseBody(size_t D_, P* __restrict A, const P lambda, P* __restrict out) {
    const size_t D = FD ? FD : D_;
    if (D == 0) return true;
    if (!factorLDL<P, FD, USE_DOT>(D, A, out, &lambda)) return false;
    // Row j of the inverse is the solution for the unit vector e_j.
    for (size_t j = 0; j < D; ++j) {
        P* w = out + j * D;
        for (size_t k = 0; k < j; ++k) w[k] = P(0);
        w[j] = P(1);
        for (size_t k = j + 1; k < D; ++k) {
            P v = P(0);
            for (size_t m = j; m < k; ++m) v = v - A[k * D + m] * w[m];
            w[k] = v;
        }
        for (size_t m = j; m < D; ++m) w[m] = w[m] / A[m * D + m];
        backSubstitute<P, FD>(D, A, w);
    }
    return true;
}

}  // namespace internal

// a (R x S) times b (S x C). TOUT = 0: out (R x C) op= a*b; TOUT = 1: out (C x R) = (a*b)^T.
template <class P, int TOUT, class OP, size_t R, size_t S, size_t C>
void gemm(const P* __restrict a, const P* __restrict b, P* __restrict out) {
    static_assert(R > 0 && S > 0 && C > 0, "block sizes are positive");
    internal::gemmBody<P, TOUT, OP, R, S, C>(R, S, C, a, b, out);
}

template <class P, int TOUT, class OP>
void gemm(size_t R, size_t S, size_t C, const P* __restrict a, const P* __restrict b, P* __restrict out) {
    AR_ASSERT(R > 0);
    AR_ASSERT(S > 0);
    AR_ASSERT(C > 0);
    internal::gemmBody<P, TOUT, OP, 0, 0, 0>(R, S, C, a, b, out);
}

// Upper triangle of out (R x R) op= a (R x S) * b (S x R), mirrored into the lower one.
template <class P, class OP, size_t R, size_t S>
void symrank(const P* __restrict a, const P* __restrict b, P* __restrict out) {
    static_assert(R > 0 && S > 0, "block sizes are positive");
    internal::symrankBody<P, OP, R, S>(R, S, a, b, out);
}

template <class P, class OP>
void symrank(size_t R, size_t S, const P* __restrict a, const P* __restrict b, P* __restrict out) {
    AR_ASSERT(R > 0);
    AR_ASSERT(S > 0);
    internal::symrankBody<P, OP, 0, 0>(R, S, a, b, out);
}

// Factorises the D x D matrix A in place (lower triangle read, L and the pivots
// written there) and solves A x = b. False at the first pivot that is not
// positive and finite; A then holds the columns factorised so far, x scratch.
template <class P, size_t D>
bool solveLDL(P* __restrict A, const P* __restrict b, P* __restrict x) {
    return internal::solveLDLBody<P, D, false>(D, A, b, x);
}

template <class P>
bool solveLDL(size_t D, P* __restrict A, const P* __restrict b, P* __restrict x) {
    return internal::solveLDLBody<P, 0, true>(D, A, b, x);
}

// Factorises A + lambda I in place and writes its whole inverse to out (both
// triangles computed). On failure the failing diagonal entry holds its shifted value.
template <class P, size_t D>
bool solveLDLInverse(P* __restrict A, const P lambda, P* __restrict out) {
    return internal::solveLDLInverseBody<P, D, false>(D, A, lambda, out);
}

template <class P>
bool solveLDLInverse(size_t D, P* __restrict A, const P lambda, P* __restrict out) {
    return internal::solveLDLInverseBody<P, 0, true>(D, A, lambda, out);
}

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
