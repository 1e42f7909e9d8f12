/*
 * Pins down the storage layout, result types, arithmetic, views, generators and error handling of
 * fixed and run-time sized vectors and matrices, where size -1 means that the size is known only
 * at run time. Results are compared with small values worked out by hand or by a plain loop.
 * Misuse tests first open a KalLogCapture, which counts failed assertions by condition text, then
 * misuse an object and check both the reported condition and what the objects hold afterwards.
 * Counts add up over the life of one capture, so the order of calls inside a test matters.
 */
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <type_traits>

using namespace AR::Math;

namespace {

const char* const kSameSizeVectors = "nVec1.size()==nVec2.size()";
const char* const kSameSizeMatrices = "nMat1.cols()==nMat2.cols() && nMat1.rows()==nMat2.rows()";
const char* const kSameColRow = "nMat1.cols()==nMat2.rows()";

}  // namespace

// ---- storage and types ----

TEST(VectorMatrix, FixedOwnersArePlainRowMajorArrays) {
    Matrix<float, 3, 4> m;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(&m.getItem(r, c), &m.getItem(0, 0) + r * 4 + c);
        }
    }
    Vec3F points[2] = {Vec3F(1, 2, 3), Vec3F(4, 5, 6)};
    // Walking from one point into the next works only while a fixed vector holds its elements and
    // nothing else.
    const float* flat = &points[0].getItem(0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(flat[i], float(i + 1));
    EXPECT_EQ(sizeof(Matrix<double, 6, 6>), 36 * sizeof(double));
}

TEST(VectorMatrix, RunTimeLayoutsKeepTheirFieldsInOrder) {
    Matrix<float> m;
    // A default-made run-time matrix has no shape yet and takes 4 by 7 from this assignment.
    m = Matrix<float, 4, 7>(ZeroMatrix());
    // The object is read as raw words, so reordering, adding or removing a field in the layout
    // breaks this test.
    const size_t* fields = reinterpret_cast<const size_t*>(&m);
    EXPECT_EQ(fields[0], 7u);  // row stride
    EXPECT_EQ(fields[1], 7u);  // columns
    EXPECT_EQ(fields[2], 4u);  // rows
    EXPECT_EQ(*reinterpret_cast<float* const*>(fields + 3), &m.getItem(0, 0));

    Vector<float, -1, Linear, VectorBufferedOwner> buffered;
    buffered.resize(5);
    const size_t* vfields = reinterpret_cast<const size_t*>(&buffered);
    EXPECT_EQ(vfields[0], 5u);
    EXPECT_EQ(*reinterpret_cast<float* const*>(vfields + 1), &buffered.getItem(0));
}

TEST(VectorMatrix, ResultTypesFollowTheElementExpression) {
    // These are checked at compile time; a wrong result type stops the build instead of failing
    // the test.
    static_assert(std::is_same<decltype(Vec3F() * 2.0), Vector<double, 3>>::value, "float times double");
    static_assert(std::is_same<decltype(Vector<ad<double, 12>, 3>() * 2.0), Vector<ad<double, 12>, 3>>::value,
                  "ad times double");
    static_assert(std::is_same<decltype(Matrix<double, 3, 3>() * Vec3F()), Vector<double, 3>>::value,
                  "double matrix times float vector");
    static_assert(ResultSize<3, -1>::value == 3 && ResultSize<-1, 3>::value == 3 && ResultSize<-1, -1>::value == -1,
                  "fixed wins");
    static_assert(ResultRows<-1, 6>::value == 6 && ResultCols<5, -1>::value == 5, "fixed wins");
    // Transposing copies nothing: the view swaps the strides, 1 between rows and 3 between
    // columns.
    static_assert(std::is_same<decltype(Matrix33F().T()), Matrix<float, 3, 3, MatrixSlice<1, 3>, MatrixReference>>::value,
                  "transposed view");
    SUCCEED();
}

TEST(VectorMatrix, ConstructorsConvertEachElement) {
    const Vec3F a(1, 2.5, 3.0f);
    EXPECT_EQ(a, Vec3F(1.0f, 2.5f, 3.0f));
    const Vec6D b(1, 2, 3, 4, 5, 6);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(b.getItem(i), double(i + 1));
    Vec3I c;
    c.set(7, 8, 9);
    EXPECT_EQ(c, Vec3I(7, 8, 9));
    const Vec3D widened(a);
    EXPECT_EQ(widened.getItem(1), 2.5);
    const Vec2S s(3, -4);
    EXPECT_EQ(s.getItem(1), short(-4));
}

