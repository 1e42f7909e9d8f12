/*
 * Runs PoseRefiner against a stub with hand-set normal equations, so that its loop, damping and
 * solver can be compared with numbers worked out on paper. The stub adds its H and g to the
 * refiner's system and counts the calls, which shows how far the loop got. The pose update is also
 * tested on its own, and the last case lets SimplePoseRefiner recover a known pose from projected
 * points.
 */
#include "AR/CV/Pose/Correspondence.h"
#include "AR/CV/Pose/PointObservationPoseConstraint.h"
#include "AR/CV/Pose/PoseRefiner.h"
#include "AR/CV/Pose/SimplePoseRefiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace AR::CV;
using Vec2 = AR::Math::Vector<float, 2>;
using Vec3 = AR::Math::Vector<float, 3>;
using Vec6 = AR::Math::Vector<float, 6>;
using Pose = AR::Math::SE3<float>;
using Corr = Correspondence<Vec3, Vec2, int>;

namespace {

// Normal equations fixed by the test: H (any triangle) and g.
class FixedConstraint : public AbstractPoseConstraint<float> {
public:
    AR::Math::Matrix<float, 6, 6> H;
    Vec6 g;
    int evaluations = 0;
    int additions = 0;
    FixedConstraint() {
        for (size_t i = 0; i < 6; ++i) {
            g.getItem(i) = 0;
            for (size_t j = 0; j < 6; ++j) H.getItem(i, j) = 0;
        }
    }
    // The error is the call number (1, 2, 3, ...) and ignores the pose, so two equal errors can
    // only come from the same evaluation.
    float evaluatePose(const Pose&, bool) override { return float(++evaluations); }
    void addConstraints(const Pose&, AR::Math::Matrix<float, 6, 6>& h, Vec6& gg) override {
        ++additions;
        for (size_t i = 0; i < 6; ++i) {
            gg.getItem(i) += g.getItem(i);
            for (size_t j = 0; j < 6; ++j) h.getItem(i, j) += H.getItem(i, j);
        }
    }
};

}  // namespace

TEST(PoseRefinerTest, MaxIterationsZero) {
    FixedConstraint c;
    PoseRefiner<float> r;
    r.maxIterations = 0;
    EXPECT_TRUE(r.refine(Pose(), c));
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(c.evaluations, 1);
    EXPECT_EQ(c.additions, 0);
    EXPECT_EQ(r.initialError, r.finalError);
}

TEST(PoseRefinerTest, DampedIncrementFromUpperTriangleOnly) {
    FixedConstraint c;
    // H upper triangle: diag 3 and H(0,1) = 1; junk below the diagonal.
    for (size_t i = 0; i < 6; ++i) c.H.getItem(i, i) = 3.0f;
    c.H.getItem(0, 1) = 1.0f;
    // If the solver read this entry, the leading 2 x 2 block would no longer be [[4, 1], [1, 4]]
    // and the pose would miss the expected one by far more than 1e-7.
    c.H.getItem(1, 0) = 100.0f;
    c.g.getItem(0) = 0.01f;
    c.g.getItem(1) = 0.02f;
    c.g.getItem(3) = 0.004f;
    PoseRefiner<float> r;
    r.maxIterations = 1;
    ASSERT_TRUE(r.refine(Pose(), c));
    // (H + I) d = g: [[4, 1], [1, 4]] for the first two, 4 on the rest.
    const double d0 = (4 * 0.01 - 0.02) / 15.0, d1 = (4 * 0.02 - 0.01) / 15.0, d3 = 0.004 / 4.0;
    Pose expected;
    // In numbers, d0 = 0.02 / 15, d1 = 0.07 / 15 and d3 = 0.001. Building the pose with the
    // refiner's own update limits this case to the solver.
    Vec6 d(float(d0), float(d1), 0, float(d3), 0, 0);
    ASSERT_TRUE(PoseRefiner<float>::updatePoseFromDelta(expected, d));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.pose.translation().getItem(i), expected.translation().getItem(i), 1e-7);
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(r.pose.rotation().getItem(i, j), expected.rotation().getItem(i, j), 1e-7);
    }
    EXPECT_EQ(r.iterations, 2);  // ran out of iterations
}

