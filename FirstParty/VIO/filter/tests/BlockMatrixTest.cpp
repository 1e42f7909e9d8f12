// The stacked measurement's block Jacobian and its products, and the Cholesky
// factor of the innovation covariance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "FilterTestSupport.h"
#include "VIO/filter/BlockMatrix.h"
#include "VIO/filter/LLT.h"
#include "VIO/filter/Measurement.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::BlockMatrix;
using VIO::Mnxn;
using VIO::MxnxSlice;
using VIO::SFType;

TEST(BlockMatrixTest, AppendedMeasurementsTakeConsecutiveRows) {
    VIO::Measurement measurement;
    const SFType first[3] = {1.0f, 2.0f, 3.0f}, second[2] = {4.0f, 5.0f};
    // The return value is the row where the appended part starts: 0 for the first, then 3 after
    // its three entries.
    EXPECT_EQ(0u, measurement.appendInnovation(first, 3));
    EXPECT_EQ(3u, measurement.appendInnovation(second, 2));
    ASSERT_EQ(5u, measurement.innovation.size());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(SFType(i + 1), measurement.innovation.getItem(i));
}

TEST(BlockMatrixTest, BlocksComeFromTheReservedStoreOnly) {
    VkTest::LogCapture log;
    BlockMatrix<SFType> H;
    // Ten elements hold the 2x2 block (4) and the 2x3 block (6) exactly; the 1x1 block would need
    // an eleventh.
    H.reserve(10);
    BlockMatrix<SFType>::Block& a = H.createBlock(0, 4, 2, 2);
    for (int i = 0; i < 4; ++i) a.values[i] = SFType(i + 1);
    EXPECT_EQ(0, log.allAsserts());
    // Exactly filling the store is reported (a strict inequality is asked) and still carved.
    BlockMatrix<SFType>::Block& b = H.createBlock(2, 0, 2, 3);
    EXPECT_EQ(1, log.asserts("matrix_data.capacity() > matrix_data.size() + numElements"));
    ASSERT_EQ(2u, H.getEntries().size());
    EXPECT_EQ(2, H.getEntries()[1].row);
    EXPECT_EQ(3, b.cols);
    // Past the store: reported, handed out aside, never part of the matrix.
    BlockMatrix<SFType>::Block& c = H.createBlock(4, 0, 1, 1);
    c.values[0] = 99.0f;
    // The capture counts from its construction, so 2 means one report for the exact fill and one
    // for this block.
    EXPECT_EQ(2, log.asserts("matrix_data.capacity() > matrix_data.size() + numElements"));
    EXPECT_EQ(2u, H.getEntries().size());
    EXPECT_EQ(10u, H.size());
    // The write of 99 through c must not have landed in the store, so the first block still reads
    // 1 to 4.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SFType(i + 1), H.getEntries()[0].block.values[i]);
}

