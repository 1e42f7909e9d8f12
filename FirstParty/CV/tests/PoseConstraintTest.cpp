/*
 * Checks the pose constraints by comparing their errors, weights and gradients with values worked
 * out by hand, and their Jacobians with central differences of a plain projection. A constraint is
 * given its correspondences by set(), evaluatePose() then fills the per-correspondence records and
 * returns the error, and addConstraints() adds to H and g. That order is needed throughout. The
 * combined constraint runs the same steps over its members and weights their results.
 */
#include "AR/CV/Pose/CombinedPoseConstraint.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/CV/Pose/IndexedPointObservationPoseConstraint.h"
#include "AR/CV/Pose/PointObservationPoseConstraint.h"
#include "AR/CV/Pose/PointObservationPoseConstraintWithSecondaryPose.h"
#include "AR/CV/Pose/PointObservationStereoPoseConstraint.h"
#include "AR/CV/Pose/PoseRefiner.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace AR::CV;
using Vec2 = AR::Math::Vector<float, 2>;
using Vec3 = AR::Math::Vector<float, 3>;
using Pose = AR::Math::SE3<float>;
using Mat66 = AR::Math::Matrix<float, 6, 6>;
using Vec6 = AR::Math::Vector<float, 6>;
using MonoCorr = Correspondence<Vec3, Vec2, int>;
using StereoCorr = Correspondence<Vec3, Vec2, AR::Math::Vector<int, 2>>;
using Mono = PointObservationPoseConstraint<float, float, MonoCorr>;
using Indexed = IndexedPointObservationPoseConstraint<float, float, MonoCorr, unsigned int>;
using Stereo = PointObservationStereoPoseConstraint<float, float, StereoCorr>;
using Secondary = PointObservationPoseConstraintWithSecondaryPose<float, float, StereoCorr>;

namespace {

// Starts from the identity and applies one increment, three translation components followed by
// three rotation components. The check is EXPECT_TRUE because ASSERT macros cannot be used in a
// function that returns a value.
Pose makePose(const Vec6& xi) {
    Pose p;
    EXPECT_TRUE(PoseRefiner<float>::updatePoseFromDelta(p, xi));
    return p;
}

// Normalized image coordinates without focal length. The depth must not be zero.
Vec2 project(const Vec3& p) { return Vec2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)); }

// Depths cycle through 4, 5 and 6, so the points stay well in front of a camera near the origin.
// Point 5 is (-0.4, -0.8, 6).
std::vector<Vec3> scenePoints(int n) {
    std::vector<Vec3> pts;
    for (int i = 0; i < n; ++i)
        pts.push_back(Vec3(float(i % 4) * 0.6f - 1.0f, float((i * 3) % 5) * 0.4f - 0.8f, 4.0f + float(i % 3)));
    return pts;
}

// addConstraints() accumulates, so H and g have to be cleared before a first use.
void zero(Mat66& H, Vec6& g) {
    for (size_t i = 0; i < 6; ++i) {
        g.getItem(i) = 0;
        for (size_t j = 0; j < 6; ++j) H.getItem(i, j) = 0;
    }
}

Vec6 unit(size_t k, float h) {
    Vec6 d;
    for (size_t i = 0; i < 6; ++i) d.getItem(i) = i == k ? h : 0.0f;
    return d;
}

}  // namespace

TEST(PoseConstraintTest, SetRefusesTooFew) {
    std::vector<MonoCorr> c(3);
    Mono m;
    // The last argument is the minimum count: 3 correspondences against 6 are refused, and no
    // pointer to them is kept.
    EXPECT_FALSE(m.set(c.data(), 3, 0.0f, 6));
    EXPECT_EQ(m.correspondences, nullptr);
    EXPECT_TRUE(m.set(c.data(), 3, 0.5f, 3));
    EXPECT_EQ(m.correspondenceInfos.size(), 3u);
    EXPECT_EQ(m.threshold, 0.5f);
}

