// Accuracy of the three-point pose solver and its RANSAC on random scenes,
// general and near-degenerate (points close to a line, camera far away).
//
// The solver takes single-precision points and observations, so its input is
// the scene rounded to float. The exact solution of that rounded input is found
// independently, by Gauss-Newton in double on the three reprojections started
// at the true pose; how far it lies from the true pose is what the rounding of
// the input alone costs (it grows near degenerate geometry). The solver must
// reproduce that exact solution, and so the true pose to 1e-5 plus that cost.
//
// Two kinds of scene are beyond single-precision input and the quartic in
// double, and are only counted:
// - near a fold, where two solutions merge: the rounding of the input can turn
//   the pair complex, and the rounded input then has no solution near the truth;
// - three points at distances from the camera equal to within 1e-3 (a far
//   camera): the quartic in the distance ratio v is then (v - 1)^4 plus terms of
//   the fourth order in that spread, below the roundoff of its coefficients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AR/CV/Geometry/ThreePointPose.h"
#include "AR/CV/Geometry/ThreePointPoseHelper.h"
#include "GeometryTestSupport.h"
#include "VkTest/LogCapture.h"

using AR::CV::ThreePointPoseHelper;
using CVTest::PoseCorrespondence;
using Vec2 = AR::Math::Vector<float, 2>;

