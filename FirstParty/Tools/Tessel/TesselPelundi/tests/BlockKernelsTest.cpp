/*
 * Runs the block matrix kernels on operands whose results are exactly representable and compares
 * them with sums written out in the tests. Elements outside a kernel's output region are checked
 * too, so a write that is too wide fails as surely as a wrong product. Further tests cover the
 * rounding of the multiply-accumulate kernel and the library base addresses.
 */
#include "TesselPelundi/bexMathVIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Marks untouched output; the operands lie in -8..7, so a sum of 24 products stays within 1536 and
// can never equal it.
constexpr float kSentinel = -12345.0f;

// Small integers keep every product and sum exact, so the kernels must match a
// plain evaluation to the bit.
float smallInt(uint32_t& state) {
    // The unsigned state wraps around, and its top four bits give 0..15, shifted to -8..7.
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int>(state >> 28) - 8);
}

TEST(BlockKernelsTest, MultiplyBlockLinearFillsTheFirstEightColumns) {
    const int aRows = 30, aCols = 30, bRows = 60, bCols = 60;
    uint32_t state = 11;
    std::vector<float> A(aRows * aCols), B(bRows * bCols);
    for (float& v : A) v = smallInt(state);
    for (float& v : B) v = smallInt(state);
    // Room for two 24x24 blocks of 576 floats; the product goes to block 1, so block 0 has to keep
    // the sentinel.
    std::vector<float> out(2 * 576, kSentinel);
    // A read transposed (column stride aCols, row stride 1) from (aCol0, aRow0) = (3, 2).
    bexMath::multiplyBlockLinear(A.data(), B.data(), out.data(), 3, 2, aCols, 1, 1, 1, bCols, 1, 1, 0, 0);
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 24; ++c) {
            const float got = out[576 + 24 * r + c];
            // Rows are 24 floats apart although only 8 are written, so columns 8..23 stay as they
            // were.
            if (c >= 8) {
                ASSERT_EQ(kSentinel, got) << r << "," << c;
                continue;
            }
            float expected = 0.0f;
            // Block (1, 1) of B starts at row 24, column 24. For r = c = k = 0 the factors are A[3
            // * 30 + 2] = A[92] and B[24 * 60 + 24] = B[1464].
            for (int k = 0; k < 24; ++k) expected += A[(3 + r) * aCols + (2 + k)] * B[(24 + k) * bCols + (24 + c)];
            ASSERT_EQ(expected, got) << r << "," << c;
        }
    }
    for (int i = 0; i < 576; ++i) ASSERT_EQ(kSentinel, out[i]);
}

TEST(BlockKernelsTest, CovarianceMultiplyAccumulate3x3Times3xY) {
    uint32_t state = 21;
    std::vector<float> state148(3 * 148), factor40(3 * 40), out(3 * 148);
    for (float& v : state148) v = smallInt(state);
    for (float& v : factor40) v = smallInt(state);
    for (float& v : out) v = smallInt(state);
    const std::vector<float> before = out;
    // Only 7 of the 148 columns in a row take part; the other 141 must keep their earlier values.
    const int Y = 7;
    MLA_stateN40_MAX148_3X3TIMES3xY(BexBlockRef{out.data(), Y}, BexConstBlockRef{factor40.data(), 3},
                                    BexConstBlockRef{state148.data(), Y});
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 148; ++c) {
            float expected = before[148 * i + c];
            if (c < Y) {
                // Rows of the factor are 40 floats apart and rows of the state 148, so element (i,
                // k) of the factor is factor40[40 * i + k].
                expected += factor40[40 * i] * state148[c] + factor40[40 * i + 1] * state148[148 + c] +
                            factor40[40 * i + 2] * state148[296 + c];
            }
            ASSERT_EQ(expected, out[148 * i + c]) << i << "," << c;
        }
    }
}

TEST(BlockKernelsTest, CovarianceMultiplyAccumulateYx3Times3x2) {
    uint32_t state = 31;
    const int Y = 5;
    std::vector<float> A(3 * 148), out(Y * 148);
    for (float& v : A) v = smallInt(state);
    for (float& v : out) v = smallInt(state);
    const float b[6] = {1.0f, -2.0f, 3.0f, 0.5f, -4.0f, 2.0f};
    const std::vector<float> before = out;
    MLA_stateN40_MAX148_YX3TIMES3x2(BexBlockRef{out.data(), 2}, BexConstBlockRef{A.data(), Y},
                                    BexConstBlockRef{b, 2});
    for (int c = 0; c < Y; ++c) {
        for (int col = 0; col < 148; ++col) {
            float expected = before[148 * c + col];
            // Both operands are read transposed: row c of the Yx3 factor is A[c], A[148 + c],
            // A[296 + c], and b holds the three weights of output column 0 first, then those of
            // column 1.
            if (col == 0) expected += A[c] * b[0] + A[148 + c] * b[1] + A[296 + c] * b[2];
            if (col == 1) expected += A[c] * b[3] + A[148 + c] * b[4] + A[296 + c] * b[5];
            ASSERT_EQ(expected, out[148 * c + col]) << c << "," << col;
        }
    }
}

TEST(BlockKernelsTest, FusedMultiplyAddsKeepTheUnroundedProducts) {
    // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24: a separate product would round the
    // 2^-24 away before adding -1; the fused form keeps it.
    std::vector<float> out(3 * 148, -1.0f);
    // With all other elements zero, out[0] becomes x * x - 1 and no other term can hide the
    // rounding.
    std::vector<float> A(3 * 40, 0.0f), B(3 * 148, 0.0f);
    const float x = 1.0f + std::ldexp(1.0f, -12);
    A[0] = x;
    B[0] = x;
    MLA_stateN40_MAX148_3X3TIMES3xY(BexBlockRef{out.data(), 1}, BexConstBlockRef{A.data(), 3},
                                    BexConstBlockRef{B.data(), 1});
    EXPECT_EQ(std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24), out[0]);
}

TEST(BlockKernelsTest, LibraryBaseAddressesPointIntoThisLibrary) {
    const uintptr_t a = bex_cal_libbase();
    const uintptr_t b = bexMath_cal_libbase();
    EXPECT_NE(0u, a);
    EXPECT_NE(0u, b);
    EXPECT_EQ(a, bex_cal_libbase());
    // The larger address comes first because an unsigned difference would wrap; the two must lie
    // less than 1 MiB apart.
    EXPECT_LT(a > b ? a - b : b - a, uintptr_t(1) << 20);
}

}  // namespace
