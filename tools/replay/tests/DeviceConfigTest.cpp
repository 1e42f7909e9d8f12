/*
 * Checks the XML that makeDeviceConfig writes from a sequence by reading it back: cameras through
 * the rig loader, start-up values through ConfigNode's typed lookups. The first three tests take
 * one path, from a sequence directory through readSequence, makeDeviceConfig and parse to a
 * comparison with the generator's geometry or a table of cases. The last two need no XML and call
 * the calibration test and the time offset conversions directly. Tests share no state, and the
 * table tests that read a sequence write a new one in its own temporary directory for each case.
 */
#include "DeviceConfig.h"
#include "ReplayTestSupport.h"
#include "Sequence.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Math/SO3.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VkSequence/Sequence.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

using namespace Replay;

namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. Text that fails to parse
// is therefore printed and recorded, and the caller still gets a non-null node.
std::unique_ptr<AR::Common::ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<AR::Common::ConfigNode> node(new AR::Common::ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// A key that is missing or malformed fails the test under its name but does not stop it; the
// caller goes on with whatever v then holds.
AR::Math::Vector<float, 3> vectorAt(const AR::Common::ConfigNode& node, const char* key) {
    AR::Math::Vector<float, 3> v(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute(key, v)) << key;
    return v;
}

}  // namespace

TEST(ReplayDeviceConfig, TheSamplesConfigurationLoadsInTheRigLoaderWithTheCalibrationItCameFrom) {
    VkTest::LogCapture log;
    Sequence sample;
    ReplayError error;
    ASSERT_TRUE(readSequence(REPLAY_SAMPLE_DIR, 2, sample, error)) << error.text();
    const std::unique_ptr<AR::Common::ConfigNode> device = parse(makeDeviceConfig(sample));
    VIO::FullStereoCameraCalibration rig;
    ASSERT_TRUE(VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(*device, true, VIO::SE3Pose(), rig));
    ASSERT_EQ(2u, rig.size());

    // The sample's truth: the sequence maker's rig (the generator's geometry does
    // not depend on its durations or seed).
    const VkSequence::Sequence truth{VkSequence::SequenceSettings()};
    // Both cameras are held against this one pinhole model, as the generator's settings have a
    // single camera entry.
    const VkSequence::PinholeCamera& cam = truth.settings().camera;
    for (uint32_t c = 0; c < 2; ++c) {
        const VIO::IntrinsicCamera& k = rig[c].getIntrinsics();
        EXPECT_EQ(float(cam.width), k.imageSize.getItem(0));
        EXPECT_EQ(float(cam.height), k.imageSize.getItem(1));
        EXPECT_FLOAT_EQ(float(cam.fx), k.focalLength.getItem(0));
        EXPECT_FLOAT_EQ(float(cam.fy), k.focalLength.getItem(1));
        EXPECT_FLOAT_EQ(float(cam.cx), k.principalPoint.getItem(0));
        EXPECT_FLOAT_EQ(float(cam.cy), k.principalPoint.getItem(1));
        EXPECT_EQ(AR::CV::MODE_LINEAR, k.getDistortionMode());
    }
    // Camera 1's extrinsics: from camera 0 into camera 1.
    const VkSequence::Pose expected = truth.cameraInBody(1).inverse() * truth.cameraInBody(0);
    // The expected product reads right to left: camera 0 to body, then body to camera 1. An E
    // stored in the opposite direction would fail here.
    const VIO::SE3Pose& E = rig[1].getCamReferenceToLocal();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected.translation().getItem(i), E.translation().getItem(i), 1e-6);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(expected.rotation().getItem(i, j), E.rotation().getItem(i, j), 1e-6);
    }
    // Camera 0 is the reference the extrinsics start from, so its own offset must be exactly zero,
    // not merely small.
    EXPECT_EQ(0.0f, AR::Math::length(rig[0].getCamReferenceToLocal().translation()));

    // Camera 0 in the IMU frame, for the tracker's start-up; the sample carries
    // EuRoC's keys only, so no biases.
    const std::string xml = makeDeviceConfig(sample);
    // Searching the raw text for the bare word covers both wBias and aBias. The default options
    // must also leave delta out.
    EXPECT_EQ(std::string::npos, xml.find("Bias")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("delta")) << xml;
    const VkSequence::Pose& bc = truth.cameraInBody(0);
    const AR::Math::Vector<float, 3> tbc = vectorAt(*device, "SFConfig.Stateinit.tbc");
    // ombc is a rotation vector (axis times angle), so it has to go through the exponential map
    // before it can be compared with the generator's matrix.
    const AR::Math::Matrix<double, 3, 3> R(
        AR::Math::SO3<double>::exp(AR::Math::Vector<double, 3>(vectorAt(*device, "SFConfig.Stateinit.ombc"))));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(bc.translation().getItem(i), tbc.getItem(i), 1e-7);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(bc.rotation().getItem(i, j), R.getItem(i, j), 1e-6);
    }
}

