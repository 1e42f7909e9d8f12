// Levenberg-Marquardt: small problems with known answers, the damping schedule,
// the stop reasons and the iteration table.
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Common/Logger.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"
#include "VkTest/KalLogCapture.h"
#include "VkTest/PinnedClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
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

// The circle fit of the first test, each residual scaled by `scale`.
struct ScaledCircleCost {
    double px, py, scale;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 2>& c, const Vector<T, 1>& radius) const {
        using std::sqrt;
        const T dx = c.getItem(0) - px;
        const T dy = c.getItem(1) - py;
        r.getItem(0) = (sqrt(dx * dx + dy * dy) - radius.getItem(0)) * scale;
    }
};

// A zero residual on a variable of its own whose every plain evaluation (not
// a linearisation) moves the pinned clock on: each evaluation of the whole
// system then takes a known time.
struct ClockCost {
    VkTest::PinnedClock* clock;
    uint64_t microseconds;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 1>& v) const {
        if constexpr (std::is_same<T, double>::value) clock->advance(microseconds);
        r.getItem(0) = v.getItem(0) * 0.0;
    }
};

std::vector<ScaledCircleCost> circlePoints(double scale, int n) {
    std::vector<ScaledCircleCost> costs;
    for (int i = 0; i < n; ++i) {
        // Off the circle by a little, so that the optimum keeps some error.
        const double a = 0.7 * i, wobble = 0.02 * std::sin(3.0 * i);
        costs.push_back({1.0 + (2.0 + wobble) * std::cos(a), -1.0 + (2.0 + wobble) * std::sin(a), scale});
    }
    return costs;
}

// A circle fit over the given points (which must outlive it) from a start, in
// a system and with a quiet solver of its own; Tukey-weighted when given a weight.
struct CircleFit {
    CircleFit(const std::vector<ScaledCircleCost>& costs, double x, double y, double r,
              TukeyWeight<double>* weight = nullptr)
        : center(x, y), radius(r) {
        for (const ScaledCircleCost& k : costs) {
            if (weight) {
                system.addAD<1>(k, center, radius, weight);
            } else {
                system.addAD<1>(k, center, radius);
            }
        }
        solver.verbose = false;
    }
    LMSolver<double, SparseLinearSolver>::Result solve() { return solver.solve(system); }

    Vector<double, 2> center;
    Vector<double, 1> radius;
    System<double> system;
    LMSolver<double, SparseLinearSolver> solver;
};

TEST(LMSolverTest, RobustScaleIsEstimatedEveryIterationOrOnceFromTheStart) {
    struct Case {
        bool everyIteration;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        std::vector<ScaledCircleCost> costs = circlePoints(1.0, 10);
        // One gross outlier, 3 outside the circle.
        costs[4].px += 3.0 * std::cos(0.7 * 4);
        costs[4].py += 3.0 * std::sin(0.7 * 4);
        TukeyWeight<double> weight;
        CircleFit fit(costs, 0.9, -0.9, 1.9, &weight);
        // The squared residuals at the start, for the cut-off the solve must keep.
        std::vector<double> start;
        for (const ScaledCircleCost& k : costs) {
            Vector<double, 1> r;
            k(r, fit.center, fit.radius);
            start.push_back(r.getItem(0) * r.getItem(0));
        }
        std::vector<double> sorted = start;
        std::sort(sorted.begin(), sorted.end());
        const double n = double(sorted.size());
        const double sigma = 1.4826 * (1.0 + 5.0 / (2.0 * n - 6.0)) * std::sqrt(sorted[sorted.size() / 2]);
        const double startCutoff = 4.6851 * sigma;

        fit.solver.reestimateEveryIteration = c.everyIteration;
        LMSolver<double, SparseLinearSolver>::Result res;
        int estimates = 0;
        {
            VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
            res = fit.solve();
            estimates = capture.count("TukeyWeight::updateParameters sigma ");
        }
        ASSERT_GE(res.derivatives, 2u) << c.everyIteration;
        if (c.everyIteration) {
            // Once per outer iteration, that is per linearisation.
            EXPECT_EQ(size_t(estimates), res.derivatives);
            EXPECT_LT(weight.threshold, 0.5 * startCutoff * startCutoff);
        } else {
            EXPECT_EQ(estimates, 1);
            EXPECT_NEAR(weight.threshold, startCutoff * startCutoff, 1e-9 * startCutoff * startCutoff);
        }
        // Either way the outlier is cut: the circle is the plain fit of the
        // other points.
        std::vector<ScaledCircleCost> inliers = costs;
        inliers.erase(inliers.begin() + 4);
        CircleFit plain(inliers, 0.9, -0.9, 1.9);
        plain.solve();
        EXPECT_NEAR(fit.center.getItem(0), plain.center.getItem(0), 2e-3) << c.everyIteration;
        EXPECT_NEAR(fit.center.getItem(1), plain.center.getItem(1), 2e-3) << c.everyIteration;
        EXPECT_NEAR(fit.radius.getItem(0), plain.radius.getItem(0), 2e-3) << c.everyIteration;
    }
}

