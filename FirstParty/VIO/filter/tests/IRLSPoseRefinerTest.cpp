/*
 * Builds two-camera scenes around a known pose and checks how well the refiner recovers that pose
 * from pairs of 3D points and normalised image positions. Each test calls init, then fills the
 * correspondences, then refines, and only after that asks for inliers or a covariance, since those
 * use the results of the earlier steps. T1 is the body in the map and T2 leads from the body to
 * the camera, so the map-to-camera pose is T2 * T1^-1 throughout. Scenes come from fixed formulas
 * or from a seeded generator, so a failure can be repeated.
 */
#include "VIO/filter/IRLSPoseRefiner.h"

#include "AR/Math/LDL.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/SLAMMapPointData.h"
#include "VIO/features/SliceFeature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace VIO;

namespace {

// The features are tracked under this time stamp and the refiner is asked for the same one. A
// feature has measurements for the frame ids built from it and for no others.
const AR::Common::TimeStamp kStamp = AR::Common::TimeStamp::fromNanoSeconds(5000000000ull);

IntrinsicCamera pinhole(float f) {
    IntrinsicCamera camera;
    camera.set(IntrinsicCamera::Vec2(640.0f, 480.0f), IntrinsicCamera::Vec2(f, f), IntrinsicCamera::Vec2(320.0f, 240.0f),
               IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Both cameras share their intrinsics and orientation. Camera 1 sits at +baseline on the x axis,
// hence the negative translation from the reference frame to its own: with 0.1, a point straight
// ahead at depth 2 is seen at x = -0.05.
FullStereoCameraCalibration rig(float f, float baseline = 0.1f) {
    FullStereoCameraCalibration cameras;
    cameras.push_back(FullCamera(pinhole(f), SE3Pose(), 0));
    cameras.push_back(FullCamera(pinhole(f), SE3Pose(AR::Math::SO3<float>(), V3(-baseline, 0.0f, 0.0f)), 1));
    return cameras;
}

// Makes a pose by applying a six-vector, translation first and rotation second, to the identity.
// It goes through the refiner's own update function, so the poses of the tests follow the same
// convention as its steps.
SE3Pose poseOf(float tx, float ty, float tz, float rx, float ry, float rz) {
    AR::Math::Vector<float, 6> xi;
    const float v[6] = {tx, ty, tz, rx, ry, rz};
    for (size_t i = 0; i < 6; ++i) xi.getItem(i) = v[i];
    SE3Pose p;
    EXPECT_TRUE(IRLSPoseRefiner::updatePoseFromDelta(p, xi));
    return p;
}

float translationError(const SE3Pose& a, const SE3Pose& b) {
    const V3 d = a.translation() - b.translation();
    return std::sqrt(AR::Math::dot(d, d));
}

// Angle of a * b^-1 in radians.
float rotationError(const SE3Pose& a, const SE3Pose& b) {
    // The product is the identity when both rotations agree. The trace of a rotation by the angle
    // t is 1 + 2 cos(t), so equal rotations give a trace of 3, c = 1 and an angle of 0.
    const AR::Math::Matrix<float, 3, 3> r = a.rotation() * b.rotation().T();
    const float c = (r.getItem(0, 0) + r.getItem(1, 1) + r.getItem(2, 2) - 1.0f) * 0.5f;
    // Rounding can push c slightly above 1, where acos would return NaN and make the comparison
    // with a bound fail for equal rotations.
    return std::acos(std::max(-1.0f, std::min(1.0f, c)));
}

// Deterministic noise in [-1, 1).
class Noise {
public:
    float next() {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives [0, 2),
        // and subtracting 1 gives [-1, 1), with the upper end never reached.
        return float(state >> 8) / float(1u << 23) - 1.0f;
    }

private:
    uint32_t state = 12345u;
};

// A slice feature at X tracked in the given cameras of kStamp with the given
// normalised measurements.
std::unique_ptr<SliceFeature> trackedFeature(int id, const V3& X, const std::vector<std::pair<int, V2>>& seen) {
    SLAMMapPointData point;
    point.id = uint32_t(id);
    point.pos3D = X;
    point.measurement = PointWithCov(FrameId(kStamp, 0));
    point.measurement.cam = V2(0.0f, 0.0f);
    point.measurement.pix = V2(320.0f, 240.0f);
    std::unique_ptr<SliceFeature> feature(new SliceFeature());
    EXPECT_TRUE(feature->init(2, point));
    // Both cameras are prepared, even one that has no measurement in seen. Such a camera then adds
    // no correspondence, which the count of 148 in the stereo test depends on.
    for (int c = 0; c < 2; ++c) feature->prepareTrackingNewFrame(FrameId(kStamp, c), V2(320.0f, 240.0f), true);
    for (const auto& s : seen) {
        PointWithCov m(FrameId(kStamp, s.first));
        m.cam = s.second;
        // Pixels are derived with a focal length of 400 and the centre (320, 240), matching the
        // rigs of the tests that use tracked features. A rig with another focal length would need
        // this line changed along with it.
        m.pix = V2(320.0f + 400.0f * s.second.getItem(0), 240.0f + 400.0f * s.second.getItem(1));
        feature->applyNewMeasurementInternal(m, true, false);
    }
    return feature;
}

// Divides by the depth without a check. The scenes keep their depths at 1.5 or more, and the
// second camera sees the same depth as the first because the rig has no rotation between them.
V2 project(const V3& p) { return V2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)); }

// Points of the camera reference frame, exact observations in camera 0.
AR::Common::Vector<IDnPos> exactPoints(int n, const SE3Pose& worldToCamera) {
    AR::Common::Vector<IDnPos> points;
    const SE3Pose cameraToWorld = worldToCamera.inverse();
    for (int i = 0; i < n; ++i) {
        // x repeats after 4 points, y after 5 and depth after 3, so the first 60 points are
        // distinct and do not lie in one plane. Point 5, for example, is (-0.25, -0.6, 4).
        const V3 Xc(float(i % 4) * 0.5f - 0.75f, float((i * 3) % 5) * 0.3f - 0.6f, 2.0f + float(i % 3));
        // The point is stored in the world frame but the observation in the camera frame, so the
        // residual is zero exactly at worldToCamera.
        points.push_back(IDnPos{i, cameraToWorld * Xc, project(Xc)});
    }
    return points;
}

// n noisy stereo features of the rig seen from the camera pose; one in ten an outlier.
struct NoisyFrame {
    // Owns the features, while the vector below holds plain pointers to them. The frame must
    // therefore outlive every use of those pointers.
    std::vector<std::unique_ptr<SliceFeature>> owned;
    FeatureBasePtrVector features;
};

NoisyFrame noisyFrame(int n, uint32_t skip, const FullStereoCameraCalibration& cameras, const SE3Pose& cameraToMap) {
    Noise noise;
    // Discarding some values first starts the scene at another place in the same sequence, so
    // frames with a different skip do not share their points.
    for (uint32_t i = 0; i < skip; ++i) noise.next();
    NoisyFrame frame;
    const float fx = cameras[0].getIntrinsics().focalLength.getItem(0);
    for (int i = 0; i < n; ++i) {
        const V3 Xc(1.6f * noise.next(), 1.2f * noise.next(), 3.0f + 1.5f * noise.next());
        // Noise in pixels becomes noise in normalised coordinates by dividing by the focal length:
        // at 400, half a pixel is 0.00125 and an outlier's 30 pixels are 0.075.
        const float pixels = i % 10 == 3 ? 30.0f : 0.5f;
        std::vector<std::pair<int, V2>> seen;
        for (int c = 0; c < 2; ++c) {
            V2 m = project(cameras[uint32_t(c)].getCamReferenceToLocal() * Xc);
            m.getItem(0) += pixels / fx * noise.next();
            m.getItem(1) += pixels / fx * noise.next();
            seen.push_back({c, m});
        }
        frame.owned.push_back(trackedFeature(i, cameraToMap * Xc, seen));
        frame.features.push_back(frame.owned.back().get());
    }
    return frame;
}

}  // namespace