namespace {

enum class Kind { General, NearLine, Far };

struct Truth {
    Eigen::Matrix3d R;  // world to camera
    Eigen::Vector3d t;
};

// Pose distance: the largest rotation entry difference, or the translation
// difference relative to max(1, |t|) (the translation is a single-precision output).
double poseDistance(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Truth& truth) {
    const double translation = (t - truth.t).cwiseAbs().maxCoeff() / std::max(1.0, truth.t.norm());
    return std::max((R - truth.R).cwiseAbs().maxCoeff(), translation);
}

double poseDistance(const AR::Math::SE3<float>& pose, const Truth& truth) {
    return poseDistance(CVTest::rotationOf(pose), CVTest::translationOf(pose), truth);
}

PoseCorrespondence observe(const Truth& truth, const Eigen::Vector3d& cameraPoint) {
    PoseCorrespondence c;
    c.obj() = CVTest::toFloat(truth.R.transpose() * (cameraPoint - truth.t));
    c.obs() = Vec2(float(cameraPoint(0) / cameraPoint(2)), float(cameraPoint(1) / cameraPoint(2)));
    return c;
}

// A point seen at normalised coordinates within +-0.6 at depth lo..hi.
Eigen::Vector3d pointInView(VkTest::Random& random, double lo, double hi) {
    const double z = random.uniform(lo, hi);
    return Eigen::Vector3d(random.uniform(-0.6, 0.6) * z, random.uniform(-0.6, 0.6) * z, z);
}

// Three camera-frame points of a scene of the given kind.
void cameraPoints(VkTest::Random& random, Kind kind, Eigen::Vector3d p[3]) {
    if (kind == Kind::Far) {
        // An object of unit size 20 to 50 units away: a narrow field of view.
        const double depth = random.uniform(20.0, 50.0);
        const Eigen::Vector3d centre(random.uniform(-0.2, 0.2) * depth, random.uniform(-0.2, 0.2) * depth, depth);
        for (int i = 0; i < 3; ++i) p[i] = centre + CVTest::randomVector(random, -0.5, 0.5);
        return;
    }
    p[0] = pointInView(random, 2.0, 10.0);
    p[1] = pointInView(random, 2.0, 10.0);
    p[2] = pointInView(random, 2.0, 10.0);
    if (kind == Kind::NearLine) {
        // The third point 0.5% to 2% of the first side off the line through the first two.
        const Eigen::Vector3d side = p[1] - p[0];
        const Eigen::Vector3d off(random.gauss(), random.gauss(), random.gauss());
        p[2] = p[0] + random.uniform(0.2, 0.8) * side + random.uniform(0.005, 0.02) * side.norm() * off.normalized();
    }
}

struct Scene {
    Truth truth;
    PoseCorrespondence corrs[3];
};

// A scene whose observations pass the solver's own degeneracy test.
Scene makeScene(VkTest::Random& random, Kind kind) {
    for (;;) {
        Scene scene;
        Eigen::Vector3d p[3];
        cameraPoints(random, kind, p);
        if (p[2](2) < 0.5) continue;
        scene.truth.R = CVTest::randomRotation(random);
        // The world origin lies near the points.
        scene.truth.t = (p[0] + p[1] + p[2]) / 3.0 + CVTest::randomVector(random, -2.0, 2.0);
        for (int i = 0; i < 3; ++i) scene.corrs[i] = observe(scene.truth, p[i]);
        const Vec2 o0 = scene.corrs[0].obs(), o1 = scene.corrs[1].obs(), o2 = scene.corrs[2].obs();
        const double w = (double(o1.getItem(0)) - o0.getItem(0)) * (double(o2.getItem(1)) - o0.getItem(1)) -
                         (double(o1.getItem(1)) - o0.getItem(1)) * (double(o2.getItem(0)) - o0.getItem(0));
        if (w * w >= 1e-9) return scene;
    }
}

// The reprojection residual of one correspondence at (R, t) and its derivative
// by the rotation increment w and translation increment v (R <- exp(w) R, t <- t + v).
Eigen::Vector2d residualOf(const PoseCorrespondence& c, const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                           Eigen::Matrix<double, 2, 6>* jacobian = nullptr) {
    const Eigen::Vector3d q = R * CVTest::toDouble(c.obj());
    const Eigen::Vector3d p = q + t;
    if (jacobian) {
        Eigen::Matrix<double, 2, 3> dp;
        dp << 1 / p(2), 0, -p(0) / (p(2) * p(2)), 0, 1 / p(2), -p(1) / (p(2) * p(2));
        Eigen::Matrix3d skew;
        skew << 0, -q(2), q(1), q(2), 0, -q(0), -q(1), q(0), 0;
        jacobian->block<2, 3>(0, 0) = -dp * skew;
        jacobian->block<2, 3>(0, 3) = dp;
    }
    return Eigen::Vector2d(p(0) / p(2) - double(c.obs().getItem(0)), p(1) / p(2) - double(c.obs().getItem(1)));
}

// The pose moved by the increment (w, v) of residualOf.
void applyStep(Truth& pose, const Eigen::Matrix<double, 6, 1>& dx) {
    const Eigen::Vector3d w = dx.head<3>();
    if (w.norm() > 0) pose.R = Eigen::AngleAxisd(w.norm(), w / w.norm()).toRotationMatrix() * pose.R;
    pose.t += dx.tail<3>();
}

// Largest reprojection error of the three (single-precision) correspondences.
double reprojectionError(const PoseCorrespondence* corrs, const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                         Eigen::Matrix<double, 6, 1>* residual = nullptr,
                         Eigen::Matrix<double, 6, 6>* jacobian = nullptr) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        Eigen::Matrix<double, 2, 6> J;
        const Eigen::Vector2d r = residualOf(corrs[i], R, t, &J);
        worst = std::max(worst, r.cwiseAbs().maxCoeff());
        if (residual) residual->segment<2>(2 * i) = r;
        if (jacobian) jacobian->block<2, 6>(2 * i, 0) = J;
    }
    return worst;
}

// The reprojection error that rounding a pose to single precision can cause:
// a few roundoffs of |R X| + |t| over the depth, at the worst point.
double poseRoundingError(const PoseCorrespondence* corrs, const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d X = CVTest::toDouble(corrs[i].obj());
        const Eigen::Vector3d p = R * X + t;
        worst = std::max(worst, 8 * CVTest::kFloatUnit * (X.norm() + t.norm()) / std::fabs(p(2)));
    }
    return worst;
}

