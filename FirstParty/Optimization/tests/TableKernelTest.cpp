// Block kernels: table entries against a plain product written here, the
// run-time routines against the fixed ones, and the LDL solve and inverse.
#include "AR/Math/Optimization/TableKernel.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace AR::Math::Optimization;

namespace {

// Counted in elements, not bytes. Both get() and guardsIntact() use this offset, so the data
// layout stays consistent when it changes.
constexpr size_t kGuard = 8;

// A buffer with sentinel values on both sides of the operand.
template <class P>
struct Guarded {
    // The operand itself also starts as -7777. The random inputs lie within [-1, 1], so no
    // expected sum here comes near that value, and an element a kernel forgets to write fails the
    // comparison.
    explicit Guarded(size_t n) : data(n + 2 * kGuard, P(-7777)) {}
    P* get() { return data.data() + kGuard; }
    // Walks inwards from both ends at once. With n = 4 the vector holds 20 elements: indices 0 to
    // 7 and 19 down to 12 are checked, and the operand at 8 to 11 is skipped.
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (data[i] != P(-7777) || data[data.size() - 1 - i] != P(-7777)) return false;
        }
        return true;
    }
    std::vector<P> data;
};

// The same n and seed give the same values again, which the tests use to rebuild inputs. Draws are
// made in double and then narrowed to P, so the float and double runs see the same sequence apart
// from rounding.
template <class P>
std::vector<P> randomValues(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<P> v(n);
    for (P& x : v) x = P(dist(rng));
    return v;
}

// The product summed from zero in ascending k, as every kernel must.
template <class P>
P plainSum(const P* a, const P* b, size_t i, size_t j, size_t S, size_t C) {
    // The running sum stays in P and takes one product at a time. Floating-point addition is not
    // associative, so a kernel that grouped the terms differently could differ in the last bits
    // and fail the bitwise comparisons.
    P sum = P(0);
    for (size_t k = 0; k < S; ++k) sum = sum + a[i * S + k] * b[k * C + j];
    return sum;
}

// Stricter than ==, because +0 and -0 count as different, while a NaN matches another NaN with the
// same bit pattern.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The ASSERT macros return from this helper alone, so a failure in the float run does not stop the
// caller from starting the double run. They also require the helper to return void.
template <class P>
void checkAllProductEntries() {
    using K = TableKernel<P>;
    for (size_t R = 1; R <= 10; ++R) {
        for (size_t S = 1; S <= 10; ++S) {
            for (size_t C = 1; C <= 10; ++C) {
                const std::vector<P> a = randomValues<P>(R * S, unsigned(R * 100 + S * 10 + C));
                const std::vector<P> b = randomValues<P>(S * C, unsigned(R + S + C));
                const std::vector<P> old = randomValues<P>(R * C, 99u);
                Guarded<P> assign(R * C), transposed(R * C), minus(R * C);
                // The subtracting kernel reads its output, so it needs known starting values. The
                // two assigning kernels keep the sentinel fill, which would show up if they
                // accumulated instead of overwriting.
                std::copy(old.begin(), old.end(), minus.get());
                // Sizes count from 1 and table slots from 0, with C varying fastest: (2, 3, 4)
                // gives 1 * 100 + 2 * 10 + 3 = 123. The formula is written out here so that the
                // table layout is checked without relying on productIndex.
                const size_t index = (R - 1) * 100 + (S - 1) * 10 + (C - 1);
                // Table entries take both operands first and the output last, whereas the run-time
                // routines take the output ahead of the operands. Swapping the two conventions
                // still compiles for non-const pointers.
                K::assignMultiplyTable[index](a.data(), b.data(), assign.get());
                K::assignMultiplyTransposedTable[index](a.data(), b.data(), transposed.get());
                K::accumulateNegMultiplyTable[index](a.data(), b.data(), minus.get());
                for (size_t i = 0; i < R; ++i) {
                    for (size_t j = 0; j < C; ++j) {
                        const P s = plainSum(a.data(), b.data(), i, j, S, C);
                        ASSERT_TRUE(sameBits(assign.get()[i * C + j], s)) << R << S << C;
                        // The transposed result is a C by R block, so its row stride is R and not
                        // C.
                        ASSERT_TRUE(sameBits(transposed.get()[j * R + i], s)) << R << S << C;
                        // The whole sum is formed first and subtracted from the old value once.
                        // Subtracting the products one by one from the output would round
                        // differently.
                        ASSERT_TRUE(sameBits(minus.get()[i * C + j], P(old[i * C + j] - s))) << R << S << C;
                    }
                }
                ASSERT_TRUE(assign.guardsIntact() && transposed.guardsIntact() && minus.guardsIntact());
            }
        }
    }
}

