// Levenberg-Marquardt: small problems with known answers, the damping schedule,
// the stop reasons and the iteration table.
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Common/Logger.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;

namespace {

// Distance of a point from the circle (cx, cy, r).
struct CircleCost {
    double px, py;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 3>& c) const {
        using std::sqrt;
        const T dx = c.getItem(0) - px;
        const T dy = c.getItem(1) - py;
        r.getItem(0) = sqrt(dx * dx + dy * dy) - c.getItem(2);
    }
};

// y = a x + b through one point.
struct LineCost {
    float x, y;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 2>& line) const {
        r.getItem(0) = line.getItem(0) * x + line.getItem(1) - y;
    }
};

// A scalar residual of a single value.
struct ScalarCost {
    // r = f(x) with a shape chosen by the test.
    int shape;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 1>& v) const {
        using std::sqrt;
        const T x = v.getItem(0);
        if (shape == 0) r.getItem(0) = x * 0.0f;            // zero residual everywhere
        if (shape == 1) r.getItem(0) = (x * 1e30f) * 1e30f + 1.0f;  // value 1 at 0, derivative overflows
        if (shape == 2) r.getItem(0) = sqrt(x) - 0.1f;      // Newton overshoots below 0
        if (shape == 3) r.getItem(0) = x * x - 1.0f;        // Newton overshoots far
    }
};

struct CenterRadiusCost {
    double px, py;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 2>& c, const Vector<T, 1>& radius) const {
        using std::sqrt;
        const T dx = c.getItem(0) - px;
        const T dy = c.getItem(1) - py;
        r.getItem(0) = sqrt(dx * dx + dy * dy) - radius.getItem(0);
    }
};