// The exact solution of the rounded input nearest to the true pose; false when
// there is none there (the rounding has turned a pair of solutions complex).
bool exactSolution(const PoseCorrespondence* corrs, Truth& pose) {
    for (int iteration = 0; iteration < 60; ++iteration) {
        Eigen::Matrix<double, 6, 1> r;
        Eigen::Matrix<double, 6, 6> J;
        if (reprojectionError(corrs, pose.R, pose.t, &r, &J) <= 1e-14) return true;
        applyStep(pose, J.fullPivLu().solve(-r));
    }
    return reprojectionError(corrs, pose.R, pose.t) <= 1e-12;
}

// (largest - smallest) / largest of the three camera distances.
double distanceSpread(const Scene& scene) {
    double lo = 1e300, hi = 0;
    for (int i = 0; i < 3; ++i) {
        const double distance = (scene.truth.R * CVTest::toDouble(scene.corrs[i].obj()) + scene.truth.t).norm();
        lo = std::min(lo, distance);
        hi = std::max(hi, distance);
    }
    return (hi - lo) / hi;
}

typedef AR::CV::ThreePointPose<float, float, PoseCorrespondence> Ransac;

// The correspondence with a random strength to rank by and the point and camera id i.
PoseCorrespondence ranked(PoseCorrespondence c, uint32_t i, VkTest::Random& random) {
    c.meta().strength = uint32_t(random.integer(0, 4095));
    c.meta().pointId = i;
    c.meta().camId = i;
    return c;
}

// The relocator's settings, with an inlier threshold in normalised coordinates.
void setUpAsTheRelocator(Ransac& ransac, float threshold) {
    ransac.inlierThreshold = threshold;
    ransac.minSampleDistance = threshold;
    ransac.confidence = 0.98f;
    ransac.outlierRate = 0.75f;
    ransac.minIterations = 50;
    ransac.maxIterations = 500;
    ransac.minInliers = 18;
}

struct KindStats {
    int scenes = 0;
    int withoutNearbySolution = 0;
    int equidistant = 0;
    int inputLimited = 0;  // the rounding of the input alone moves the pose by more than 5e-6
    double worstToExact = 0;
    double worstToTruth = 0;
    double worstInputCost = 0;
    double worstReprojection = 0;
};

}  // namespace

TEST(ThreePointPoseAccuracy, RecoversTheTruePoseInEveryScene) {
    struct Case {
        const char* name;
        Kind kind;
        int scenes;
        uint64_t seed;
    };
    const Case cases[] = {
        {"general", Kind::General, 500, 31}, {"near_line", Kind::NearLine, 250, 32}, {"far", Kind::Far, 250, 33}};
    VkTest::LogCapture log;
    for (const Case& c : cases) {
        VkTest::Random random(c.seed);
        KindStats stats;
        for (int n = 0; n < c.scenes; ++n) {
            const Scene scene = makeScene(random, c.kind);
            ThreePointPoseHelper::PoseVector<float> poses;
            const bool solved = ThreePointPoseHelper::direct<float, PoseCorrespondence>(scene.corrs, poses);
            ++stats.scenes;
            if (distanceSpread(scene) < 1e-3) {
                ++stats.equidistant;
                continue;
            }

            // Every pose returned solves the input: its reprojection errors are
            // those of rounding the pose itself to single precision.
            for (unsigned k = 0; k < poses.size(); ++k) {
                const Eigen::Matrix3d R = CVTest::rotationOf(poses[k]);
                const Eigen::Vector3d t = CVTest::translationOf(poses[k]);
                const double error = reprojectionError(scene.corrs, R, t);
                EXPECT_LE(error, 1e-6 + poseRoundingError(scene.corrs, R, t))
                    << c.name << " scene " << n << " pose " << k;
                stats.worstReprojection = std::max(stats.worstReprojection, error);
            }

            Truth exact = scene.truth;
            if (!exactSolution(scene.corrs, exact)) {
                ++stats.withoutNearbySolution;
                continue;
            }
            EXPECT_TRUE(solved) << c.name << " scene " << n;
            double toExact = 1e9, toTruth = 1e9;
            for (unsigned k = 0; k < poses.size(); ++k) {
                toExact = std::min(toExact, poseDistance(poses[k], exact));
                toTruth = std::min(toTruth, poseDistance(poses[k], scene.truth));
            }
            const double inputCost = poseDistance(exact.R, exact.t, scene.truth);
            EXPECT_LE(toExact, 1e-6) << c.name << " scene " << n;
            EXPECT_LE(toTruth, 1e-5 + inputCost) << c.name << " scene " << n << " input cost " << inputCost;
            stats.inputLimited += inputCost > 5e-6 ? 1 : 0;
            stats.worstToExact = std::max(stats.worstToExact, toExact);
            stats.worstToTruth = std::max(stats.worstToTruth, toTruth);
            stats.worstInputCost = std::max(stats.worstInputCost, inputCost);
        }
        // Both kinds are rare in random scenes.
        EXPECT_LE(stats.withoutNearbySolution, stats.scenes / 100) << c.name;
        EXPECT_LE(stats.equidistant, stats.scenes / 100) << c.name;
        const std::string prefix = std::string(c.name) + "_";
        RecordProperty(prefix + "scenes", stats.scenes);
        RecordProperty(prefix + "without_nearby_solution", stats.withoutNearbySolution);
        RecordProperty(prefix + "equidistant", stats.equidistant);
        RecordProperty(prefix + "input_limited", stats.inputLimited);
        RecordProperty(prefix + "worst_to_exact", CVTest::figure(stats.worstToExact));
        RecordProperty(prefix + "worst_to_truth", CVTest::figure(stats.worstToTruth));
        RecordProperty(prefix + "worst_input_cost", CVTest::figure(stats.worstInputCost));
        RecordProperty(prefix + "worst_reprojection", CVTest::figure(stats.worstReprojection));
    }
    EXPECT_EQ(log.allAsserts(), 0);
}