template <class P>
void checkAllRankEntries() {
    for (size_t R = 1; R <= 10; ++R) {
        for (size_t S = 1; S <= 10; ++S) {
            const std::vector<P> a = randomValues<P>(R * S, unsigned(R * 10 + S));
            // b is drawn independently of a, so a * b is in general not symmetric. That makes a
            // mirrored lower entry distinguishable from one computed by its own product.
            const std::vector<P> b = randomValues<P>(S * R, unsigned(R + 3 * S));
            const std::vector<P> old = randomValues<P>(R * R, 5u);
            Guarded<P> out(R * R);
            std::copy(old.begin(), old.end(), out.get());
            TableKernel<P>::symmetricRankDowndateTable[(R - 1) * 10 + (S - 1)](a.data(), b.data(), out.get());
            for (size_t i = 0; i < R; ++i) {
                // Expected values come from the upper triangle and the diagonal. Entry (j, i) must
                // carry the bits of entry (i, j), whatever the product would give at (j, i).
                for (size_t j = i; j < R; ++j) {
                    const P v = old[i * R + j] - plainSum(a.data(), b.data(), i, j, S, R);
                    ASSERT_TRUE(sameBits(out.get()[i * R + j], v));
                    ASSERT_TRUE(sameBits(out.get()[j * R + i], v));
                }
            }
            ASSERT_TRUE(out.guardsIntact());
        }
    }
}

// A random symmetric positive definite matrix with a well-separated spectrum.
template <class P>
std::vector<P> spdMatrix(size_t D, unsigned seed) {
    const std::vector<P> g = randomValues<P>(D * D, seed);
    std::vector<P> A(D * D);
    for (size_t i = 0; i < D; ++i) {
        for (size_t j = 0; j < D; ++j) {
            // Starts from D on the diagonal and adds G * G^T, so before rounding each eigenvalue
            // is at least D and the pivots stay well above zero. Entries (i, j) and (j, i) add the
            // same products in the same order, which makes the matrix exactly symmetric.
            double s = i == j ? double(D) : 0.0;
            for (size_t k = 0; k < D; ++k) s += double(g[i * D + k]) * double(g[j * D + k]);
            A[i * D + j] = P(s);
        }
    }
    return A;
}

}  // namespace

TEST(TableKernelTest, TableIndexNamesTheKernelOfItsSizes) {
    using K = TableKernel<float>;
    EXPECT_EQ(K::productIndex(1, 1, 1), 0u);
    EXPECT_EQ(K::productIndex(10, 10, 10), 999u);
    EXPECT_EQ(K::productIndex(2, 3, 4), 123u);
    EXPECT_EQ(K::rankIndex(3, 7), 26u);
    // The parentheses around the address keep the preprocessor from splitting the template
    // argument list at its commas. Comparing pointers pins the slot to one exact instantiation,
    // including the order of its size arguments.
    EXPECT_EQ(K::assignMultiplyTable[0], (&gemm<float, 0, Assign, 1, 1, 1>));
    EXPECT_EQ(K::assignMultiplyTable[999], (&gemm<float, 0, Assign, 10, 10, 10>));
    EXPECT_EQ(K::assignMultiplyTable[123], (&gemm<float, 0, Assign, 2, 3, 4>));
    EXPECT_EQ(K::assignMultiplyTransposedTable[123], (&gemm<float, 1, Assign, 2, 3, 4>));
    EXPECT_EQ(K::accumulateNegMultiplyTable[123], (&gemm<float, 0, Minus, 2, 3, 4>));
    EXPECT_EQ(K::symmetricRankDowndateTable[26], (&symrank<float, Minus, 3, 7>));
    EXPECT_EQ(TableKernel<double>::accumulateNegMultiplyTable[999], (&gemm<double, 0, Minus, 10, 10, 10>));
}

TEST(TableKernelTest, EveryProductEntryComputesItsShapeInAscendingOrder) {
    checkAllProductEntries<float>();
    checkAllProductEntries<double>();
}

