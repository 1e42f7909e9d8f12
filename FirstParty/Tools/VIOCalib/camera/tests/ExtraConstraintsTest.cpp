// The full-projection and baseline residuals: the depth guard, a huge residual,
// agreement with the plain projection under an identity camera transform, and
// both Jacobians against central differences.
#include "VIOCalib/camera/ExtraConstraints.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/System.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VIOCalib::BaselineConstraint;
using VIOCalib::ProjectionFull;

// Calls the two residual functors directly with chosen transforms and compares the values with
// hand-worked ones, then repeats the calls with AD types and compares the derivatives with finite
// differences. For the projection the parameters own consecutive blocks of derivative slots, so
// the seeding offsets have to follow the argument order: camera transform at 0, target pose at 6,
// camera at 12. The last test hands both functors to an LM solver and checks the solved transform.
// The two helpers supply the camera and the poses.
const int K2 = VIOCalib::CamModel<2>::K;
typedef VIOCalib::OptimizableCam<2>::CamVector Cam2;

Cam2 camera2() {
    Cam2 v;
    const float values[5] = {320.0f, 323.5f, 197.5f, -0.08f, 0.012f};
    for (int i = 0; i < 5; ++i) v.getItem(size_t(i)) = values[i];
    return v;
}

// The rotation vector goes into slots 3 to 5 of the tangent. The translation is assigned after
// exp, so t ends up in the pose exactly as given, whatever the rotation.
AR::Math::SE3<float> turned(float ax, float ay, float az, const AR::Math::Vec3F& t) {
    AR::Math::Vector<float, 6> d(AR::Math::ZeroVector(6));
    d.getItem(3) = ax;
    d.getItem(4) = ay;
    d.getItem(5) = az;
    AR::Math::SE3<float> pose = AR::Math::SE3<float>::exp(d);
    pose.translation() = t;
    return pose;
}

TEST(ExtraConstraintsTest, DepthGuard) {
    const ProjectionFull<2> projection(VIO::V2(100.0f, 80.0f), VIO::V3(0.0f, 0.0f, 0.0f), &K2);
    const AR::Math::SE3<float> identity;
    struct Case {
        float depth;
        bool penalty;
    };
    // The first two depths bracket the guard: 0.02 is still projected, 0.0199 is not. The third
    // lies behind the camera, below the -0.5 of the assertion.
    const Case cases[] = {{0.02f, false}, {0.0199f, true}, {-0.6f, true}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        const AR::Math::SE3<float> pose = turned(0, 0, 0, AR::Math::Vec3F(0.001f, -0.002f, c.depth));
        AR::Math::Vector<float, 2> r;
        projection(r, identity, pose, camera2());
        if (c.penalty) {
            // The penalty takes the place of the projected pixel, and the target is still
            // subtracted. With a limit of 0.02, depth 0.0199 gives v of about 10 and residuals of
            // about -90 and -70; depth -0.6 gives v = 62000, so the penalty grows with the
            // distance behind the limit.
            const float v = (VIOCalib::MIN_DEPTH - c.depth) * 100000.0f;
            EXPECT_FLOAT_EQ(v - 100.0f, r.getItem(0)) << c.depth;
            EXPECT_FLOAT_EQ(v - 80.0f, r.getItem(1)) << c.depth;
        } else {
            // x / z is 0.001 / 0.02 = 0.05, hence 16 + 323.5 - 100 = 239.5. The tolerance of 0.2
            // covers the distortion, which this formula leaves out.
            EXPECT_NEAR(320.0f * 0.05f + 323.5f - 100.0f, r.getItem(0), 0.2f);
        }
        // Read before the AD call because one log spans both evaluations: plain floats raise no
        // assertion, even at depth -0.6.
        EXPECT_EQ(0, log.allAsserts());
        constexpr int W = 12 + 5;
        AR::Math::Vector<AR::Math::ad<float, W>, 2> rAD;
        projection(rAD, AR::Math::makeADSE3<W>(identity, 0), AR::Math::makeADSE3<W>(pose, 6),
                   AR::Math::makeADVector<W>(camera2(), 12));
        // Both number types must take the same branch of the guard, or the solver would get
        // derivatives of a different function.
        EXPECT_FLOAT_EQ(r.getItem(0), rAD.getItem(0).val());
        EXPECT_EQ(c.depth < -0.5f ? 1 : 0, log.asserts("VIO::getVal(v3dlocal(2)) > -0.5f")) << c.depth;
    }
}