TEST(ReplayDeviceConfig, DistortionModelsReachTheCameraModel) {
    // EuRoC's radial-tangential k1 k2 p1 p2 is the four-parameter model; its
    // equidistant k1..k4 is the fisheye model's odd polynomial in the angle.
    // Without k2 the camera would read k1 alone as a field-of-view angle and
    // drop p1 p2: such a lens gets a k2 of 1e-30, which moves no point.
    struct Case {
        const char* model;
        const char* coefficients;
        AR::CV::DISTORTION_MODE mode;
        // Expected in the camera's first four slots, in the file's order, with the 1e-30 already
        // put in where k2 is zero but another coefficient is not.
        float d[4];
    };
    // The coefficients pick the mode: all zero is linear, k1 with zero p1 and p2 takes two
    // parameters, and a nonzero p1 or p2 takes four. So -0.15 alone gives MODE_2PARAMS, and adding
    // 0.004 and -0.003 gives MODE_4PARAMS.
    const Case cases[] = {
        {"radial-tangential", "[-0.28, 0.07, 0.0002, 1.8e-05]", AR::CV::MODE_4PARAMS, {-0.28f, 0.07f, 0.0002f, 1.8e-05f}},
        {"radial-tangential", "[0.0, 0.0, 0.0, 0.0]", AR::CV::MODE_LINEAR, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"radial-tangential", "[-0.15, 0.0, 0.0, 0.0]", AR::CV::MODE_2PARAMS, {-0.15f, 1e-30f, 0.0f, 0.0f}},
        {"radial-tangential", "[0.0, 0.0, 0.004, -0.003]", AR::CV::MODE_4PARAMS, {0.0f, 1e-30f, 0.004f, -0.003f}},
        {"radial-tangential", "[-0.15, 0.0, 0.004, -0.003]", AR::CV::MODE_4PARAMS, {-0.15f, 1e-30f, 0.004f, -0.003f}},
        {"equidistant", "[0.01, -0.002, 0.0003, -0.00004]", AR::CV::MODE_FISHEYE, {0.01f, -0.002f, 0.0003f, -0.00004f}},
    };
    VkTest::LogCapture log;
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        ReplayTest::writeSequence(dir.path("seq"));
        std::string yaml = ReplayTest::cameraYaml(0);
        // 17 and 30 are the lengths of the two searched strings and must change with them. If the
        // fixture's text no longer holds one, find gives npos and replace throws.
        yaml.replace(yaml.find("radial-tangential"), 17, c.model);
        yaml.replace(yaml.find("[0.01, 0.002, 0.0001, -0.0002]"), 30, c.coefficients);
        ASSERT_TRUE(ReplayTest::writeFile(dir.path("seq/mav0/cam0/sensor.yaml"), yaml));
        Sequence seq;
        ReplayError error;
        ASSERT_TRUE(readSequence(dir.path("seq"), 1, seq, error)) << error.text();
        VIO::FullStereoCameraCalibration rig;
        // The parsed node is a temporary that is gone after this statement, while rig is read
        // further down.
        ASSERT_TRUE(VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(
            *parse(makeDeviceConfig(seq)), false, VIO::SE3Pose(), rig));
        ASSERT_EQ(1u, rig.size());
        const VIO::IntrinsicCamera& k = rig[0].getIntrinsics();
        EXPECT_EQ(c.mode, k.getDistortionMode()) << c.model << " " << c.coefficients;
        // EXPECT_FLOAT_EQ allows four units in the last place, so it tells 1e-30 from zero; an
        // absolute tolerance would take them for equal.
        for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.d[i], k.distortion.getItem(i)) << c.coefficients << i;
        for (size_t i = 4; i < 8; ++i) EXPECT_EQ(0.0f, k.distortion.getItem(i));
        EXPECT_FLOAT_EQ(10.0f, k.focalLength.getItem(0));
        EXPECT_FLOAT_EQ(11.0f, k.focalLength.getItem(1));
        // The formula below is the radial-tangential one and does not apply to the fisheye
        // polynomial.
        if (c.mode == AR::CV::MODE_FISHEYE) continue;
        // The radial-tangential model with the coefficients as the file gives them.
        const double k1 = c.d[0], p1 = c.d[2], p2 = c.d[3];
        // Turns 1e-30 back into the file's zero. The exact comparison holds because the table uses
        // the same float literal.
        const double k2 = c.d[1] == 1e-30f ? 0.0 : c.d[1];
        for (const auto& point : {std::make_pair(0.3, -0.2), std::make_pair(-0.9, 0.6)}) {
            const double x = point.first, y = point.second, r2 = x * x + y * y;
            const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
            const VIO::IntrinsicCamera::Vec2 distorted = k.distort(VIO::IntrinsicCamera::Vec2(float(x), float(y)));
            // For k1 = k2 = 0, p1 = 0.004, p2 = -0.003 at (-0.9, 0.6), r2 is 1.17 and x becomes
            // -0.9 - 0.00432 - 0.00837 = -0.91269. A camera that dropped p1 and p2 would leave it
            // at -0.9.
            EXPECT_NEAR(x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x), distorted.getItem(0), 1e-6)
                << c.coefficients;
            EXPECT_NEAR(y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y, distorted.getItem(1), 1e-6)
                << c.coefficients;
        }
    }
}

