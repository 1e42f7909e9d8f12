// The high-rate pose: sample order, stationary steps, the size limits, the
// output with and without gravity alignment, the first camera-rate state
// against the analytic motion, and the correction cases.
#include <gtest/gtest.h>

#include <cmath>

#include "AR/Math/VectorFunctions.h"
#include "FilterTestSupport.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::HRpose;
using VIO::M3x3;
using VIO::PropHighRatePose;
using VIO::STATSTATE;
using VIO::V3;

// Sample times are integers in nanoseconds, while camera states and output poses carry seconds as
// double. One kStep is 5 ms, or 200 samples per second.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStep = 5000000;
const V3 kGravity(0.0f, 0.0f, -9.81f);
// Specific force of a body whose acceleration is zero.
const V3 kHover(0.0f, 0.0f, 9.81f);

// Sends one gyroscope and one accelerometer sample with the same time stamp. The result is false
// when there is no pose to give, and out then keeps its old content.
bool update(PropHighRatePose& hrp, int64_t t, const V3& w, const V3& f, HRpose& out) {
    return hrp.hrpImuUpdate(VkTest::imuSample(t, AR::Common::SENSOR_GYRO, w),
                            VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, f), out);
}

PropHighRatePose::HRPStates cameraState(double t, const V3& p, const V3& v,
                                        const M3x3& R = M3x3(AR::Math::IdentityMatrix(3))) {
    PropHighRatePose::HRPStates s;
    s.Gravity = kGravity;
    s.BodyPose.timeStamp = t;
    s.BodyPose.Tsb = p;
    s.BodyPose.Vsb = v;
    s.BodyPose.Rsb = R;
    return s;
}

struct Fixture {
    Fixture() { params.Autocal.estimateGravity = false; }
    VIO::SensorFusionParameters params;
};

TEST(PropHighRatePose, NoPoseBeforeTheFirstCameraStateButSamplesAreStored) {
    Fixture f;
    PropHighRatePose hrp(f.params);
    HRpose out;
    // A marker value: it has to survive the failed update, which shows that out isn't written
    // without a pose.
    out.timeStamp = 42.0;
    EXPECT_FALSE(update(hrp, kSecond, V3(0.0f, 0.0f, 0.0f), kHover, out));
    EXPECT_EQ(42.0, out.timeStamp);
    EXPECT_EQ(1u, hrp.getGyroSamples().size());
    EXPECT_EQ(1u, hrp.getAccelSamples().size());
    EXPECT_FALSE(hrp.getPose(out));

    // Stamped with the time of the stored sample, so the next update covers a single 5 ms step and
    // ends at 1.005 s.
    hrp.addCameraPose(cameraState(1.0, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(update(hrp, kSecond + kStep, V3(0.0f, 0.0f, 0.0f), kHover, out));
    EXPECT_DOUBLE_EQ(1.005, out.timeStamp);

    // After a reset no pose again; the samples stay.
    hrp.resetState();
    EXPECT_FALSE(update(hrp, kSecond + 2 * kStep, V3(0.0f, 0.0f, 0.0f), kHover, out));
    EXPECT_DOUBLE_EQ(1.005, out.timeStamp);
    // Three pairs went in, at 1.0, 1.005 and 1.010 s. The one at the time of the camera state is
    // gone, and the reset removed none of the others.
    EXPECT_EQ(2u, hrp.getGyroSamples().size());
}

TEST(PropHighRatePose, OlderGyroIsRejectedAndAnEqualOneIgnored) {
    Fixture f;
    PropHighRatePose hrp(f.params);
    hrp.addCameraPose(cameraState(0.99, V3(0.0f, 0.0f, 0.0f), V3(1.0f, 0.0f, 0.0f)));
    HRpose out;
    ASSERT_TRUE(update(hrp, kSecond, V3(0.0f, 0.0f, 0.0f), kHover, out));
    const HRpose first = out;
    VkTest::LogCapture log;
    out.timeStamp = -1.0;
    // One step back in time: the whole call is refused, so its accelerometer sample isn't stored
    // either and the count stays at 1.
    EXPECT_FALSE(update(hrp, kSecond - kStep, V3(0.0f, 0.0f, 0.0f), kHover, out));
    EXPECT_EQ(-1.0, out.timeStamp);
    EXPECT_EQ(1, log.countEnding(
                     "Gyro timestamps decreasing: reject sample. Previous time 1.0000s, new sample time 0.9950s"));
    EXPECT_EQ(1u, hrp.getAccelSamples().size());

    const size_t poses = hrp.getPoses().size();
    // With an equal time stamp the call succeeds and repeats the last pose. The pose list grows by
    // one entry, the gyroscope samples do not, so the two lists can differ in length.
    EXPECT_TRUE(update(hrp, kSecond, V3(0.0f, 0.0f, 0.0f), kHover, out));
    EXPECT_EQ(first.timeStamp, out.timeStamp);
    EXPECT_TRUE(first.Tsb == out.Tsb);
    EXPECT_EQ(poses + 1, hrp.getPoses().size());
    EXPECT_EQ(1u, hrp.getGyroSamples().size());
    EXPECT_EQ(0, log.count("Accel timestamps"));
}

TEST(PropHighRatePose, StationaryStepsRotateButHoldThePosition) {
    Fixture f;
    PropHighRatePose hrp(f.params);
    hrp.updateStationaryState(STATSTATE::EXACTLY_STATIONARY);
    ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY, hrp.stationaryState());
    HRpose out;
    // Stored before there is a camera state, to give the first step a sample at its start. No pose
    // comes back yet, so the result isn't checked.
    update(hrp, kSecond, V3(0.0f, 0.0f, 0.001f), V3(0.0f, 0.0f, 0.0f), out);
    // The state arrives with 0.5 m/s along x. The stationary steps have to drop this velocity;
    // carried along, it would move the position by 1 cm in 20 ms.
    hrp.addCameraPose(cameraState(1.0, V3(1.0f, 2.0f, 3.0f), V3(0.5f, 0.0f, 0.0f)));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(update(hrp, kSecond + i * kStep, V3(0.0f, 0.0f, 0.001f), V3(0.0f, 0.0f, 0.0f), out));
    // Exact equality: the position is held and the velocity set to zero, not integrated to
    // something small. The accelerometer reads zero here, which a moving body would integrate as
    // free fall.
    EXPECT_TRUE(V3(1.0f, 2.0f, 3.0f) == out.Tsb);
    EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == out.Vsb);
    // Only the rotation is integrated: four steps of 5 ms at 0.001 rad/s give 2e-5 rad about z.
    const M3x3 expected = VIO::SO3Pose::exp(V3(0.0f, 0.0f, 0.001f * 0.02f));
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(expected.getItem(i, j), out.Rsb.getItem(i, j), 1e-7f);
    }
    // Moving again: free fall from rest.
    hrp.updateStationaryState(STATSTATE::MOVING);
    update(hrp, kSecond + 5 * kStep, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f), out);
    // The fall starts from the zero velocity left by the stationary steps: one step gives -9.81 *
    // 0.005 = -0.049 m/s.
    EXPECT_NEAR(-9.81f * 0.005f, out.Vsb.getItem(2), 1e-6f);
}