TEST(PoseConstraintTest, AdaptiveCutoffAndWeights) {
    // Residuals in x only: observation offsets 0.01, 0.02, 0.03, 0.04 at identity.
    const float off[4] = {0.01f, 0.02f, 0.03f, 0.04f};
    std::vector<MonoCorr> c;
    for (int i = 0; i < 4; ++i) c.push_back({Vec3(0, 0, 1), Vec2(off[i], 0), 0});
    Mono m;
    ASSERT_TRUE(m.set(c.data(), 4, 0.0f, 4));
    // Even an unweighted evaluation sets the cut-off and the weights, which are checked right
    // after it; the flag only selects the error that is returned.
    const float unweighted = m.evaluatePose(Pose(), false);
    // Upper median of n = 4 is rank 2 (0.03^2); factor 1 + 5/2.
    const double sigma = 1.4826 * 3.5 * 0.03;
    const double c2 = (4.6851 * sigma) * (4.6851 * sigma);
    EXPECT_NEAR(m.cutoffSquared, c2, 1e-6);
    double sw = 0, swr = 0, sr = 0;
    for (int i = 0; i < 4; ++i) {
        const double r2 = double(off[i]) * off[i];
        const double w = (1 - r2 / c2) * (1 - r2 / c2);
        // Tukey's biweight. For the largest residual, 0.04, this is (1 - 0.0016 / 0.532)^2, about
        // 0.994, so none of the four is rejected.
        EXPECT_NEAR(m.correspondenceInfos[uint32_t(i)].weight, w, 1e-5);
        sw += w, swr += w * r2, sr += r2;
    }
    EXPECT_NEAR(unweighted, std::sqrt(sr / 4), 1e-6);
    EXPECT_NEAR(m.evaluatePose(Pose(), true), std::sqrt(swr / sw), 1e-6);

    // Three or fewer: cut-off 1e30, every weight 1.
    ASSERT_TRUE(m.set(c.data(), 3, 0.0f, 3));
    m.evaluatePose(Pose(), true);
    EXPECT_EQ(m.cutoffSquared, 1e30f);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(m.correspondenceInfos[i].weight, 1.0f);
}

TEST(PoseConstraintTest, FixedThresholdRejectsAllGivesNaNAndNoContribution) {
    std::vector<MonoCorr> c;
    for (int i = 0; i < 5; ++i) c.push_back({Vec3(0.1f * float(i), 0, 2), Vec2(0.5f, 0.5f), 0});
    Mono m;
    // A positive threshold replaces the adaptive cut-off. Each observation is off by 0.5 in y
    // alone, far beyond 0.01, so all weights become 0.
    ASSERT_TRUE(m.set(c.data(), 5, 0.01f, 1));
    // The weighted mean is 0 / 0 here, so callers must expect NaN when all correspondences are
    // rejected.
    EXPECT_TRUE(std::isnan(m.evaluatePose(Pose(), true)));
    EXPECT_FALSE(std::isnan(m.evaluatePose(Pose(), false)));
    Mat66 H;
    Vec6 g;
    zero(H, g);
    // The rejection holds although the last evaluation was unweighted, and the sums stay exactly 0
    // instead of picking up the NaN.
    m.addConstraints(Pose(), H, g);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(g.getItem(i), 0.0f);
        for (size_t j = 0; j < 6; ++j) EXPECT_EQ(H.getItem(i, j), 0.0f);
    }
}

