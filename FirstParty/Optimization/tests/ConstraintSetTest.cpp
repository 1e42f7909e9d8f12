// Constraint sets: errors, robust weights and the normal equations they
// assemble, checked against Jacobians written out by hand and against finite
// differences of the variables' own updates.
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;

namespace {

// r = M1 x1 + M2 x2 - c with x1 a 2-vector and x2 a 3-vector: J1 = M1, J2 = M2.
struct LinearPairCost {
    double M1[2][2];
    double M2[2][3];
    double c[2];
    template <class T>
    void operator()(Vector<T, 2>& r, const Vector<T, 2>& x1, const Vector<T, 3>& x2) const {
        for (int i = 0; i < 2; ++i) {
            T s = T(0) - c[i];
            for (int k = 0; k < 2; ++k) s = s + M1[i][k] * x1.getItem(k);
            for (int k = 0; k < 3; ++k) s = s + M2[i][k] * x2.getItem(k);
            r.getItem(i) = s;
        }
    }
};

// r = x1 + 2 x2 - 3 x3 + x4 - x5 - c, all 2-vectors (five variables).
struct LinearFiveCost {
    double c[2];
    template <class T>
    void operator()(Vector<T, 2>& r, const Vector<T, 2>& x1, const Vector<T, 2>& x2, const Vector<T, 2>& x3,
                    const Vector<T, 2>& x4, const Vector<T, 2>& x5) const {
        for (int i = 0; i < 2; ++i) {
            r.getItem(i) = x1.getItem(i) + 2.0 * x2.getItem(i) - 3.0 * x3.getItem(i) + x4.getItem(i) - x5.getItem(i) - c[i];
        }
    }
};

// Transformed point against a target.
struct PoseCost {
    Vector<double, 3> target;
    template <class T>
    void operator()(Vector<T, 3>& r, const SE3<T>& pose, const Vector<T, 3>& point) const {
        const Vector<T, 3> q = pose * point;
        for (int i = 0; i < 3; ++i) r.getItem(i) = q.getItem(i) - target.getItem(i);
    }
};

// A residual of value `value` independent of the variable.
struct ConstantCost {
    double value;
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 2>& x1, const Vector<T, 3>& x2) const {
        r.getItem(0) = x1.getItem(0) * 0.0 + x2.getItem(0) * 0.0 + value;
    }
};

// r = the first coordinate of x2 (x1 takes no part).
struct PointXCost {
    template <class T>
    void operator()(Vector<T, 1>& r, const Vector<T, 2>& x1, const Vector<T, 3>& x2) const {
        r.getItem(0) = x1.getItem(0) * 0.0 + x2.getItem(0);
    }
};

// Writes only the first of its two residuals.
struct HalfWrittenCost {
    template <class T>
    void operator()(Vector<T, 2>& r, const Vector<T, 2>& x) const {
        r.getItem(0) = x.getItem(0) - 1.0;
    }
};

// An analytic cost whose residual is the point's first coordinate.
struct AnalyticCost {
    void evaluate(double* r, void** values, double** jacobians) const {
        const Vector<double, 3>& point = *static_cast<const Vector<double, 3>*>(values[1]);
        r[0] = point.getItem(0);
        if (jacobians[0]) {
            for (int c = 0; c < 6; ++c) jacobians[0][c] = 0.0;
        }
        if (jacobians[1]) {
            jacobians[1][0] = 1.0;
            jacobians[1][1] = 0.0;
            jacobians[1][2] = 0.0;
        }
    }
};

struct Assembled {
    std::vector<double> H;  // full symmetric, N x N
    std::vector<double> b;
    size_t N = 0;
};

// Linearises every set of the system into a dense solver and mirrors its lower blocks.
Assembled assemble(System<double>& system) {
    system.setup(VariableDimSort<double>());
    AR::Common::Vector<unsigned> dims;
    for (Variable<double>* v : system.activeVariables) dims.push_back(unsigned(v->dim()));
    DenseLinearSolver<double, TableKernel<double>> dense;
    dense.setup(dims, AR::Common::Vector<Coordinate>());
    dense.clear();
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
        it->second->linearize(system, dense);
    }
    Assembled out;
    out.N = dense.b.size();
    out.H.assign(out.N * out.N, 0.0);
    for (size_t r = 0; r < out.N; ++r) {
        for (size_t c = 0; c < out.N; ++c) out.H[r * out.N + c] = dense.H.getItem(r, c);
    }
    for (size_t i = 0; i < out.N; ++i) out.b.push_back(dense.b.getItem(i));
    return out;
}

