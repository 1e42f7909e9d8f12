// The calibration tool end to end, as the tracker factory makes it: rendered
// frames of a known stereo rig (model 8, f 400, two 640 x 400 cameras 8 cm and
// 1.5 degrees apart) looking at the default 34 x 24 target, and the pairs of an
// IMU with known biases, scales, pose and clock offset, all through the camera
// and IMU updates in time order until the capture ends. The device calibration
// and the results row are checked against the truth; then a clock offset that
// only the search finds, and a target whose gravity points the wrong way.
#include "VIOCalib/camera/CalibrationMain.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Math/SE3.h"
#include "CaptureSet.h"
#include "IMUCaptureSet.h"
#include "PoseFileCheck.h"
#include "SyntheticCapture.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/common/SensorFusionMath.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using VIOCalib::DetectPatternsInImageStreamAndCalibrate;

// The IMU of the IMU calibration's tests: 200 Hz, known biases and scales, Ombc
// about 60 degrees from the identity, Tbc = (3, -2, 1) cm, the IMU clock 4 ms
// ahead unless said otherwise.
VIOCalibTest::ImuStreamSettings imuSettings(double offsetSeconds = 0.004) {
    VIOCalibTest::ImuStreamSettings s = VIOCalibTest::imuCaptureSettings(20.0, 200.0).imu;
    s.offsetSeconds = offsetSeconds;
    return s;
}

std::string configXml(const std::string& dir, const std::string& extra, bool validateTimestamps = true) {
    return "<Config><VIOCalib enabled=\"true\" minMotionDurationSeconds=\"10\">"
           "<Save calibrationSaveDir=\"" + dir + "/save\" calibrationCSVDir=\"" + dir + "/csv\" debugSaveDir=\"" +
           dir + "/save/debug\"/>"
           // A hand-held capture: less roll and depth change than the defaults ask,
           // and the tool keeps only the frames from the start of the motion on, so
           // no robot-arm stillness at the start.
           "<Validation minRollDegrees=\"30\" minDepthRatio=\"1.5\" validateRobotArmTrajectory=\"false\"/>" +
           extra + "</VIOCalib><ValidateTimestamps enabled=\"" + (validateTimestamps ? "true" : "false") +
           "\"/></Config>";
}

// The rendered frames of the capture, made once for the whole test program.
struct Frames {
    Frames() : config(VIOCalibTest::defaultCalibConfig()), capture(VIOCalibTest::handHeldCaptureSettings(), config.DotPattern) {
        images = capture.renderFrames(0, capture.numFrames(), 3.0);
    }
    VIOCalib::CalibConfig config;
    VIOCalibTest::SyntheticCapture capture;
    std::vector<AR::CV::Image8> images;
};

const Frames& frames() {
    static const Frames f;
    return f;
}

struct Outcome {
    bool done = false;
    uint8_t state = 0;
    std::string reasons;
};

// Frames and IMU pairs through the updates, in the order of their stamps, until
// the capture has ended; as on a device the IMU runs a little ahead: a frame
// comes once the first pair after it has.
Outcome runCapture(const std::string& xml, const VIOCalib::IMUData& imu) {
    AR::Common::ConfigNode root, second;
    EXPECT_TRUE(root.setFromXMLString(xml.c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        TrackerInterface::HeadTrackerFactory::create(root, second, nullptr));
    Outcome out;
    auto* tool = dynamic_cast<DetectPatternsInImageStreamAndCalibrate*>(tracker.get());
    EXPECT_NE(nullptr, tool);
    if (!tool) return out;
    const Frames& f = frames();
    const int nc = f.capture.settings.numCameras;
    size_t next = 0;
    const auto& samples = imu.imuMeasurements;
    for (int k = 0; k < f.capture.numFrames() && tool->getCaptureState() != DetectPatternsInImageStreamAndCalibrate::DONE;
         ++k) {
        const double frameTime = f.capture.frameSeconds(k);
        for (; next < samples.size() && (next == 0 || samples[next - 1].time <= frameTime); ++next) {
            AR::Common::SensorMeasurement<float> gyro, accel;
            gyro.timestamp = accel.timestamp = int64_t(std::llround(samples[next].time * 1e9));
            gyro.type = AR::Common::SENSOR_GYRO;
            accel.type = AR::Common::SENSOR_ACCELEROMETER;
            for (size_t i = 0; i < 3; ++i) {
                gyro.data[i] = samples[next].gyro.getItem(i);
                accel.data[i] = samples[next].accel.getItem(i);
            }
            VIO::HRpose pose;
            tracker->imuUpdate(gyro, accel, pose);
        }
        VIO::ImgPtrVector frame(static_cast<uint32_t>(nc));
        for (int c = 0; c < nc; ++c) frame.addImage(c, &f.images[size_t(k * nc + c)]);
        VIO::TrackingStatus status;
        tracker->cameraUpdate(frame, status);
    }
    out.state = tool->getCaptureState();
    out.done = out.state == DetectPatternsInImageStreamAndCalibrate::DONE;
    out.reasons = tool->getReport().getFailureReasons().c_str();
    return out;
}

// Six numbers of an attribute.
std::vector<double> numbers(const char* text) {
    std::vector<double> out;
    std::istringstream in(text ? text : "");
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// The columns of the last row of a results spreadsheet.
std::map<std::string, double> lastRow(const std::string& path) {
    std::ifstream in(path);
    std::string line, header, row;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == ',') header = line;
        else if (!line.empty()) row = line;
    }
    std::map<std::string, double> out;
    std::istringstream h(header), r(row);
    std::string name, value;
    std::getline(h, name, ',');
    std::getline(r, value, ',');
    while (std::getline(h, name, ',') && std::getline(r, value, ',')) out[name] = std::atof(value.c_str());
    return out;
}