// 60 correspondences of which 18 are outliers (observations moved by 0.05 to
// 0.3): the RANSAC, set up as the relocator sets it, keeps exactly the inliers
// and returns the true pose.
TEST(ThreePointPoseAccuracy, RansacFindsTheTruePoseWithThirtyPercentOutliers) {
    const uint32_t n = 60;
    const uint32_t outliers = 18;
    VkTest::Random random(51);
    VkTest::LogCapture log;
    double worstDistance = 0;
    for (int sceneIndex = 0; sceneIndex < 200; ++sceneIndex) {
        Truth truth;
        truth.R = CVTest::randomRotation(random);
        truth.t = Eigen::Vector3d(0, 0, 6) + CVTest::randomVector(random, -2.0, 2.0);
        std::vector<PoseCorrespondence> corrs;
        std::vector<bool> isOutlier(n, false);
        for (uint32_t i = 0; i < n; ++i) {
            PoseCorrespondence c = observe(truth, pointInView(random, 2.0, 10.0));
            if (i < outliers) {
                const double angle = random.uniform(0.0, 6.283185307179586);
                const double shift = random.uniform(0.05, 0.3);
                c.obs() = Vec2(c.obs().getItem(0) + float(shift * std::cos(angle)),
                               c.obs().getItem(1) + float(shift * std::sin(angle)));
                isOutlier[i] = true;
            }
            corrs.push_back(ranked(c, i, random));
        }
        Ransac ransac;
        setUpAsTheRelocator(ransac, 0.005f);
        ransac.refineMinIterations = 2;
        ransac.generateSortedIndices(corrs.data(), n, 4096, 20);
        AR::Math::SE3<float> pose;
        ASSERT_TRUE(ransac.ransacInternal(corrs.data(), pose, std::min(n, std::max(n / 8, 60u))))
            << "scene " << sceneIndex;
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < n; ++i) {
            if (!isOutlier[i]) expected.push_back(i);
        }
        std::vector<uint32_t> inliers(ransac.bestInliers.size());
        for (uint32_t i = 0; i < ransac.bestInliers.size(); ++i) inliers[i] = ransac.bestInliers[i];
        EXPECT_EQ(inliers, expected) << "scene " << sceneIndex;
        const double distance = poseDistance(pose, truth);
        EXPECT_LE(distance, 1e-5) << "scene " << sceneIndex;
        worstDistance = std::max(worstDistance, distance);
    }
    EXPECT_EQ(log.allAsserts(), 0);
    RecordProperty("worst_distance", CVTest::figure(worstDistance));
}