// Adds w J^T J and -w J^T r of one record; J has one row per residual over all N columns.
void addReference(Assembled& ref, const std::vector<std::vector<double>>& J, const std::vector<double>& r, double w) {
    for (size_t a = 0; a < ref.N; ++a) {
        for (size_t c = 0; c < ref.N; ++c) {
            for (size_t k = 0; k < J.size(); ++k) ref.H[a * ref.N + c] += w * J[k][a] * J[k][c];
        }
        for (size_t k = 0; k < J.size(); ++k) ref.b[a] -= w * J[k][a] * r[k];
    }
}

// Dense storage keeps the diagonal blocks and the blocks below them only.
void expectLowerBlocks(const Assembled& got, const Assembled& ref, const std::vector<unsigned>& dims, double tol) {
    std::vector<unsigned> block;
    for (unsigned i = 0; i < dims.size(); ++i) block.insert(block.end(), dims[i], i);
    for (size_t r = 0; r < got.N; ++r) {
        for (size_t c = 0; c < got.N; ++c) {
            const double expected = block[r] >= block[c] ? ref.H[r * got.N + c] : 0.0;
            EXPECT_NEAR(got.H[r * got.N + c], expected, tol) << r << " " << c;
        }
        EXPECT_NEAR(got.b[r], ref.b[r], tol) << r;
    }
}

}  // namespace

TEST(ConstraintSetTest, TwoRecordsSharingAVariableAssembleTheNormalEquations) {
    const LinearPairCost first{{{1, 2}, {3, -1}}, {{0.5, 0, 1}, {2, 1, -1}}, {1, 2}};
    const LinearPairCost second{{{-1, 1}, {0, 2}}, {{1, 1, 1}, {0, 3, 1}}, {0.5, -1}};
    Vector<double, 2> x1(0.3, -0.2), y1(1.0, 2.0);
    Vector<double, 3> x2(0.1, 0.2, 0.3);
    System<double> system;
    system.addAD<2>(first, x1, x2);
    system.addAD<2>(second, y1, x2);
    const Assembled got = assemble(system);
    // Order: x1, y1 (dim 2, by addition), then x2 (dim 3).
    ASSERT_EQ(got.N, 7u);
    Assembled ref;
    ref.N = 7;
    ref.H.assign(49, 0.0);
    ref.b.assign(7, 0.0);
    for (const auto* rec : {&first, &second}) {
        const Vector<double, 2>& a = rec == &first ? x1 : y1;
        const size_t col = rec == &first ? 0 : 2;
        std::vector<std::vector<double>> J(2, std::vector<double>(7, 0.0));
        std::vector<double> r(2);
        for (int i = 0; i < 2; ++i) {
            r[i] = -rec->c[i];
            for (int k = 0; k < 2; ++k) {
                J[i][col + k] = rec->M1[i][k];
                r[i] += rec->M1[i][k] * a.getItem(k);
            }
            for (int k = 0; k < 3; ++k) {
                J[i][4 + k] = rec->M2[i][k];
                r[i] += rec->M2[i][k] * x2.getItem(k);
            }
        }
        addReference(ref, J, r, 1.0);
    }
    expectLowerBlocks(got, ref, {2, 2, 3}, 1e-12);

    // The error is the plain sum of squared norms.
    double expectedError = 0;
    for (const auto* rec : {&first, &second}) {
        Vector<double, 2> r;
        (*rec)(r, rec == &first ? x1 : y1, x2);
        expectedError += r.getItem(0) * r.getItem(0) + r.getItem(1) * r.getItem(1);
    }
    double error = 0;
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
        error += it->second->evaluate(system, true);
    }
    EXPECT_DOUBLE_EQ(error, expectedError);
}