TEST(IRLSPoseRefinerTest, ARefinerKeptFromFrameToFrameGivesWhatAFreshOneGives) {
    const FullStereoCameraCalibration cameras = rig(400.0f);
    const SE3Pose bodyInMap = poseOf(0.3f, -0.2f, 0.1f, 0.1f, -0.05f, 0.2f);
    const SE3Pose bodyToCamera = poseOf(0.01f, 0.0f, 0.02f, 0.02f, 0.0f, 0.0f);
    // The inverse of the map-to-camera pose, needed because the scene points are drawn in the
    // camera frame and stored in the map.
    const SE3Pose cameraToMap = (bodyToCamera * bodyInMap.inverse()).inverse();
    PoseRefinerInput input;
    input.T1 = poseOf(0.33f, -0.22f, 0.08f, 0.11f, -0.04f, 0.21f);
    input.T2 = bodyToCamera;

    // Frames of falling and rising size: the kept refiner's records hold
    // values of a larger frame when a smaller one comes.
    IRLSPoseRefiner kept;
    kept.init(1.0f, cameras);
    const struct {
        int features;
        uint32_t skip;
    } frames[] = {{120, 0}, {15, 7}, {60, 3}, {8, 11}, {150, 5}};
    for (const auto& f : frames) {
        const NoisyFrame frame = noisyFrame(f.features, f.skip, cameras, cameraToMap);
        IRLSPoseRefiner fresh;
        fresh.init(1.0f, cameras);
        PoseRefinerOutput a, b;
        // Both covariances start from the same values, so comparing them stays meaningful even if
        // both refiners refuse to compute one.
        a.covariance = b.covariance = AR::Math::Matrix<float, 6, 6>(AR::Math::ZeroMatrix());
        IRLSPoseRefiner* refiners[2] = {&kept, &fresh};
        PoseRefinerOutput* outputs[2] = {&a, &b};
        bool refined[2], covariance[2];
        for (int k = 0; k < 2; ++k) {
            // The overload for plain points replaces the list, so an empty vector clears what the
            // kept refiner holds from the last frame. The overload for features appends, one
            // camera per call; without the clearing, old correspondences would be refined along
            // with the new ones.
            refiners[k]->computeCorrespondences(AR::Common::Vector<IDnPos>());
            for (int c = 0; c < 2; ++c) refiners[k]->computeCorrespondences(frame.features, FrameId(kStamp, c));
            refined[k] = refiners[k]->computeIRLSPose(input, outputs[k]->pose);
            covariance[k] = refiners[k]->computePoseMeasurementCov(input, *outputs[k]);
        }
        ASSERT_TRUE(refined[1]) << f.features;
        EXPECT_EQ(refined[0], refined[1]) << f.features;
        EXPECT_EQ(covariance[0], covariance[1]) << f.features;
        // Exact equality is intended. Both refiners run the same arithmetic on the same input, so
        // any difference, however small, means that something from an earlier frame has leaked in.
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(a.pose.translation().getItem(r), b.pose.translation().getItem(r)) << f.features;
            for (size_t c = 0; c < 3; ++c)
                EXPECT_EQ(a.pose.rotation().getItem(r, c), b.pose.rotation().getItem(r, c)) << f.features;
        }
        for (size_t r = 0; r < 6; ++r)
            for (size_t c = 0; c < 6; ++c)
                EXPECT_EQ(a.covariance.getItem(r, c), b.covariance.getItem(r, c)) << f.features << " " << r << c;
    }
}