TEST(VectorMatrix, AdElementsStartAtZero) {
    Vector<ad<float, 4>, 3> v;
    Matrix<ad<double, 2>, 2, 2> m;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v.getItem(i).val(), 0.0f);
        // A leftover derivative would leak into later results, so default construction has to
        // clear these as well as the value.
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(v.getItem(i).der().getItem(k), 0.0f);
    }
    EXPECT_EQ(m.getItem(1, 1).val(), 0.0);
    EXPECT_EQ(m.getItem(1, 1).der().getItem(1), 0.0);
}

TEST(VectorMatrix, VectorOfSmallMatricesHoldsItsElements) {
    Vector<Matrix22F, 32> covariances;
    covariances.getItem(31) = Matrix22F(1, 2, 3, 4);
    EXPECT_EQ(covariances.getItem(31).getItem(1, 0), 3.0f);
    EXPECT_EQ(sizeof(covariances), 32 * 4 * sizeof(float));
}

// ---- arithmetic against hand computations ----

TEST(VectorMatrix, ElementWiseVectorOperations) {
    const Vec3F a(1, 2, 3);
    const Vec3F b(4, -5, 6);
    struct Case {
        const char* name;
        Vec3F actual;
        Vec3F expected;
    };
    const Case cases[] = {
        {"a + b", a + b, Vec3F(5, -3, 9)},
        {"a - b", a - b, Vec3F(-3, 7, -3)},
        {"-a", -a, Vec3F(-1, -2, -3)},
        {"a * b (element-wise)", a * b, Vec3F(4, -10, 18)},
        {"a * 2", a * 2.0f, Vec3F(2, 4, 6)},
        {"2 * a", 2.0f * a, Vec3F(2, 4, 6)},
        {"b / 2", b / 2.0f, Vec3F(2, -2.5f, 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    Vec3F inPlace = a;
    inPlace += b;
    inPlace -= Vec3F(1, 1, 1);
    inPlace *= 2.0f;
    EXPECT_EQ(inPlace, Vec3F(8, -8, 16));
}

TEST(VectorMatrix, ProductsOfMatricesAndVectors) {
    const Matrix<float, 2, 3> m(1, 2, 3, 4, 5, 6);
    const Matrix<float, 3, 2> n(7, 8, 9, 10, 11, 12);
    EXPECT_EQ(m * n, (Matrix<float, 2, 2>(58, 64, 139, 154)));
    EXPECT_EQ(m * Vec3F(1, 0, -1), Vec2F(-2, -2));
    // A vector on the left acts as a row: first row minus second row.
    EXPECT_EQ(Vec2F(1, -1) * m, Vec3F(-3, -3, -3));
    EXPECT_EQ(m * 0.5f, (Matrix<float, 2, 3>(0.5f, 1, 1.5f, 2, 2.5f, 3)));
    EXPECT_EQ(m + m, m * 2.0f);
    EXPECT_EQ(m - m, (Matrix<float, 2, 3>(ZeroMatrix())));

    Matrix22F square(1, 2, 3, 4);
    // The factor goes on the right, so the columns are swapped; on the left it would swap the rows
    // and give (3, 4, 1, 2).
    square *= Matrix22F(0, 1, 1, 0);
    EXPECT_EQ(square, Matrix22F(2, 1, 4, 3));
}

TEST(VectorMatrix, SixBySixProductAddsInIndexOrder) {
    MathTest::Lcg random(7);
    Matrix<double, 6, 6> a;
    Matrix<double, 6, 6> b;
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < 6; ++c) {
            // Scaling the columns from 1e-3 to 1e2 gives terms of very different size, so adding
            // them in another order would round differently. The cast to int keeps c - 3 from
            // wrapping around for c below 3.
            a.getItem(r, c) = random.next() * std::pow(10.0, double(int(c) - 3));
            b.getItem(r, c) = random.next() * 1e3;
        }
    }
    const Matrix<double, 6, 6> product = a * b;
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < 6; ++j) {
            double expected = 0.0;
            for (size_t k = 0; k < 6; ++k) expected = expected + a.getItem(i, k) * b.getItem(k, j);
            // A product that adds in another order, or fuses multiply and add, can fail this exact
            // comparison.
            EXPECT_EQ(product.getItem(i, j), expected) << i << ", " << j;
        }
    }
}