TEST(ConstraintSetTest, FiveVariablesAndConstantOnes) {
    const LinearFiveCost cost{{0.5, -0.5}};
    Vector<double, 2> v[5] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    System<double> system;
    system.addAD<2>(cost, v[0], v[1], v[2], v[3], v[4]);
    system.setConstant(v[2]);
    const Assembled got = assemble(system);
    ASSERT_EQ(got.N, 8u);
    const double coefficients[] = {1, 2, 1, -1};  // the active variables 0, 1, 3, 4
    Assembled ref;
    ref.N = 8;
    ref.H.assign(64, 0.0);
    ref.b.assign(8, 0.0);
    std::vector<std::vector<double>> J(2, std::vector<double>(8, 0.0));
    std::vector<double> r(2);
    for (int i = 0; i < 2; ++i) {
        r[i] = v[0].getItem(i) + 2 * v[1].getItem(i) - 3 * v[2].getItem(i) + v[3].getItem(i) - v[4].getItem(i) - cost.c[i];
        for (int a = 0; a < 4; ++a) J[i][2 * a + i] = coefficients[a];
    }
    addReference(ref, J, r, 1.0);
    expectLowerBlocks(got, ref, {2, 2, 2, 2}, 1e-12);
}

TEST(ConstraintSetTest, AllConstantVariablesCountTheErrorButAddNothing) {
    const ConstantCost cost{3.0};
    Vector<double, 2> a(1, 1);
    Vector<double, 3> b(1, 1, 1), free(0, 0, 0);
    System<double> system;
    system.addAD<1>(cost, a, b);
    system.addVariable(free);
    system.setConstant(a);
    system.setConstant(b);
    const Assembled got = assemble(system);
    ASSERT_EQ(got.N, 3u);
    for (double h : got.H) EXPECT_EQ(h, 0.0);
    for (double g : got.b) EXPECT_EQ(g, 0.0);
    EXPECT_EQ(system.constraintSets.begin()->second->evaluate(system, false), 9.0);
}

TEST(ConstraintSetTest, AResidualTheCostLeavesUnsetCountsAsZero) {
    const HalfWrittenCost cost;
    Vector<double, 2> x(4, 7);
    System<double> system;
    system.addAD<2>(cost, x);
    const Assembled got = assemble(system);
    ASSERT_EQ(got.N, 2u);
    // Only row 0 of J = [1 0; 0 0] with r = (3, 0): H = J^T J, b = -J^T r.
    const double H[] = {1, 0, 0, 0};
    const double b[] = {-3, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.H[i], H[i]) << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(got.b[i], b[i]) << i;
    EXPECT_EQ(system.constraintSets.begin()->second->evaluate(system, false), 9.0);
}

TEST(ConstraintSetTest, FewWeightedRecordsAndTukeyOutliers) {
    TukeyWeight<double> tukey;
    const ConstantCost c1{1.0}, c2{2.0}, c3{3.0}, big{100.0};
    Vector<double, 2> a(0, 0);
    Vector<double, 3> b(0, 0, 0);
    System<double> system;
    system.addAD<1>(c1, a, b, &tukey);
    system.addAD<1>(c2, a, b, &tukey);
    system.addAD<1>(c3, a, b, &tukey);
    system.setup(VariableDimSort<double>());
    ConstraintSet<double>* set = system.constraintSets.begin()->second;
    // Three samples: weight 1 for all, the plain sum of squares.
    EXPECT_EQ(set->evaluate(system, true), 14.0);

    // With a gross outlier among ordinary records the outlier adds nothing.
    std::vector<ConstantCost> ordinary;
    for (int i = 0; i < 7; ++i) ordinary.push_back({1.0 + 0.1 * i});
    System<double> robust;
    TukeyWeight<double> weight;
    for (const ConstantCost& c : ordinary) robust.addAD<1>(c, a, b, &weight);
    robust.addAD<1>(big, a, b, &weight);
    robust.setup(VariableDimSort<double>());
    double expected = 0;
    std::vector<double> squares;
    for (const ConstantCost& c : ordinary) squares.push_back(c.value * c.value);
    squares.push_back(1e4);
    std::vector<double> work = squares;
    TukeyWeight<double> reference;
    reference.estimate(work.data(), work.data() + work.size());
    for (double e : squares) expected += e * reference.evaluate(e).first;
    EXPECT_EQ(reference.evaluate(1e4).first, 0.0);
    EXPECT_NEAR(robust.constraintSets.begin()->second->evaluate(robust, true), expected, 1e-12);
}

