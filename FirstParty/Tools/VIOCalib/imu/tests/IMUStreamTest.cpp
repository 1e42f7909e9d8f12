// The synthetic capture's IMU stream against the IMU term: with the true
// parameters, poses and velocities every term between two frames predicts the
// second frame; a wrong offset or rotation does not. And the stream's noise,
// biases, scales and stamps.
#include "VIOCalib/imu/IMUConstraint.h"

#include "IMUCaptureSet.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VIOCalib::IMUConstraint;
using VIOCalib::IMUData;
using VIOCalib::IMUParams;
using VIOCalibTest::ImuStreamSettings;
using VIOCalibTest::SyntheticCapture;

// The IMU of the calibration tests, noise-free and sampled at 5 kHz so that the
// integration's own error is small.
ImuStreamSettings mountedImu() {
    ImuStreamSettings s = VIOCalibTest::imuCaptureSettings(6.0, 5000.0).imu;
    s.noise = false;
    return s;
}

// The true parameters with the offset applied when the terms are built.
IMUParams trueParams(const ImuStreamSettings& s) {
    IMUParams p = VIOCalibTest::trueIMUParams(s);
    p.params.getItem(IMUParams::DELTA) = 0.0f;
    return p;
}

struct Fixture {
    Fixture() : settings(VIOCalibTest::stereoCaptureSettings()), capture(settings, config.DotPattern) {
        gravity_p = config.DotPattern.gravityDirection_p * config.IMU.gravity;
    }
    // The largest residual norm over the frames' terms, with the offset the terms are built on.
    float worstResidual(const IMUData& data, const ImuStreamSettings& st, const IMUParams& p, double delta) const {
        uint32_t idx = 0;
        float worst = 0.0f;
        const double fps = capture.settings.fps;
        for (int k = 0; k + 1 < capture.numFrames(); ++k) {
            const IMUConstraint term(data, capture.frameTime(k), capture.frameTime(k + 1), delta, gravity_p,
                                     &useAllParams, &config, &warning, idx);
            const VIOCalibTest::ImuTruth a = capture.imuTruth(st, k / fps), b = capture.imuTruth(st, (k + 1) / fps);
            const VIO::V3 v1(float(a.velocity_p[0]), float(a.velocity_p[1]), float(a.velocity_p[2]));
            const VIO::V3 v2(float(b.velocity_p[0]), float(b.velocity_p[1]), float(b.velocity_p[2]));
            IMUConstraint::ResidualVector r;
            term(r, p.params, capture.targetPose(k).toSE3(), capture.targetPose(k + 1).toSE3(), v1, v2);
            worst = std::max(worst, AR::Math::length(r));
        }
        return worst;
    }

    VIOCalib::CalibConfig config;
    VIOCalibTest::CaptureSettings settings;
    SyntheticCapture capture;
    VIO::V3 gravity_p;
    bool useAllParams = true;
    mutable bool warning = false;
};

TEST(IMUStreamTest, TermsPredictTheNextFrameWithTheTrueParameters) {
    const Fixture f;
    const ImuStreamSettings st = mountedImu();
    const IMUData data = f.capture.imuStream(st);
    const IMUParams p = trueParams(st);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const float exact = f.worstResidual(data, st, p, st.offsetSeconds);
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_FALSE(f.warning);
    EXPECT_LT(exact, 0.01f);
    // 2 ms off, 2 degrees about one axis or a scale 5% off: clearly worse.
    EXPECT_GT(f.worstResidual(data, st, p, st.offsetSeconds + 0.002), 20 * exact);
    IMUParams turned = p;
    turned.params.getItem(IMUParams::OMBC + 1) += 0.035f;
    EXPECT_GT(f.worstResidual(data, st, turned, st.offsetSeconds), 20 * exact);
    IMUParams scaled = p;
    scaled.params.getItem(IMUParams::ASCALE) += 0.05f;
    EXPECT_GT(f.worstResidual(data, st, scaled, st.offsetSeconds), 5 * exact);
    // The lever arm: the IMU's origin is not the camera's.
    IMUParams centred = p;
    centred.params.slice<3>(IMUParams::TBC) = VIO::V3(0.0f, 0.0f, 0.0f);
    EXPECT_GT(f.worstResidual(data, st, centred, st.offsetSeconds), 3 * exact);
}

TEST(IMUStreamTest, StampsNoiseBiasesAndScales) {
    const Fixture f;
    ImuStreamSettings st;
    st.imu.rateHz = 200.0;
    st.imu.gyroscopeBias = VkSequence::Vec3(0.01, -0.02, 0.03);
    st.imu.accelerometerBias = VkSequence::Vec3(0.1, 0.2, -0.3);
    st.accelScale = VkSequence::Vec3(0.05, 0.0, 0.0);
    st.offsetSeconds = 0.25;
    const IMUData data = f.capture.imuStream(st);
    const auto& m = data.imuMeasurements;
    // Stamps on the IMU clock every 5 ms from the first frame's time plus the offset.
    ASSERT_GT(m.size(), 100u);
    EXPECT_NEAR(f.capture.settings.startSeconds + 0.25, m[0].time, 1e-9);
    for (uint32_t i = 1; i < m.size(); ++i) EXPECT_NEAR(0.005, m[i].time - m[i - 1].time, 1e-8);
    EXPECT_NEAR(f.capture.frameSeconds(f.capture.numFrames() - 1) + 0.25, m[m.size() - 1].time, 0.005);

    // During the first rest: gravity through the bias and scale, plus white noise of
    // the configured densities.
    const double sigmaA = st.imu.accelerometerNoiseDensity * std::sqrt(200.0);
    const double sigmaW = st.imu.gyroscopeNoiseDensity * std::sqrt(200.0);
    const int rest = int(f.capture.settings.motion.restSeconds * 200.0) - 1;
    ASSERT_GT(rest, 10);
    const VIOCalibTest::ImuTruth truth = f.capture.imuTruth(st, 0.0);
    double sumA = 0, sumA2 = 0, sumW = 0, sumW2 = 0;
    for (int i = 0; i < rest; ++i) {
        const double a = m[uint32_t(i)].accel.getItem(0) - (truth.accel[0] / 1.05 + 0.1);
        const double w = m[uint32_t(i)].gyro.getItem(2) - 0.03;
        sumA += a;
        sumA2 += a * a;
        sumW += w;
        sumW2 += w * w;
    }
    EXPECT_NEAR(0.0, sumA / rest, 4 * sigmaA / std::sqrt(rest));
    EXPECT_NEAR(sigmaA, std::sqrt(sumA2 / rest), 0.5 * sigmaA);
    EXPECT_NEAR(0.0, sumW / rest, 4 * sigmaW / std::sqrt(rest));
    EXPECT_NEAR(sigmaW, std::sqrt(sumW2 / rest), 0.5 * sigmaW);
    // At rest the reading is R_bp gravity_p: its length is g.
    EXPECT_NEAR(9.79, std::sqrt(truth.accel[0] * truth.accel[0] + truth.accel[1] * truth.accel[1] +
                                truth.accel[2] * truth.accel[2]),
                1e-9);
}

}  // namespace