TEST(VectorMatrix, RunTimeProductsCheckTheInnerDimension) {
    Matrix<float> a;
    a = Matrix<float, 2, 3>(1, 2, 3, 4, 5, 6);
    Matrix<float> b;
    b = Matrix<float, 3, 1>(1, 1, 1);
    {
        VkTest::KalLogCapture capture;
        const Matrix<float> p = a * b;
        EXPECT_EQ(capture.allAsserts(), 0);
        EXPECT_EQ(p.rows(), 2u);
        EXPECT_EQ(p.cols(), 1u);
        EXPECT_EQ(p.getItem(1, 0), 15.0f);
    }
    VkTest::KalLogCapture capture;
    // A 2 by 3 matrix times itself has inner sizes 3 and 2: this is reported, and element (0, 0)
    // reads as zero.
    const Matrix<float> wrong = a * a;
    EXPECT_EQ(capture.asserts(kSameColRow), 1);
    EXPECT_EQ(wrong.getItem(0, 0), 0.0f);
    const Vector<float, -1> v(Vec2F(1, 2));
    const Vector<float, -1> mv = a * v;
    EXPECT_EQ(capture.asserts(kSameColRow), 2);
    EXPECT_EQ(mv.size(), 2u);
}

TEST(VectorMatrix, MultiplyIntoBlocksOfALargerMatrix) {
    const Matrix<float, 2, 3> A(1, 2, 3, 4, 5, 6);
    const Matrix<float, 3, 2> B(1, 0, 0, 1, 1, 1);
    Matrix<float, 5, 5> big(ZeroMatrix());
    // slice() returns a temporary view, so the product is written straight into big. Its first row
    // is 1 + 3 = 4 and 2 + 3 = 5.
    assignMatrixMultiply(big.slice<2, 2>(1, 2), A, B);
    EXPECT_EQ(big.getItem(1, 2), 4.0f);
    EXPECT_EQ(big.getItem(1, 3), 5.0f);
    EXPECT_EQ(big.getItem(2, 2), 10.0f);
    EXPECT_EQ(big.getItem(2, 3), 11.0f);
    EXPECT_EQ(big.getItem(0, 2), 0.0f);
    addMatrixMultiply(big.slice<2, 2>(1, 2), A, B);
    EXPECT_EQ(big.getItem(2, 3), 22.0f);

    VkTest::KalLogCapture capture;
    // The target has three rows but the product two, so the call is refused and element (0, 0)
    // keeps its zero.
    assignMatrixMultiply(big.slice<3, 2>(0, 0), A, B);
    EXPECT_EQ(capture.asserts("C.rows() == A.rows() && C.cols() == B.cols()"), 1);
    EXPECT_EQ(big.getItem(0, 0), 0.0f);
}

TEST(VectorMatrix, TransformProductsMatchABAt) {
    const Matrix<double, 2, 3> A(1, 2, 3, -1, 0.5, 2);
    const Matrix<double, 3, 3> B(2, 1, 0, 1, 3, 1, 0, 1, 4);
    const Matrix<double, 2, 2> expected = (A * B) * A.T();
    Matrix<double, 2, 2> C;
    // C is assigned first, which is why the add below must give twice the expected matrix. The
    // terms may be grouped differently from (A * B) * A.T(), hence the tolerance.
    assignTransformMatrix(C, A, B);
    MathTest::expectMatrixNear(C, expected, 1e-12, "assign");
    addTransformMatrix(C, A, B);
    MathTest::expectMatrixNear(C, expected * 2.0, 1e-12, "add");
}

// ---- views ----

