#include "bexMathVIO.h"

#include "BexLogger1M.h"
#include "DomainProfiling.h"
#include "kal_capture.h"
#include "kiwo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Problem {
    int n;
    int K;
    int ldc;
    int ldu;
    std::vector<float> P;
    std::vector<float> U;
};

float nextValue(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
}

Problem makeProblem(int n, int K, int ldc, int ldu, uint32_t seed) {
    Problem p{n, K, ldc, ldu, std::vector<float>(static_cast<size_t>(n) * ldc), std::vector<float>(static_cast<size_t>(n) * ldu)};
    uint32_t state = seed;
    for (float& v : p.P) v = 4.0f * nextValue(state);
    for (float& v : p.U) v = nextValue(state);
    return p;
}

// Bound for a float sum of K products against the exact value, plus one rounding
// of the subtraction from P.
double tolerance(const Problem& p, int i, int j, float before) {
    double magnitude = 0.0;
    for (int k = 0; k < p.K; ++k) magnitude += std::fabs(p.U[i * p.ldu + k] * p.U[j * p.ldu + k]);
    return (p.K + 2) * std::ldexp(1.0, -23) * (magnitude + std::fabs(before));
}

int runVector(Problem& p) {
    return bexMath::BlockWiseRankUpdateUpper2_bex(p.P.data(), p.U.data(), p.n, p.n, p.ldc, 0, p.n, p.K, p.ldu, 0, 0.0f);
}

int runGold(Problem& p) {
    return bexMath::BlockWiseRankUpdateUpper2_bex_gold(p.P.data(), p.U.data(), p.n, p.n, p.ldc, 0, p.n, p.K, p.ldu, 0,
                                                       0.0f);
}

TEST(RankUpdateTest, VectorVersionMatchesTheReference) {
    struct Case {
        int n, K, ldc, ldu;
    };
    const Case cases[] = {{1, 1, 1, 1},     {31, 5, 33, 7},     {32, 50, 32, 50}, {33, 3, 40, 3},
                          {148, 40, 150, 40}, {200, 50, 200, 50}, {97, 17, 101, 20}};
    for (const Case& c : cases) {
        Problem vec = makeProblem(c.n, c.K, c.ldc, c.ldu, static_cast<uint32_t>(c.n * 131 + c.K));
        Problem gold = vec;
        const std::vector<float> before = vec.P;
        ASSERT_EQ(0, runVector(vec)) << c.n;
        ASSERT_EQ(0, runGold(gold)) << c.n;
        for (int i = 0; i < c.n; ++i) {
            for (int j = 0; j < c.ldc; ++j) {
                const size_t at = static_cast<size_t>(i) * c.ldc + j;
                if (j >= i && j < c.n) {
                    ASSERT_NEAR(gold.P[at], vec.P[at], tolerance(vec, i, j, before[at]))
                        << "n=" << c.n << " K=" << c.K << " (" << i << "," << j << ")";
                    ASSERT_NE(before[at], vec.P[at]) << "n=" << c.n << " (" << i << "," << j << ") untouched";
                } else {
                    // Lower triangle and row padding stay bit for bit.
                    ASSERT_EQ(before[at], vec.P[at]) << "n=" << c.n << " (" << i << "," << j << ")";
                }
            }
        }
        EXPECT_EQ(0, kiwo_host_bex_locks_held());
    }
}

