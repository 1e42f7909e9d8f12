// The IMU noise the replay gives the tracker: the recording's figures where its
// imu0/sensor.yaml has them, the configuration's (or the library's defaults)
// elsewhere, and the configuration text with them set; and the white noise
// an IMU's readings hold.
#include "ImuNoise.h"

#include "ReplayTestSupport.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Replay;

namespace {

// EuRoC's figures of its IMU at 200 Hz.
ImuCalibration euroc(double rate) {
    ImuCalibration imu;
    imu.hasRate = true;
    imu.rateHz = rate;
    imu.hasGyroscopeNoiseDensity = imu.hasAccelerometerNoiseDensity = true;
    imu.gyroscopeNoiseDensity = 1.6968e-04;
    imu.accelerometerNoiseDensity = 2.0e-3;
    imu.hasGyroscopeRandomWalk = imu.hasAccelerometerRandomWalk = true;
    imu.gyroscopeRandomWalk = 1.9393e-05;
    imu.accelerometerRandomWalk = 3.0e-3;
    return imu;
}

const char* const kConfig =
    "<?xml version=\"1.0\"?>\n<!-- own -->\n<VIO><SFConfig><Stereo useStereoVIO=\"true\"/>"
    "<Processnoise varGyroNoise=\"1e-6 2e-6 3e-6\" stdABias=\"0.002\" gyroMeasurementRange=\"20\"/>"
    "<Logging level=\"2\"/></SFConfig></VIO>";

}  // namespace

TEST(ReplayImuNoise, EachFigureComesFromTheRecordingWhereItStatesItElseFromTheConfiguration) {
    struct Case {
        const char* name;
        ImuCalibration imu;
        const char* propagation;  // SFConfig.Propagation element, "" for none
        double varGyro, varAccel, stdW, stdA;
        bool gyroFromRecording, accelFromRecording, walkWFromRecording, walkAFromRecording;
    };
    ImuCalibration noRate = euroc(200.0);
    noRate.hasRate = false;
    ImuCalibration noWalks = euroc(800.0);
    noWalks.hasGyroscopeRandomWalk = noWalks.hasAccelerometerRandomWalk = false;
    ImuCalibration onlyAccel = euroc(400.0);
    onlyAccel.hasGyroscopeNoiseDensity = false;
    onlyAccel.hasGyroscopeRandomWalk = false;
    const double g = 1.6968e-04 * 1.6968e-04, a = 2.0e-3 * 2.0e-3;
    const Case cases[] = {
        {"EuRoC at 200 Hz", euroc(200.0), "", g * 200.0, a * 200.0, 1.9393e-05, 3.0e-3, true, true, true, true},
        // Weighed per second as at 200 Hz, whatever the rate.
        {"at 800 Hz", euroc(800.0), "", g * 200.0, a * 200.0, 1.9393e-05, 3.0e-3, true, true, true, true},
        // Without the updated propagation a step's noise is scaled by that step squared:
        // the variances per reading at the recording's rate, the walks times sqrt(rate).
        {"older propagation", euroc(800.0), "<Propagation useUpdatedProp=\"false\"/>", g * 800.0, a * 800.0,
         1.9393e-05 * std::sqrt(800.0), 3.0e-3 * std::sqrt(800.0), true, true, true, true},
        {"no rate", noRate, "", g * 200.0, a * 200.0, 1.9393e-05, 3.0e-3, true, true, true, true},
        {"no rate, older propagation", noRate, "<Propagation useUpdatedProp=\"false\"/>", 1e-6, 0.0008, 1.5e-06,
         0.002, false, false, false, false},
        {"no walks", noWalks, "", g * 200.0, a * 200.0, 1.5e-06, 0.002, true, true, false, false},
        {"accelerometer only", onlyAccel, "", 1e-6, a * 200.0, 1.5e-06, 3.0e-3, false, true, false, true},
        {"nothing", ImuCalibration(), "", 1e-6, 0.0008, 1.5e-06, 0.002, false, false, false, false},
    };
    for (const Case& c : cases) {
        std::string text = kConfig;
        text.insert(text.find("<Logging"), c.propagation);
        AR::Common::ConfigNode tree;
        ASSERT_TRUE(tree.setFromXMLString(text.c_str())) << c.name;
        const ImuNoise n = imuNoiseFor(c.imu, tree, "own.xml");
        EXPECT_DOUBLE_EQ(c.varGyro, n.varGyroNoise.value[0]) << c.name;
        EXPECT_DOUBLE_EQ(c.varAccel, n.varAccelNoise.value[0]) << c.name;
        EXPECT_DOUBLE_EQ(c.stdW, n.stdWBias.value[0]) << c.name;
        EXPECT_DOUBLE_EQ(c.stdA, n.stdABias.value[0]) << c.name;
        EXPECT_EQ(c.gyroFromRecording, n.varGyroNoise.fromRecording) << c.name;
        EXPECT_EQ(c.accelFromRecording, n.varAccelNoise.fromRecording) << c.name;
        EXPECT_EQ(c.walkWFromRecording, n.stdWBias.fromRecording) << c.name;
        EXPECT_EQ(c.walkAFromRecording, n.stdABias.fromRecording) << c.name;
        // The configuration's vector keeps its three axes.
        if (!c.gyroFromRecording) {
            EXPECT_DOUBLE_EQ(3e-6, n.varGyroNoise.value[2]) << c.name;
        }
    }
}