TEST(ConstraintSetTest, ATrialAddsItsErrorWithTheWeightsHeldFromTheLastEvaluation) {
    // Seven ordinary records and an outlier; the trial fits five of them
    // better and takes the other two past the cut-off.
    const PointXCost automatic;
    const AnalyticCost analytic;
    for (const bool useAnalytic : {false, true}) {
        std::vector<Vector<double, 3>> points;
        for (int i = 0; i < 7; ++i) points.push_back(Vector<double, 3>(1.0 + 0.5 * i, 0, 0));
        points.push_back(Vector<double, 3>(100.0, 0, 0));
        Vector<double, 2> a(0, 0);
        SE3<double> pose;
        TukeyWeight<double> weight;
        System<double> system;
        for (Vector<double, 3>& p : points) {
            if (useAnalytic) {
                system.add<1>(analytic, pose, p, &weight);
            } else {
                system.addAD<1>(automatic, a, p, &weight);
            }
        }
        system.setup(VariableDimSort<double>());
        ConstraintSet<double>& set = *system.constraintSets.begin()->second;

        std::vector<double> start;
        for (const Vector<double, 3>& p : points) start.push_back(p.getItem(0) * p.getItem(0));
        std::vector<double> work = start;
        TukeyWeight<double> reference;
        reference.estimate(work.data(), work.data() + work.size());
        double expected = 0.0;
        for (double e : start) expected += e * reference.evaluate(e).first;
        EXPECT_NEAR(set.evaluate(system, true), expected, 1e-12) << useAnalytic;

        for (size_t q = 0; q < 7; ++q) points[q].getItem(0) = q < 5 ? 0.1 : 40.0;
        double trial = 0.0, heldTrial = 0.0;
        int cut = 0;
        for (size_t q = 0; q < start.size(); ++q) {
            const double e = points[q].getItem(0) * points[q].getItem(0);
            trial += e * reference.evaluate(e).first;
            heldTrial += e * reference.evaluate(start[q]).first;
            if (reference.evaluate(start[q]).second && !reference.evaluate(e).second) ++cut;
        }
        ASSERT_EQ(cut, 2) << useAnalytic;
        // The error falls, the error with the held weights rises.
        EXPECT_LT(trial, expected);
        EXPECT_GT(heldTrial, 3.0 * expected);
        double held = 0.5;
        EXPECT_NEAR(set.evaluateTrial(system, held), trial, 1e-12) << useAnalytic;
        EXPECT_NEAR(held, 0.5 + heldTrial, 1e-9 * heldTrial) << useAnalytic;
        // Plain evaluations agree with the trial's own error.
        EXPECT_NEAR(set.evaluate(system, false), trial, 1e-12) << useAnalytic;
    }
}

TEST(ConstraintSetTest, MissingWeightIsReportedAndCountsWithWeightOne) {
    const ConstantCost cost{2.0};
    Vector<double, 2> a(0, 0);
    Vector<double, 3> b(0, 0, 0);
    System<double> system;
    system.addAD<1>(cost, a, b, static_cast<TukeyWeight<double>*>(nullptr));
    system.setup(VariableDimSort<double>());
    VkTest::KalLogCapture capture;
    EXPECT_EQ(system.constraintSets.begin()->second->evaluate(system, true), 4.0);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT weight != nullptr "), 0u);
}

