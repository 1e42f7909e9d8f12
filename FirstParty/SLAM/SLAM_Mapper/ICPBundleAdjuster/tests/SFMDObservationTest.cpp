// The relative-pose observation of the ICP bundle adjustment: its residual,
// its automatic derivatives against finite differences, the pose variable, and
// a solve of a small pose graph through the optimisation library.
#include "SLAM/Mapper/ICPBundleAdjuster/SFMDObservation.h"

#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/Optimization/TypedVariable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

// Six-vectors keep one slot order throughout: translation in 0 to 2, rotation vector in 3 to 5.
// The inputs to exp, the results of ln and the residual rows all follow it, which is why the tests
// can index them interchangeably.
typedef AR::Math::SE3<double> SE3d;
typedef AR::Math::Vector<double, 6> Vec6d;
typedef AR::Math::Vector<double, 3> Vec3d;

const double kPi = 3.14159265358979323846;

// The bounds apply to each component, not to the length. With angle 1.5 the rotation vector is at
// most 1.5 * sqrt(3), about 2.6, so it stays below pi, where its sign would become ambiguous.
SE3d randomPose(VkTest::Random& random, double angle, double distance) {
    return SE3d::exp(Vec6d(random.uniform(-distance, distance), random.uniform(-distance, distance),
                           random.uniform(-distance, distance), random.uniform(-angle, angle),
                           random.uniform(-angle, angle), random.uniform(-angle, angle)));
}

// Sets the measurement alone. The camera indices don't matter here because residual() hands the
// two poses over directly.
SFMDObservation observation(const SE3d& measured) {
    SFMDObservation o;
    o.transform = measured;
    return o;
}

Vec6d residual(const SFMDObservation& o, const SE3d& A, const SE3d& B) {
    Vec6d r;
    o(r, A, B);
    return r;
}

double norm(const Vec6d& r) {
    double s = 0;
    for (int i = 0; i < 6; ++i) s += r.getItem(i) * r.getItem(i);
    return std::sqrt(s);
}

// A * A^-1 is the identity only up to rounding, hence the tolerance on the norm. The weight is
// compared exactly: a default weight has no finite scale yet, so a tiny squared error must not
// lower it at all.
TEST(SFMDObservation, EqualPosesAndTheIdentityGiveZero) {
    VkTest::Random random(111);
    const SE3d A = randomPose(random, 1.0, 2.0);
    const Vec6d r = residual(observation(SE3d()), A, A);
    EXPECT_LT(norm(r), 1e-12);
    AR::Math::Optimization::TukeyWeight<double> weight;
    const double e = r.getItem(0) * r.getItem(0) + r.getItem(3) * r.getItem(3);
    EXPECT_EQ(weight.evaluate(e).first, 1.0);
}

TEST(SFMDObservation, ZeroExactlyWhenTheRelativePoseIsTheMeasurement) {
    VkTest::Random random(112);
    for (int i = 0; i < 20; ++i) {
        const SE3d A = randomPose(random, 1.5, 3.0), B = randomPose(random, 1.5, 3.0);
        // The measurement maps first-camera coordinates to second-camera coordinates, so B * A^-1
        // * M^-1 cancels to the identity.
        const SE3d M = B * A.inverse();
        EXPECT_LT(norm(residual(observation(M), A, B)), 1e-9) << i;
        // Swapping the two cameras needs the inverted measurement.
        EXPECT_GT(norm(residual(observation(M), B, A)), 1e-3) << i;
        EXPECT_LT(norm(residual(observation(M.inverse()), B, A)), 1e-9) << i;
        // Translation first, then the rotation vector of B A^-1 M^-1.
        const SE3d off = SE3d::exp(Vec6d(0.01, -0.02, 0.03, 0.002, 0.001, -0.003));
        // Since B * A^-1 * M^-1 cancels, what remains is ln(off): the residual is about (0.01,
        // -0.02, 0.03, 0.002, 0.001, -0.003).
        const Vec6d r = residual(observation(M), A, off * B);
        const Vec6d expected = SE3d::ln(off * B * A.inverse() * M.inverse());
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.getItem(k), expected.getItem(k), 1e-12) << i;
    }
}

TEST(SFMDObservation, AHalfTurnGivesARotationVectorOfLengthPi) {
    for (const Vec3d& axis : {Vec3d(0, 0, 1), Vec3d(1, 1, 0) / std::sqrt(2.0), Vec3d(1, 2, 3) / std::sqrt(14.0)}) {
        SCOPED_TRACE(testing::Message() << axis);
        // The axes are unit length, e.g. (1, 2, 3) / sqrt(1 + 4 + 9), so scaling by kPi gives
        // exactly a half turn. There the rotation matrix is symmetric, and a logarithm that reads
        // the axis from R - R^T alone would find nothing.
        const SE3d B = SE3d::exp(Vec6d(0.5, 0, 0, kPi * axis.getItem(0), kPi * axis.getItem(1), kPi * axis.getItem(2)));
        const Vec6d r = residual(observation(SE3d()), SE3d(), B);
        const double angle = std::sqrt(r.getItem(3) * r.getItem(3) + r.getItem(4) * r.getItem(4) + r.getItem(5) * r.getItem(5));
        EXPECT_NEAR(angle, kPi, 1e-9);
        // The axis, up to its sign at exactly pi.
        const double along = (r.getItem(3) * axis.getItem(0) + r.getItem(4) * axis.getItem(1) + r.getItem(5) * axis.getItem(2)) / kPi;
        EXPECT_NEAR(std::fabs(along), 1.0, 1e-9);
    }
}