TEST(IRLSPoseRefinerTest, InitSetsIterationsRobustWeightingAndVariance) {
    IRLSPoseRefiner fresh;
    // The values before init, which the checks below contrast with those after it: init lowers the
    // minimum to 3 iterations and turns the weighting on.
    EXPECT_EQ(fresh.minIterations, 5);
    EXPECT_EQ(fresh.maxIterations, 10);
    EXPECT_FALSE(fresh.useWeightedError);

    const FullStereoCameraCalibration cameras = rig(500.0f);
    IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    EXPECT_EQ(refiner.minIterations, 3);
    EXPECT_EQ(refiner.maxIterations, 10);
    EXPECT_TRUE(refiner.useWeightedError);
    // The pixel variance is turned into normalised units: 1 / 500^2 = 0.000004.
    EXPECT_NEAR(refiner.getMeasurementVariance(), 0.000004f, 1e-12f);
    EXPECT_TRUE(refiner.getCorrespondences().empty());
}

TEST(IRLSPoseRefinerTest, SixCorrespondencesAreRefusedSevenRun) {
    const FullStereoCameraCalibration cameras = rig(400.0f);
    const SE3Pose truth = poseOf(0.1f, -0.05f, 0.2f, 0.02f, -0.03f, 0.01f);
    for (int n : {6, 7}) {
        IRLSPoseRefiner refiner;
        refiner.init(1.0f, cameras);
        refiner.computeCorrespondences(exactPoints(n, truth));
        ASSERT_EQ(refiner.getCorrespondences().size(), uint32_t(n));

        // Starts about 1 cm from the truth along x, so the bound of 0.6 below asks for a remaining
        // error under about 6 mm. The test wants to see that the refiner ran, not that it
        // converged.
        const SE3Pose start = poseOf(0.11f, -0.05f, 0.2f, 0.02f, -0.03f, 0.01f);
        SE3Pose cam = start;
        EXPECT_EQ(refiner.computeIRLSPoseCam(cam), n == 7) << n;
        if (n == 6) {
            EXPECT_EQ(translationError(cam, start), 0.0f);
        } else {
            // It ran: the damped steps move the pose towards the truth.
            EXPECT_LT(translationError(cam, truth), 0.6f * translationError(start, truth));
        }

        PoseRefinerInput input;
        input.T1 = truth.inverse();
        // A pose far from both start and truth, so that any write to the output by a refused
        // refinement would show.
        const SE3Pose untouched = poseOf(1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f);
        SE3Pose refined = untouched;
        EXPECT_EQ(refiner.computeIRLSPose(input, refined), n == 7) << n;
        if (n == 6) {
            EXPECT_EQ(translationError(refined, untouched), 0.0f);
        }
    }
}