struct PointCost {
    Vector<double, 3> p, q;
    template <class T>
    void operator()(Vector<T, 3>& r, const SE3<T>& pose) const {
        const Vector<T, 3> moved = pose * p;
        for (int i = 0; i < 3; ++i) r.getItem(i) = moved.getItem(i) - q.getItem(i);
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(LMSolverTest, CircleFitConvergesToTheTruth) {
    const double cx = 1.5, cy = -2.0, radius = 3.0;
    std::vector<CircleCost> costs;
    for (int i = 0; i < 12; ++i) {
        const double a = 0.5 * i;
        costs.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    Vector<double, 3> circle(0.5, -1.0, 2.0);
    System<double> system;
    for (const CircleCost& c : costs) system.addAD<1>(c, circle);
    LMSolver<double, SparseLinearSolver> solver;
    solver.verbose = false;
    const LMSolver<double, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_NEAR(circle.getItem(0), cx, 1e-9);
    EXPECT_NEAR(circle.getItem(1), cy, 1e-9);
    EXPECT_NEAR(circle.getItem(2), radius, 1e-9);
    EXPECT_LT(res.error, 1e-16);
    EXPECT_GT(res.initialError, 1.0);
    EXPECT_NE(res.reason, 0u);
}

TEST(LMSolverTest, ZeroResidualStopsWithDeltaInfAndErrorL2AndWritesTheTable) {
    const ScalarCost cost{0};
    Vector<float, 1> value(2.0f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    std::vector<std::string> lines;
    LMSolver<float, SparseLinearSolver>::Result res;
    {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
        res = solver.solve(system);
        lines = capture.lines();
    }
    EXPECT_EQ(res.evaluations, 2u);
    EXPECT_EQ(res.derivatives, 1u);
    EXPECT_EQ(res.inversions, 1u);
    EXPECT_EQ(res.reason, unsigned(Solver<float>::DELTA_INF | Solver<float>::ERROR_L2));
    EXPECT_STREQ(res.describe().c_str(), "convergence because: DELTA_INF ERROR_L2 ");
    EXPECT_EQ(res.regularization, 1e-5f * 10.0f);
    EXPECT_EQ(res.deltaInf, 0.0f);
    EXPECT_EQ(value.getItem(0), 2.0f);

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[0],
                         "evals\tderivs\tinv\tupdate\tinner\treg\t\tinit err\tinner err \tnew error\terror\t\trel "
                         "error\tdel error\tdelta_inf\ttime"));
    EXPECT_TRUE(contains(lines[1],
                         "  2\t  1\t  1\tNO_IMPR\tIL_OFF \t0.000010000000\t0.000000000000\t0.000000000000\t"
                         "0.000000000000\t0.000000000000\t1.000000000000\t1000.000000000000\t0.000000000000\t"))
        << lines[1];
    EXPECT_TRUE(contains(lines[2], "convergence because: DELTA_INF ERROR_L2 ")) << lines[2];
}

TEST(LMSolverTest, LinearProblemTakesOneStepThenStopsOnDeltaInf) {
    // y = x + 0.5 with small offsets, so the optimum keeps some error.
    const float xs[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
    const float offsets[] = {0.01f, -0.02f, 0.015f, -0.01f, 0.005f};
    std::vector<LineCost> costs;
    for (int i = 0; i < 5; ++i) costs.push_back({xs[i], xs[i] + 0.5f + offsets[i]});
    Vector<float, 2> line(0.0f, 0.0f);
    System<float> system;
    for (const LineCost& c : costs) system.addAD<1>(c, line);
    LMSolver<float, DenseLinearSolver> solver;
    std::vector<std::string> lines;
    LMSolver<float, DenseLinearSolver>::Result res;
    {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
        res = solver.solve(system);
        lines = capture.lines();
    }
    // The normal equations are diagonal: the least-squares line is known in closed form.
    double sxy = 0, sy = 0;
    for (int i = 0; i < 5; ++i) {
        sxy += double(xs[i]) * costs[i].y;
        sy += costs[i].y;
    }
    EXPECT_NEAR(line.getItem(0), sxy / 2.5, 1e-5);
    EXPECT_NEAR(line.getItem(1), sy / 5.0, 1e-5);
    EXPECT_EQ(res.derivatives, 2u);
    EXPECT_EQ(res.inversions, 2u);
    EXPECT_NE(res.reason & Solver<float>::DELTA_INF, 0u);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[1], "  2\t  1\t  1\tSUCCESS\tIL_OFF \t0.000010000000\t")) << lines[1];
    // The kept step divided the damping by ten for the next factorisation.
    EXPECT_TRUE(contains(lines[2], "\t  2\t  2\t")) << lines[2];
    EXPECT_TRUE(contains(lines[2], "\tIL_OFF \t0.000001000000\t")) << lines[2];
}

TEST(LMSolverTest, RefusedVariableOrderReturnsAtOnce) {
    const ScalarCost cost{3};
    Vector<float, 1> value(0.5f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.variableOrder = 2;
    VkTest::KalLogCapture capture;
    const LMSolver<float, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_EQ(res.reason, 0u);
    EXPECT_EQ(res.evaluations, 0u);
    EXPECT_EQ(res.error, 0.0f);
    EXPECT_EQ(value.getItem(0), 0.5f);
    Variable<float>* v = system.addVariable(value);
    EXPECT_EQ(v->state, static_cast<void*>(&value));
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT false "), 0u);
}

TEST(LMSolverTest, MaxIterationsOneStopsAfterTheFirstFactorisation) {
    const ScalarCost cost{3};
    Vector<float, 1> value(0.5f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.verbose = false;
    solver.maxIterations = 1;
    const LMSolver<float, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_EQ(res.inversions, 1u);
    EXPECT_NE(res.reason & Solver<float>::MAX_ITERATIONS, 0u);
}

TEST(LMSolverTest, MatrixThatNeverFactorisesEndsWithMaxReg) {
    // The derivative overflows to infinity: no damping makes the pivot finite.
    const ScalarCost cost{1};
    Vector<float, 1> value(0.0f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.verbose = false;
    const LMSolver<float, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_EQ(res.inversions, 26u);
    EXPECT_EQ(res.evaluations, 1u);
    EXPECT_EQ(res.reason, unsigned(Solver<float>::MAX_REG));
    EXPECT_EQ(value.getItem(0), 0.0f);
}

TEST(LMSolverTest, WithoutWriteBackTheClientKeepsItsValue) {
    std::vector<CircleCost> costs;
    for (int i = 0; i < 6; ++i) costs.push_back({std::cos(1.0 * i), std::sin(1.0 * i)});
    Vector<double, 3> circle(0.2, 0.1, 2.0);
    System<double> system;
    for (const CircleCost& c : costs) system.addAD<1>(c, circle);
    LMSolver<double, SparseLinearSolver> solver;
    solver.verbose = false;
    solver.writeBack = false;
    const LMSolver<double, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_LT(res.error, 1e-9);
    EXPECT_EQ(circle.getItem(0), 0.2);
    EXPECT_EQ(circle.getItem(2), 2.0);
    EXPECT_EQ(system.addVariable(circle)->state, static_cast<void*>(&circle));
}

TEST(LMSolverTest, WorseInnerStepIsUndoneAndTheOuterStepStartsBeforeIt) {
    const ScalarCost cost{3};
    Vector<float, 1> value(0.1f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.innerLoop = true;
    std::vector<std::string> lines;
    {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
        solver.solve(system);
        lines = capture.lines();
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[1], "\tIL_FAIL\t")) << lines[1];
    // The inner error column holds the error after the inner step, (5.05^2 - 1)^2.
    const size_t start = lines[1].find("\tIL_FAIL\t") + 9;
    std::vector<double> columns;
    size_t pos = start;
    for (int i = 0; i < 3; ++i) {
        const size_t next = lines[1].find('\t', pos);
        columns.push_back(std::stod(lines[1].substr(pos, next - pos)));
        pos = next + 1;
    }
    EXPECT_NEAR(columns[1], 0.9801, 1e-5);     // init err at x = 0.1
    EXPECT_NEAR(columns[2], 600.3725, 0.05);   // inner err
    EXPECT_NEAR(value.getItem(0), 1.0f, 1e-4f);
}

TEST(LMSolverTest, InnerStepWithANotANumberErrorIsUndone) {
    // From x = 1 the inner Newton step lands at -0.8, where sqrt is not a number.
    const ScalarCost cost{2};
    Vector<float, 1> value(1.0f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.innerLoop = true;
    std::vector<std::string> lines;
    LMSolver<float, SparseLinearSolver>::Result res;
    {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
        res = solver.solve(system);
        lines = capture.lines();
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[1], "\tIL_FAIL\t")) << lines[1];
    EXPECT_TRUE(std::isfinite(res.error));
    EXPECT_NEAR(value.getItem(0), 0.01f, 1e-5f);
}

TEST(LMSolverTest, ConstantVariablesGetNoBlockAndNoStep) {
    std::vector<CenterRadiusCost> costs;
    for (int i = 0; i < 8; ++i) costs.push_back({1.0 + 2.0 * std::cos(0.8 * i), -1.0 + 2.0 * std::sin(0.8 * i)});
    Vector<double, 2> center(0.0, 0.0);
    Vector<double, 1> radius(2.0);
    System<double> system;
    for (const CenterRadiusCost& c : costs) system.addAD<1>(c, center, radius);
    system.setConstant(radius);
    LMSolver<double, SparseLinearSolver> solver;
    solver.verbose = false;
    solver.solve(system);
    EXPECT_EQ(solver.linearSolver.A.size(), 1u);
    EXPECT_EQ(solver.x.size(), 2u);
    EXPECT_EQ(radius.getItem(0), 2.0);
    EXPECT_NEAR(center.getItem(0), 1.0, 1e-9);
    EXPECT_NEAR(center.getItem(1), -1.0, 1e-9);
}

TEST(LMSolverTest, PoseFromPointCorrespondences) {
    const SE3<double> truth = SE3<double>::exp(Vector<double, 6>(0.3, -0.2, 1.0, 0.4, -0.3, 0.5));
    std::vector<PointCost> costs;
    const double points[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 2, 0.5}, {0.3, -1, 2}};
    for (const auto& p : points) {
        const Vector<double, 3> pv(p[0], p[1], p[2]);
        costs.push_back({pv, truth * pv});
    }
    SE3<double> pose;
    System<double> system;
    for (const PointCost& c : costs) system.addAD<3>(c, pose);
    LMSolver<double, SparseLinearSolver> solver;
    solver.verbose = false;
    // Run to the rounding floor.
    solver.minError = 0;
    solver.minRelError = 0;
    solver.minDeltaError = 0;
    solver.minDeltaInf = 1e-13;
    const LMSolver<double, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_LT(res.error, 1e-24);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pose.translation().getItem(i), truth.translation().getItem(i), 1e-9);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(pose.rotation().getItem(i, j), truth.rotation().getItem(i, j), 1e-9);
    }
}

TEST(LMSolverTest, TimeOutIsTestedWithTheOtherStopTests) {
    const ScalarCost cost{3};
    Vector<float, 1> value(0.1f);
    System<float> system;
    system.addAD<1>(cost, value);
    LMSolver<float, SparseLinearSolver> solver;
    solver.verbose = false;
    solver.timeOut = 1e-9f;
    const LMSolver<float, SparseLinearSolver>::Result res = solver.solve(system);
    EXPECT_NE(res.reason & Solver<float>::TIME_OUT, 0u);
    EXPECT_EQ(res.inversions, 1u);
    EXPECT_GT(res.time, 0.0f);
}

TEST(LMSolverTest, SystemWithoutActiveVariablesReturnsTheStartResult) {
    const ScalarCost cost{3};
    Vector<float, 1> value(0.1f);
    System<float> system;
    system.addAD<1>(cost, value);
    system.setConstant(value);
    LMSolver<float, DenseLinearSolver> solver;
    VkTest::KalLogCapture capture;
    const LMSolver<float, DenseLinearSolver>::Result res = solver.solve(system);
    EXPECT_EQ(res.evaluations, 0u);
    EXPECT_EQ(res.reason, 0u);
    EXPECT_EQ(value.getItem(0), 0.1f);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT block!=0 && numItems>0 "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT problem_dim > 0 "), 0u);
}