TEST(ExtraConstraintsTest, HugeResidualIsLoggedAndKept) {
    // Normalised x of 20 under a focal length of 1e14 (below the guard's 1e15).
    const ProjectionFull<2> projection(VIO::V2(100.0f, 80.0f), VIO::V3(10.0f, 0.0f, 0.0f), &K2);
    Cam2 cam = camera2();
    cam.getItem(0) = 1e14f;
    cam.getItem(3) = 0.0f;
    cam.getItem(4) = 0.0f;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    AR::Math::Vector<float, 2> r;
    projection(r, AR::Math::SE3<float>(), turned(0, 0, 0, AR::Math::Vec3F(0.0f, 0.0f, 0.5f)), cam);
    // 1e14 * 20 = 2e15. Neighbouring floats are about 1.3e8 apart there, so the 323.5 and the 100
    // vanish in rounding on both sides.
    EXPECT_FLOAT_EQ(1e14f * 20.0f + 323.5f - 100.0f, r.getItem(0));
    EXPECT_GT(r.getItem(0), 1e15f);
    // One evaluation writes both messages, yet the value checked above comes back neither clamped
    // nor zeroed.
    EXPECT_EQ(1, log.count("Bad float"));
    EXPECT_EQ(1, log.count("Bad projection: targetPoint="));
}

TEST(ExtraConstraintsTest, IdentityCameraTransformEqualsTheProjection) {
    const VIO::V3 points[] = {VIO::V3(0.1f, 0.05f, 0.0f), VIO::V3(-0.2f, 0.1f, 0.0f)};
    const AR::Math::SE3<float> pose = turned(0.1f, -0.2f, 0.3f, AR::Math::Vec3F(0.02f, -0.03f, 0.6f));
    for (const VIO::V3& p : points) {
        const ProjectionFull<2> full(VIO::V2(300.0f, 200.0f), p, &K2);
        const VIOCalib::Projection<2> plain(VIO::V2(300.0f, 200.0f), p, &K2);
        AR::Math::Vector<float, 2> a, b;
        full(a, AR::Math::SE3<float>(), pose, camera2());
        plain(b, pose, camera2());
        EXPECT_NEAR(b.getItem(0), a.getItem(0), 1e-4f);
        EXPECT_NEAR(b.getItem(1), a.getItem(1), 1e-4f);
    }
}

TEST(ExtraConstraintsTest, FullProjectionJacobian) {
    constexpr int W = 12 + 5;
    const AR::Math::SE3<float> cam_r2c = turned(0.01f, 0.03f, -0.02f, AR::Math::Vec3F(-0.08f, 0.001f, 0.002f));
    const AR::Math::SE3<float> pose = turned(0.1f, -0.2f, 0.3f, AR::Math::Vec3F(0.02f, -0.03f, 0.6f));
    const Cam2 cam = camera2();
    const ProjectionFull<2> projection(VIO::V2(300.0f, 200.0f), VIO::V3(0.1f, -0.05f, 0.0f), &K2);
    AR::Math::Vector<AR::Math::ad<float, W>, 2> rAD;
    projection(rAD, AR::Math::makeADSE3<W>(cam_r2c, 0), AR::Math::makeADSE3<W>(pose, 6),
               AR::Math::makeADVector<W>(cam, 12));
    for (int j = 0; j < W; ++j) {
        // The residual is linear in slots 12 to 14, so a step of 0.5 adds no truncation error and
        // divides the float rounding of pixel values by 1 instead of 0.002. The other slots are
        // nonlinear and need a small step.
        const double h = j < 12 ? 1e-3 : (j < 15 ? 0.5 : 1e-3);
        AR::Math::SE3<float> cp = cam_r2c, cm = cam_r2c, pp = pose, pm = pose;
        Cam2 vp = cam, vm = cam;
        AR::Math::Vector<float, 6> delta(AR::Math::ZeroVector(6));
        if (j < 12) {
            delta.getItem(size_t(j % 6)) = float(h);
            const AR::Math::SE3<float> up = AR::Math::SE3<float>::exp(delta);
            delta.getItem(size_t(j % 6)) = float(-h);
            const AR::Math::SE3<float> down = AR::Math::SE3<float>::exp(delta);
            if (j < 6) {
                // The increment multiplies from the left. The seeded derivatives are taken in that
                // same convention; pose * exp(delta) would give different columns.
                cp = up * cam_r2c;
                cm = down * cam_r2c;
            } else {
                pp = up * pose;
                pm = down * pose;
            }
        } else {
            vp.getItem(size_t(j - 12)) += float(h);
            vm.getItem(size_t(j - 12)) -= float(h);
        }
        AR::Math::Vector<float, 2> rp, rm;
        projection(rp, cp, pp, vp);
        projection(rm, cm, pm, vm);
        for (int i = 0; i < 2; ++i) {
            const double numeric = (double(rp.getItem(size_t(i))) - double(rm.getItem(size_t(i)))) / (2 * h);
            // The 1.0 keeps an absolute allowance of 0.02 for entries near zero, where a purely
            // relative bound would demand more than floats can give.
            EXPECT_NEAR(numeric, rAD.getItem(size_t(i)).der().getItem(size_t(j)), 2e-2 * (1.0 + std::fabs(numeric)))
                << "slot " << j << " row " << i;
        }
    }
}

