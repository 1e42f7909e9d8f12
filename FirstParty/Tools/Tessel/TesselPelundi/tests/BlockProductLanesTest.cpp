// The block product, computed 8 output columns at a time, against its plain
// one-output-at-a-time loop (kept here as the reference): random operands and
// strides, the same bits.
#include "TesselPelundi/bexMathVIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Reference product: out(r, c) sums A(aRow0 + k, aCol0 + r) * B(24 * bBlockRow + k, 24 * bBlockCol
// + c) over k, so A is used transposed. It writes the first 8 of every 24 floats in a row of the
// chosen block.
void plainMultiplyBlockLinear(const float* A, const float* B, float* out, int aCol0, int aRow0, int aColStride,
                              int aRowStride, int bBlockRow, int bBlockCol, int bRowStride, int bColStride,
                              int outBlock) {
    float* block = out + 576 * outBlock;
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 8; ++c) {
            float sum = 0.0f;
            // Float addition is not associative, so the order of k is part of the result that the
            // test compares bit by bit.
            for (int k = 0; k < 24; ++k) {
                sum += A[(aRow0 + k) * aRowStride + (aCol0 + r) * aColStride] *
                       B[(24 * bBlockRow + k) * bRowStride + (24 * bBlockCol + c) * bColStride];
            }
            block[24 * r + c] = sum;
        }
    }
}

TEST(BlockProductLanesTest, BlockProductMatchesThePlainLoop) {
    // A fixed seed lets a failing round be repeated.
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    for (int round = 0; round < 40; ++round) {
        // Row-major or column-major operands with padded strides.
        const bool aTransposed = rng() % 2 == 0, bTransposed = rng() % 2 == 0;
        const int aRows = 30 + int(rng() % 9), aCols = 30 + int(rng() % 9);
        const int bRows = 48 + int(rng() % 5), bCols = 48 + int(rng() % 5);
        // A transposed operand is stored column by column: neighbouring rows are 1 apart and
        // neighbouring columns a whole column length apart.
        const int aRowStride = aTransposed ? 1 : aCols, aColStride = aTransposed ? aRows : 1;
        const int bRowStride = bTransposed ? 1 : bCols, bColStride = bTransposed ? bRows : 1;
        std::vector<float> A(size_t(aRows) * aCols), B(size_t(bRows) * bCols);
        for (float& v : A) v = value(rng);
        for (float& v : B) v = value(rng);
        // Keeps all 24 columns inside A: with aCols = 30 the offset is 0..6, and 6 + 23 = 29 is
        // the last column.
        const int aCol0 = int(rng() % uint32_t(aCols - 23));
        const int aRow0 = int(rng() % uint32_t(aRows - 23));
        const int bBlockRow = int(rng() % 2), bBlockCol = int(rng() % 2);
        const int outBlock = int(rng() % 3);
        // Both buffers start equal and hold three blocks, so comparing them whole also catches
        // writes to the other blocks or to columns 8..23.
        std::vector<float> want(576 * 3, -1.0f), got(576 * 3, -1.0f);
        plainMultiplyBlockLinear(A.data(), B.data(), want.data(), aCol0, aRow0, aColStride, aRowStride, bBlockRow,
                                 bBlockCol, bRowStride, bColStride, outBlock);
        bexMath::multiplyBlockLinear(A.data(), B.data(), got.data(), aCol0, aRow0, aColStride, aRowStride, bBlockRow,
                                     bBlockCol, bRowStride, bColStride, outBlock, 0, 0);
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float))) << "round " << round;
    }
}

}  // namespace