// Blocks inside the upper triangle and straddling the diagonal against P*H^T
// with the full symmetric P; the lower triangle of P holds garbage that must not be read.
TEST(BlockMatrixTest, PHtReadsOnlyTheUpperTriangle) {
    const size_t n = 12;
    const Dense P = FilterTest::randomSPD(n, 21);
    std::unique_ptr<Mnxn> store(new Mnxn());
    for (size_t i = 0; i < n; ++i) {
        // A single NaN read from below the diagonal would spread through the sums, and EXPECT_NEAR
        // fails on NaN.
        for (size_t j = 0; j < n; ++j) (*store)[i][j] = j >= i ? SFType(P(i, j)) : std::numeric_limits<SFType>::quiet_NaN();
    }
    BlockMatrix<SFType> H;
    H.reserve(64);
    Dense dense(4, n);
    struct Placement {
        int row, col, rows, cols;
    };
    // The first and third blocks share row 1, at columns 8 to 10 and 0 to 1, so column 1 of P*H^T
    // must add up the contributions of two blocks.
    const Placement placements[] = {{0, 8, 2, 3}, {2, 2, 2, 6}, {1, 0, 1, 2}};
    float value = 0.25f;
    for (const Placement& p : placements) {
        BlockMatrix<SFType>::Block& block = H.createBlock(p.row, p.col, p.rows, p.cols);
        for (int a = 0; a < p.rows; ++a) {
            for (int k = 0; k < p.cols; ++k) {
                block(a, k) = value;
                dense(size_t(p.row + a), size_t(p.col + k)) += value;
                // Gives 0.25, -0.275, 0.3025 and so on: no two entries are equal, so a swapped row
                // or column shows in the product.
                value = -value * 1.1f;
            }
        }
    }
    const Dense expected = FilterTest::multiply(P, FilterTest::transpose(dense));
    std::unique_ptr<Mnxn> out(new Mnxn());
    // The slice is a view of out, which is why the results are read back from out below.
    MxnxSlice PHt = out->view(0, 0, n, 4);
    VkTest::LogCapture log;
    VIO::computePHt(PHt, H, store->view(0, 0, n, n));
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(expected(i, c), (*out)[i][c], 1e-6) << i << "," << c;
    }

    // H*PHt through the blocks.
    const Dense expectedHPHt = FilterTest::multiply(dense, expected);
    std::unique_ptr<Mnxn> product(new Mnxn());
    MxnxSlice HPHt = product->view(0, 0, 4, 4);
    // Uses the PHt just computed rather than the dense one, so its rounding carries over; the
    // tolerance is ten times wider than above.
    VIO::assignMatrixMultiply(HPHt, H, PHt);
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(expectedHPHt(r, c), (*product)[r][c], 1e-5) << r << "," << c;
    }
    EXPECT_EQ(0, log.allAsserts());

    // No blocks: all zero.
    BlockMatrix<SFType> empty;
    // PHt still holds the earlier product, so zeros here show that the output is overwritten even
    // when no block contributes.
    VIO::computePHt(PHt, empty, store->view(0, 0, n, n));
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 4; ++c) EXPECT_EQ(0.0f, (*out)[i][c]);
    }
}

TEST(LLTTest, FactorReproducesTheMatrixAndSolvesForward) {
    for (size_t m : {1u, 5u, 8u, 9u, 40u}) {
        const Dense S = FilterTest::randomSPD(m, unsigned(m));
        std::unique_ptr<Mnxn> store(new Mnxn());
        FilterTest::store(*store, S);
        VIO::LLT<SFType, -1> llt;
        ASSERT_TRUE(llt.compute(store->view(0, 0, m, m))) << m;
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j <= i; ++j) {
                double sum = 0.0;
                // Entry (i, j) of L*L^T. Row j of L ends at its diagonal, so the sum stops at k =
                // j; for (2, 1) it is L20*L10 + L21*L11.
                for (size_t k = 0; k <= j; ++k) sum += double(llt.rowL(i)[k]) * double(llt.rowL(j)[k]);
                EXPECT_NEAR(S(i, j), sum, 1e-5) << m << ": " << i << "," << j;
            }
        }
        // Sized for the largest m in the list above; a larger case needs larger arrays.
        SFType rhs[40], y[40];
        for (size_t i = 0; i < m; ++i) rhs[i] = SFType(i) * 0.1f - 1.0f;
        // Solves L*y = rhs only, not the full system with S. The loop below multiplies y by L
        // again and must get rhs back.
        llt.solveLower(rhs, y);
        for (size_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (size_t k = 0; k <= i; ++k) sum += double(llt.rowL(i)[k]) * double(y[k]);
            EXPECT_NEAR(rhs[i], sum, 1e-5) << m << ": " << i;
        }
    }
}

// Mended: a NaN pivot fails like a non-positive one.
TEST(LLTTest, PivotsMustBePositiveAndFinite) {
    struct Case {
        const char* name;
        SFType corrupt;
    };
    // The first three leave a pivot that is not above zero. Infinity is different: it stays
    // infinite after the finite squares are subtracted and would pass a plain test for being
    // positive, so finiteness has to be tested as well.
    const Case cases[] = {{"negative", -1.0f},
                          {"zero", 0.0f},
                          {"nan", std::numeric_limits<SFType>::quiet_NaN()},
                          {"infinite", std::numeric_limits<SFType>::infinity()}};
    for (const Case& c : cases) {
        std::unique_ptr<Mnxn> store(new Mnxn());
        FilterTest::store(*store, FilterTest::randomSPD(4, 3));
        (*store)[2][2] = c.corrupt;
        VIO::LLT<SFType, -1> llt;
        // The failure must show both in the return value and in the state kept by the object.
        EXPECT_FALSE(llt.compute(store->view(0, 0, 4, 4))) << c.name;
        EXPECT_FALSE(llt.isValid()) << c.name;
    }
}

}  // namespace
