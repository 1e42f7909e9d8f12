/*
 * Multiplies small float blocks with a fixed order of summation, so the rounding of each result is
 * fixed too. One kernel overwrites part of a 24 x 24 output block; the two MLA kernels add to what
 * the output already holds.
 */
#include "TesselPelundi/bexMathVIO.h"

#include <cmath>

namespace bexMath {

void multiplyBlockLinear(const float* A, const float* B, float* out, int aCol0, int aRow0, int aColStride,
                         int aRowStride, int bBlockRow, int bBlockCol, int bRowStride, int bColStride, int outBlock,
                         int ignored, int ignored2) {
    (void)ignored;
    (void)ignored2;
    // A block holds 24 * 24 = 576 values, so outBlock 2 starts at 1152. Columns 0 to 7 of each row
    // are written and the other 16 are left as they were.
    float* block = out + 576 * outBlock;
    // The 8 columns of an output row side by side; each still sums its products
    // from k = 0 upwards, one rounding per step, as the plain loop does.
    const float* bCorner = B + 24 * bBlockRow * bRowStride + 24 * bBlockCol * bColStride;
    for (int r = 0; r < 24; ++r) {
        float sums[8] = {};
        for (int k = 0; k < 24; ++k) {
            // The output row r picks a column of A and k picks the row, so the block receives A
            // transposed times B.
            const float a = A[(aRow0 + k) * aRowStride + (aCol0 + r) * aColStride];
            const float* bRow = bCorner + k * bRowStride;
            for (int c = 0; c < 8; ++c) sums[c] += a * bRow[c * bColStride];
        }
        for (int c = 0; c < 8; ++c) block[24 * r + c] = sums[c];
    }
}

}  // namespace bexMath

namespace {
constexpr int kStateStride = 148;
constexpr int kFactorStride = 40;
}  // namespace

void MLA_stateN40_MAX148_3X3TIMES3xY(BexBlockRef out, BexConstBlockRef A, BexConstBlockRef B) {
    const float* a = A.data;
    const float* b = B.data;
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < B.cols; ++c) {
            float& o = out.data[kStateStride * i + c];
            // The sum starts from the stored output, and each fma rounds once; reordering the
            // three terms could change the last bits. For i = 2 the factors start at a[80] and the
            // output row at 296.
            float sum = std::fma(a[kFactorStride * i], b[c], o);
            sum = std::fma(a[kFactorStride * i + 1], b[kStateStride + c], sum);
            o = std::fma(a[kFactorStride * i + 2], b[2 * kStateStride + c], sum);
        }
    }
}

void MLA_stateN40_MAX148_YX3TIMES3x2(BexBlockRef out, BexConstBlockRef A, BexConstBlockRef B) {
    const float* a = A.data;
    const float* b = B.data;
    for (int c = 0; c < A.cols; ++c) {
        // Here A is read down its columns and the output runs down two adjacent ones: c = 1
        // combines a[1], a[149] and a[297] into out[148] and out[149].
        float& first = out.data[kStateStride * c];
        float sum = std::fma(a[c], b[0], first);
        sum = std::fma(a[kStateStride + c], b[1], sum);
        first = std::fma(a[2 * kStateStride + c], b[2], sum);
        float& second = out.data[kStateStride * c + 1];
        sum = std::fma(a[c], b[3], second);
        sum = std::fma(a[kStateStride + c], b[4], sum);
        second = std::fma(a[2 * kStateStride + c], b[5], sum);
    }
}

// The function returns its own address, which moves with the library's load address.
extern "C" uintptr_t bex_cal_libbase(void) { return reinterpret_cast<uintptr_t>(&bex_cal_libbase); }

extern "C" uintptr_t bexMath_cal_libbase(void) { return reinterpret_cast<uintptr_t>(&bexMath_cal_libbase); }