// Each bias the IMU file gives reaches the tracker; one it lacks is left to the
// tracker (which starts it at zero); the initial time offset only when asked.
TEST(ReplayDeviceConfig, EachBiasTheImuFileGivesAndTheTimeOffsetAsked) {
    struct Case {
        bool gyroscope, accelerometer, delta;
        // Follows the accelerometer column alone: in the third case a gyroscope bias by itself
        // does not count as a calibration.
        bool calibrated;
    };
    const Case cases[] = {{true, true, false, true},
                          {false, false, false, false},
                          {true, false, true, false},
                          {false, true, true, true}};
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        ReplayTest::writeSequence(dir.path("seq"));
        std::string yaml = ReplayTest::imuYaml();
        // The count is the distance between the two keys, so gyroscope_bias has to stand before
        // accelerometer_bias in the fixture.
        if (!c.gyroscope) yaml.erase(yaml.find("gyroscope_bias"), yaml.find("accelerometer_bias") - yaml.find("gyroscope_bias"));
        // Erases to the end of the text, so any key placed after accelerometer_bias in the fixture
        // would go with it.
        if (!c.accelerometer) yaml.erase(yaml.find("accelerometer_bias"));
        ASSERT_TRUE(ReplayTest::writeFile(dir.path("seq/mav0/imu0/sensor.yaml"), yaml));
        Sequence seq;
        ReplayError error;
        ASSERT_TRUE(readSequence(dir.path("seq"), 2, seq, error)) << error.text();
        EXPECT_EQ(c.calibrated, seq.imu.calibrated());
        DeviceConfigOptions options;
        options.setDelta = c.delta;
        // Set in every case, so that finding no delta in the XML shows that setDelta decides, not
        // the value.
        options.delta = -0.00125;
        const std::string xml = makeDeviceConfig(seq, options);
        const std::unique_ptr<AR::Common::ConfigNode> device = parse(xml);
        EXPECT_NE(std::string::npos, xml.find("tbc=\""));
        AR::Math::Vector<float, 3> v(0.0f, 0.0f, 0.0f);
        // NotFound is asked for by name, so an attribute that is present but unreadable does not
        // pass for an absent one. v is reused for both biases and read only after a successful
        // lookup.
        EXPECT_EQ(c.gyroscope ? AR::Common::ParseResult::Parsed : AR::Common::ParseResult::NotFound,
                  device->ifExistsGetDescendentAttribute("SFConfig.Stateinit.wBias", v)) << xml;
        if (c.gyroscope) {
            EXPECT_FLOAT_EQ(-0.002f, v.getItem(1));
        }
        EXPECT_EQ(c.accelerometer ? AR::Common::ParseResult::Parsed : AR::Common::ParseResult::NotFound,
                  device->ifExistsGetDescendentAttribute("SFConfig.Stateinit.aBias", v)) << xml;
        if (c.accelerometer) {
            EXPECT_FLOAT_EQ(0.06f, v.getItem(2));
        }
        float delta = 0.0f;
        EXPECT_EQ(c.delta ? AR::Common::ParseResult::Parsed : AR::Common::ParseResult::NotFound,
                  device->ifExistsGetDescendentAttribute("SFConfig.Stateinit.delta", delta)) << xml;
        if (c.delta) {
            EXPECT_FLOAT_EQ(-0.00125f, delta);
        }
    }
}