TEST(TableKernelTest, EveryRankEntryUpdatesTheUpperTriangleAndMirrorsIt) {
    checkAllRankEntries<float>();
    checkAllRankEntries<double>();
}

TEST(TableKernelTest, DispatchAboveTenMatchesThePlainProductBitForBit) {
    struct Case {
        size_t R, S, C;
    };
    // Each case has at least one size above ten, the largest size in the tables: R alone, S alone,
    // C alone, two together and all three. The last one pairs S = 11 with C right at the limit.
    const Case cases[] = {{11, 2, 3}, {3, 15, 1}, {19, 16, 1}, {6, 6, 19}, {19, 19, 19}, {2, 11, 10}};
    for (const Case& c : cases) {
        const std::vector<float> a = randomValues<float>(c.R * c.S, 1u);
        const std::vector<float> b = randomValues<float>(c.S * c.C, 2u);
        Guarded<float> assign(c.R * c.C), transposed(c.R * c.C), minus(c.R * c.C);
        // 0.5 is exact in binary, so the expected value 0.5f - s involves a single rounding, the
        // one the routine itself makes when it subtracts the finished sum.
        std::fill(minus.get(), minus.get() + c.R * c.C, 0.5f);
        TableKernel<float>::assignMultiply(c.R, c.S, c.C, assign.get(), a.data(), b.data());
        TableKernel<float>::assignMultiplyTransposed(c.R, c.S, c.C, transposed.get(), a.data(), b.data());
        TableKernel<float>::accumulateNegMultiply(c.R, c.S, c.C, minus.get(), a.data(), b.data());
        for (size_t i = 0; i < c.R; ++i) {
            for (size_t j = 0; j < c.C; ++j) {
                const float s = plainSum(a.data(), b.data(), i, j, c.S, c.C);
                ASSERT_TRUE(sameBits(assign.get()[i * c.C + j], s));
                ASSERT_TRUE(sameBits(transposed.get()[j * c.R + i], s));
                ASSERT_TRUE(sameBits(minus.get()[i * c.C + j], 0.5f - s));
            }
        }
        EXPECT_TRUE(assign.guardsIntact() && transposed.guardsIntact() && minus.guardsIntact());
    }
    // A rank downdate of a 19 x 19 block through the general loops.
    const std::vector<double> a = randomValues<double>(19 * 6, 3u);
    const std::vector<double> b = randomValues<double>(6 * 19, 4u);
    Guarded<double> out(19 * 19);
    std::fill(out.get(), out.get() + 19 * 19, 2.0);
    TableKernel<double>::symmetricRankDowndate(19, 6, out.get(), a.data(), b.data());
    for (size_t i = 0; i < 19; ++i) {
        for (size_t j = i; j < 19; ++j) {
            const double v = 2.0 - plainSum(a.data(), b.data(), i, j, 6, 19);
            ASSERT_TRUE(sameBits(out.get()[i * 19 + j], v));
            ASSERT_TRUE(sameBits(out.get()[j * 19 + i], v));
        }
    }
    EXPECT_TRUE(out.guardsIntact());
}

TEST(TableKernelTest, TransposedResultAndExactCancellation) {
    const float a[2] = {2.0f, 3.0f};
    const float b[2] = {5.0f, 7.0f};
    float out[4] = {0, 0, 0, 0};
    // A 2 x 1 column times a 1 x 2 row. Stored untransposed the result would read 10, 14, 15, 21,
    // so the two middle values tell the layouts apart.
    gemm<float, 1, Assign, 2, 1, 2>(a, b, out);
    EXPECT_EQ(out[0], 10.0f);  // a0 b0
    EXPECT_EQ(out[1], 15.0f);  // a1 b0
    EXPECT_EQ(out[2], 14.0f);  // a0 b1
    EXPECT_EQ(out[3], 21.0f);  // a1 b1

    const std::vector<float> x = randomValues<float>(6 * 6, 7u);
    const std::vector<float> y = randomValues<float>(6 * 3, 8u);
    float product[18];
    TableKernel<float>::assignMultiply(6, 6, 3, product, x.data(), y.data());
    TableKernel<float>::accumulateNegMultiply(6, 6, 3, product, x.data(), y.data());
    // Both routines must form identical sums for the difference to vanish. In the default rounding
    // mode x - x is +0, and sameBits rejects -0 as well as any leftover rounding error.
    for (float v : product) EXPECT_TRUE(sameBits(v, 0.0f));
}