TEST(RankUpdateTest, ReferenceSumsEachProductInOrder) {
    // Columns up to m - 1 (m > n needs m rows of U); the independent loop below uses
    // the same order, so the float results agree bit for bit.
    const int n = 9, m = 12, K = 7, ldc = 13, ldu = 8;
    std::vector<float> P(static_cast<size_t>(n) * ldc), U(static_cast<size_t>(m) * ldu);
    uint32_t state = 77;
    for (float& v : P) v = nextValue(state);
    for (float& v : U) v = nextValue(state);
    std::vector<float> expected = P;
    std::vector<double> Pd(P.begin(), P.end()), Ud(U.begin(), U.end());
    std::vector<double> expectedD = Pd;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < m; ++j) {
            float sum = 0.0f;
            double sumD = 0.0;
            for (int k = 0; k < K; ++k) {
                sum += U[i * ldu + k] * U[j * ldu + k];
                sumD += Ud[i * ldu + k] * Ud[j * ldu + k];
            }
            expected[i * ldc + j] -= sum;
            expectedD[i * ldc + j] -= sumD;
        }
    }
    KalLogCapture capture;
    EXPECT_EQ(0, BlockWiseRankUpdateUpper2_bex_gold_cxx(P.data(), U.data(), n, m, ldc, 0, 0, K, ldu));
    EXPECT_EQ(expected, P);
    EXPECT_EQ(0, bexMath::BlockWiseRankUpdateUpper2_bex_goldDouble(Pd.data(), Ud.data(), n, m, ldc, 0, n, K, ldu, 0,
                                                                   0.0f));
    EXPECT_EQ(expectedD, Pd);
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("Starting... BlockWiseRankUpdateUpper2_bex_gold", lines[0].text);
    EXPECT_EQ("Starting... BlockWiseRankUpdateUpper2_bex_goldDouble", lines[1].text);
}

TEST(RankUpdateTest, OversizedProblemsAreRefusedUntouched) {
    KalLogCapture capture;
    Problem big = makeProblem(201, 4, 201, 4, 3);
    const std::vector<float> before = big.P;
    EXPECT_EQ(-1, runVector(big));
    EXPECT_EQ(before, big.P);
    Problem wide = makeProblem(20, 51, 20, 51, 4);
    const std::vector<float> wideBefore = wide.P;
    EXPECT_EQ(-1, BlockWiseRankUpdateUpper2_bex_cxx(wide.P.data(), wide.U.data(), 20, 20, 20, 0, 20, 51, 51));
    EXPECT_EQ(wideBefore, wide.P);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(RankUpdateTest, NoVectorUnitIsRefused) {
    KalLogCapture capture;
    Problem p = makeProblem(40, 8, 40, 8, 5);
    const std::vector<float> before = p.P;
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, 0);
    EXPECT_EQ(-1, runVector(p));
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1);
    EXPECT_EQ(before, p.P);
    EXPECT_EQ(0, kiwo_host_bex_locks_held());
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(3, lines[0].level);
    EXPECT_EQ("Could not acquire BEX in 128B mode!!", lines[0].text);
}

TEST(RankUpdateTest, EachCallIsProfiled) {
    BexProfiler* profiler = bexProfilingDomainGet();
    profiler->dump();
    BexLogger1M::dump(nullptr, 0);
    Problem p = makeProblem(148, 50, 148, 50, 6);
    ASSERT_EQ(0, runVector(p));
    profiler->dump();
    std::vector<char> out(BexLogger1M::kCapacity);
    const std::string text(out.data(), static_cast<size_t>(BexLogger1M::dump(out.data(), BexLogger1M::kCapacity)));
    EXPECT_NE(std::string::npos, text.find(":cxx::BlockWiseRankUpdateUpper2_bex[148x50]: ")) << text;
}

TEST(RankUpdateDeathTest, SizeMismatchesAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Problem p = makeProblem(16, 4, 16, 4, 7);
    EXPECT_DEATH(bexMath::BlockWiseRankUpdateUpper2_bex(p.P.data(), p.U.data(), 16, 16, 16, 0, 15, 4, 4, 0, 0.0f),
                 "src/bexMathVIO_cxx:762 U_rows == A_rows");
    EXPECT_DEATH(bexMath::BlockWiseRankUpdateUpper2_bex(p.P.data(), p.U.data(), 16, 15, 16, 0, 16, 4, 4, 0, 0.0f),
                 "src/bexMathVIO_cxx:763 A_cols == A_rows");
}

}  // namespace