// r = x^2 - a + b: from x near 0 the Gauss-Newton step overshoots far. The
// weighted sets take two variables; b is held at 0.
struct SquareCost {
    double a;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 1>& x, const Vector<T, 1>& b) const {
        r.getItem(0) = x.getItem(0) * x.getItem(0) - a + b.getItem(0);
    }
};

TEST(LMSolverTest, AStepThatLowersTheRobustErrorOnlyByCuttingEveryFitIsRefused) {
    struct Case {
        bool innerLoop;
        bool guard;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
        std::vector<SquareCost> costs;
        for (int i = 0; i < 6; ++i) costs.push_back({1.0 + 0.01 * (i - 2.5)});
        TukeyWeight<double> weight;
        Vector<double, 1> x(0.1);
        Vector<double, 1> b(0.0);
        System<double> system;
        for (const SquareCost& k : costs) system.addAD<1>(k, x, b, &weight);
        system.setConstant(b);
        LMSolver<double, SparseLinearSolver> solver;
        solver.verbose = false;
        solver.innerLoop = c.innerLoop;
        // The cut-off of the start, as the local bundle adjustment keeps it.
        solver.reestimateEveryIteration = false;
        if (!c.guard) solver.maxHeldErrorRise = std::numeric_limits<double>::infinity();
        const LMSolver<double, SparseLinearSolver>::Result res = solver.solve(system);
        // The first step lands near x = 5, where every residual is past the
        // cut-off and the weighted error is 0.
        if (c.guard) {
            double mean = 0.0;
            for (const SquareCost& k : costs) mean += k.a / double(costs.size());
            EXPECT_NEAR(x.getItem(0), std::sqrt(mean), 1e-6) << c.innerLoop;
            // Every record weighs in, with the start's cut-off.
            double expected = 0.0;
            for (const SquareCost& k : costs) {
                const double e = (mean - k.a) * (mean - k.a);
                expected += e * weight.evaluate(e).first;
                EXPECT_TRUE(weight.evaluate(e).second);
            }
            EXPECT_NEAR(res.error, expected, 1e-6 * expected) << c.innerLoop;
        } else {
            EXPECT_GT(x.getItem(0), 3.0) << c.innerLoop;
            EXPECT_EQ(res.error, 0.0) << c.innerLoop;
        }
    }
}

TEST(LMSolverTest, RelativeErrorChangeStopDoesNotDependOnTheCostsSize) {
    // Residuals scaled by a power of two, damping by its square: every step is
    // the same to the bit and only the errors are scaled, so a stop that does
    // not follow the cost's size ends both solves at the same iteration.
    const double scale = 1.0 / 1024.0;
    struct Case {
        bool relative;
        bool sameStop;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        std::vector<LMSolver<double, SparseLinearSolver>::Result> results;
        std::vector<Vector<double, 2>> centers;
        for (const double s : {1.0, scale}) {
            const std::vector<ScaledCircleCost> costs = circlePoints(s, 10);
            CircleFit fit(costs, 0.3, -0.4, 1.5);
            fit.solver.initialRegularization = 1e-3 * s * s;
            fit.solver.minError = 0;
            fit.solver.minRelError = 0;
            fit.solver.minDeltaInf = 0;
            fit.solver.minDeltaError = 1e-4;
            fit.solver.relativeDeltaError = c.relative;
            results.push_back(fit.solve());
            centers.push_back(fit.center);
        }
        EXPECT_EQ(results[0].reason, unsigned(Solver<double>::DELTA_ERROR)) << c.relative;
        EXPECT_EQ(results[0].inversions == results[1].inversions, c.sameStop) << c.relative;
        EXPECT_EQ(centers[0].getItem(0) == centers[1].getItem(0), c.sameStop) << c.relative;
        if (c.sameStop) {
            EXPECT_EQ(results[1].reason, results[0].reason);
            EXPECT_EQ(results[1].error, results[0].error * scale * scale);
        } else {
            // The absolute bound stops the small cost after its first kept step.
            EXPECT_EQ(results[1].inversions, 1u);
            EXPECT_LT(results[1].inversions, results[0].inversions);
        }
    }
}