TEST(ReplayImuNoise, TheNoteNamesEachFiguresSource) {
    ImuCalibration imu = euroc(800.0);
    imu.hasGyroscopeRandomWalk = false;
    AR::Common::ConfigNode tree;
    ASSERT_TRUE(tree.setFromXMLString("<VIO><SFConfig><Processnoise varGyroNoise=\"1e-6 2e-6 3e-6\"/></SFConfig></VIO>"));
    imu.hasGyroscopeNoiseDensity = false;
    EXPECT_EQ("IMU noise: varGyroNoise 1e-06 2e-06 3e-06 (own.xml), varAccelNoise 0.0008 (imu0/sensor.yaml: "
              "accelerometer_noise_density^2 x 200 Hz), stdWBias 1.5e-06 (the library's default), stdABias 0.003 "
              "(imu0/sensor.yaml: accelerometer_random_walk)",
              imuNoiseNote(imuNoiseFor(imu, tree, "own.xml")));
}

// The recording's figures replace the configuration's attributes; the rest of
// the text (other keys, the comment) stays; a configuration without the
// Processnoise element gets one.
TEST(ReplayImuNoise, TheConfigurationTextCarriesTheRecordingsFigures) {
    struct Case {
        const char* name;
        std::string config;
    };
    const Case cases[] = {
        {"with Processnoise", kConfig},
        {"without", "<VIO><!-- own --><SFConfig><Stereo useStereoVIO=\"true\"/><Logging level=\"2\"/></SFConfig></VIO>"},
    };
    ImuCalibration imu = euroc(800.0);
    imu.hasGyroscopeRandomWalk = false;
    for (const Case& c : cases) {
        AR::Common::ConfigNode before;
        ASSERT_TRUE(before.setFromXMLString(c.config.c_str())) << c.name;
        const ImuNoise noise = imuNoiseFor(imu, before, "own.xml");
        std::string text;
        ASSERT_TRUE(withImuNoise(noise, c.config, text)) << c.name;
        EXPECT_NE(std::string::npos, text.find("<!-- own -->")) << text;
        AR::Common::ConfigNode after;
        ASSERT_TRUE(after.setFromXMLString(text.c_str())) << text;
        AR::Math::Vector<double, 3> v;
        ASSERT_EQ(AR::Common::ParseResult::Parsed,
                  after.ifExistsGetDescendentAttribute("SFConfig.Processnoise.varGyroNoise", v));
        // Nine digits: more than the float the library reads.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(1.6968e-04 * 1.6968e-04 * 200.0, v.getItem(i), 1e-13) << c.name;
        ASSERT_EQ(AR::Common::ParseResult::Parsed,
                  after.ifExistsGetDescendentAttribute("SFConfig.Processnoise.varAccelNoise", v));
        EXPECT_NEAR(2.0e-3 * 2.0e-3 * 200.0, v.getItem(1), 1e-11) << c.name;
        double stdA = 0.0, stdW = 0.0;
        ASSERT_EQ(AR::Common::ParseResult::Parsed,
                  after.ifExistsGetDescendentAttribute("SFConfig.Processnoise.stdABias", stdA));
        EXPECT_DOUBLE_EQ(3.0e-3, stdA) << c.name;
        // Not in the recording: not written.
        EXPECT_EQ(AR::Common::ParseResult::NotFound,
                  after.ifExistsGetDescendentAttribute("SFConfig.Processnoise.stdWBias", stdW))
            << c.name;
        bool stereo = false;
        EXPECT_EQ(AR::Common::ParseResult::Parsed, after.ifExistsGetDescendentAttribute("SFConfig.Stereo.useStereoVIO", stereo));
        EXPECT_TRUE(stereo) << c.name;
    }
    // Nothing from the recording: the text as it is. No SFConfig: refused.
    std::string text;
    AR::Common::ConfigNode tree;
    ASSERT_TRUE(tree.setFromXMLString(kConfig));
    ASSERT_TRUE(withImuNoise(imuNoiseFor(ImuCalibration(), tree, "own.xml"), kConfig, text));
    EXPECT_EQ(kConfig, text);
    EXPECT_FALSE(withImuNoise(imuNoiseFor(imu, tree, "own.xml"), "<VIO><Other/></VIO>", text));
    EXPECT_FALSE(withImuNoise(imuNoiseFor(imu, tree, "own.xml"), "<VIO>", text));
}