double angleBetween(const AR::Math::SO3<float>& a, const AR::Math::SO3<float>& b) {
    return double(VIO::degrees(AR::Math::SO3<float>(a * b.T())));
}

TEST(CalibrationEndToEndTest, StereoRigAndIMUWithinTheirBounds) {
    VkTest::TempDir dir;
    const Frames& f = frames();
    const VIOCalibTest::ImuStreamSettings imuTruth = imuSettings();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const Outcome out = runCapture(configXml(dir.dir(), ""), f.capture.imuStream(imuTruth));
    ASSERT_TRUE(out.done);
    EXPECT_EQ("", out.reasons);
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("save/debug/failureReport.log")));

    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(dir.path("save/device_calibration.xml").c_str()));
    const TiXmlElement* device = doc.RootElement();
    const VIO::FullStereoCameraCalibration truth = f.capture.rig();
    std::vector<const TiXmlElement*> cameras;
    for (const TiXmlElement* c = device->FirstChildElement("Camera"); c; c = c->NextSiblingElement("Camera"))
        cameras.push_back(c);
    ASSERT_EQ(2u, cameras.size());
    for (size_t i = 0; i < 2; ++i) {
        const TiXmlElement* calibration = cameras[i]->FirstChildElement("Calibration");
        const std::vector<double> focal = numbers(calibration->Attribute("focal_length"));
        const std::vector<double> pp = numbers(calibration->Attribute("principal_point"));
        ASSERT_EQ(2u, focal.size());
        ASSERT_EQ(2u, pp.size());
        const VIO::IntrinsicCamera& t = truth[uint32_t(i)].getIntrinsics();
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_NEAR(t.focalLength.getItem(k), focal[k], 0.003 * t.focalLength.getItem(k)) << i;
            EXPECT_NEAR(t.principalPoint.getItem(k), pp[k], 1.0) << i;
        }
        EXPECT_STREQ("true", calibration->Attribute("fish_eye"));
    }
    const std::vector<double> rig = numbers(cameras[1]->FirstChildElement("Rig")->Attribute("stereo_rig"));
    ASSERT_EQ(6u, rig.size());
    const AR::Math::SE3<float> right = AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(
        float(rig[0]), float(rig[1]), float(rig[2]), float(rig[3]), float(rig[4]), float(rig[5])));
    const AR::Math::SE3<float>& rightTruth = truth[1].getCamReferenceToLocal();
    EXPECT_NEAR(0.08, double(AR::Math::length(right.translation())), 0.001);
    EXPECT_LT(angleBetween(right.rotation(), rightTruth.rotation()), 0.1);

    const TiXmlElement* state = device->FirstChildElement("SFConfig")->FirstChildElement("Stateinit");
    const std::vector<double> ombc = numbers(state->Attribute("ombc"));
    const std::vector<double> tbc = numbers(state->Attribute("tbc"));
    ASSERT_EQ(3u, ombc.size());
    ASSERT_EQ(3u, tbc.size());
    const AR::Math::SO3<float> ombcEstimate =
        AR::Math::SO3<float>::exp(AR::Math::Vec3F(float(ombc[0]), float(ombc[1]), float(ombc[2])));
    const AR::Math::SO3<float> ombcTruth = AR::Math::SO3<float>::exp(AR::Math::Vec3F(
        float(imuTruth.Ombc.getItem(0)), float(imuTruth.Ombc.getItem(1)), float(imuTruth.Ombc.getItem(2))));
    EXPECT_LT(angleBetween(ombcEstimate, ombcTruth), 0.5);
    double dt = 0;
    for (size_t k = 0; k < 3; ++k) dt += (tbc[k] - imuTruth.Tbc.getItem(k)) * (tbc[k] - imuTruth.Tbc.getItem(k));
    EXPECT_LT(std::sqrt(dt), 0.01);
    // Each sample stands for the interval that ends at it: the terms fit the
    // clocks' offset less half an IMU interval.
    const double expectedOffset = imuTruth.offsetSeconds - 0.5 / imuTruth.imu.rateHz;
    ASSERT_NE(nullptr, state->Attribute("delta"));
    EXPECT_NEAR(expectedOffset, std::atof(state->Attribute("delta")), 0.001);

    const std::map<std::string, double> row = lastRow(dir.path("csv/CalibrationResults-Stereo.csv"));
    ASSERT_EQ(1u, row.count("RMS_RE_int0"));
    EXPECT_LT(row.at("RMS_RE_int0"), 0.5);
    EXPECT_LT(row.at("RMS_RE_int1"), 0.5);
    EXPECT_NEAR(0.08, row.at("Cam_baseline"), 0.001);

    // One pose line per valid pose: each at a detection time, near the truth.
    const size_t lines = VIOCalibTest::checkPoseFile(dir.path("save/debug/VIOCalibPoses.json"), f.capture).size();
    EXPECT_GT(lines, 100u);
    EXPECT_LE(double(lines), row.at("NumDetectionTimes"));
}