TEST(TableKernelTest, RankDowndateOverwritesTheLowerTriangle) {
    const double a[6] = {1, 2, 3, 4, 5, 6};      // 2 x 3
    const double b[6] = {1, 4, 2, 5, 3, 6};      // 3 x 2, the transpose of a
    double out[4] = {100, 200, std::nan(""), 300};
    // The products are 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 16 + 25 + 36 = 77. The NaN in the
    // lower entry would spread through any arithmetic that read it, so getting 168 there shows
    // that it is simply replaced by the upper value.
    TableKernel<double>::symmetricRankDowndate(2, 3, out, a, b);
    EXPECT_EQ(out[0], 100 - 14.0);
    EXPECT_EQ(out[1], 200 - 32.0);
    EXPECT_EQ(out[2], 200 - 32.0);
    EXPECT_EQ(out[3], 300 - 77.0);

    double single[4] = {10, 11, 12, 13};
    const double c[2] = {2, 3};
    const double d[2] = {4, 5};
    // For a 1 x 1 block just single[0] may change, by 2 * 4 + 3 * 5 = 23. The other three elements
    // act as guards.
    symrank<double, Minus, 1, 2>(c, d, single);
    EXPECT_EQ(single[0], 10 - 23.0);
    EXPECT_EQ(single[1], 11.0);
    EXPECT_EQ(single[2], 12.0);
    EXPECT_EQ(single[3], 13.0);
}

TEST(TableKernelTest, ZeroSizesAreReportedAndTouchNothing) {
    struct Case {
        size_t R, S, C;
        const char* text;
    };
    const Case cases[] = {{0, 2, 2, "R > 0"}, {2, 0, 2, "S > 0"}, {2, 2, 0, "C > 0"}};
    for (const Case& c : cases) {
        // Declared inside the loop so that each case is checked against its own three messages,
        // one for each call below.
        VkTest::KalLogCapture capture;
        float a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
        TableKernel<float>::assignMultiply(c.R, c.S, c.C, out, a, b);
        TableKernel<float>::accumulateNegMultiply(c.R, c.S, c.C, out, a, b);
        TableKernel<float>::assignMultiplyTransposed(c.R, c.S, c.C, out, a, b);
        for (float v : out) EXPECT_EQ(v, 9.0f);
        const std::vector<std::string> texts = capture.texts();
        ASSERT_EQ(texts.size(), 3u);
        for (const std::string& t : texts) {
            // A find result of 0 means the message begins with this text. The trailing space ends
            // the condition, so a longer expression with the same beginning does not match.
            EXPECT_EQ(t.find(std::string("AR ERROR: AR_ASSERT ") + c.text + " "), 0u) << t;
        }
    }
    VkTest::KalLogCapture capture;
    double A[1] = {4}, b[1] = {1}, x[1] = {5};
    // Size zero is reported but still counts as success, unlike a bad pivot, which returns false.
    // The outputs keep their old values, so callers cannot tell from the result that nothing was
    // computed.
    EXPECT_TRUE(TableKernel<double>::solveSymmetric(0, A, b, x));
    EXPECT_TRUE(TableKernel<double>::symmetricInverse(0, A, 1.0, x));
    EXPECT_EQ(x[0], 5.0);
    EXPECT_EQ(A[0], 4.0);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT D > 0 "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT D > 0 "), 0u);
}

TEST(TableKernelTest, SolveIgnoresTheUpperTriangleAndLeavesItAsItWas) {
    for (size_t D : {2u, 5u, 10u, 13u}) {
        std::vector<double> A = spdMatrix<double>(D, unsigned(D));
        const std::vector<double> b = randomValues<double>(D, 11u);
        std::vector<double> garbage = A;
        for (size_t i = 0; i < D; ++i) {
            // NaN serves as a probe for both directions: a read of the upper triangle would spoil
            // the solution, and a write to it would most likely remove the NaN that is looked for
            // afterwards.
            for (size_t j = i + 1; j < D; ++j) garbage[i * D + j] = std::nan("");
        }
        std::vector<double> x1(D), x2(D);
        ASSERT_TRUE(TableKernel<double>::solveSymmetric(D, A.data(), b.data(), x1.data()));
        ASSERT_TRUE(TableKernel<double>::solveSymmetric(D, garbage.data(), b.data(), x2.data()));
        for (size_t i = 0; i < D; ++i) {
            EXPECT_TRUE(sameBits(x1[i], x2[i]));
            for (size_t j = i + 1; j < D; ++j) EXPECT_TRUE(std::isnan(garbage[i * D + j]));
        }
        // The solution satisfies the original system.
        const std::vector<double> original = spdMatrix<double>(D, unsigned(D));
        for (size_t i = 0; i < D; ++i) {
            double r = 0;
            // The residual needs a matrix rebuilt from the same seed, because the solve has
            // replaced the lower triangle of A with its factor.
            for (size_t k = 0; k < D; ++k) r += original[i * D + k] * x1[k];
            EXPECT_NEAR(r, b[i], 1e-12);
        }
    }
}

