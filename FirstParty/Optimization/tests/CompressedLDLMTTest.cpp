// The multithreaded block LDL^T gives the serial factors bit for bit, whichever
// spin pool it borrows, returns the pool on success and on failure, and stays
// correct with more concurrent factorisations than pooled spin pools.
#include "AR/Math/Optimization/CompressedLDL.h"
#include "AR/Math/Optimization/CompressedLDLMT.h"
#include "AR/Math/Optimization/TableKernel.h"

#include "AR/Common/WorkerPool.h"
#include "OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace AR::Math::Optimization;
using namespace OptimizationTest;

namespace {

typedef AR::Common::ScopedSpinWorkerPool SpinPools;

// Points (3) first, then poses (6): every point sees three poses, and the pose
// columns of L fill in completely, so many columns hold two or more blocks.
BlockPattern arrowPattern(unsigned numPoints, unsigned numPoses) {
    BlockPattern pattern;
    for (unsigned j = 0; j < numPoints; ++j) pattern.dims.push_back(3);
    for (unsigned k = 0; k < numPoses; ++k) pattern.dims.push_back(6);
    for (unsigned j = 0; j < numPoints; ++j) {
        for (unsigned s = 0; s < 3; ++s) pattern.offDiagonal.push_back({j, numPoints + (j + s) % numPoses});
    }
    for (unsigned k = 0; k + 1 < numPoses; ++k) pattern.offDiagonal.push_back({numPoints + k, numPoints + k + 1});
    return pattern;
}

struct Problem {
    explicit Problem(const BlockPattern& p) : pattern(p) {
        dense = randomSpd(pattern, 21u);
        A.init(pattern.blockDims(), pattern.coordinates());
        fillBlocks(A, pattern, dense);
        serial.setup(A);
        EXPECT_TRUE(serial.compute(A, 0.125f));
    }
    BlockPattern pattern;
    std::vector<double> dense;
    CompressedBlockMatrix<float> A;
    CompressedLDL<float, TableKernel<float>> serial;
};

bool sameFactors(const CompressedLDL<float, TableKernel<float>>& a, const CompressedLDL<float, TableKernel<float>>& b) {
    return a.m.values.size() == b.m.values.size() && a.inverseDiagonal.size() == b.inverseDiagonal.size() &&
           std::memcmp(a.m.values.begin(), b.m.values.begin(), a.m.values.size() * sizeof(float)) == 0 &&
           std::memcmp(a.inverseDiagonal.begin(), b.inverseDiagonal.begin(), a.inverseDiagonal.size() * sizeof(float)) == 0;
}

bool factoriseAndCompare(const Problem& problem, CompressedLDLMT<float, TableKernel<float>>& mt) {
    mt.setup(problem.A);
    if (!mt.compute(problem.A, 0.125f)) return false;
    return sameFactors(problem.serial, mt);
}

}  // namespace

TEST(CompressedLDLMTTest, SameFactorsWithTwoOneOrNoPooledSpinPoolsFree) {
    const Problem problem(arrowPattern(40, 6));
    CompressedLDLMT<float, TableKernel<float>> mt;
    EXPECT_TRUE(factoriseAndCompare(problem, mt));
    {
        SpinPools::Scoped first = SpinPools::getSpinPool();
        EXPECT_TRUE(factoriseAndCompare(problem, mt));
        {
            SpinPools::Scoped second = SpinPools::getSpinPool();
            EXPECT_TRUE(factoriseAndCompare(problem, mt));
        }
    }
    EXPECT_EQ(SpinPools::Pool::get().getFreeCount(), 2);

    // The solution equals the serial one too.
    AR::Math::Vector<float, -1> b, x1, x2;
    b.resize(problem.pattern.total());
    for (size_t i = 0; i < b.size(); ++i) b.getItem(i) = float(i % 7) - 3.0f;
    x1.resize(b.size());
    x2.resize(b.size());
    problem.serial.solve(x1, b);
    mt.solve(x2, b);
    ASSERT_EQ(x1.size(), x2.size());
    for (size_t i = 0; i < x1.size(); ++i) EXPECT_EQ(x1.getItem(i), x2.getItem(i));
}

TEST(CompressedLDLMTTest, FailingPivotReturnsFalseAndThePool) {
    Problem problem(arrowPattern(12, 4));
    CompressedLDLMT<float, TableKernel<float>> mt;
    mt.setup(problem.A);
    // A block row in the middle that is strongly indefinite.
    const unsigned k = 14;
    float* diagonal = problem.A.x[problem.A.p[k + 1] - 1];
    for (unsigned i = 0; i < 36; ++i) diagonal[i] = (i % 7 == 0) ? -100.0f : 0.0f;
    EXPECT_FALSE(mt.compute(problem.A, 0.0f));
    EXPECT_EQ(SpinPools::Pool::get().getFreeCount(), 2);

    // The pool can be borrowed again, and a repaired matrix factorises as the serial one.
    fillBlocks(problem.A, problem.pattern, problem.dense);
    EXPECT_TRUE(factoriseAndCompare(problem, mt));
    EXPECT_EQ(SpinPools::Pool::get().getFreeCount(), 2);
}

TEST(CompressedLDLMTTest, ConcurrentFactorisationsBeyondThePooledPoolsStayCorrect) {
    const Problem problem(arrowPattern(40, 6));
    for (unsigned threads : {3u, 6u}) {
        std::atomic<int> good(0);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&problem, &good]() {
                CompressedLDLMT<float, TableKernel<float>> mt;
                bool all = true;
                for (int round = 0; round < 5; ++round) all = factoriseAndCompare(problem, mt) && all;
                if (all) good.fetch_add(1);
            });
        }
        for (std::thread& w : workers) w.join();
        EXPECT_EQ(good.load(), int(threads));
        EXPECT_EQ(SpinPools::Pool::get().getFreeCount(), 2);
    }
}