TEST(PropHighRatePose, VectorsAreCutToTheNewest200) {
    Fixture f;
    PropHighRatePose hrp(f.params);
    HRpose out;
    {
        VkTest::LogCapture log;
        for (int i = 0; i < 301; ++i) update(hrp, kSecond + i * kStep, V3(0.0f, 0.0f, 0.0f), kHover, out);
        // 301 samples are cut to the newest 200. As no camera state has arrived yet, the warning
        // about a stopped camera stays out.
        EXPECT_EQ(200u, hrp.getGyroSamples().size());
        EXPECT_EQ(0, log.count("Has the camera stopped?"));
    }
    // 2.5 s is the time of the last sample sent above, 1.0 s + 300 * 5 ms, so nothing is left to
    // carry this state forward over.
    hrp.addCameraPose(cameraState(2.5, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f)));
    VkTest::LogCapture log;
    int64_t t = kSecond + 301 * kStep;
    // One pose and one sample pair per call: the 301st since the camera-rate
    // state cuts all three vectors.
    for (int i = 0; i < 301; ++i) update(hrp, t += kStep, V3(0.0f, 0.0f, 0.0f), kHover, out);
    EXPECT_EQ(200u, hrp.getPoses().size());
    EXPECT_EQ(200u, hrp.getAccelSamples().size());
    EXPECT_EQ(3, log.countEnding("301 IMU samples since last pose update. Has the camera stopped?"));
    // The cut removes from the front: the last entry is still the pose of the newest sample.
    EXPECT_DOUBLE_EQ(double(t) * 1e-9, hrp.getPoses()[199].timeStamp);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(PropHighRatePose, OutputWithAndWithoutGravityAlignment) {
    for (bool align : {false, true}) {
        Fixture f;
        f.params.Autocal.estimateGravity = align;
        PropHighRatePose hrp(f.params);
        hrp.addCameraPose(
            cameraState(1.0, V3(1.0f, 2.0f, 3.0f), V3(0.1f, 0.2f, 0.3f), VIO::SO3Pose::exp(V3(0.1f, 0.2f, 0.3f))));
        HRpose out;
        // A camera state alone is enough for a pose; no IMU sample has been sent in this test.
        ASSERT_TRUE(hrp.getPose(out));
        const HRpose& body = hrp.getNavStates().BodyPose;
        const M3x3 G = align ? VIO::getGravityAlignMatrix(kGravity) : M3x3(AR::Math::IdentityMatrix(3));
        // The matrix itself is compared only with alignment on. Without it, the output is checked
        // against the identity in the lines below.
        EXPECT_TRUE(G == hrp.getGravityAlignMatrix() || !align);
        EXPECT_TRUE(V3(G * body.Tsb) == out.Tsb);
        EXPECT_TRUE(M3x3(G * body.Rsb) == out.Rsb);
        // Position and attitude are rotated by G, but the velocity is passed on as it is in the
        // body pose, even with alignment on.
        EXPECT_TRUE(body.Vsb == out.Vsb);
        if (align) {
            // Gravity points along -x after the alignment.
            const V3 g = G * kGravity;
            EXPECT_NEAR(-9.81f, g.getItem(0), 1e-5f);
        }
    }
}