TEST(ReplayImuNoise, TheQuietestReadingNoiseIsTheSensorsWhiteNoiseBeneathItsMotion) {
    // 20 s of 200 Hz readings of a rig rocking by 10 degrees every 2 s.
    const auto rows = [](const std::function<void(ImuRow&)>& spoil) {
        std::vector<ImuRow> out;
        for (int i = 0; i < 4000; ++i) {
            out.push_back(ReplayTest::rockingImuRow(0.005 * i, 10.0 * M_PI / 180.0));
            spoil(out.back());
        }
        return out;
    };
    const int64_t interval = 5000000;
    // The motion alone is far below a MEMS accelerometer's noise of a reading
    // (0.028 m/s^2 at 200 Hz for EuRoC's 2e-3 m/s^2/sqrt(Hz)).
    const double still = quietestReadingNoise(rows([](ImuRow&) {}), &ImuRow::accelerometer, interval);
    EXPECT_GT(still, 0.0);
    EXPECT_LT(still, 0.003);
    // The tenth percentile of 80 quarter-seconds of 3 x 47 degrees of freedom
    // lies about 8 % below the noise drawn.
    for (const double sigma : {0.01, 0.03, 0.3}) {
        const double noise =
            quietestReadingNoise(rows(ReplayTest::accelerometerNoise(sigma, 7)), &ImuRow::accelerometer, interval);
        EXPECT_GT(noise, 0.85 * sigma) << sigma;
        EXPECT_LT(noise, 1.0 * sigma) << sigma;
    }
    // The gyroscope's readings are the rocking's rate alone.
    EXPECT_LT(quietestReadingNoise(rows(ReplayTest::accelerometerNoise(0.3, 7)), &ImuRow::gyroscope, interval), 0.003);
    // Too short to tell: under ten quarter-seconds.
    std::vector<ImuRow> brief = rows(ReplayTest::accelerometerNoise(0.3, 7));
    brief.resize(450);
    EXPECT_EQ(0.0, quietestReadingNoise(brief, &ImuRow::accelerometer, interval));
}