TEST(PoseRefinerTest, NonPositivePivotFails) {
    FixedConstraint c;
    // The damping of 1 lifts this pivot only from -5 to -4, so the solve fails in the first
    // iteration and refine returns false.
    c.H.getItem(2, 2) = -5.0f;
    PoseRefiner<float> r;
    EXPECT_FALSE(r.refine(Pose(), c));
    EXPECT_EQ(r.iterations, 1);
}

TEST(PoseRefinerTest, NoMovementConvergesAtMinIterations) {
    FixedConstraint c;
    PoseRefiner<float> r;
    // H and g are zero, so the damped system yields a zero increment. The pose stands still from
    // iteration 1 on, and the minimum keeps the loop going to 3.
    r.minIterations = 3;
    ASSERT_TRUE(r.refine(Pose(), c));
    EXPECT_EQ(r.iterations, 3);
    EXPECT_EQ(c.additions, 3);
}

TEST(PoseRefinerTest, UpdatePoseFromDelta) {
    Pose p;
    p.translation() = Vec3(1, 2, 3);
    // The first three entries are a shift, the last three a rotation: 1 + 0.5 = 1.5 and 3 - 1 = 2.
    ASSERT_TRUE(PoseRefiner<float>::updatePoseFromDelta(p, Vec6(0.5f, 0, -1, 0, 0, 0)));
    EXPECT_EQ(p.translation().getItem(0), 1.5f);
    EXPECT_EQ(p.translation().getItem(2), 2.0f);
    EXPECT_EQ(p.rotation().getItem(0, 0), 1.0f);
    // Small angle (series) about z: R = Rz(0.005), t rotated.
    Pose q;
    q.translation() = Vec3(1, 0, 0);
    ASSERT_TRUE(PoseRefiner<float>::updatePoseFromDelta(q, Vec6(0, 0, 0, 0, 0, 0.005f)));
    EXPECT_NEAR(q.rotation().getItem(1, 0), std::sin(0.005), 1e-7);
    EXPECT_NEAR(q.translation().getItem(1), std::sin(0.005), 1e-7);
    Pose n = q;
    EXPECT_FALSE(PoseRefiner<float>::updatePoseFromDelta(n, Vec6(NAN, 0, 0, 0, 0, 0)));
    EXPECT_EQ(n.translation().getItem(1), q.translation().getItem(1));
}

TEST(PoseRefinerTest, RecoversPoseFromReprojections) {
    Pose truth;
    ASSERT_TRUE(PoseRefiner<float>::updatePoseFromDelta(truth, Vec6(0.1f, -0.05f, 0.2f, 0.03f, -0.02f, 0.05f)));
    std::vector<Corr> c;
    // Enough points that the fixed damping of 1 is small against the normal matrix.
    for (int i = 0; i < 400; ++i) {
        // The periods 8, 7 and 5 share no factor, so the first 280 points are distinct and the
        // last 120 repeat earlier ones. Depths run from 2.0 to 3.2, which keeps the division by z
        // away from 0.
        const Vec3 X(float(i % 8) * 0.3f - 1.0f, float(i % 7) * 0.3f - 0.9f, 2.0f + float(i % 5) * 0.3f);
        const Vec3 p = truth * X;
        c.push_back({X, Vec2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)), 0});
    }
    SimplePoseRefiner<PointObservationPoseConstraint<float, float, Corr>> s;
    ASSERT_TRUE(s.set(c.data(), unsigned(c.size()), 0.0f, 6));
    s.refiner.maxIterations = 30;
    ASSERT_TRUE(s.refine(Pose()));
    EXPECT_LT(s.refiner.finalError, 1e-4f);
    EXPECT_GT(s.refiner.initialError, 0.01f);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s.refiner.pose.translation().getItem(i), truth.translation().getItem(i), 2e-3);
}