TEST(SFMDObservation, AutomaticDerivativesAgreeWithFiniteDifferences) {
    typedef AR::Math::ad<double, 12> AD;
    VkTest::Random random(113);
    for (int i = 0; i < 5; ++i) {
        const SE3d A = randomPose(random, 1.0, 2.0), B = randomPose(random, 1.0, 2.0);
        // The extra random pose P keeps the residual away from zero: it comes out as ln(P^-1). At
        // zero the derivative with respect to B would be the plain identity and prove little. P's
        // rotation stays under about 0.52 rad, well clear of the half turn where ln is not smooth.
        const SFMDObservation o = observation(randomPose(random, 0.3, 0.5) * B * A.inverse());
        AR::Math::Vector<AD, 6> r;
        // Derivative slots 0 to 5 belong to A and 6 to 11 to B, matching the split at j < 6 below.
        o(r, AR::Math::makeADSE3<12>(A, 0), AR::Math::makeADSE3<12>(B, 6));
        const Vec6d plain = residual(o, A, B);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.getItem(k).val(), plain.getItem(k), 1e-12);
        // Left perturbations exp(delta) T, delta = (translation, rotation).
        const double h = 1e-6;
        // For example, j = 8 moves B along its third translation component, as 8 % 6 = 2. The
        // central difference has a truncation error of order h^2 and rounding near 1e-10, both far
        // below the 1e-6 tolerance.
        for (int j = 0; j < 12; ++j) {
            Vec6d delta(0, 0, 0, 0, 0, 0);
            delta.getItem(j % 6) = h;
            const bool onA = j < 6;
            const Vec6d plus = onA ? residual(o, SE3d::exp(delta) * A, B) : residual(o, A, SE3d::exp(delta) * B);
            delta.getItem(j % 6) = -h;
            const Vec6d minus = onA ? residual(o, SE3d::exp(delta) * A, B) : residual(o, A, SE3d::exp(delta) * B);
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(r.getItem(k).der().getItem(j), (plus.getItem(k) - minus.getItem(k)) / (2 * h), 1e-6)
                    << i << " row " << k << " slot " << j;
            }
        }
    }
}

TEST(SFMDObservation, ThePoseVariable) {
    SE3d pose = SE3d::exp(Vec6d(1, -2, 0.5, 0.3, -0.1, 0.2));
    AR::Math::Optimization::TypedVariable<double, SE3d> variable(&pose, 0);
    // The size is in bytes: nine rotation and three translation doubles, 12 * 8 = 96. The step has
    // only 6 entries, because it lives in the tangent space.
    EXPECT_EQ(variable.size(), 96u);
    EXPECT_EQ(variable.dim(), 6u);
    const double step[6] = {0.1, 0.2, -0.3, 0.01, 0.02, -0.03};
    SE3d moved;
    variable.update(&moved, &pose, step);
    const SE3d expected = SE3d::exp(Vec6d(0.1, 0.2, -0.3, 0.01, 0.02, -0.03)) * pose;
    // The translation alone reveals the multiplication order. A left step also rotates the old
    // translation, whereas a right step would merely add a rotated offset to it.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved.translation().getItem(i), expected.translation().getItem(i), 1e-15);
}

// Measurements fix only relative poses: multiplying every pose on the right by one common
// transform changes no residual. The solved poses are therefore checked against the observations,
// never against truth.
TEST(SFMDObservation, ASolveBringsPerturbedPosesOntoTheMeasuredRelativePoses) {
    VkTest::Random random(114);
    std::vector<SE3d> truth, poses;
    for (int i = 0; i < 5; ++i) truth.push_back(randomPose(random, 0.5, 1.0));
    for (const SE3d& t : truth) poses.push_back(SE3d::exp(Vec6d(random.uniform(-0.05, 0.05), random.uniform(-0.05, 0.05),
                                                                random.uniform(-0.05, 0.05), random.uniform(-0.03, 0.03),
                                                                random.uniform(-0.03, 0.03), random.uniform(-0.03, 0.03))) *
                                                    t);
    std::vector<SFMDObservation> observations;
    // Five poses give 5 * 4 / 2 = 10 pairs with i < j.
    observations.reserve(10);
    for (uint32_t i = 0; i < truth.size(); ++i)
        for (uint32_t j = i + 1; j < truth.size(); ++j)
            observations.push_back(SFMDObservation(i, j, AR::Math::SE3<float>(truth[j] * truth[i].inverse())));
    AR::Math::Optimization::System<double> system;
    AR::Math::Optimization::TukeyWeight<double> weight;
    // The poses are the unknowns themselves: the solve changes them in place, and the final loop
    // reads the result from the same vector.
    for (const SFMDObservation& o : observations)
        system.addAD<6>(o, poses[o.firstCameraIndex], poses[o.secondCameraIndex], &weight);
    // All ten observations share one residual type, variable types and weight, so they are grouped
    // into a single set, whose error can then be compared with the whole sum.
    ASSERT_EQ(system.constraintSets.size(), 1u);
    // Before any estimate the scale is infinite: the error is the plain sum.
    double plain = 0;
    for (const SFMDObservation& o : observations) {
        const double n = norm(residual(o, poses[o.firstCameraIndex], poses[o.secondCameraIndex]));
        plain += n * n;
    }
    EXPECT_NEAR(system.constraintSets.begin()->second->evaluate(system, false), plain, 1e-12 * plain);

    AR::Math::Optimization::LMSolver<double, AR::Math::Optimization::SparseLinearSolver,
                                     AR::Math::Optimization::TableKernel>
        solver;
    solver.verbose = false;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    solver.solve(system);
    // The measurements went through float: they hold to about 1e-7.
    for (const SFMDObservation& o : observations) {
        const Vec6d r = residual(o, poses[o.firstCameraIndex], poses[o.secondCameraIndex]);
        EXPECT_LT(norm(r), 1e-6) << o.firstCameraIndex << " " << o.secondCameraIndex;
    }
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
