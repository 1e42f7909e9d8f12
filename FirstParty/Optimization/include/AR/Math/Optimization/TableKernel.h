// The kernel policy of every block solver: a block operation whose sizes are all
// at most 10 goes through a constant table of size-specialised kernels, one
// lookup and one indirect call; larger blocks take the run-time-sized routine,
// which does the same arithmetic. No state; safe to call from many threads.
#ifndef AR_MATH_OPTIMIZATION_TABLEKERNEL_H
#define AR_MATH_OPTIMIZATION_TABLEKERNEL_H

#include "AR/Common/LogError.h"
#include "AR/Math/Optimization/Kernel.h"

#include <array>
#include <cstddef>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

namespace internal {

constexpr size_t kTableMaxSize = 10;

template <class P, int TOUT, class OP, size_t... I>
constexpr std::array<void (*)(const P*, const P*, P*), sizeof...(I)> makeGemmTable(std::index_sequence<I...>) {
    return {{&gemm<P, TOUT, OP, I / 100 + 1, (I / 10) % 10 + 1, I % 10 + 1>...}};
}

template <class P, size_t... I>
constexpr std::array<void (*)(const P*, const P*, P*), sizeof...(I)> makeSymrankTable(std::index_sequence<I...>) {
    return {{&symrank<P, Minus, I / 10 + 1, I % 10 + 1>...}};
}

}  // namespace internal

template <class P>
struct TableKernel {
    typedef void (*Product)(const P*, const P*, P*);

    // Entry (R-1)*100 + (S-1)*10 + (C-1) is the kernel for sizes (R, S, C).
    static const std::array<Product, 1000> assignMultiplyTable;
    static const std::array<Product, 1000> assignMultiplyTransposedTable;
    static const std::array<Product, 1000> accumulateNegMultiplyTable;
    // Entry (R-1)*10 + (S-1) is the kernel for sizes (R, S).
    static const std::array<Product, 100> symmetricRankDowndateTable;

    static size_t productIndex(size_t R, size_t S, size_t C) { return (R - 1) * 100 + (S - 1) * 10 + (C - 1); }
    static size_t rankIndex(size_t R, size_t S) { return (R - 1) * 10 + (S - 1); }

    // out (R x C) = a * b.
    static void assignMultiply(size_t R, size_t S, size_t C, P* __restrict out, const P* __restrict a,
                               const P* __restrict b) {
        product<0, Assign>(assignMultiplyTable, R, S, C, out, a, b);
    }

    // out (C x R) = (a * b)^T.
    static void assignMultiplyTransposed(size_t R, size_t S, size_t C, P* __restrict out, const P* __restrict a,
                                         const P* __restrict b) {
        product<1, Assign>(assignMultiplyTransposedTable, R, S, C, out, a, b);
    }

    // out (R x C) = out - a * b.
    static void accumulateNegMultiply(size_t R, size_t S, size_t C, P* __restrict out, const P* __restrict a,
                                      const P* __restrict b) {
        product<0, Minus>(accumulateNegMultiplyTable, R, S, C, out, a, b);
    }

    // out (R x R) = out - a * b, upper triangle computed and mirrored.
    static void symmetricRankDowndate(size_t R, size_t S, P* __restrict out, const P* __restrict a,
                                      const P* __restrict b) {
        AR_ASSERT(R > 0);
        AR_ASSERT(S > 0);
        if (R == 0 || S == 0) return;
        if (R <= internal::kTableMaxSize && S <= internal::kTableMaxSize) {
            symmetricRankDowndateTable[rankIndex(R, S)](a, b, out);
        } else {
            symrank<P, Minus>(R, S, a, b, out);
        }
    }

    // Solves A x = b for a symmetric positive definite A (lower triangle read),
    // factorising A in place. False when a pivot is not positive and finite.
    static bool solveSymmetric(size_t D, P* __restrict A, const P* __restrict b, P* __restrict x) {
        AR_ASSERT(D > 0);
        switch (D) {
            case 0:
                return true;
            case 1:
                if (!internal::pivotAccepted(A[0])) return false;
                x[0] = b[0] / A[0];
                return true;
            case 2: return solveLDL<P, 2>(A, b, x);
            case 3: return solveLDL<P, 3>(A, b, x);
            case 4: return solveLDL<P, 4>(A, b, x);
            case 5: return solveLDL<P, 5>(A, b, x);
            case 6: return solveLDL<P, 6>(A, b, x);
            case 7: return solveLDL<P, 7>(A, b, x);
            case 8: return solveLDL<P, 8>(A, b, x);
            case 9: return solveLDL<P, 9>(A, b, x);
            case 10: return solveLDL<P, 10>(A, b, x);
            default: return solveLDL<P>(D, A, b, x);
        }
    }

