/*
 * Checks a kernel that subtracts U times U transposed from the upper triangle of P, in a host form
 * and a vector-unit model, against reference routines and loops written out here. A typical test
 * builds a Problem, copies P before the call because the kernel works in place, runs one or both
 * forms, and then compares element by element. Other tests cover refused sizes, a refused vector
 * unit, profiling output and fatal size mismatches. The vector-unit lock answer, the log and the
 * profiler are process-wide state, so a test that changes the lock answer has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TesselPelundi/BexLogger1M.h"
#include "TesselPelundi/DomainProfiling.h"
#include "TesselPelundi/bexMathVIO.h"
#include "TesselPelundi/hostforms/bexMathVIOModel.h"
#include "VkTest/KalLogCapture.h"
#include "kiwo.h"

namespace {

// P holds n rows of ldc floats and U holds n rows of ldu floats, both row by row. Only the first n
// columns of P and the first K of U take part, so ldc >= n and ldu >= K must hold; the rest of
// each row is padding.
struct Problem {
    int n;
    int K;
    int ldc;
    int ldu;
    std::vector<float> P;
    std::vector<float> U;
};

// Steps a generator that wraps modulo 2^32 and keeps its upper 24 bits. Those run from 0 to 2^24 -
// 1; subtracting 2^23 and dividing by 2^23 gives a value in [-1, 1) that a float holds exactly.
// Upper bits of 0 give -1 and upper bits of 2^23 give 0.
float nextValue(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
}

// One stream fills P first and U second, so a seed fixes the whole problem. Padding is filled as
// well, which lets a test notice a stray write there.
Problem makeProblem(int n, int K, int ldc, int ldu, uint32_t seed) {
    Problem p{n,
              K,
              ldc,
              ldu,
              std::vector<float>(static_cast<size_t>(n) * ldc),
              std::vector<float>(static_cast<size_t>(n) * ldu)};
    uint32_t state = seed;
    for (float& v : p.P) v = 4.0f * nextValue(state);
    for (float& v : p.U) v = nextValue(state);
    return p;
}

// Bound for a float sum of K products against the exact value, plus one rounding
// of the subtraction from P.
double tolerance(const Problem& p, int i, int j, float before) {
    // Adding up absolute values keeps the bound meaningful when the products cancel: terms of 1
    // and -1 sum to 0 but still contribute 2 here.
    double magnitude = 0.0;
    for (int k = 0; k < p.K; ++k) magnitude += std::fabs(p.U[i * p.ldu + k] * p.U[j * p.ldu + k]);
    // With K = 4 the factor is 6 * 2^-23, about 7.2e-7, applied to the summed magnitudes plus the
    // old value of P.
    return (p.K + 2) * std::ldexp(1.0, -23) * (magnitude + std::fabs(before));
}

// The two forms of the kernel: the host's single-precision one and the model of
// the vector unit's extended-float pipeline. Both keep every rule of the entry.
using Entry = int (*)(float*, const float*, int, int, int, int, int, int, int, int, float);

struct Form {
    const char* name;
    Entry entry;
};

// The order matters: HostFormAndModelAgreeToRounding takes index 0 as the host and index 1 as the
// model.
const Form kForms[] = {{"host", &bexMath::BlockWiseRankUpdateUpper2_bex},
                       {"model", &bexMath::BlockWiseRankUpdateUpper2_bexModel}};

// Describes a square update: n is passed as the rows of P, the columns of P and the rows of U,
// which satisfies the two size checks that SizeMismatchesAreFatal provokes.
int runForm(const Form& form, Problem& p) {
    return form.entry(p.P.data(), p.U.data(), p.n, p.n, p.ldc, 0, p.n, p.K, p.ldu, 0, 0.0f);
}

int runGold(Problem& p) {
    return bexMath::BlockWiseRankUpdateUpper2_bex_gold(p.P.data(), p.U.data(), p.n, p.n, p.ldc, 0, p.n, p.K, p.ldu, 0,
                                                       0.0f);
}

// Unlike ==, comparing bytes tells +0 from -0 and lets a NaN match an identical NaN.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values of many magnitudes, with zeros and subnormals among them.
float randomValue(std::mt19937& rng) {
    // One draw in 16 is a zero, one is a subnormal and one has a wide exponent; the other 13 stay
    // near 1 in size.
    const int kind = int(rng() % 16);
    if (kind == 0) return 0.0f;
    // The result is 1 to 1000 times 2^-140. Even the largest is below 2^-130, under the smallest
    // normal float 2^-126, so it is subnormal yet exact.
    if (kind == 1) return std::ldexp(float(rng() % 1000) + 1.0f, -140);
    const float mantissa = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    // Wide draws scale by 2^-30 to 2^29, ordinary ones by 2^-4 to 2^3.
    const int exponent = kind == 2 ? int(rng() % 60) - 30 : int(rng() % 8) - 4;
    return std::ldexp(mantissa, exponent);
}

Problem randomProblem(std::mt19937& rng, int n, int K) {
    // Adds 0 to 5 columns of padding to P and, below, 0 to 4 to U, so tight and padded rows both
    // occur.
    const int ldc = n + int(rng() % 6);
    const int ldu = K + int(rng() % 5);
    Problem p{n,
              K,
              ldc,
              ldu,
              std::vector<float>(static_cast<size_t>(n) * ldc),
              std::vector<float>(static_cast<size_t>(n) * ldu)};
    for (float& v : p.P) v = randomValue(rng);
    for (float& v : p.U) v = randomValue(rng);
    return p;
}

TEST(RankUpdateTest, BothFormsMatchTheReference) {
    struct Case {
        int n, K, ldc, ldu;
    };
    // Sizes sit just below, at and above 32 columns, and 200 by 50 is the largest problem
    // accepted. Some cases have padded rows and others have none.
    const Case cases[] = {{1, 1, 1, 1},       {31, 5, 33, 7},     {32, 50, 32, 50}, {33, 3, 40, 3},
                          {148, 40, 150, 40}, {200, 50, 200, 50}, {97, 17, 101, 20}};
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            // The seed depends on the case alone, e.g. 33 * 131 + 3 = 4326, so both forms get the
            // same input.
            Problem p = makeProblem(c.n, c.K, c.ldc, c.ldu, static_cast<uint32_t>(c.n * 131 + c.K));
            Problem gold = p;
            // Taken before the kernel overwrites P; the tolerance and both untouched checks need
            // the old values.
            const std::vector<float> before = p.P;
            ASSERT_EQ(0, runForm(form, p)) << form.name << " " << c.n;
            ASSERT_EQ(0, runGold(gold)) << c.n;
            for (int i = 0; i < c.n; ++i) {
                for (int j = 0; j < c.ldc; ++j) {
                    const size_t at = static_cast<size_t>(i) * c.ldc + j;
                    if (j >= i && j < c.n) {
                        ASSERT_NEAR(gold.P[at], p.P[at], tolerance(p, i, j, before[at]))
                            << form.name << " n=" << c.n << " K=" << c.K << " (" << i << "," << j << ")";
                        // Shows that the element was really updated. This relies on data whose sum
                        // is large enough to change the stored float, so a new seed or case has to
                        // keep that true.
                        ASSERT_NE(before[at], p.P[at]) << form.name << " n=" << c.n << " (" << i << "," << j << ")";
                    } else {
                        // Lower triangle and row padding stay bit for bit.
                        ASSERT_EQ(before[at], p.P[at]) << form.name << " n=" << c.n << " (" << i << "," << j << ")";
                    }
                }
            }
            // Each form has to release the vector unit before it returns, or the count stays above
            // 0.
            EXPECT_EQ(0, kiwo_host_bex_locks_held()) << form.name;
        }
    }
}

TEST(RankUpdateTest, HostFormIsTheReferenceBitForBit) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; ++round) {
        // The largest problem, sizes around the 8- and 32-column steps, then any.
        const int n = round == 0 ? 200 : round < 8 ? 1 + 8 * round + round % 3 : 1 + int(rng() % 200);
        const int K = round == 0 ? 50 : 1 + int(rng() % 50);
        Problem p = randomProblem(rng, n, K);
        Problem gold = p;
        const std::vector<float> before = p.P;
        ASSERT_EQ(0,
                  bexMath::BlockWiseRankUpdateUpper2_bex(p.P.data(), p.U.data(), n, n, p.ldc, 0, n, K, p.ldu, 0, 0.0f));
        ASSERT_EQ(0, runGold(gold));
        for (size_t at = 0; at < p.P.size(); ++at) {
            // Turns the flat index back into row and column: with ldc = 10, index 23 is row 2,
            // column 3. Walking the flat buffer covers the padding too.
            const int i = int(at / size_t(p.ldc)), j = int(at % size_t(p.ldc));
            ASSERT_TRUE(sameBits(gold.P[at], p.P[at]))
                << "n=" << n << " K=" << K << " ldc=" << p.ldc << " ldu=" << p.ldu << " (" << i << "," << j
                << "): " << gold.P[at] << " against " << p.P[at];
            if (j < i || j >= n) {
                ASSERT_TRUE(sameBits(before[at], p.P[at])) << "(" << i << "," << j << ") touched";
            }
        }
    }
}

TEST(RankUpdateTest, HostFormAndModelAgreeToRounding) {
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        const int n = 1 + int(rng() % 200);
        const int K = 1 + int(rng() % 50);
        Problem host = makeProblem(n, K, n + int(rng() % 4), K + int(rng() % 3), static_cast<uint32_t>(rng()));
        Problem model = host;
        const std::vector<float> before = host.P;
        ASSERT_EQ(0, runForm(kForms[0], host));
        ASSERT_EQ(0, runForm(kForms[1], model));
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                const size_t at = static_cast<size_t>(i) * host.ldc + j;
                // Each side is within the bound of the exact value.
                ASSERT_NEAR(host.P[at], model.P[at], 2.0 * tolerance(host, i, j, before[at]))
                    << "n=" << n << " K=" << K << " (" << i << "," << j << ")";
            }
        }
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
            // The products are summed first and subtracted from P once. Subtracting each product
            // from P directly would round differently and break the exact comparison.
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
    // Has to exist before the two reference calls, since their start lines are counted below.
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, BlockWiseRankUpdateUpper2_bex_gold_cxx(P.data(), U.data(), n, m, ldc, 0, 0, K, ldu));
    // Compares the whole buffer, so the lower triangle and the padding column must also be
    // unchanged.
    EXPECT_EQ(expected, P);
    EXPECT_EQ(
        0, bexMath::BlockWiseRankUpdateUpper2_bex_goldDouble(Pd.data(), Ud.data(), n, m, ldc, 0, n, K, ldu, 0, 0.0f));
    EXPECT_EQ(expectedD, Pd);
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("Starting... BlockWiseRankUpdateUpper2_bex_gold", lines[0].text);
    EXPECT_EQ("Starting... BlockWiseRankUpdateUpper2_bex_goldDouble", lines[1].text);
}

// The limits are n = 200 and K = 50, so 201 and 51 are the first sizes refused. A refusal returns
// -1, leaves P alone and logs nothing, unlike a failed lock.
TEST(RankUpdateTest, OversizedProblemsAreRefusedUntouched) {
    for (const Form& form : kForms) {
        VkTest::KalLogCapture capture;
        Problem big = makeProblem(201, 4, 201, 4, 3);
        const std::vector<float> before = big.P;
        EXPECT_EQ(-1, runForm(form, big)) << form.name;
        EXPECT_EQ(before, big.P);
        Problem wide = makeProblem(20, 51, 20, 51, 4);
        const std::vector<float> wideBefore = wide.P;
        EXPECT_EQ(-1, runForm(form, wide)) << form.name;
        EXPECT_EQ(wideBefore, wide.P);
        EXPECT_TRUE(capture.lines().empty()) << form.name;
    }
    Problem wide = makeProblem(20, 51, 20, 51, 4);
    const std::vector<float> wideBefore = wide.P;
    // The entry beneath the two forms is called directly and has to refuse the same K by itself.
    EXPECT_EQ(-1, BlockWiseRankUpdateUpper2_bex_cxx(wide.P.data(), wide.U.data(), 20, 20, 20, 0, 20, 51, 51));
    EXPECT_EQ(wideBefore, wide.P);
}

TEST(RankUpdateTest, NoVectorUnitIsRefused) {
    for (const Form& form : kForms) {
        VkTest::KalLogCapture capture;
        Problem p = makeProblem(40, 8, 40, 8, 5);
        const std::vector<float> before = p.P;
        // Makes the next lock request for this mode fail until the answer is set back to -1 below.
        kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, 0);
        // EXPECT rather than ASSERT: an early return here would skip the reset and make later
        // tests in the process fail to get the vector unit.
        EXPECT_EQ(-1, runForm(form, p)) << form.name;
        kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1);
        EXPECT_EQ(before, p.P);
        EXPECT_EQ(0, kiwo_host_bex_locks_held());
        const auto lines = capture.lines();
        ASSERT_EQ(1u, lines.size()) << form.name;
        EXPECT_EQ(3, lines[0].level);
        EXPECT_EQ("Could not acquire BEX in 128B mode!!", lines[0].text);
    }
}

TEST(RankUpdateTest, EachCallIsProfiled) {
    for (const Form& form : kForms) {
        BexProfiler* profiler = bexProfilingDomainGet();
        profiler->dump();
        BexLogger1M::dump(nullptr, 0);
        Problem p = makeProblem(148, 50, 148, 50, 6);
        ASSERT_EQ(0, runForm(form, p));
        // The profiler is dumped after the kernel and before the logger is read, because the text
        // searched below is taken from the logger.
        profiler->dump();
        std::vector<char> out(BexLogger1M::kCapacity);
        // The length comes from the return value of dump, so the buffer needs no terminating zero.
        const std::string text(out.data(), static_cast<size_t>(BexLogger1M::dump(out.data(), BexLogger1M::kCapacity)));
        // The label carries n and K, here 148x50, and is the same for both forms.
        EXPECT_NE(std::string::npos, text.find(":cxx::BlockWiseRankUpdateUpper2_bex[148x50]: ")) << form.name << text;
    }
}

TEST(RankUpdateDeathTest, SizeMismatchesAreFatal) {
    // This style runs the test binary afresh for the dying child instead of continuing from a
    // plain fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Form& form : kForms) {
        Problem p = makeProblem(16, 4, 16, 4, 7);
        // U is declared with 15 rows against 16 rows of P; the second call instead gives P 15
        // columns for its 16 rows.
        EXPECT_DEATH(form.entry(p.P.data(), p.U.data(), 16, 16, 16, 0, 15, 4, 4, 0, 0.0f),
                     "src/bexMathVIO_cxx:762 U_rows == A_rows");
        EXPECT_DEATH(form.entry(p.P.data(), p.U.data(), 16, 15, 16, 0, 16, 4, 4, 0, 0.0f),
                     "src/bexMathVIO_cxx:763 A_cols == A_rows");
    }
}

}  // namespace