// In the first case the body turns about z, which leaves the specific force along z unchanged and
// so causes no acceleration. In the second, the extra 1 m/s^2 along x is the whole acceleration.
TEST(PropHighRatePose, FirstCameraStateIsCarriedOverTheKeptSamples) {
    const struct {
        V3 w;
        V3 f;
        V3 expectedAcceleration;
    } cases[] = {{V3(0.0f, 0.0f, 0.5f), kHover, V3(0.0f, 0.0f, 0.0f)},
                 {V3(0.0f, 0.0f, 0.0f), V3(1.0f, 0.0f, 9.81f), V3(1.0f, 0.0f, 0.0f)}};
    for (const auto& c : cases) {
        Fixture f;
        PropHighRatePose hrp(f.params);
        HRpose out;
        for (int i = 0; i <= 20; ++i) update(hrp, kSecond + i * kStep, c.w, c.f, out);
        const V3 p0(1.0f, -1.0f, 0.5f), v0(0.2f, 0.1f, 0.0f);
        // The state is stamped with the time of the oldest sample. addCameraPose() has to replay
        // the 20 steps after it, so the pose comes out at 1.1 s and not at 1.0 s.
        hrp.addCameraPose(cameraState(1.0, p0, v0));
        ASSERT_TRUE(hrp.getPose(out));
        const double T = 0.1;
        EXPECT_DOUBLE_EQ(1.1, out.timeStamp);
        for (size_t k = 0; k < 3; ++k) {
            const double a = c.expectedAcceleration.getItem(k);
            // Constant acceleration over T. For x in the second case: 1 + 0.2 * 0.1 + 0.5 * 1 *
            // 0.01 = 1.025 m, with a velocity of 0.2 + 0.1 = 0.3 m/s.
            EXPECT_NEAR(p0.getItem(k) + v0.getItem(k) * T + 0.5 * a * T * T, out.Tsb.getItem(k), 1e-5) << k;
            EXPECT_NEAR(v0.getItem(k) + a * T, out.Vsb.getItem(k), 1e-5) << k;
        }
        const M3x3 R = VIO::SO3Pose::exp(c.w * float(T));
        for (size_t i = 0; i < 3; ++i) {
            for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(R.getItem(i, j), out.Rsb.getItem(i, j), 1e-5f);
        }
        // The first state has no earlier output that it could make jump, so there is nothing to
        // correct.
        EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == hrp.getCorrection());
        // Of the 21 samples, the one at the time of the state is dropped.
        EXPECT_TRUE(hrp.getAccelSamples().size() == 20u);
    }
}

// A device at 1 m/s along x, a frame 50 ms before the newest sample whose
// position is `offset` ahead of the propagated one.
struct Moving {
    // The state at 1.0 s followed by ten steps puts the newest sample at 1.05 s, so a frame()
    // right after construction lies at 1.0 s again. t has to be set before advance() reads it.
    explicit Moving(const VIO::SensorFusionParameters& params, float speed = 1.0f) : hrp(params), speed(speed) {
        hrp.addCameraPose(cameraState(1.0, V3(0.0f, 0.0f, 0.0f), V3(speed, 0.0f, 0.0f)));
        t = kSecond;
        advance();
    }
    // Ten steps make 50 ms, the same span that frame() looks back.
    void advance() {
        for (int i = 0; i < 10; ++i) update(hrp, t += kStep, V3(0.0f, 0.0f, 0.0f), kHover, out);
    }
    // The filter's state at the frame 50 ms back, offset from the propagated pose.
    void frame(float offset) {
        const double tf = double(t) * 1e-9 - 0.05;
        const float x = hrp.getNavStates().BodyPose.Tsb.getItem(0) - speed * 0.05f + offset;
        hrp.addCameraPose(cameraState(tf, V3(x, 0.0f, 0.0f), V3(speed, 0.0f, 0.0f)));
        hrp.getPose(out);
    }
    PropHighRatePose hrp;
    float speed;
    int64_t t;
    HRpose out;
};