TEST(TableKernelTest, FactorIsLeftInPlace) {
    // [[4, 2], [2, 5]] = L diag(4, 4) L^T with L(1, 0) = 0.5.
    double A[4] = {4, -1, 2, 5};
    const double b[2] = {6, 7};
    double x[2];
    // The first pivot is 4, L(1, 0) = 2 / 4 = 0.5 and the second pivot is 5 - 0.5 * 2 = 4. Forward
    // substitution gives 6 and 7 - 3 = 4, division by the pivots gives 1.5 and 1, and back
    // substitution gives x1 = 1 and x0 = 1.5 - 0.5 = 1.
    ASSERT_TRUE((solveLDL<double, 2>(A, b, x)));
    EXPECT_EQ(A[0], 4.0);
    EXPECT_EQ(A[1], -1.0);
    // After the call the diagonal holds the pivots and the entries below it hold L. The unit
    // diagonal of L is implied and not stored.
    EXPECT_EQ(A[2], 0.5);
    EXPECT_EQ(A[3], 4.0);
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
}

TEST(TableKernelTest, PivotThatIsNotPositiveAndFiniteFailsAtEverySize) {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is greater than zero and needs the finiteness check, while NaN fails every ordered
    // comparison. -0.0 compares equal to zero and must be refused like it.
    const double bad[] = {0.0, -0.0, -1.0, std::nan(""), inf};
    for (size_t D = 1; D <= 12; ++D) {
        for (size_t position = 0; position < D; ++position) {
            for (double value : bad) {
                // Diagonal matrix: the pivot at `position` is exactly `value`.
                std::vector<double> A(D * D, 0.0), inverseInput, out(D * D), x(D);
                for (size_t i = 0; i < D; ++i) A[i * D + i] = 2.0;
                A[position * D + position] = value;
                // Copied before the solve, which works in place and would otherwise hand the
                // inverse a partly factorised matrix.
                inverseInput = A;
                const std::vector<double> b(D, 1.0);
                EXPECT_FALSE(TableKernel<double>::solveSymmetric(D, A.data(), b.data(), x.data()))
                    << D << " " << position << " " << value;
                EXPECT_FALSE(TableKernel<double>::symmetricInverse(D, inverseInput.data(), 0.0, out.data()))
                    << D << " " << position << " " << value;
            }
        }
    }
    // A tiny positive pivot passes.
    double A[4] = {1e-30, 0, 0, 1};
    // The right-hand side is scaled like the pivot, so x[0] = 1e-30 / 1e-30 = 1. An absolute
    // threshold on pivot size would make this solve fail.
    const double b[2] = {1e-30, 1};
    double x[2];
    EXPECT_TRUE(TableKernel<double>::solveSymmetric(2, A, b, x));
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    // The 1 x 1 case tests its pivot too and leaves A unchanged.
    double one[1] = {0.0};
    double rhs[1] = {1.0};
    EXPECT_FALSE(TableKernel<double>::solveSymmetric(1, one, rhs, x));
    float onef[1] = {4.0f};
    float inv[1];
    // The shifted value is 4 + 1 = 5, hence the inverse 0.2. The input must still be 4 afterwards,
    // because the last call relies on it to reach 4 - 4 = 0 and fail on the shifted pivot.
    EXPECT_TRUE(TableKernel<float>::symmetricInverse(1, onef, 1.0f, inv));
    EXPECT_EQ(inv[0], 0.2f);
    EXPECT_EQ(onef[0], 4.0f);
    EXPECT_FALSE(TableKernel<float>::symmetricInverse(1, onef, -4.0f, inv));
}