// An accelerometer bias of zero is no IMU calibration to the tracker.
TEST(ReplayDeviceConfig, AZeroAccelerometerBiasIsNoCalibration) {
    ImuCalibration imu;
    EXPECT_FALSE(imu.calibrated());
    // The flag alone is not enough while the vector still has its default value.
    imu.hasAccelerometerBias = true;
    EXPECT_FALSE(imu.calibrated());
    // Tiny, negative and on the second axis: the check must look beyond the first component and
    // apply neither a sign nor a threshold of practical size.
    imu.accelerometerBias[1] = -1e-9;
    EXPECT_TRUE(imu.calibrated());
}

// The filter holds each sample over the interval that ends at it: its offset
// is the camera's less half an IMU interval.
TEST(ReplayDeviceConfig, TheFiltersTimeOffsetIsTheCamerasLessHalfAnImuInterval) {
    // Offsets and deltas are in seconds, the interval in nanoseconds. With an offset of 0.005 and
    // 5000000 ns, half the interval is 0.0025 s, which leaves 0.0025; -0.003 with 10000000 ns
    // gives -0.003 - 0.005 = -0.008.
    struct Case {
        double offset;
        int64_t intervalNs;
        double delta;
    };
    const Case cases[] = {{0.0, 5000000, -0.0025}, {0.005, 5000000, 0.0025}, {0.0, 1250000, -0.000625},
                          {-0.003, 10000000, -0.008}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.delta, filterDeltaOf(c.offset, c.intervalNs)) << c.offset << " " << c.intervalNs;
        // The way back must undo the conversion. Where the offset is 0.0 the tolerance around zero
        // is next to nothing, so the half interval has to cancel the delta almost to the bit.
        EXPECT_DOUBLE_EQ(c.offset, offsetOfFilterDelta(c.delta, c.intervalNs)) << c.offset << " " << c.intervalNs;
    }
}
