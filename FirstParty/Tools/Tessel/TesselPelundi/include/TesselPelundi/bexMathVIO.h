// The vector-math unit: the symmetric rank update of the filter covariance, the
// scalar dot products of the dense solvers and a few exported block kernels.
// Matrices are plain row-major float arrays with an explicit row stride in
// elements; nothing here owns or allocates caller memory.
#ifndef BEX_MATH_VIO_H
#define BEX_MATH_VIO_H

#include <cstdint>

namespace bexMath {

// Largest sizes the vector rank update takes.
constexpr int kRankUpdateMaxN = 200;
constexpr int kRankUpdateMaxK = 50;

// P's upper triangle (j >= i) minus U * U^T, for an n x n P (row stride ldc) and
// an n x K U (row stride ldu), with the vector unit locked. Returns 0, or -1 when
// refused (n > 200, K > 50, no scratch, no vector unit in 128-byte mode) with P
// unchanged. uRows and m must equal n (fatal otherwise). One call at a time: the
// kernel's scratch is shared. On this host each element is computed in single
// precision in the float reference's order, so the result is the reference's bit
// for bit.
int BlockWiseRankUpdateUpper2_bex(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows, int K,
                                  int ldu, int ignored2, float ignored3);

// Reference versions: rows i < n, columns i <= j < m, each dot product summed from
// k = 0 upwards, spread over four compute jobs. Return 0.
int BlockWiseRankUpdateUpper2_bex_gold(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows,
                                       int K, int ldu, int ignored2, float ignored3);
int BlockWiseRankUpdateUpper2_bex_goldDouble(double* P, const double* U, int n, int m, int ldc, int ignored,
                                             int uRows, int K, int ldu, int ignored2, float ignored3);

// out[576*outBlock + 24*r + c] = sum_k A[(aRow0+k)*aRowStride + (aCol0+r)*aColStride]
//                                      * B[(24*bBlockRow+k)*bRowStride + (24*bBlockCol+c)*bColStride]
// for r, k in 0..23 and c in 0..7.
void multiplyBlockLinear(const float* A, const float* B, float* out, int aCol0, int aRow0, int aColStride,
                         int aRowStride, int bBlockRow, int bBlockCol, int bRowStride, int bColStride, int outBlock,
                         int ignored, int ignored2);

// Sequential sum 0 + a0*b0 + a1*b1 + ... in index order.
float dotGeneric(const float* a, const float* b, int n);

}  // namespace bexMath

// A block inside a row-major float matrix: its first element and its column count.
struct BexBlockRef {
    float* data;
    int cols;
};

struct BexConstBlockRef {
    const float* data;
    int cols;
};

// Covariance multiply-accumulate kernels for a 148-wide state with 40-wide factors,
// each sum formed by fused multiply-adds in term order:
//   3X3TIMES3xY: out[148i + c] += A[40i]B[c] + A[40i+1]B[148+c] + A[40i+2]B[296+c],
//                i < 3, c < B.cols;
//   YX3TIMES3x2: out[148c] += A[c]B0 + A[148+c]B1 + A[296+c]B2 and
//                out[148c+1] += A[c]B3 + A[148+c]B4 + A[296+c]B5, c < A.cols,
//                with B0..B5 the six values of B in storage order.
void MLA_stateN40_MAX148_3X3TIMES3xY(BexBlockRef out, BexConstBlockRef A, BexConstBlockRef B);
void MLA_stateN40_MAX148_YX3TIMES3x2(BexBlockRef out, BexConstBlockRef A, BexConstBlockRef B);

extern "C" {

// Blocked dot product of the LDL and LLT solves: four partial sums over blocks of
// eight, then a pair-wise tail. The summation order is part of the contract: the
// solvers' results are compared bit for bit across sizes.
float AR_MATH_dot(const float* a, const float* b, int n);

// Plain entries of the rank update and its float reference.
int BlockWiseRankUpdateUpper2_bex_cxx(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows, int K,
                                      int ldu);
int BlockWiseRankUpdateUpper2_bex_gold_cxx(float* P, const float* U, int n, int m, int ldc, int ignored,
                                           int ignored2, int K, int ldu);

// Run-time addresses of fixed points in this library's code, so that a host can
// relate code addresses to the loaded library.
uintptr_t bex_cal_libbase(void);
uintptr_t bexMath_cal_libbase(void);

}

#endif