TEST(TableKernelTest, FailureKeepsTheColumnsFactorisedSoFar) {
    // Pivots 4, 4, then 0.3125 - (0.25*1 + 0.125*0.5) = 0.
    double A[9] = {4, 9, 9, 2, 5, 9, 1, 0, 0.3125};
    double out[9];
    ASSERT_FALSE((solveLDLInverse<double, 3>(A, 0.0, out)));
    EXPECT_EQ(A[0], 4.0);
    EXPECT_EQ(A[3], 0.5);
    EXPECT_EQ(A[4], 4.0);
    EXPECT_EQ(A[6], 0.25);
    // L(2, 1) = (0 - 0.25 * 0.5 * 4) / 4 = -0.125. All numbers here are exact in binary, so the
    // third pivot cancels to exactly zero and the entries can be compared with EXPECT_EQ.
    EXPECT_EQ(A[7], -0.125);
    EXPECT_EQ(A[8], 0.3125);  // the input value plus the (zero) shift
    EXPECT_EQ(A[1], 9.0);     // the upper triangle is never written
    // Shifted by -3: pivots 1, then 2 - 2*2 < 0 in the second column.
    double B[9] = {4, 9, 9, 2, 5, 9, 1, 0, 0.3125};
    ASSERT_FALSE((solveLDLInverse<double, 3>(B, -3.0, out)));
    EXPECT_EQ(B[0], 1.0);
    EXPECT_EQ(B[3], 2.0);
    EXPECT_EQ(B[4], 2.0);  // shifted input of the failing column
    // The third diagonal entry is still unshifted, since the shift is applied as each column is
    // reached and the routine stops at the second. A caller retrying with another shift has to
    // start again from a fresh copy.
    EXPECT_EQ(B[8], 0.3125);
}

