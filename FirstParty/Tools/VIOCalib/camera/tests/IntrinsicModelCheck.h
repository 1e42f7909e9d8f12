// The intrinsic calibration of one camera of model N from scratch on generated
// detections, checked against the camera the detections were made with: shared
// by the two test files that split the models between them, so that neither
// compiles all eight optimisers.
#pragma once

#include "VIOCalib/camera/IntrinsicOptimizer.h"

#include "CaptureSet.h"
#include "SyntheticCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace VIOCalibTest {

// One camera of model N, focal length 400 (the starting guess is 320), a motion
// wide enough to separate focal length from distance.
inline VIOCalibTest::CaptureSettings monoSettings(int model, double noise) {
    VIOCalibTest::CaptureSettings s = VIOCalibTest::stereoCaptureSettings();
    s.numCameras = 1;
    s.model = model;
    s.focal = 400.0f;
    s.noisePixels = noise;
    s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
    s.motion.positionAmplitude = VkSequence::Vec3(0.08, 0.06, 0.12);
    // Some 30 detections: enough views, a short test.
    s.fps = 20.0;
    return s;
}

struct Capture {
    Capture(int model, double noise) : set(monoSettings(model, noise)) { set.capture.idealCapture(set.spec, data); }
    VIOCalibTest::CaptureSet set;
    VIOCalib::CalibrationInputData data;
};

inline const VIOCalib::Detected2DCalibPattern& cam0(const VIOCalib::Detected2DCalibPatterns& frame) {
    return frame.find(0u)->second;
}

inline size_t countDots(const VIOCalib::CalibrationInputData& data) {
    size_t n = 0;
    for (const auto& frame : data.patterns)
        for (VIOCalib::MatchIterator m = cam0(frame.second).begin(); !m.isEnd(); ++m) ++n;
    return n;
}

// The RMS per pixel coordinate of every dot through the calibrated camera and
// its target poses.
inline double reprojectionRms(const AR::CV::SafeCamera<float>& got, VIOCalib::PatternTransforms& transforms,
                              const VIOCalib::CalibrationInputData& data) {
    double sum = 0;
    size_t n = 0;
    for (const auto& frame : data.patterns) {
        const VIOCalib::PosePtr& pose = transforms[frame.first];
        EXPECT_TRUE(pose);
        if (!pose) continue;
        for (VIOCalib::MatchIterator m = cam0(frame.second).begin(); !m.isEnd(); ++m) {
            const AR::Math::Vec3F& p = m->targetDot->position_p;
            const AR::Math::Vec3F q = pose->pose_p2c.rotation() * p + pose->pose_p2c.translation();
            const AR::Math::Vec2F d =
                got.distort(AR::Math::Vec2F(q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2)));
            const double du = got.focalLength.getItem(0) * d.getItem(0) + got.principalPoint.getItem(0) -
                              m->myDetection2D->position.getItem(0);
            const double dv = got.focalLength.getItem(1) * d.getItem(1) + got.principalPoint.getItem(1) -
                              m->myDetection2D->position.getItem(1);
            sum += du * du + dv * dv;
            ++n;
        }
    }
    return n > 0 ? std::sqrt(sum / (2.0 * double(n))) : std::numeric_limits<double>::quiet_NaN();
}

template <int N>
void checkModel(double noise, float pixelTolerance) {
    SCOPED_TRACE(testing::Message() << "model " << N << " noise " << noise);
    Capture s(N, noise);
    ASSERT_GE(s.data.patterns.size(), 30u);
    ASSERT_LE(s.data.patterns.size(), 60u);
    VIOCalib::IntrinsicCalibOptimizer<N> optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report);
    VIO::FullCamera camera;
    VIOCalib::PatternTransforms transforms;
    ASSERT_TRUE(optimizer.calibrateIntrinsics("test", false, s.data, 0, VIOCalib::SubsetOfTimes(), camera, transforms))
        << s.set.report.getFailureReasons().c_str();
    ASSERT_TRUE(camera.isInitialized());
    EXPECT_EQ(0, camera.getCameraIdx());
    const AR::CV::SafeCamera<float>& truth = s.set.capture.cameras[0];
    const AR::CV::SafeCamera<float>& got = camera.getIntrinsics();
    EXPECT_EQ(N, got.getDistortionMode());
    EXPECT_NEAR(truth.focalLength.getItem(0), got.focalLength.getItem(0), pixelTolerance);
    EXPECT_NEAR(truth.principalPoint.getItem(0), got.principalPoint.getItem(0), pixelTolerance);
    EXPECT_NEAR(truth.principalPoint.getItem(1), got.principalPoint.getItem(1), pixelTolerance);
    EXPECT_EQ(s.data.patterns.size(), transforms.size());

    EXPECT_EQ(countDots(s.data), optimizer.projectionMemoryOwner.size());
    const double rms = reprojectionRms(got, transforms, s.data);
    if (noise > 0) {
        EXPECT_NEAR(noise, rms, 0.2 * noise);
    } else {
        EXPECT_LT(rms, 0.01);
    }
}

// checkModel<N> for the one of the models Ns that is model: each test file
// instantiates the optimisers of its own models only.
template <int... Ns>
void checkOneOf(int model, double noise, float pixelTolerance) {
    const bool known = ((model == Ns ? (checkModel<Ns>(noise, pixelTolerance), true) : false) || ...);
    if (!known) ADD_FAILURE() << "no model " << model;
}

}  // namespace VIOCalibTest