TEST(PropHighRatePose, CorrectionLetsTheOutputJumpOnlyByTheAllowedLength) {
    Fixture f;
    Moving m(f.params);
    const float before = m.out.Tsb.getItem(0);
    m.frame(0.1f);
    // The correction shrinks by this factor once within frame(). The debug value below is taken
    // before that, so it is 0.085 without the factor.
    const float kDecay = 1.0f - 0.00015f;
    // 0.3 * 1 m/s * 50 ms = 0.015 m allowed; the rest is corrected.
    EXPECT_NEAR(0.085f * kDecay, m.hrp.getCorrection().getItem(0), 1e-5f);
    // The output is the propagated position minus the correction: from 0.05 m the new state would
    // jump to 0.15 m, and taking off 0.085 m leaves 0.065 m, a visible step of 0.015 m.
    EXPECT_NEAR(before + 0.1f - 0.085f * kDecay, m.out.Tsb.getItem(0), 1e-5f);
    EXPECT_NEAR(0.015f, m.out.Tsb.getItem(0) - before, 1e-4f);
    // Velocity feedback of the correction: c * speed * kv / Lmax.
    EXPECT_NEAR(1.0f + 0.085f * kDecay, m.hrp.getNavStates().BodyPose.Vsb.getItem(0), 1e-5f);
    EXPECT_NEAR(0.085f, m.hrp.getDebugHRP().maxCorrectionBeforeClamping, 1e-6f);

    // A discrepancy against the standing correction shortens it first.
    m.advance();
    m.frame(-0.05f);
    // The standing correction of about 0.085 m has to lose more than 0.04 m of its length to the
    // opposite offset of 0.05 m, but it must not swing past zero to the other side.
    EXPECT_LT(m.hrp.getCorrection().getItem(0), 0.085f * kDecay - 0.04f);
    EXPECT_GE(m.hrp.getCorrection().getItem(0), 0.0f);
}

TEST(PropHighRatePose, CorrectionIsClampedAndFrozenWhileStationary) {
    Fixture f;
    {
        Moving m(f.params);
        VkTest::LogCapture log;
        m.frame(0.5f);
        // 0.5 m minus the allowed 0.015 m leaves 0.485 m, which is clamped to 0.15 m and then
        // decays once. The debug values keep both lengths, before and after the clamp.
        EXPECT_NEAR(0.15f * (1.0f - 0.00015f), AR::Math::norm(m.hrp.getCorrection()), 1e-5f);
        EXPECT_EQ(0, log.count("Preventing any further growth."));
        EXPECT_NEAR(0.485f, m.hrp.getDebugHRP().maxCorrectionBeforeClamping, 1e-5f);
        EXPECT_EQ(0.15f, m.hrp.getDebugHRP().maxCorrectionAfterClamping);
    }
    {
        // Slow and near the origin: the clamp is reported.
        Moving m(f.params, 0.1f);
        VkTest::LogCapture log;
        m.frame(0.5f);
        // At 0.1 m/s the allowed jump is only 0.3 * 0.1 * 0.05 = 0.0015 m, so 0.4985 m is left
        // before the clamp. The same offset at 1 m/s above is clamped without a report.
        EXPECT_EQ(1, log.count("HRP correction length 0.498m: Dist from origin "));
    }
    {
        Moving m(f.params);
        m.frame(0.1f);
        const V3 standing = m.hrp.getCorrection();
        m.hrp.updateStationaryState(STATSTATE::EXACTLY_STATIONARY);
        m.advance();
        m.frame(0.1f);
        // Exact equality: while stationary, neither the ten steps nor the new 0.1 m discrepancy
        // changes the correction, and the decay stops as well.
        EXPECT_TRUE(standing == m.hrp.getCorrection());
    }
    // Opened after the blocks above have destroyed their objects, so only the one in the next
    // block can add to the count.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        Moving m(f.params);
        m.frame(0.1f);
    }
    EXPECT_EQ(1, log.countEnding("Max HRP correction magnitude before clamping=0.085m; after clamping 0.085m"));
}

TEST(PropHighRatePose, PoseText) {
    HRpose p;
    p.timeStamp = 1.5;
    p.Tsb = V3(1.0f, 2.0f, 3.0f);
    p.Vsb = V3(0.5f, 0.0f, 0.0f);
    // Rsb doesn't appear in the text, and Omsb prints as zeros because it was never set.
    EXPECT_STREQ("HRP state: time=1.5 Tsb=(1,2,3) Omsb=(0,0,0) Vsb=(0.5,0,0)", p.toARString().c_str());
}

}  // namespace
