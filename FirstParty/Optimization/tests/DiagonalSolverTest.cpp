// The per-variable solver of the inner iterations.
#include "AR/Math/Optimization/DiagonalSolver.h"
#include "AR/Math/Optimization/LMSolver.h"

#include "AR/Math/Vector.h"
#include "VkTest/KalLogCapture.h"
#include "OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;

namespace {

// r = M x - c for a 2-vector.
struct LinearCost {
    double M[2][2];
    double c[2];
    template <class T>
    void operator()(Vector<T, 2>& r, const Vector<T, 2>& x) const {
        for (int i = 0; i < 2; ++i) r.getItem(i) = M[i][0] * x.getItem(0) + M[i][1] * x.getItem(1) - c[i];
    }
};

// r = x - y for two 2-vectors.
struct DifferenceCost {
    template <class T>
    void operator()(Vector<T, 2>& r, const Vector<T, 2>& x, const Vector<T, 2>& y) const {
        for (int i = 0; i < 2; ++i) r.getItem(i) = x.getItem(i) - y.getItem(i);
    }
};

AR::Common::Vector<uint32_t> labelsOf(std::initializer_list<uint32_t> values) {
    AR::Common::Vector<uint32_t> labels;
    for (uint32_t v : values) labels.push_back(v);
    return labels;
}

}  // namespace

TEST(DiagonalSolverTest, PositiveDefiniteBlockMovesByItsSolutionAndRelinearises) {
    // Two records on x: the least-squares solution is that of the stacked system.
    const LinearCost a{{{2, 1}, {0, 1}}, {1, 2}};
    const LinearCost b{{{1, -1}, {3, 0}}, {0.5, 1}};
    Vector<double, 2> x(0.0, 0.0);
    Vector<double, 2> untouched(5.0, 6.0);
    System<double> system;
    system.addAD<2>(a, x);
    system.addAD<2>(b, x);
    system.addVariable(untouched);
    system.setup(VariableDimSort<double>());
    DiagonalSolver<double> solver;
    solver.setup(system, labelsOf({0, 0}));
    EXPECT_EQ(solver.values.size(), 12u);
    solver.solve(1.0);
    // Normal equations of the four rows, solved independently.
    std::vector<double> H(4, 0.0), g(2, 0.0);
    for (const LinearCost* c : {&a, &b}) {
        for (int i = 0; i < 2; ++i) {
            for (int p = 0; p < 2; ++p) {
                for (int q = 0; q < 2; ++q) H[p * 2 + q] += c->M[i][p] * c->M[i][q];
                g[p] += c->M[i][p] * c->c[i];
            }
        }
    }
    const std::vector<double> expected = OptimizationTest::denseSolve(H, g);
    EXPECT_NEAR(x.getItem(0), expected[0], 1e-12);
    EXPECT_NEAR(x.getItem(1), expected[1], 1e-12);
    // The unconstrained variable has an all-zero block: it keeps its state.
    EXPECT_EQ(untouched.getItem(0), 5.0);
    EXPECT_EQ(untouched.getItem(1), 6.0);
    // A second solve linearises again at the moved state: the step is zero now.
    const Vector<double, 2> first = x;
    solver.solve(1.0);
    EXPECT_NEAR(x.getItem(0), first.getItem(0), 1e-12);
    EXPECT_NEAR(x.getItem(1), first.getItem(1), 1e-12);
}

TEST(DiagonalSolverTest, OnlyTheVariablesOfTheSetMove) {
    const DifferenceCost cost;
    const LinearCost anchor{{{1, 0}, {0, 1}}, {3, 4}};
    Vector<double, 2> x(0.0, 0.0), y(1.0, 1.0);
    System<double> system;
    system.addAD<2>(cost, x, y);
    system.addAD<2>(anchor, y);
    system.setup(VariableDimSort<double>());
    DiagonalSolver<double> solver;
    // x has index 0 and y index 1 (same dimension, order of addition).
    solver.setup(system, labelsOf({0, 1}));
    EXPECT_EQ(solver.offset[1], size_t(-1));
    solver.solve(0.0);
    // x alone: its step makes x - y vanish with y held fixed.
    EXPECT_DOUBLE_EQ(x.getItem(0), 1.0);
    EXPECT_DOUBLE_EQ(x.getItem(1), 1.0);
    EXPECT_EQ(y.getItem(0), 1.0);

    VkTest::KalLogCapture capture;
    double J[4] = {1, 0, 0, 1}, r[2] = {0, 0}, WJt[4];
    solver.addConstraint<2, 2>(1, J, r, 1.0, WJt);
    solver.setup(system, labelsOf({0}));
    const std::vector<std::string> texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT offset[v] != size_t(-1) "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT system.activeVariables.size() == labels.size() "), 0u);
}
