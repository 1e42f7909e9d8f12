// The capture generator's ideal detections: every generated dot lies where the
// true lens images the dot, for every camera model, so that calibrations from
// them can be held to the true camera.
#include "CaptureSet.h"
#include "SyntheticCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

VIOCalibTest::CaptureSettings wideSettings(int model) {
    VIOCalibTest::CaptureSettings s = VIOCalibTest::stereoCaptureSettings();
    s.numCameras = 1;
    s.model = model;
    s.focal = 400.0f;
    s.noisePixels = 0.0;
    s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
    s.motion.positionAmplitude = VkSequence::Vec3(0.08, 0.06, 0.12);
    return s;
}

// Undistorting a noise-free detection gives back the dot's direction; a dot from
// beyond the radius where the lens model folds back would undistort to another
// point of the image.
TEST(SyntheticCaptureTest, EveryIdealDotUndistortsToItsDirection) {
    for (int model = 1; model <= 8; ++model) {
        SCOPED_TRACE(testing::Message() << "model " << model);
        VIOCalibTest::CaptureSet set(wideSettings(model));
        VIOCalib::CalibrationInputData data;
        set.capture.idealCapture(set.spec, data);
        const AR::CV::SafeCamera<float>& cam = set.capture.cameras[0];
        ASSERT_EQ(model, int(cam.getDistortionMode()));
        const double fx = cam.focalLength.getItem(0), fy = cam.focalLength.getItem(1);
        const double cx = cam.principalPoint.getItem(0), cy = cam.principalPoint.getItem(1);
        double worst = 0;
        size_t dots = 0;
        for (int k = 0; k < set.capture.numFrames(); ++k) {
            const auto frame = data.patterns.find(set.capture.frameTime(k));
            if (frame == data.patterns.end()) continue;
            const VIOCalibTest::RigidD pose = set.capture.targetPose(k);
            for (VIOCalib::MatchIterator m = frame->second.find(0u)->second.begin(); !m.isEnd(); ++m) {
                const double p[3] = {m->targetDot->position_p.getItem(0), m->targetDot->position_p.getItem(1),
                                     m->targetDot->position_p.getItem(2)};
                double q[3];
                pose.apply(p, q);
                const AR::Math::Vec2F& pixel = m->myDetection2D->position;
                const AR::Math::Vec2F ideal = cam.undistort(
                    AR::Math::Vec2F(float((pixel.getItem(0) - cx) / fx), float((pixel.getItem(1) - cy) / fy)));
                const double ex = ideal.getItem(0) - q[0] / q[2];
                const double ey = ideal.getItem(1) - q[1] / q[2];
                worst = std::fmax(worst, std::sqrt(ex * ex + ey * ey));
                ++dots;
            }
        }
        EXPECT_GT(dots, 10000u);
        EXPECT_LT(worst * fx, 0.05) << "pixels";
    }
}

}  // namespace