TEST(VectorMatrix, TransposedSliceReadsTheTranspose) {
    const Matrix33F R(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // With steps of 1 between rows and 3 between columns, element (0, 1) is the fourth float, 4.
    // The const_cast is needed because the view takes a mutable pointer; it is only read here.
    Matrix<float, 3, 3, MatrixSlice<1, 3>, MatrixReference> view(const_cast<float*>(&R.getItem(0, 0)));
    const Matrix33F copy = view;
    EXPECT_EQ(copy, Matrix33F(1, 4, 7, 2, 5, 8, 3, 6, 9));
    EXPECT_EQ(Matrix33F(R.T()), copy);
}

TEST(VectorMatrix, WritingThroughViewsWritesTheParent) {
    Matrix<float, 4, 4> m(ZeroMatrix());
    m.slice<2, 2>(1, 1) = Matrix22F(1, 2, 3, 4);
    // Row 0, columns 2 and 3 of the transpose are elements (2, 0) and (3, 0) of m.
    m.T().slice<1, 2>(0, 2) += Matrix<float, 1, 2>(5, 6);
    EXPECT_EQ(m.getItem(1, 1), 1.0f);
    EXPECT_EQ(m.getItem(2, 2), 4.0f);
    EXPECT_EQ(m.getItem(2, 0), 5.0f);
    EXPECT_EQ(m.getItem(3, 0), 6.0f);

    Vec6F v(ZeroVector());
    v.slice<2>(3) = Vec2F(7, 8);
    v.slice(0, 2) += Vector<float, -1>(Vec2F(1, 1));
    EXPECT_EQ(v, Vec6F(1, 1, 0, 7, 8, 0));
    // Offsets of nested slices add up: 2 + 1 + 1 = index 4.
    EXPECT_EQ(v.slice<3>(2).slice<2>(1).getItem(1), 8.0f);
}

TEST(VectorMatrix, FixedSliceMustLieInsideTheParent) {
    auto big = std::make_unique<Matrix<float, 148, 148>>(ZeroMatrix());
    {
        VkTest::KalLogCapture capture;
        auto inside = big->slice<3, 3>(145, 145);
        inside.getItem(2, 2) = 1.0f;
        EXPECT_EQ(capture.allAsserts(), 0);
        EXPECT_EQ(big->getItem(147, 147), 1.0f);
    }
    VkTest::KalLogCapture capture;
    // 146 + 3 = 149 exceeds 148. A fixed view cannot shrink, so its writes do not reach the
    // parent, not even in rows 146 and 147, which would fit.
    auto outside = big->slice<3, 3>(146, 0);
    EXPECT_EQ(capture.asserts("nSliceRow+SLICE_ROWS<=this->rows()"), 1);
    outside = Matrix33F(IdentityMatrix(3));
    EXPECT_EQ(big->getItem(146, 0), 0.0f);
    EXPECT_EQ(big->getItem(147, 1), 0.0f);

    Vec4F v(1, 2, 3, 4);
    auto vs = v.slice<2>(3);
    EXPECT_EQ(capture.asserts("slicePos + SLICE_SIZE <= this->size()"), 1);
    // Element 0 of this slice would be the last element of v, inside the parent, yet the write is
    // dropped.
    vs.getItem(0) = 9.0f;
    EXPECT_EQ(v, Vec4F(1, 2, 3, 4));
}

TEST(VectorMatrix, RunTimeSlicesAreCutToTheParent) {
    Matrix<float, 4, 5> m(ZeroMatrix());
    VkTest::KalLogCapture capture;
    // Start (2, 3) leaves 2 rows and 2 columns of the 4 by 5 parent, so the requested 4 by 4 is
    // cut to that and stays usable.
    auto block = m.slice(2, 3, 4, 4);
    EXPECT_EQ(capture.asserts("nSliceRow+nSliceRows<=this->rows()"), 1);
    EXPECT_EQ(capture.asserts("nSliceCol+nSliceCols<=this->cols()"), 1);
    EXPECT_EQ(block.rows(), 2u);
    EXPECT_EQ(block.cols(), 2u);
    block = Matrix22F(1, 1, 1, 1);
    EXPECT_EQ(m.getItem(3, 4), 1.0f);

    Vec4F v(1, 2, 3, 4);
    auto tail = v.slice(3, 2);
    EXPECT_EQ(capture.asserts("slicePos + sliceSize <= this->size()"), 1);
    EXPECT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail.getItem(0), 4.0f);
}