TEST(LMSolverTest, TimeOutStopsBeforeAPhaseThatWouldPassItWithTheLastKeptState) {
    // Every evaluation of the system takes 1 ms of the pinned clock, and
    // nothing else takes any. Before each phase the solve adds the longest
    // time that phase has taken so far (a trial: its evaluation) and does not
    // begin it past the limit.
    struct Case {
        bool innerLoop;
        float timeOut;
        size_t evaluations, derivatives, inversions;
    };
    const Case cases[] = {
        // e0 at 1 ms, kept trial at 2 ms; the next e0 would end at 3 ms.
        {false, 2.5e-3f, 2, 1, 1},
        // e0 at 1 ms; a trial (an evaluation among its work) would end at
        // 2 ms: stop after the first linearisation, before its factorisation.
        {false, 1.5e-3f, 1, 1, 0},
        // e0 at 1 ms; an inner step (at least an evaluation) would end at 2 ms.
        {true, 1.5e-3f, 1, 0, 0},
        // e0, inner step, kept trial at 3 ms, e0 at 4 ms; another inner step
        // would end at 5 ms.
        {true, 4.5e-3f, 4, 1, 1},
        // No limit: the solve runs to its thresholds.
        {false, 0.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VkTest::PinnedClock clock(1000000);
        const std::vector<ScaledCircleCost> costs = circlePoints(1.0, 10);
        CircleFit fit(costs, 0.3, -0.4, 1.5);
        Vector<double, 1> tick(0.0);
        // The system keeps the cost by its address.
        const ClockCost clockCost{&clock, 1000};
        fit.system.addAD<1>(clockCost, tick);
        fit.solver.innerLoop = c.innerLoop;
        fit.solver.timeOut = c.timeOut;
        const LMSolver<double, SparseLinearSolver>::Result res = fit.solve();
        const Vector<double, 2>& center = fit.center;
        const Vector<double, 1>& radius = fit.radius;
        if (c.timeOut == 0.0f) {
            EXPECT_EQ(res.reason & Solver<double>::TIME_OUT, 0u);
            EXPECT_GT(res.inversions, 2u);
            continue;
        }
        SCOPED_TRACE(::testing::Message() << "inner " << c.innerLoop << " time-out " << c.timeOut);
        EXPECT_EQ(res.reason, unsigned(Solver<double>::TIME_OUT));
        EXPECT_EQ(res.evaluations, c.evaluations);
        EXPECT_EQ(res.derivatives, c.derivatives);
        EXPECT_EQ(res.inversions, c.inversions);
        EXPECT_NEAR(res.time, float(c.evaluations) * 1e-3f, 1e-6f);
        EXPECT_LE(res.time, c.timeOut);

        // The state written back is the one whose error the result reports: a
        // fresh evaluation there gives it again, and it is below the start.
        const double solved[3] = {center.getItem(0), center.getItem(1), radius.getItem(0)};
        double error = 0.0;
        for (const ScaledCircleCost& k : costs) {
            Vector<double, 1> r;
            k(r, center, radius);
            error += r.getItem(0) * r.getItem(0);
        }
        EXPECT_NEAR(error, res.error, 1e-12 * res.initialError);
        EXPECT_LE(res.error, res.initialError);
        if (c.innerLoop) continue;
        // Without inner steps: the same solve cut off by the iteration limit
        // after as many factorisations ends in the same state.
        CircleFit reference(costs, 0.3, -0.4, 1.5);
        reference.solver.maxIterations = c.inversions;
        if (c.inversions > 0) reference.solve();
        EXPECT_EQ(reference.center.getItem(0), solved[0]);
        EXPECT_EQ(reference.center.getItem(1), solved[1]);
        EXPECT_EQ(reference.radius.getItem(0), solved[2]);
    }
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