// With noisy observations a pose fitted on part of the inliers (a sample's few
// test inliers, say) is worse than the one fitted on all of them: the RANSAC
// must return the least-squares pose over the inliers it returns. That pose is
// found independently, by Gauss-Newton in double over the returned inliers
// started at the true pose. The returned pose keeps within 2e-4 of it (the
// refiner works in float and leaves out its largest residuals); the pose of the
// pass before the last lies 2e-4 to 2.5e-3 from it (median 1.1e-3), while the
// noise moves the optimum from the truth by a median of 4e-4.
TEST(ThreePointPoseAccuracy, WithNoisyObservationsThePoseIsTheLeastSquaresOneOverItsInliers) {
    const uint32_t n = 200;
    const uint32_t outliers = 60;
    const double noise = 0.002;  // 1 pixel at a focal length of 500
    VkTest::Random random(52);
    VkTest::LogCapture log;
    double worstToOptimum = 0, worstOptimumToTruth = 0;
    for (int sceneIndex = 0; sceneIndex < 40; ++sceneIndex) {
        Truth truth;
        truth.R = CVTest::randomRotation(random);
        truth.t = Eigen::Vector3d(0, 0, 6) + CVTest::randomVector(random, -2.0, 2.0);
        std::vector<PoseCorrespondence> corrs;
        for (uint32_t i = 0; i < n; ++i) {
            PoseCorrespondence c = observe(truth, pointInView(random, 2.0, 10.0));
            const double shift = i < outliers ? random.uniform(0.05, 0.3) : 0.0;
            const double angle = random.uniform(0.0, 6.283185307179586);
            c.obs() = Vec2(c.obs().getItem(0) + float(shift * std::cos(angle) + noise * random.gauss()),
                           c.obs().getItem(1) + float(shift * std::sin(angle) + noise * random.gauss()));
            corrs.push_back(ranked(c, i, random));
        }
        Ransac ransac;
        setUpAsTheRelocator(ransac, 0.01f);
        ransac.generateSortedIndices(corrs.data(), n, 4096, 20);
        AR::Math::SE3<float> pose;
        ASSERT_TRUE(ransac.ransacInternal(corrs.data(), pose, std::min(n, std::max(n / 8, 60u))))
            << "scene " << sceneIndex;
        ASSERT_GE(ransac.bestInliers.size(), n - outliers - 5) << "scene " << sceneIndex;

        Truth optimum = truth;
        for (int iteration = 0; iteration < 20; ++iteration) {
            Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
            Eigen::Matrix<double, 6, 1> gradient = Eigen::Matrix<double, 6, 1>::Zero();
            for (uint32_t k = 0; k < ransac.bestInliers.size(); ++k) {
                Eigen::Matrix<double, 2, 6> J;
                const Eigen::Vector2d r = residualOf(corrs[ransac.bestInliers[k]], optimum.R, optimum.t, &J);
                normal += J.transpose() * J;
                gradient += J.transpose() * r;
            }
            applyStep(optimum, normal.ldlt().solve(-gradient));
        }
        const double toOptimum = poseDistance(pose, optimum);
        EXPECT_LE(toOptimum, 4e-4) << "scene " << sceneIndex << ", " << ransac.bestInliers.size() << " inliers";
        worstToOptimum = std::max(worstToOptimum, toOptimum);
        // What the noise costs, for the record.
        worstOptimumToTruth = std::max(worstOptimumToTruth, poseDistance(optimum.R, optimum.t, truth));
    }
    EXPECT_EQ(log.allAsserts(), 0);
    RecordProperty("worst_to_optimum", CVTest::figure(worstToOptimum));
    RecordProperty("worst_optimum_to_truth", CVTest::figure(worstOptimumToTruth));
}