TEST(VectorMatrix, AddIntoARunTimeReference) {
    float storage[6 * 6] = {};
    Matrix<double, 6, 6> ones;
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < 6; ++c) ones.getItem(r, c) = double(r * 6 + c);
    }
    Matrix<float, -1, -1, MatrixSlice<-1, 1>, MatrixReference> view(storage, 6, 6);
    view += ones;
    view += ones;
    for (int i = 0; i < 36; ++i) EXPECT_EQ(storage[i], float(2 * i));

    VkTest::KalLogCapture capture;
    Matrix<float, -1, -1, MatrixSlice<-1, 1>, MatrixReference> narrow(storage, 6, 5, 6);
    // The view is one short of the 6 by 6 source in one extent, so nothing is added and storage
    // keeps the two earlier sums.
    narrow += ones;
    EXPECT_EQ(capture.asserts(kSameSizeMatrices), 1);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(storage[i], float(2 * i));
}

TEST(VectorMatrix, RunTimeOwnerTakesTheFirstShapeItIsGiven) {
    Matrix<float, 4, 7> source;
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 7; ++c) source.getItem(r, c) = float(10 * r + c);
    }
    Matrix<float> runTime;
    runTime = source;
    Matrix<float> empty;
    empty = runTime;
    EXPECT_EQ(empty.rows(), 4u);
    EXPECT_EQ(empty.cols(), 7u);
    EXPECT_EQ(empty.rowStride(), 7u);
    EXPECT_EQ(empty.getItem(3, 6), 36.0f);

    Matrix<float> shaped(ZeroMatrix(3, 3));
    VkTest::KalLogCapture capture;
    // Once set, the shape stays: assigning 4 by 7 to a 3 by 3 matrix is reported and leaves the
    // zeros.
    shaped = runTime;
    EXPECT_EQ(capture.asserts(kSameSizeMatrices), 1);
    EXPECT_EQ(shaped.rows(), 3u);
    EXPECT_EQ(shaped.getItem(2, 2), 0.0f);

    const Matrix<float, 4, 7> back(runTime);
    EXPECT_EQ(back, source);
    const Matrix33F wrong(runTime);
    EXPECT_EQ(capture.asserts(kSameSizeMatrices), 2);
}

TEST(VectorMatrix, SelfAdjointViewReadsOnlyTheUpperTriangle) {
    // The three negative numbers lie below the diagonal and must not show up; (1, 0) is read from
    // (0, 1), which is 2.
    float storage[9] = {1, 2, 3, -99, 4, 5, -98, -97, 6};
    const Matrix<float, 3, 3, SelfAdjointViewFromUpper<3, 1>, MatrixReference> view(storage);
    EXPECT_EQ(Matrix33F(view), Matrix33F(1, 2, 3, 2, 4, 5, 3, 5, 6));
}

// ---- generators ----

TEST(VectorMatrix, GeneratorsFillAndCheckShapes) {
    Matrix<float, 2, 3> m(1, 2, 3, 4, 5, 6);
    m = ZeroMatrix();
    EXPECT_EQ(m, (Matrix<float, 2, 3>(0, 0, 0, 0, 0, 0)));
    Matrix<float> r(IdentityMatrix(3));
    EXPECT_EQ(r.rows(), 3u);
    EXPECT_EQ(Matrix33F(r), Matrix33F(1, 0, 0, 0, 1, 0, 0, 0, 1));
    Vector<double, -1> v(FillVector(2, 4));
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v.getItem(3), 2.0);
    Vec3F z(ZeroVector());
    EXPECT_EQ(z, Vec3F(0, 0, 0));

    VkTest::KalLogCapture capture;
    // A zero in either dimension matches any shape, so 0 by 5 is accepted for 2 by 3.
    Matrix<float, 2, 3> anyShape(ZeroMatrix(0, 5));
    Matrix<float> anyRunTime;
    anyRunTime = Matrix33F(IdentityMatrix(3));
    // The matrix keeps its 3 by 3 shape and is cleared.
    anyRunTime = ZeroMatrix(3, 0);
    EXPECT_EQ(capture.allAsserts(), 0);
    EXPECT_EQ(anyRunTime.getItem(2, 2), 0.0f);

    m = ZeroMatrix(3, 3);
    EXPECT_EQ(capture.asserts("rows_==0 || cols_==0 || (rows==rows_ && cols==cols_)"), 1);
    // A generator of the wrong size is reported but still fills the whole vector, unlike a
    // mismatched vector or matrix assignment, which leaves the target as it was.
    z = FillVector(1.5, 2);
    EXPECT_EQ(capture.asserts("size_==0 || size==size_"), 1);
    EXPECT_EQ(z, Vec3F(1.5f, 1.5f, 1.5f));
}