TEST(TableKernelTest, InverseOfTheShiftedMatrix) {
    for (size_t D = 1; D <= 12; ++D) {
        const std::vector<double> original = spdMatrix<double>(D, unsigned(30 + D));
        std::vector<double> A = original, out(D * D);
        const double lambda = 0.75;
        ASSERT_TRUE(TableKernel<double>::symmetricInverse(D, A.data(), lambda, out.data()));
        for (size_t i = 0; i < D; ++i) {
            for (size_t j = 0; j < D; ++j) {
                double s = 0;
                // Multiplies by the saved original with lambda added on its diagonal, since A has
                // been overwritten by then. Running over all i and j uses every entry of out, so
                // both triangles of the inverse have to be filled in.
                for (size_t k = 0; k < D; ++k) s += (original[i * D + k] + (i == k ? lambda : 0.0)) * out[k * D + j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << D;
            }
        }
        if (D == 1) {
            EXPECT_EQ(A[0], original[0]);
        } else {
            // The first pivot of the factor left in A is the shifted first entry.
            EXPECT_EQ(A[0], original[0] + lambda);
        }
    }
}

TEST(TableKernelTest, FixedAndRunTimeSolvesGiveTheSameBits) {
    // The first argument only carries the scalar type, which decltype turns into P. An ASSERT
    // failure leaves the lambda for that size, and the loops below go on with the next one.
    auto compare = [](auto zero, size_t D) {
        using P = decltype(zero);
        const std::vector<P> A0 = spdMatrix<P>(D, unsigned(D * 7));
        const std::vector<P> b = randomValues<P>(D, 3u);
        // Each call factorises its matrix in place, so each one gets its own copy of A0.
        std::vector<P> A1 = A0, A2 = A0, A3 = A0, A4 = A0, x1(D), x2(D), i1(D * D), i2(D * D);
        ASSERT_TRUE(TableKernel<P>::solveSymmetric(D, A1.data(), b.data(), x1.data()));
        ASSERT_TRUE(solveLDL<P>(D, A2.data(), b.data(), x2.data()));
        ASSERT_TRUE(TableKernel<P>::symmetricInverse(D, A3.data(), P(0.5), i1.data()));
        ASSERT_TRUE(solveLDLInverse<P>(D, A4.data(), P(0.5), i2.data()));
        for (size_t i = 0; i < D; ++i) EXPECT_TRUE(sameBits(x1[i], x2[i])) << D;
        for (size_t i = 0; i < D * D; ++i) {
            EXPECT_TRUE(sameBits(A1[i], A2[i])) << D;
            EXPECT_TRUE(sameBits(i1[i], i2[i])) << D;
        }
    };
    for (size_t D = 2; D <= 10; ++D) compare(0.0, D);
    // Float stops at 8 because at size 9 the last row has eight terms before its pivot, and there
    // the run-time routine sums them in another order, as the last test shows. Double has no such
    // difference and is compared up to 10.
    for (size_t D = 2; D <= 8; ++D) compare(0.0f, D);
}

TEST(TableKernelTest, LongSinglePrecisionSolveIsAccurate) {
    const size_t D = 19;
    const std::vector<double> Ad = spdMatrix<double>(D, 42u);
    std::vector<float> A(Ad.begin(), Ad.end());
    const std::vector<float> b = randomValues<float>(D, 43u);
    std::vector<float> x(D);
    ASSERT_TRUE(TableKernel<float>::solveSymmetric(D, A.data(), b.data(), x.data()));
    for (size_t i = 0; i < D; ++i) {
        double r = 0;
        // Uses the entries after rounding to float, which is the system the solver was given. The
        // residual is accumulated in double so that its own rounding adds almost nothing to the
        // measured error.
        for (size_t k = 0; k < D; ++k) r += double(float(Ad[i * D + k])) * x[k];
        EXPECT_NEAR(r, b[i], 2e-4);
    }
}

TEST(TableKernelTest, LongSinglePrecisionPivotSumsUseTheBlockedDotProduct) {
    // Identity on the first eight rows; row 8 of L is then the input row and its
    // pivot sum is 1e8 + 7 * 4, which an ascending float sum rounds to 1e8 while
    // the four-lane blocked dot product keeps 1e8 + 24.
    const size_t D = 9;
    std::vector<float> A0(D * D, 0.0f);
    // Unit pivots and zero off-diagonals mean that the elimination leaves row 8 unchanged, so the
    // pivot sum can be predicted by hand.
    for (size_t i = 0; i < 8; ++i) A0[i * D + i] = 1.0f;
    for (size_t k = 0; k < 8; ++k) A0[8 * D + k] = k == 0 ? 1e4f : 2.0f;
    // Large enough that the last pivot stays near 1e8 and positive, so the solves succeed and the
    // factor can be inspected.
    A0[8 * D + 8] = 2e8f;
    const float blocked = AR_MATH_dot(&A0[8 * D], &A0[8 * D], 8);
    // Floats near 1e8 are 8 apart, so adding a single 4 is a tie that rounds back to 1e8. With
    // four lanes the first loses its 4 that way, while the other three each reach 4 + 4 = 8 and
    // together contribute 24.
    ASSERT_EQ(blocked, 1e8f + 24.0f);
    const std::vector<float> b(D, 1.0f);
    std::vector<float> runTime = A0, fixed = A0, inverse = A0, x(D), out(D * D);
    ASSERT_TRUE(solveLDL<float>(D, runTime.data(), b.data(), x.data()));
    ASSERT_TRUE((solveLDL<float, 9>(fixed.data(), b.data(), x.data())));
    ASSERT_TRUE(solveLDLInverse<float>(D, inverse.data(), 0.0f, out.data()));
    EXPECT_EQ(runTime[8 * D + 8], 2e8f - blocked);
    // 2e8 - (1e8 + 24) = 99999976 is a multiple of 8 and therefore exact in float, so the
    // summation order can be read directly from the stored pivot.
    EXPECT_EQ(runTime[8 * D + 8], 99999976.0f);
    EXPECT_EQ(inverse[8 * D + 8], 99999976.0f);
    // The size fixed at compile time sums in ascending order, loses each 4 and leaves 2e8 - 1e8.
    // Results of the two routines may thus differ in float from this size on.
    EXPECT_EQ(fixed[8 * D + 8], 1e8f);
    // Double precision never uses it: the run-time routine matches the fixed one.
    std::vector<double> D0(A0.begin(), A0.end()), d1 = D0, d2 = D0, xd(D);
    const std::vector<double> bd(D, 1.0);
    ASSERT_TRUE(solveLDL<double>(D, d1.data(), bd.data(), xd.data()));
    ASSERT_TRUE((solveLDL<double, 9>(d2.data(), bd.data(), xd.data())));
    // Double holds 1e8 + 28 exactly, so no term is lost and both routines store the same pivot.
    EXPECT_EQ(d1[8 * D + 8], 1e8 - 28.0);
    EXPECT_EQ(d2[8 * D + 8], 1e8 - 28.0);
}
