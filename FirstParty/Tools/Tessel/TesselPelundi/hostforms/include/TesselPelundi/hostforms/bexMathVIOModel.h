// The vector unit's own form of the rank update, kept on the host as a model of
// the DSP kernel: U converted to the extended float, the products of 32 rows summed
// along diagonals lane by lane, the table subtracted from P by four workers. It
// takes the same arguments and keeps the same checks, profiling, scratch and
// vector-unit rules as bexMath::BlockWiseRankUpdateUpper2_bex, which on the host
// computes in single precision instead. Reached by the tests only.
#ifndef BEX_MATH_VIO_MODEL_H
#define BEX_MATH_VIO_MODEL_H

namespace bexMath {

int BlockWiseRankUpdateUpper2_bexModel(float* P, const float* U, int n, int m, int ldc, int ignored, int uRows, int K,
                                       int ldu, int ignored2, float ignored3);

}  // namespace bexMath

#endif