// ---- element access ----

TEST(VectorMatrix, IndexTestsReportAndTouchNothingOutside) {
    float storage[5] = {10, 11, 12, 13, 14};
    // The view covers storage[1] to storage[3], so index 3 would land on storage[4].
    Vector<float, 3, Linear, VectorReference> v(storage + 1);
    VkTest::KalLogCapture capture;
    v.getItem(3) = 99.0f;
    EXPECT_EQ(storage[4], 14.0f);
    // The 99 written out of range just before must not come back here.
    const float read = v.getItem(7);
    EXPECT_EQ(read, 0.0f);
    EXPECT_EQ(capture.asserts("nIdx<this->size()"), 2);

    float cells[12] = {};
    // The block covers cells 5, 6, 9 and 10. Element (0, 2) would be cell 7 and (2, 0) cell 13,
    // past the end.
    Matrix<float, 2, 2, MatrixSlice<4, 1>, MatrixReference> block(cells + 5);
    block.getItem(2, 0) = 5.0f;
    block.getItem(0, 2) = 6.0f;
    for (float cell : cells) EXPECT_EQ(cell, 0.0f);
    EXPECT_EQ(capture.asserts("nRow<this->rows()"), 1);
    EXPECT_EQ(capture.asserts("nCol<this->cols()"), 1);

    const std::string line = capture.texts().front();
    EXPECT_NE(line.find("AR/Math/internal/Layout.h("), std::string::npos) << line;
    EXPECT_NE(line.find("getItem"), std::string::npos) << line;
}

TEST(VectorMatrix, RunTimeVectorsCompareSizes) {
    Vector<float, -1> a(Vec3F(1, 2, 3));
    Vector<float, -1> b(Vec2F(1, 2));
    VkTest::KalLogCapture capture;
    const Vector<float, -1> sum = a + b;
    EXPECT_EQ(capture.asserts(kSameSizeVectors), 1);
    EXPECT_EQ(sum.size(), 3u);
    EXPECT_EQ(sum.getItem(0), 0.0f);
    EXPECT_FALSE(a == b);
    a = b;
    // The count is 3 because +, == and = each reported the mismatch.
    EXPECT_EQ(capture.asserts(kSameSizeVectors), 3);
    EXPECT_EQ(a.getItem(2), 3.0f);
}

// ---- comparison and output ----

TEST(VectorMatrix, EqualityComparesEveryElement) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Vec3F(1, 2, 3) == Vec3F(1, 2, 3));
    EXPECT_TRUE(Vec3F(1, 2, 3) != Vec3F(1, 2, 4));
    // Elements are compared as floats, not as bytes, so a vector holding NaN differs from an
    // identical one.
    EXPECT_FALSE(Vec3F(1, nan, 3) == Vec3F(1, nan, 3));
    EXPECT_FALSE(Matrix22F(1, 2, 3, nan) == Matrix22F(1, 2, 3, nan));
    EXPECT_TRUE(Matrix22F(1, 2, 3, 4) == Matrix22F(1, 2, 3, 4));
}

TEST(VectorMatrix, StreamOutputSeparatesBySpaces) {
    std::ostringstream out;
    out << Vec3F(1, 2.5f, -3) << "|" << Vec2I(4, 5);
    EXPECT_EQ(out.str(), "1 2.5 -3|4 5");
}

TEST(VectorMatrix, FixedPointElementsCompareByTheirInteger) {
    Vec2X32 a(1, 2);
    // 1 is stored as 2^16 = 65536.
    EXPECT_EQ(a.getItem(0).raw(), 65536);
    EXPECT_EQ(a.getItem(1), Fx32_T<16>::fromRaw(131072));
    const Matrix22X32 z(ZeroMatrix());
    EXPECT_EQ(z.getItem(1, 1).raw(), 0);
    EXPECT_TRUE(a + a == Vec2X32(2, 4));
}