    // out = (A + lambda I)^-1; A is factorised in place (the 1 x 1 case leaves it).
    static bool symmetricInverse(size_t D, P* __restrict A, const P lambda, P* __restrict out) {
        AR_ASSERT(D > 0);
        switch (D) {
            case 0:
                return true;
            case 1: {
                const P pivot = A[0] + lambda;
                if (!internal::pivotAccepted(pivot)) return false;
                out[0] = P(1) / pivot;
                return true;
            }
            case 2: return solveLDLInverse<P, 2>(A, lambda, out);
            case 3: return solveLDLInverse<P, 3>(A, lambda, out);
            case 4: return solveLDLInverse<P, 4>(A, lambda, out);
            case 5: return solveLDLInverse<P, 5>(A, lambda, out);
            case 6: return solveLDLInverse<P, 6>(A, lambda, out);
            case 7: return solveLDLInverse<P, 7>(A, lambda, out);
            case 8: return solveLDLInverse<P, 8>(A, lambda, out);
            case 9: return solveLDLInverse<P, 9>(A, lambda, out);
            case 10: return solveLDLInverse<P, 10>(A, lambda, out);
            default: return solveLDLInverse<P>(D, A, lambda, out);
        }
    }

private:
    static bool fitsTable(size_t R, size_t S, size_t C) {
        return R <= internal::kTableMaxSize && S <= internal::kTableMaxSize && C <= internal::kTableMaxSize;
    }

    // One product kind: its table entry for small sizes, else the general routine.
    template <int TOUT, class OP>
    static void product(const std::array<Product, 1000>& table, size_t R, size_t S, size_t C, P* __restrict out,
                        const P* __restrict a, const P* __restrict b) {
        AR_ASSERT(R > 0);
        AR_ASSERT(S > 0);
        AR_ASSERT(C > 0);
        if (R == 0 || S == 0 || C == 0) return;
        if (fitsTable(R, S, C)) {
            table[productIndex(R, S, C)](a, b, out);
        } else {
            gemm<P, TOUT, OP>(R, S, C, a, b, out);
        }
    }
};

template <class P>
const std::array<typename TableKernel<P>::Product, 1000> TableKernel<P>::assignMultiplyTable =
    internal::makeGemmTable<P, 0, Assign>(std::make_index_sequence<1000>());
template <class P>
const std::array<typename TableKernel<P>::Product, 1000> TableKernel<P>::assignMultiplyTransposedTable =
    internal::makeGemmTable<P, 1, Assign>(std::make_index_sequence<1000>());
template <class P>
const std::array<typename TableKernel<P>::Product, 1000> TableKernel<P>::accumulateNegMultiplyTable =
    internal::makeGemmTable<P, 0, Minus>(std::make_index_sequence<1000>());
template <class P>
const std::array<typename TableKernel<P>::Product, 100> TableKernel<P>::symmetricRankDowndateTable =
    internal::makeSymrankTable<P>(std::make_index_sequence<100>());

// The tables of both precisions are built once, in the library (one source file
// per table, so they compile in parallel).
#define AR_OPTIMIZATION_TABLE_KERNEL_TABLES(PREFIX, P)                                                      \
    PREFIX template const std::array<TableKernel<P>::Product, 1000> TableKernel<P>::assignMultiplyTable;           \
    PREFIX template const std::array<TableKernel<P>::Product, 1000> TableKernel<P>::assignMultiplyTransposedTable; \
    PREFIX template const std::array<TableKernel<P>::Product, 1000> TableKernel<P>::accumulateNegMultiplyTable;    \
    PREFIX template const std::array<TableKernel<P>::Product, 100> TableKernel<P>::symmetricRankDowndateTable;
AR_OPTIMIZATION_TABLE_KERNEL_TABLES(extern, float)
AR_OPTIMIZATION_TABLE_KERNEL_TABLES(extern, double)
#undef AR_OPTIMIZATION_TABLE_KERNEL_TABLES

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