TEST(ExtraConstraintsTest, BaselineResidualAndJacobian) {
    const BaselineConstraint constraint(0.08f);
    constexpr int W = 6;
    // Length exactly b, then zero.
    AR::Math::Vector<float, 1> r;
    // The length is sqrt(0.048^2 + 0.064^2) = 0.08. The residual is scaled by 100000, so a
    // tolerance of 0.01 means 1e-7 in length.
    constraint(r, turned(0, 0, 0, AR::Math::Vec3F(-0.048f, 0.064f, 0.0f)));
    EXPECT_NEAR(0.0f, r.getItem(0), 1e-2f);
    constraint(r, AR::Math::SE3<float>());
    EXPECT_FLOAT_EQ(-100000.0f * 0.08f, r.getItem(0));
    AR::Math::Vector<AR::Math::ad<float, W>, 1> rAD;
    constraint(rAD, AR::Math::makeADSE3<W>(AR::Math::SE3<float>(), 0));
    const float zeroRow[6] = {100000.0f, 100000.0f, 100000.0f, 0, 0, 0};
    for (int j = 0; j < W; ++j) EXPECT_FLOAT_EQ(zeroRow[j], rAD.getItem(0).der().getItem(size_t(j))) << j;

    // Elsewhere the chain rule: 100000 t/|t| in the translation slots, against
    // central differences in all six.
    const AR::Math::SE3<float> pose = turned(0.02f, -0.01f, 0.03f, AR::Math::Vec3F(-0.07f, 0.01f, 0.02f));
    constraint(rAD, AR::Math::makeADSE3<W>(pose, 0));
    const AR::Math::Vec3F& t = pose.translation();
    const double len = std::sqrt(double(t.getItem(0)) * t.getItem(0) + double(t.getItem(1)) * t.getItem(1) +
                                 double(t.getItem(2)) * t.getItem(2));
    for (int j = 0; j < W; ++j) {
        // Rotation leaves the length alone; its larger step keeps float noise of the
        // rotation's normalisation small.
        const double h = j < 3 ? 1e-4 : 1e-2;
        AR::Math::Vector<float, 6> delta(AR::Math::ZeroVector(6));
        delta.getItem(size_t(j)) = float(h);
        AR::Math::Vector<float, 1> rp, rm;
        constraint(rp, AR::Math::SE3<float>::exp(delta) * pose);
        delta.getItem(size_t(j)) = float(-h);
        constraint(rm, AR::Math::SE3<float>::exp(delta) * pose);
        const double numeric = (double(rp.getItem(0)) - double(rm.getItem(0))) / (2 * h);
        const double analytic = rAD.getItem(0).der().getItem(size_t(j));
        // For the rotation slots the expected slope is 0, leaving just the 0.1. One float step in
        // a length of 0.073 is 7.5e-9, or 7.5e-4 after scaling; divided by 2h = 0.02 that is 0.04,
        // but with h = 1e-4 it would be 3.7.
        EXPECT_NEAR(numeric, analytic, 0.1 + 2e-2 * std::fabs(numeric)) << j;
        if (j < 3) {
            EXPECT_NEAR(100000.0 * t.getItem(size_t(j)) / len, analytic, 1.0) << j;
        } else {
            EXPECT_EQ(0.0f, analytic) << j;
        }
    }
}

// Registered with the system, the baseline alone pulls a translation to length b.
TEST(ExtraConstraintsTest, SolverHoldsTheBaseline) {
    AR::Math::Optimization::System<float> system(0, 0);
    const BaselineConstraint constraint(0.08f);
    AR::Math::SE3<float> right = turned(0.01f, 0.02f, 0.0f, AR::Math::Vec3F(-0.06f, 0.005f, 0.01f));
    AR::Math::SE3<float> pose = turned(0.1f, -0.2f, 0.3f, AR::Math::Vec3F(0.02f, -0.03f, 0.6f));
    Cam2 cam = camera2();
    const ProjectionFull<2> projection(VIO::V2(300.0f, 200.0f), VIO::V3(0.1f, -0.05f, 0.0f), &K2);
    // Two projection rows and one baseline row act on the six unknowns of the right transform, so
    // both constraints can be met together.
    system.addAD<2>(projection, right, pose, cam);
    system.addAD<1>(constraint, right);
    size_t records = 0;
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        records += it->second->records.size();
    EXPECT_EQ(2u, records);
    // With the pose and the camera held, the solver can reduce the error just by moving the right
    // transform, which starts at a length of about 0.061.
    system.setConstant(pose);
    system.setConstant(cam);
    AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::SparseLinearSolver> solver;
    solver.verbose = false;
    solver.solve(system);
    EXPECT_NEAR(0.08, double(AR::Math::length(right.translation())), 1e-5);
}

}  // namespace