TEST(PoseConstraintTest, MonoJacobianMatchesFiniteDifferencesAndUpperTriangleOnly) {
    const Pose pose = makePose(Vec6(0.1f, -0.2f, 0.3f, 0.05f, -0.1f, 0.08f));
    const std::vector<Vec3> pts = scenePoints(1);
    std::vector<MonoCorr> c = {{pts[0], Vec2(0.3f, -0.2f), 0}};
    Mono m;
    ASSERT_TRUE(m.set(c.data(), 1, 0.0f, 1));
    m.evaluatePose(pose, false);
    Mat66 H;
    Vec6 g;
    zero(H, g);
    // The 7s are markers below the diagonal. Only the upper triangle is written, so whoever solves
    // with H must read that half or mirror it first.
    for (size_t i = 1; i < 6; ++i)
        for (size_t j = 0; j < i; ++j) H.getItem(i, j) = 7.0f;
    m.addConstraints(pose, H, g);
    for (size_t i = 1; i < 6; ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_EQ(H.getItem(i, j), 7.0f);
    // Numerical J of the projection under pose <- exp(d) pose.
    const CorrespondenceInfo& info = m.correspondenceInfos[0];
    AR::Math::Matrix<float, 2, 6> J;
    PoseConstraintsHelper::monoJacobian(info, J);
    for (size_t k = 0; k < 6; ++k) {
        // A much smaller step would let float rounding dominate: an error near 1e-7 divided by 2 *
        // h is about 5e-5, still well under the tolerance of 2e-3.
        const double h = 1e-3;
        Pose plus = pose, minus = pose;
        PoseRefiner<float>::updatePoseFromDelta(plus, unit(k, float(h)));
        PoseRefiner<float>::updatePoseFromDelta(minus, unit(k, float(-h)));
        const Vec2 a = project(plus * pts[0]), b = project(minus * pts[0]);
        EXPECT_NEAR(J.getItem(0, k), (a.getItem(0) - b.getItem(0)) / (2 * h), 2e-3) << k;
        EXPECT_NEAR(J.getItem(1, k), (a.getItem(1) - b.getItem(1)) / (2 * h), 2e-3) << k;
        // g = J^T r with weight 1.
        EXPECT_NEAR(g.getItem(k), J.getItem(0, k) * info.residual.getItem(0) + J.getItem(1, k) * info.residual.getItem(1),
                    1e-6);
    }
}

TEST(PoseConstraintTest, StereoAndSecondaryJacobians) {
    const Pose rig = makePose(Vec6(0.2f, 0.1f, -0.1f, 0.02f, 0.05f, -0.03f));
    const Pose cam = makePose(Vec6(0.1f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f));
    const Vec3 X(0.3f, -0.4f, 5.0f);
    AR::Math::Matrix<float, 2, 6> J;
    Stereo::computePoseJacobian(rig, cam, X, J);
    for (size_t k = 0; k < 6; ++k) {
        const double h = 1e-3;
        Pose plus = rig, minus = rig;
        PoseRefiner<float>::updatePoseFromDelta(plus, unit(k, float(h)));
        PoseRefiner<float>::updatePoseFromDelta(minus, unit(k, float(-h)));
        // The point goes from the world into the rig and then into the camera. The increment acts
        // on the rig pose, with the camera pose fixed behind it.
        const Vec2 a = project(cam * (plus * X)), b = project(cam * (minus * X));
        EXPECT_NEAR(J.getItem(0, k), (a.getItem(0) - b.getItem(0)) / (2 * h), 2e-3) << k;
        EXPECT_NEAR(J.getItem(1, k), (a.getItem(1) - b.getItem(1)) / (2 * h), 2e-3) << k;
    }
    // Secondary pose: body pose T in the world; increments t += v, R <- R exp(w).
    const Pose body = rig.inverse();
    // The pose passed in equals rig, but the columns differ from the stereo ones because the
    // increment is applied to the body pose, the inverse.
    Secondary::computePoseJacobian(body.inverse(), cam, X, J);
    for (size_t k = 0; k < 6; ++k) {
        const double h = 1e-3;
        // Moves the body pose by s along parameter k: translation is added in world axes, rotation
        // is multiplied on the right, in body axes.
        auto perturbed = [&](float s) {
            Pose p = body;
            if (k < 3) {
                p.translation().getItem(k) += s;
            } else {
                // r starts as the identity, so after the update its rotation is the pure
                // increment, and the translation of p stays untouched.
                Pose r;
                PoseRefiner<float>::updatePoseFromDelta(r, unit(k, s));
                p = Pose(p.rotation() * r.rotation(), p.translation());
            }
            return project(cam * (p.inverse() * X));
        };
        const Vec2 a = perturbed(float(h)), b = perturbed(float(-h));
        EXPECT_NEAR(J.getItem(0, k), (a.getItem(0) - b.getItem(0)) / (2 * h), 2e-3) << k;
        EXPECT_NEAR(J.getItem(1, k), (a.getItem(1) - b.getItem(1)) / (2 * h), 2e-3) << k;
    }
    // The stereo record uses the camera of meta()[1].
    std::vector<StereoCorr> c = {{X, Vec2(0, 0), AR::Math::Vector<int, 2>(0, 1)}};
    Stereo s;
    // Entry 0 is the identity and differs from cam, so taking the wrong index would show in the
    // projection.
    s.cameraPoses.push_back(Pose());
    s.cameraPoses.push_back(cam);
    ASSERT_TRUE(s.set(c.data(), 1, 0.0f, 1));
    s.evaluatePose(rig, false);
    const Vec2 expected = project(cam * (rig * X));
    EXPECT_NEAR(s.correspondenceInfos[0].projection.getItem(0), expected.getItem(0), 1e-5);
    EXPECT_NEAR(s.correspondenceInfos[0].projection.getItem(1), expected.getItem(1), 1e-5);
}

TEST(PoseConstraintTest, IndexedUsesInliersAndPlainError) {
    std::vector<MonoCorr> c;
    for (int i = 0; i < 8; ++i) c.push_back({Vec3(0, 0, 1), Vec2(i == 5 ? 1.0f : 0.01f * float(i), 0), 0});
    AR::Common::Vector<unsigned int> inl;
    for (unsigned int i : {1u, 2u, 3u, 5u}) inl.push_back(i);
    Indexed ix;
    // The constraint reads the list through this pointer, so inl must stay alive while ix is
    // evaluated.
    ix.inliers = &inl;
    // The count is that of the inliers, 4, not the 8 correspondences in the array.
    ASSERT_TRUE(ix.set(c.data(), inl.size(), 0.0f, 4));
    const float e = ix.evaluatePose(Pose(), true);
    // The weighted flag makes no difference here: the large residual of correspondence 5 counts in
    // full, which gives about 0.5004.
    const double expected = std::sqrt((0.0001 + 0.0004 + 0.0009 + 1.0) / 4.0);
    EXPECT_NEAR(e, expected, 1e-6);
    // Records follow the position in the inlier list, so record 3 belongs to correspondence 5. The
    // residual is observation minus projection, here 1 - 0.
    EXPECT_NEAR(ix.correspondenceInfos[3].residual.getItem(0), 1.0f, 1e-6);
    VkTest::LogCapture log;
    Indexed none;
    ASSERT_TRUE(none.set(c.data(), 2, 0.0f, 1));
    // set() accepts a missing inlier list; the assertion comes only with the evaluation, which
    // still returns.
    none.evaluatePose(Pose(), false);
    EXPECT_EQ(log.asserts("inliers != nullptr"), 1);
}

TEST(PoseConstraintTest, CombinedIsWeightedSum) {
    CombinedPoseConstraint<float> empty;
    Mat66 H;
    Vec6 g;
    zero(H, g);
    EXPECT_EQ(empty.evaluatePose(Pose(), true), 0.0f);
    empty.addConstraints(Pose(), H, g);
    EXPECT_EQ(g.getItem(0), 0.0f);

    std::vector<MonoCorr> c1 = {{Vec3(0, 0, 2), Vec2(0.1f, 0), 0}};
    std::vector<MonoCorr> c2 = {{Vec3(0, 0, 2), Vec2(0, 0.3f), 0}};
    Mono a, b;
    ASSERT_TRUE(a.set(c1.data(), 1, 0.0f, 1));
    ASSERT_TRUE(b.set(c2.data(), 1, 0.0f, 1));
    CombinedPoseConstraint<float> comb;
    comb.addConstraint(&a, 2.0f);
    comb.addConstraint(&b, 0.5f);
    // The errors are added linearly, 0.2 + 0.15 = 0.35, not as a root of squares.
    EXPECT_NEAR(comb.evaluatePose(Pose(), false), 2.0f * 0.1f + 0.5f * 0.3f, 1e-6);
    // The stored errors are those before weighting, in the order the constraints were added.
    EXPECT_NEAR(comb.errors[0], 0.1f, 1e-6);
    EXPECT_NEAR(comb.errors[1], 0.3f, 1e-6);
    // H and g need no new clearing, since the empty constraint above added nothing to them.
    comb.addConstraints(Pose(), H, g);
    // g_x = 2 * (1/z * 0.1), g_y = 0.5 * (1/z * 0.3).
    EXPECT_NEAR(g.getItem(0), 2.0f * 0.5f * 0.1f, 1e-6);
    // The member weight scales the gradient once, not squared: 0.5 * 0.15 = 0.075.
    EXPECT_NEAR(g.getItem(1), 0.5f * 0.5f * 0.3f, 1e-6);
}