// The IMU clock 0.3 s ahead, beyond what the time-stamp checks allow (off): the
// first attempt fails and the search finds the offset, which it reports.
TEST(CalibrationEndToEndTest, ClockOffsetFoundByTheSearch) {
    VkTest::TempDir dir;
    const VIOCalibTest::ImuStreamSettings imuTruth = imuSettings(0.3);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // The camera calibration without its halves: the IMU search is the point here.
    const Outcome out = runCapture(configXml(dir.dir(),
                                             "<IMU bruteForceTimeAlignmentSeconds=\"0.5\"/>"
                                             "<Optimization doXVal=\"false\"/>",
                                             false),
                                   frames().capture.imuStream(imuTruth));
    ASSERT_TRUE(out.done);
    const std::string success = "SUCCESS with time difference ";
    const size_t found = out.reasons.find(success);
    ASSERT_NE(std::string::npos, found) << out.reasons;
    const double reported = std::atof(out.reasons.c_str() + found + success.size());
    const double expectedOffset = imuTruth.offsetSeconds - 0.5 / imuTruth.imu.rateHz;
    EXPECT_NEAR(expectedOffset, reported, 0.002);
    // The calibration is saved with the offset; the report file keeps the warning.
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(dir.path("save/device_calibration.xml").c_str()));
    const TiXmlElement* state = doc.RootElement()->FirstChildElement("SFConfig")->FirstChildElement("Stateinit");
    ASSERT_NE(nullptr, state->Attribute("delta"));
    EXPECT_NEAR(reported, std::atof(state->Attribute("delta")), 1e-5);
    EXPECT_NE(std::string::npos, VkTest::TempDir::read(dir.path("save/debug/failureReport.log")).find(success));
    EXPECT_EQ(std::string::npos, out.reasons.find("IMU calibration failed\n"));
}

// A target whose gravity is configured upside down: the IMU calibration fails
// with its reason, the failure report is written and no calibration is saved.
TEST(CalibrationEndToEndTest, FlippedGravityFailsTheIMUCalibration) {
    VkTest::TempDir dir;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const Outcome out = runCapture(
        configXml(dir.dir(), "<DotPattern gravityDirection_p=\"0 1 0\"/><Optimization doXVal=\"false\"/>"),
                                   frames().capture.imuStream(imuSettings()));
    ASSERT_TRUE(out.done);
    const std::string last = "IMU calibration failed\n";
    ASSERT_GT(out.reasons.size(), last.size());
    EXPECT_EQ(last, out.reasons.substr(out.reasons.size() - last.size())) << out.reasons;
    // The IMU's own reason before it.
    EXPECT_EQ(0u, out.reasons.find("IMU optimization failed because of large IMU/camera timestamp misalignment, or "
                                   "incorrectly-configured gravity direction, or misaligned IMU axes "
                                   "(incorrectly-configured sensor_orientation).\n"))
        << out.reasons;
    const std::string report = VkTest::TempDir::read(dir.path("save/debug/failureReport.log"));
    EXPECT_NE(std::string::npos, report.find("Fail reason: ")) << report;
    EXPECT_NE(std::string::npos, report.find("IMU calibration failed")) << report;
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("save/device_calibration.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("save/debug/device_calibration.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("csv/CalibrationResults-Stereo.csv")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("save/debug/VIOCalibPoses.json")));
}

}  // namespace
