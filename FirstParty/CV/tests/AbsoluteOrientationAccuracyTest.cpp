// The single-precision similarity fit against Eigen's umeyama in double on the
// same (single-precision) points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AR/CV/Geometry/AbsoluteOrientation.h"
#include "GeometryTestSupport.h"
#include "VkTest/LogCapture.h"

using AR::CV::AbsoluteOrientation;
using CVTest::kFloatUnit;
using Vec3 = AR::Math::Vector<float, 3>;

namespace {

enum class Kind { Exact, Noisy, Mirrored };

struct Scene {
    std::vector<Vec3> A, B;
};

// B = s R A + t for n points in the unit cube; mirrored scenes map the mirror
// image of A (x negated), so that no rotation reproduces them.
Scene makeScene(VkTest::Random& random, Kind kind) {
    const int n = random.integer(3, 50);
    const Eigen::Matrix3d R = CVTest::randomRotation(random);
    const double s = std::pow(10.0, random.uniform(-1.0, 1.0));
    const Eigen::Vector3d t = CVTest::randomVector(random, -5.0, 5.0);
    Scene scene;
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d a = CVTest::randomVector(random, -1.0, 1.0);
        Eigen::Vector3d source = a;
        if (kind == Kind::Mirrored) source(0) = -source(0);
        Eigen::Vector3d b = s * R * source + t;
        if (kind == Kind::Noisy) b += 0.01 * Eigen::Vector3d(random.gauss(), random.gauss(), random.gauss());
        scene.A.push_back(CVTest::toFloat(a));
        scene.B.push_back(CVTest::toFloat(b));
    }
    return scene;
}

// How strongly the fitted rotation reacts to a perturbation of the
// cross-covariance K: its largest singular value over the smallest sum of two
// (sign-corrected) singular values, sigma_2 + d sigma_3.
double conditionNumber(const Eigen::Matrix3Xd& A, const Eigen::Matrix3Xd& B) {
    const Eigen::Matrix3Xd dA = A.colwise() - A.rowwise().mean();
    const Eigen::Matrix3Xd dB = B.colwise() - B.rowwise().mean();
    const Eigen::Matrix3d K = dB * dA.transpose() / double(A.cols());
    const Eigen::Vector3d sv = Eigen::JacobiSVD<Eigen::Matrix3d>(K).singularValues();
    const double d = K.determinant() < 0 ? -1.0 : 1.0;
    return sv(0) / (sv(1) + d * sv(2));
}

}  // namespace

// Rotation within 2e-6 rad and scale within 1e-6 relative of the double fit.
// The rotation is fixed by K only up to its condition number times K's
// single-precision roundoff (Eigen's own single-precision fit shows the same
// spread), so a set whose covariance is worse conditioned than about 2 is held
// to 16 roundoffs times its condition number instead.
TEST(AbsoluteOrientationAccuracy, MatchesDoublePrecisionUmeyama) {
    struct Case {
        const char* name;
        Kind kind;
        uint64_t seed;
        int minStrict;  // of 300 sets, how many at least meet the plain 2e-6 rad
    };
    // Mirrored clouds in a cube have sigma_2 - sigma_3 small: most are ill conditioned.
    const Case cases[] = {
        {"exact", Kind::Exact, 21, 150}, {"noisy", Kind::Noisy, 22, 150}, {"mirrored", Kind::Mirrored, 23, 0}};
    VkTest::LogCapture log;
    for (const Case& c : cases) {
        VkTest::Random random(c.seed);
        int strict = 0;
        double worstAngle = 0, worstScale = 0;
        for (int trial = 0; trial < 300; ++trial) {
            const Scene scene = makeScene(random, c.kind);
            const uint32_t n = uint32_t(scene.A.size());
            Eigen::Matrix3Xd Ad(3, n), Bd(3, n);
            for (uint32_t i = 0; i < n; ++i) {
                Ad.col(i) = CVTest::toDouble(scene.A[i]);
                Bd.col(i) = CVTest::toDouble(scene.B[i]);
            }
            const Eigen::Matrix4d T = Eigen::umeyama(Ad, Bd, true);
            const double sRef = std::cbrt(T.block<3, 3>(0, 0).determinant());
            const Eigen::Matrix3d RRef = T.block<3, 3>(0, 0) / sRef;
            const Eigen::Vector3d tRef = T.block<3, 1>(0, 3);

            std::vector<uint32_t> idx(n);
            for (uint32_t i = 0; i < n; ++i) idx[i] = i;
            AbsoluteOrientation<float> ao;
            AR::Math::SE3<float> pose;
            float scale = 0;
            ASSERT_TRUE(ao.getSimilarity(scene.A.data(), scene.B.data(), idx.data(), n, pose, scale, true))
                << c.name << " trial " << trial;

            const double kappa = conditionNumber(Ad, Bd);
            const double rotationTolerance = std::max(2e-6, 16 * kFloatUnit * kappa);
            strict += rotationTolerance == 2e-6 ? 1 : 0;
            const Eigen::Matrix3d R = CVTest::rotationOf(pose);
            const double angle = CVTest::rotationAngle(R, RRef);
            EXPECT_LE(angle, rotationTolerance) << c.name << " trial " << trial << " n " << n << " kappa " << kappa;
            EXPECT_NEAR(double(scale) / sRef, 1.0, 1e-6) << c.name << " trial " << trial;
            EXPECT_NEAR(R.determinant(), 1.0, 1e-6) << c.name << " trial " << trial;
            const Eigen::Vector3d centroidA = Ad.rowwise().mean();
            const double translationTolerance =
                sRef * (rotationTolerance + 2e-6) * (centroidA.norm() + 1.0) + 1e-6 * tRef.norm();
            EXPECT_LE((CVTest::translationOf(pose) - tRef).norm(), translationTolerance)
                << c.name << " trial " << trial;
            worstAngle = std::max(worstAngle, angle);
            worstScale = std::max(worstScale, std::fabs(double(scale) / sRef - 1.0));
        }
        EXPECT_GE(strict, c.minStrict) << c.name;
        RecordProperty(std::string(c.name) + "_strict", std::to_string(strict));
        RecordProperty(std::string(c.name) + "_worst_angle", CVTest::figure(worstAngle));
        RecordProperty(std::string(c.name) + "_worst_scale", CVTest::figure(worstScale));
    }
    EXPECT_EQ(log.allAsserts(), 0);
}