TEST(IRLSPoseRefinerTest, IdenticalPosesComeBackUnchanged) {
    const FullStereoCameraCalibration cameras = rig(400.0f);
    PoseRefinerInput input;
    input.T1 = poseOf(0.3f, -0.2f, 0.1f, 0.1f, -0.05f, 0.2f);
    input.T2 = poseOf(0.01f, 0.0f, 0.02f, 0.02f, 0.0f, 0.0f);
    IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    // The observations are made with exactly the pose that the input describes, so the residuals
    // start at zero up to rounding and the steps must not drift away.
    refiner.computeCorrespondences(exactPoints(20, input.T2 * input.T1.inverse()));
    SE3Pose refined;
    ASSERT_TRUE(refiner.computeIRLSPose(input, refined));
    EXPECT_LT(translationError(refined, input.T1), 1e-4f);
    EXPECT_LT(rotationError(refined, input.T1), 1e-4f);
}

TEST(IRLSPoseRefinerTest, InliersAreStrictlyBelowTheThreshold) {
    const FullStereoCameraCalibration cameras = rig(400.0f);
    IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    // A refinement sets the camera transforms the inlier test projects through.
    refiner.computeCorrespondences(exactPoints(7, SE3Pose()));
    SE3Pose cam;
    ASSERT_TRUE(refiner.computeIRLSPoseCam(cam));

    // Eight pixels at a focal length of 400 are 0.02, so the threshold on the squared error is
    // 0.0004. The first case meets it exactly and is not counted, while 0.000399 is just below and
    // counts.
    const float limit = 8.0f / cameras[0].getIntrinsics().focalLength.getItem(0);
    const float threshold = limit * limit;
    struct Case {
        V3 point;
        float offset;  // along x, normalised
        int inCamera0;
    } cases[] = {
        {V3(0.0f, 0.0f, 1.0f), std::sqrt(0.0004f), 0},
        {V3(0.0f, 0.0f, 1.0f), std::sqrt(0.000399f), 1},
        {V3(0.0f, 0.0f, 1.0f), 0.0f, 1},
        {V3(0.0f, 0.0f, -1.0f), 0.0f, 0},  // behind the camera
    };
    for (const Case& c : cases) {
        AR::Common::Vector<IDnPos> one;
        // The points lie on the optical axis and project to (0, 0), which makes the squared error
        // simply the square of the offset.
        one.push_back(IDnPos{1, c.point, V2(c.offset, 0.0f)});
        refiner.computeCorrespondences(one);
        float e = -1.0f;
        if (c.point.getItem(2) > 0.0f) {
            ASSERT_TRUE(refiner.evaluatePose(refiner.getCorrespondences()[0], SE3Pose(), e));
            EXPECT_FLOAT_EQ(e, c.offset * c.offset);
        } else {
            // A point behind the camera has no valid projection. It must be refused here and left
            // out of the inliers below, although its observation has no offset at all.
            EXPECT_FALSE(refiner.evaluatePose(refiner.getCorrespondences()[0], SE3Pose(), e));
        }
        AR::Math::Vector<int, 2> counts(0, 0);
        refiner.computeInlierSet(SE3Pose(), threshold, counts);
        EXPECT_EQ(counts.getItem(0), c.inCamera0) << c.offset;
        // Plain points are observations of camera 0, so the count of camera 1 must stay at zero.
        EXPECT_EQ(counts.getItem(1), 0);
    }
}