TEST(ConstraintSetTest, PoseJacobianMatchesFiniteDifferencesOfTheUpdate) {
    const PoseCost cost{Vector<double, 3>(0.5, -1.0, 4.0)};
    SE3<double> pose = SE3<double>::exp(Vector<double, 6>(0.2, -0.1, 0.3, 0.3, -0.2, 0.1));
    Vector<double, 3> point(1.0, 2.0, 3.0);
    System<double> system;
    system.addAD<3>(cost, pose, point);
    const Assembled got = assemble(system);
    ASSERT_EQ(got.N, 9u);
    // Columns 0-2 the point, 3-8 the pose (dimension order).
    Variable<double>* vPose = system.addVariable(pose);
    Variable<double>* vPoint = system.addVariable(point);
    std::vector<std::vector<double>> J(3, std::vector<double>(9, 0.0));
    Vector<double, 3> r0;
    cost(r0, pose, point);
    const double h = 1e-7;
    for (int c = 0; c < 9; ++c) {
        double step[6] = {0, 0, 0, 0, 0, 0};
        SE3<double> p2 = pose;
        Vector<double, 3> q2 = point;
        if (c < 3) {
            step[c] = h;
            vPoint->update(&q2, &point, step);
        } else {
            step[c - 3] = h;
            vPose->update(&p2, &pose, step);
        }
        Vector<double, 3> r1;
        cost(r1, p2, q2);
        for (int i = 0; i < 3; ++i) J[i][c] = (r1.getItem(i) - r0.getItem(i)) / h;
    }
    Assembled ref;
    ref.N = 9;
    ref.H.assign(81, 0.0);
    ref.b.assign(9, 0.0);
    addReference(ref, J, {r0.getItem(0), r0.getItem(1), r0.getItem(2)}, 1.0);
    expectLowerBlocks(got, ref, {3, 6}, 1e-4);
}

TEST(ConstraintSetTest, AnalyticSetPartitionsItsRecordsForTwoThreads) {
    const AnalyticCost cost;
    SE3<double> t0, t1;
    Vector<double, 3> p0(1, 0, 0), p1(2, 0, 0);
    TukeyWeight<double> weight;
    System<double> system;
    system.add<1>(cost, t0, p0, &weight);
    system.add<1>(cost, t0, p1, &weight);
    system.add<1>(cost, t1, p0, &weight);
    system.add<1>(cost, t1, p1, &weight);
    // Indices: p0 0, p1 1, t0 2, t1 3. Half of the records have a first index
    // below 3 (row split); column split 1 balances the second indices.
    system.setup(VariableDimSort<double>());
    typedef Constraint2<double, 1, AnalyticCost, SE3<double>, Vector<double, 3>, TukeyWeight<double>> Set;
    const Set* set = static_cast<const Set*>(system.constraintSets.begin()->second);
    ASSERT_EQ(set->lowLow.size(), 1u);
    ASSERT_EQ(set->lowHigh.size(), 1u);
    ASSERT_EQ(set->highLow.size(), 1u);
    ASSERT_EQ(set->highHigh.size(), 1u);
    EXPECT_EQ(set->lowLow[0], 0u);
    EXPECT_EQ(set->lowHigh[0], 1u);
    EXPECT_EQ(set->highLow[0], 2u);
    EXPECT_EQ(set->highHigh[0], 3u);
    EXPECT_EQ(set->numVars(), 2u);
    // A weight object that never estimated gives weight 1: the plain sum of squares.
    EXPECT_EQ(system.constraintSets.begin()->second->evaluate(system, false), 10.0);

    // With the poses constant every record has a low first variable.
    system.setConstant(t0);
    system.setConstant(t1);
    system.setup(VariableDimSort<double>());
    EXPECT_EQ(set->lowLow.size() + set->lowHigh.size(), 4u);
    EXPECT_TRUE(set->highLow.empty());
    EXPECT_TRUE(set->highHigh.empty());
    // Both phases run, each with an empty item, and only the point blocks receive J^T J.
    AR::Common::Vector<unsigned> dims;
    dims.push_back(3);
    dims.push_back(3);
    AR::Common::Vector<Coordinate> nz;
    nz.push_back(Coordinate(0, 0));
    nz.push_back(Coordinate(1, 1));
    SparseLinearSolverMT<double, TableKernel<double>> solver;
    solver.setup(dims, nz);
    solver.clear();
    system.constraintSets.begin()->second->linearize(system, solver);
    EXPECT_EQ(solver.A.x[0][0], 2.0);
    EXPECT_EQ(solver.A.x[1][0], 2.0);
    EXPECT_EQ(solver.b.getItem(0), -2.0);
    EXPECT_EQ(solver.b.getItem(3), -4.0);
}