TEST(IRLSPoseRefinerTest, KnownPoseFromNoisyStereoCorrespondencesWithOutliers) {
    const float fx = 400.0f;
    const FullStereoCameraCalibration cameras = rig(fx);
    const SE3Pose bodyInMap = poseOf(0.3f, -0.2f, 0.1f, 0.1f, -0.05f, 0.2f);
    const SE3Pose bodyToCamera = poseOf(0.01f, 0.0f, 0.02f, 0.02f, 0.0f, 0.0f);
    const SE3Pose mapToCamera = bodyToCamera * bodyInMap.inverse();
    const SE3Pose cameraToMap = mapToCamera.inverse();

    Noise noise;
    std::vector<std::unique_ptr<SliceFeature>> owned;
    FeatureBasePtrVector features;
    // Counts the observations without an outlier offset, which are the ones expected as inliers:
    // 72 in camera 0 and 61 in camera 1.
    int expected[2] = {0, 0};
    for (int i = 0; i < 80; ++i) {
        const V3 Xc(1.6f * noise.next(), 1.2f * noise.next(), 3.0f + 1.5f * noise.next());
        const V3 X = cameraToMap * Xc;
        const bool outlier = i % 10 == 3;
        std::vector<std::pair<int, V2>> seen;
        for (int c = 0; c < 2; ++c) {
            if (i % 7 == 0 && c == 1) continue;  // some features only in the left image
            V2 m = project(cameras[uint32_t(c)].getCamReferenceToLocal() * Xc);
            const float pixels = outlier ? 30.0f : 0.5f;
            // Outliers are moved by a fixed 30 pixels on both axes, about 42 in total, and the
            // others by at most about 0.7. With the inlier limit at 8 pixels neither group comes
            // near it, so the counts can be compared exactly.
            m.getItem(0) += pixels / fx * (outlier ? 1.0f : noise.next());
            m.getItem(1) += pixels / fx * (outlier ? -1.0f : noise.next());
            seen.push_back({c, m});
            if (!outlier) ++expected[c];
        }
        owned.push_back(trackedFeature(i, X, seen));
        features.push_back(owned.back().get());
    }

    IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    for (int c = 0; c < 2; ++c) refiner.computeCorrespondences(features, FrameId(kStamp, c));
    // Twelve of the 80 features, those with i = 0, 7, ..., 77, are missing in camera 1.
    ASSERT_EQ(refiner.getCorrespondences().size(), uint32_t(80 + 80 - 12));

    PoseRefinerInput input;
    input.T1 = poseOf(0.33f, -0.22f, 0.08f, 0.11f, -0.04f, 0.21f);
    input.T2 = bodyToCamera;
    PoseRefinerOutput output;
    ASSERT_TRUE(refiner.computeIRLSPose(input, output.pose));
    EXPECT_LT(translationError(output.pose, bodyInMap), 0.005f);
    EXPECT_LT(rotationError(output.pose, bodyInMap), 0.002f);

    const float limit = 8.0f / fx;
    output.inlierCounts = AR::Math::Vector<int, 2>(0, 0);
    // The inlier test takes a map-to-camera pose, while the refinement returns the body in the
    // map, so the result is inverted and chained with bodyToCamera first.
    refiner.computeInlierSet(bodyToCamera * output.pose.inverse(), limit * limit, output.inlierCounts);
    EXPECT_EQ(output.inlierCounts.getItem(0), expected[0]);
    EXPECT_EQ(output.inlierCounts.getItem(1), expected[1]);

    ASSERT_TRUE(refiner.computePoseMeasurementCov(input, output));
    AR::Math::LDL<float, 6> ldl;
    // A factorisation that succeeds, together with the symmetry checked next, shows that the
    // result can be used as a covariance.
    EXPECT_TRUE(ldl.compute(output.covariance, 0.0f));
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < 6; ++c)
            EXPECT_NEAR(output.covariance.getItem(r, c), output.covariance.getItem(c, r), 1e-9f);
    }
    // The actual error lies within a few standard deviations (uniform noise of
    // +-0.5 pixel has a variance of 1/12 pixel^2, below the assumed 1).
    for (size_t i = 0; i < 3; ++i) {
        const float sigma = std::sqrt(output.covariance.getItem(i, i));
        EXPECT_GT(sigma, 1e-5f);
        EXPECT_LT(std::fabs(output.pose.translation().getItem(i) - bodyInMap.translation().getItem(i)), 3.0f * sigma);
    }

    // The covariance scales with the pixel variance.
    const AR::Math::Matrix<float, 6, 6> unit = output.covariance;
    // init has to empty the list before the same features are added again. With every observation
    // present twice, the covariance would halve and the ratio checked below would be 2 instead of
    // 4.
    refiner.init(4.0f, cameras);
    for (int c = 0; c < 2; ++c) refiner.computeCorrespondences(features, FrameId(kStamp, c));
    ASSERT_TRUE(refiner.computePoseMeasurementCov(input, output));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(output.covariance.getItem(i, i), 4.0f * unit.getItem(i, i), 1e-3f * unit.getItem(i, i));
}

TEST(IRLSPoseRefinerTest, FailedRefinementIsReportedButThePoseIsWritten) {
    const FullStereoCameraCalibration cameras = rig(400.0f);
    IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    // Points in the camera plane give no finite residual: the step is refused.
    AR::Common::Vector<IDnPos> points;
    // With a depth of zero the projection divides by zero. There are seven points so that the
    // refusal comes from the residuals and not from the minimum count.
    for (int i = 0; i < 7; ++i) points.push_back(IDnPos{i, V3(float(i + 1), 1.0f, 0.0f), V2(0.1f, 0.1f)});
    refiner.computeCorrespondences(points);

    const SE3Pose start = poseOf(0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    SE3Pose cam = start;
    EXPECT_FALSE(refiner.computeIRLSPoseCam(cam));
    // Even after a failure the camera pose is written: it must equal the pose that the refiner
    // holds.
    EXPECT_EQ(translationError(cam, refiner.pose), 0.0f);

    PoseRefinerInput input;
    SE3Pose untouched = start;
    // In contrast to the call above, this one leaves its output untouched when the refinement
    // fails.
    EXPECT_FALSE(refiner.computeIRLSPose(input, untouched));
    EXPECT_EQ(translationError(untouched, start), 0.0f);
}
