// The files of a calibration: the device calibration read back with TinyXML and
// with the rig loader, its names and directories, the spreadsheet columns and the
// pose file.
#include "VIOCalib/frontend/SaveCalibration.h"

#include "AR/Common/ConfigNode.h"
#include "DetectorTestSupport.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using VIOCalib::SaveCalibration;
using VIOCalib::SavePoseJSON;

const float YAW = 0.03f;

// Model 8 and model 3 each get their own coefficients, and any other value leaves the distortion
// at zero. The vertical focal length is 0.1% larger than the horizontal one, so a file that mixed
// up the two would not read back equal.
VIO::IntrinsicCamera lens(int model, float f, float cx, float cy) {
    VIO::IntrinsicCamera camera;
    AR::Math::Vector<float, 8> d(0, 0, 0, 0, 0, 0, 0, 0);
    if (model == 8) d = AR::Math::Vector<float, 8>(-0.02f, 0.003f, -0.0008f, 0.0001f, 0, 0, 0, 0);
    if (model == 3) d = AR::Math::Vector<float, 8>(-0.08f, 0.012f, 0.0015f, -0.001f, 0, 0, 0, 0);
    camera.set(AR::Math::Vec2F(640.0f, 400.0f), AR::Math::Vec2F(f, f * 1.001f), AR::Math::Vec2F(cx, cy), d,
               model == 8);
    camera.initialize();
    return camera;
}

// Camera 1 0.064 m to the right of camera 0, turned by YAW about y.
VIO::FullStereoCameraCalibration stereoRig(int model = 8) {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera(lens(model, 401.5f, 321.25f, 198.5f), AR::Math::SE3<float>(), 0));
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.0f, YAW, 0.0f));
    const AR::Math::Vec3F centre(0.064f, 0.0f, 0.0f);
    // The transform maps reference points into the camera as R x + t, so t = -R c sends the
    // camera's centre to the origin. For c = (0.064, 0, 0) and a yaw of 0.03, t is about
    // (-0.06397, 0, 0.00192).
    const AR::Math::SE3<float> e(R, -(R * centre));
    // Focal length and principal point differ from camera 0, so swapped left and right cameras
    // show up in the columns and in the loaded rig.
    rig.push_back(VIO::FullCamera(lens(model, 399.25f, 318.5f, 201.75f), e, 1));
    return rig;
}

VIOCalib::IMUParams calibratedIMU() {
    VIOCalib::IMUParams p;
    // By index: 0-2 accelerometer bias, 3-5 gyro bias, 6-8 translation, 9 time offset, 10-12 and
    // 13-15 the scales written as ka and kg, 16-18 rotation. The values differ so that a shifted
    // index changes the expected text.
    const float values[19] = {0.1f, -0.2f, 0.05f,  0.001f, -0.002f, 0.003f, 0.03f, -0.02f, 0.01f, 0.0015f,
                              0.01f, 0.02f, -0.01f, 0.004f, -0.005f, 0.006f, 0.2f,  -0.1f,  1.5f};
    for (size_t i = 0; i < 19; ++i) p.params.getItem(i) = values[i];
    // The written offset is the sum of this and parameter 9: 0.0005 + 0.0015 = 0.002.
    p.appliedDelta = 0.0005f;
    return p;
}

// Separate directories for the calibration, the debug copy and the spreadsheet, so that a test can
// tell which output went where. The inner text is passed into the configuration by makeConfig().
struct Fixture {
    explicit Fixture(int numCameras = 2, const std::string& inner = "")
        : config(VIOCalibTest::makeConfig(inner)), report("run") {
        config.Save.calibrationSaveDir = dir.path("save").c_str();
        config.Save.debugSaveDir = dir.path("debug").c_str();
        config.Save.calibrationResultsCSV = dir.path("csv/Results.csv").c_str();
        // All three are created up front; the pose file test shows that writing into a missing
        // directory fails.
        for (const char* sub : {"save", "debug", "csv"}) mkdir(dir.path(sub).c_str(), 0750);
        // numCameras counts image configurations only; the rig is passed separately, so the two
        // can be made to disagree.
        for (int c = 0; c < numCameras; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = 640;
            ic.height = 400;
            imageConfigs.push_back(ic);
        }
    }
    std::string file(const std::string& sub, const std::string& name) const { return dir.path(sub + "/" + name); }

    VkTest::TempDir dir;
    VIOCalib::CalibConfig config;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
};

// Names come in document order, so comparing the lists also checks the order in which the
// attributes were written.
std::vector<std::string> attributeNames(const TiXmlElement* element) {
    std::vector<std::string> names;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
    return names;
}

// Declarations and comments count as children too, each with its text as the value, so on a whole
// document this returns more than the elements.
std::vector<std::string> childNames(const TiXmlNode* node) {
    std::vector<std::string> names;
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) names.push_back(c->Value());
    return names;
}

// Each value is narrowed to float first and followed by a space, as the attributes are written.
// 0.01 becomes "0.0099999998 ", so the expected text carries the same single-precision rounding as
// the file.
std::string numbers(std::initializer_list<double> values) {
    std::string text;
    char buffer[32];
    for (double v : values) {
        std::snprintf(buffer, sizeof(buffer), "%.8g ", double(float(v)));
        text += buffer;
    }
    return text;
}

// A leading comma gives an empty first part, which is the unnamed label column of the header. An
// empty field after a last comma would be dropped.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

TEST(SaveCalibrationTest, PoseLineAndFile) {
    AR::Common::String line;
    AR::Math::SE3<float> pose;
    pose.translation() = AR::Math::Vec3F(0.0125f, -0.003f, 0.3f);
    SavePoseJSON::logPoseToJSON(AR::Common::TimeStamp::fromNanoSeconds(5), pose, line);
    // Metres become millimetres with six decimals, 0.0125 to 12.500000, and the rotation is listed
    // row by row.
    EXPECT_STREQ("{ \"t_ns\" : 5, \"Tcp_mm\" : [12.500000,-3.000000,300.000000], \"Rcp\" : [1,0,0,0,1,0,0,0,1] }\n",
                 line.c_str());

    Fixture fx;
    VIOCalib::PatternTransforms poses;
    // Inserted out of time order, and the pose at 2 s is made invalid below. The file must hold 1
    // s and then 3 s.
    const uint64_t times[3] = {3000000000ull, 1000000000ull, 2000000000ull};
    for (int k = 0; k < 3; ++k) {
        // A quarter turn about z gives a rotation that is not symmetric, so a transposed matrix
        // would print differently. The x translation is k millimetres and tells the poses apart.
        AR::Math::SE3<float> p(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.0f, 0.0f, 1.5707964f)),
                               AR::Math::Vec3F(0.001f * k, 0.0f, 0.5f));
        const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromNanoSeconds(times[k]);
        VIOCalib::PosePtr ptr(new VIOCalib::SE3PoseToOptimize(p, VIO::FrameId(t, 0)));
        ptr->valid = k != 2;
        poses.insert(std::make_pair(t, ptr));
    }
    EXPECT_TRUE(SavePoseJSON::logPosesToJSON(poses, fx.config));
    const std::string text = VkTest::TempDir::read(fx.file("debug", "VIOCalibPoses.json"));
    AR::Common::String expected;
    // logPoseToJSON() appends to the string, so two calls build the expected file of two lines.
    SavePoseJSON::logPoseToJSON(AR::Common::TimeStamp::fromNanoSeconds(times[1]), poses.find(
        AR::Common::TimeStamp::fromNanoSeconds(times[1]))->second->pose_p2c, expected);
    SavePoseJSON::logPoseToJSON(AR::Common::TimeStamp::fromNanoSeconds(times[0]), poses.find(
        AR::Common::TimeStamp::fromNanoSeconds(times[0]))->second->pose_p2c, expected);
    EXPECT_EQ(std::string(expected.c_str()), text);
    // The expected text above comes from the same function that writes the lines, so the start is
    // compared with literal text too.
    EXPECT_EQ(0u, text.find("{ \"t_ns\" : 1000000000, \"Tcp_mm\" : [1.000000,0.000000,500.000000], \"Rcp\" : "
                            "[0,-1,0,1,0,0,0,0,1] }\n{ \"t_ns\" : 3000000000, "));

    // No valid pose: an empty file, replacing the old one.
    for (auto& p : poses) p.second->valid = false;
    // Having nothing to write still counts as success; only a file that can't be opened returns
    // false.
    EXPECT_TRUE(SavePoseJSON::logPosesToJSON(poses, fx.config));
    EXPECT_EQ("", VkTest::TempDir::read(fx.file("debug", "VIOCalibPoses.json")));

    // The parent directory doesn't exist, so the file can't be created. The failure must show in
    // three ways: the return value, one error line and one assert.
    fx.config.Save.debugSaveDir = fx.dir.path("missing/dir").c_str();
    VkTest::LogCapture log;
    EXPECT_FALSE(SavePoseJSON::logPosesToJSON(poses, fx.config));
    EXPECT_EQ(1, log.countEnding("ERROR: Error creating/opening " + fx.dir.path("missing/dir/VIOCalibPoses.json")));
    EXPECT_EQ(1, log.asserts("file"));
}

TEST(SaveCalibrationTest, FileNames) {
    struct Case {
        bool modelSelection, legacy, interleaved;
        int numCameras;
        const char* name;
    };
    // Model selection wins over the legacy flag. Legacy names give the width of the stored image:
    // two interleaved 640-pixel images make 1280, even for a single camera. "stereo" depends on
    // the camera count alone.
    const Case cases[] = {{false, false, true, 2, "device_calibration.xml"},
                          {true, true, true, 2, "device_calibration-model3.xml"},
                          {false, true, true, 2, "gs1mp_stereo_1280x400_cam_config.xml"},
                          {false, true, false, 2, "gs1mp_stereo_640x400_cam_config.xml"},
                          {false, true, false, 1, "gs1mp_640x400_cam_config.xml"},
                          {false, true, true, 1, "gs1mp_1280x400_cam_config.xml"}};
    for (const Case& c : cases) {
        Fixture fx;
        fx.config.Camera.modelSelectionMode = c.modelSelection;
        fx.config.Save.legacyFilenames = c.legacy;
        // Model 3 lenses supply the number in "-model3"; shrinking the rig afterwards keeps the
        // left camera.
        VIO::FullStereoCameraCalibration rig = stereoRig(3);
        rig.resize(uint32_t(c.numCameras));
        EXPECT_STREQ(c.name, SaveCalibration::fileName(fx.config, rig, c.interleaved).c_str());
    }
}

// The default directories: ".", and the debug directory below it.
TEST(SaveCalibrationTest, MonoWithDefaultDirectories) {
    VkTest::TempDir dir;
    // Declared after dir and so destroyed before it: the working directory is left before the
    // temporary directory goes away.
    VkTest::ScopedWorkingDir cwd(dir.dir());
    // Has to exist before saving, since the second copy is written into it.
    ASSERT_EQ(0, mkdir("debugCalibration", 0750));
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    VIOCalib::ImageConfigs imageConfigs;
    imageConfigs.push_back(VIOCalib::ImageConfig());
    imageConfigs[0].width = 640;
    imageConfigs[0].height = 400;
    VIOCalib::CalibrationReport report("mono");
    VIO::FullStereoCameraCalibration rig = stereoRig();
    // Drops the right camera, which selects the "-Mono" spreadsheet and leaves out the extrinsic
    // columns.
    rig.resize(1);
    VkTest::LogCapture log;
    SaveCalibration::saveCalibration(imageConfigs, config, VIOCalib::IMUParams(), report, rig);
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("device_calibration.xml")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("debugCalibration/device_calibration.xml")));
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving camera calibration to ./device_calibration.xml"));
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving camera calibration to ./debugCalibration/device_calibration.xml"));
    const std::string csv = VkTest::TempDir::read(dir.path("CalibrationResults-Mono.csv"));
    // The header opens with a comma because the label column has no name. Position 0 is required,
    // so nothing may be written before it.
    EXPECT_EQ(0u, csv.find(",Cam_left_FL,Cam_left_PP_X,Cam_left_PP_Y,Cam_left_RD_0,Cam_left_RD_1,Cam_left_RD_2,"
                           "Cam_left_RD_3,Cam_left_RD_4,Cam_left_RD_5,Cam_left_RD_6,Cam_left_RD_7\n"))
        << csv;
    EXPECT_EQ(std::string::npos, csv.find("Cam_T"));
    EXPECT_EQ(std::string::npos, csv.find("Cam_baseline"));
    // Both searches must give the first line break, so the row follows the header directly. Its
    // label is made of the device id, here not configured, and the name of the report.
    EXPECT_EQ(csv.find('\n'), csv.find("\nnot_configured mono ,401.500000,321.250000,198.500000,-0.020000,"));
}

TEST(SaveCalibrationTest, StereoColumnsAndValues) {
    Fixture fx;
    const VIO::FullStereoCameraCalibration rig = stereoRig();
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, rig);
    EXPECT_FALSE(VkTest::TempDir::exists(fx.dir.path("csv/Results-Mono.csv")));
    // The camera layout is put before the ending of the configured path: Results.csv becomes
    // Results-Stereo.csv.
    const std::string csv = VkTest::TempDir::read(fx.dir.path("csv/Results-Stereo.csv"));
    const size_t eol = csv.find('\n');
    ASSERT_NE(std::string::npos, eol);
    const std::vector<std::string> header = split(csv.substr(0, eol));
    std::vector<std::string> expected = {""};
    for (const char* cam : {"left", "right"}) {
        const std::string p = std::string("Cam_") + cam;
        expected.push_back(p + "_FL");
        expected.push_back(p + "_PP_X");
        expected.push_back(p + "_PP_Y");
        for (int k = 0; k < 8; ++k) expected.push_back(p + "_RD_" + std::to_string(k));
    }
    for (const char* name : {"Cam_R_X", "Cam_R_Y", "Cam_R_Z", "Cam_T_X", "Cam_T_Y", "Cam_T_Z", "Cam_baseline"})
        expected.push_back(name);
    // The columns are written in alphabetical order. Only the names are sorted; the empty label
    // column stays in front.
    std::vector<std::string> sorted(expected.begin() + 1, expected.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.insert(sorted.begin(), "");
    EXPECT_EQ(sorted, header);

    auto stat = [&fx](const std::string& name) {
        for (const auto& s : fx.report.getStats())
            if (name == s.first.c_str()) return s.second;
        // ADD_FAILURE records the error without leaving the lambda, so a value must still be
        // returned. An ASSERT can't be used here, as it needs a function returning void.
        ADD_FAILURE() << name;
        return 0.0f;
    };
    // The right camera's centre is 0.064 m along x; its transform holds -R c.
    EXPECT_NEAR(0.064f, stat("Cam_baseline"), 1e-6f);
    EXPECT_NEAR(-0.064 * std::cos(YAW), stat("Cam_T_X"), 1e-6);
    EXPECT_NEAR(0.064 * std::sin(YAW), stat("Cam_T_Z"), 1e-6);
    EXPECT_NEAR(0.0f, stat("Cam_R_X"), 1e-6f);
    // The rotation columns hold a rotation vector: a turn of 0.03 about y gives (0, 0.03, 0).
    EXPECT_NEAR(YAW, stat("Cam_R_Y"), 1e-6f);
    // Compared exactly because the statistic is the camera's own value. It is the horizontal focal
    // length; the vertical one would be about 399.65.
    EXPECT_EQ(399.25f, stat("Cam_right_FL"));
    EXPECT_EQ(201.75f, stat("Cam_right_PP_Y"));
    EXPECT_EQ(0.0001f, stat("Cam_left_RD_3"));

    // The report's extrinsic section names the right camera only.
    const std::string text = fx.report.getReport().c_str();
    EXPECT_NE(std::string::npos, text.find("Stereo extrinsics right as (R | t) matrix:\n("));
    EXPECT_EQ(std::string::npos, text.find("Stereo extrinsics left"));

    // No spreadsheet path: no row, the statistics all the same.
    Fixture none;
    none.config.Save.calibrationResultsCSV = "";
    SaveCalibration::saveCalibration(none.imageConfigs, none.config, VIOCalib::IMUParams(), none.report, rig);
    // 11 values for each of the two cameras (focal length, two for the principal point, eight for
    // the distortion) plus 7 extrinsic ones: 2 * 11 + 7 = 29.
    EXPECT_EQ(29u, none.report.getStats().size());
    EXPECT_FALSE(VkTest::TempDir::exists(none.dir.path("csv/Results-Stereo.csv")));
}

// Owns the parsed tree; the element pointers it returns are valid only while it lives. A file that
// fails to load is a test failure but doesn't stop the test, so callers check device() or
// stateinit() before relying on them.
struct Document {
    explicit Document(const std::string& path) { EXPECT_TRUE(doc.LoadFile(path.c_str())) << path; }
    const TiXmlElement* device() const { return doc.RootElement(); }
    const TiXmlElement* stateinit() const {
        // Each missing level yields null instead of being followed.
        const TiXmlElement* sf = device() ? device()->FirstChildElement("SFConfig") : nullptr;
        return sf ? sf->FirstChildElement("Stateinit") : nullptr;
    }
    TiXmlDocument doc;
};

TEST(SaveCalibrationTest, DocumentReadBack) {
    Fixture fx(2, "<Save deviceId=\"dev7\" cameraModel=\"ov9282\"/><RollingShutter isRollingShutter=\"true\" "
                  "linetime=\"0.00003\"/>");
    fx.config.Save.calibrationSaveDir = fx.dir.path("save").c_str();
    fx.config.Save.debugSaveDir = fx.dir.path("debug").c_str();
    // Set before saving, as the report is copied into the files while they are written.
    fx.report.patternDetectionText = "Pattern detection success 10/10 (100%)";
    // Both flags are set together because differing flags raise an assert.
    fx.imageConfigs[0].interleaved = fx.imageConfigs[1].interleaved = true;
    const VIO::FullStereoCameraCalibration rig = stereoRig();
    VkTest::LogCapture log;
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, calibratedIMU(), fx.report, rig);
    // Logged once although two files are written.
    EXPECT_EQ(1, log.countEnding("DEBUG: Tbc_vio (0.03,-0.02,0.01)"));
    for (const char* sub : {"save", "debug"}) {
        Document d(fx.file(sub, "device_calibration.xml"));
        ASSERT_NE(nullptr, d.device());
        const TiXmlDeclaration* declaration = d.doc.FirstChild()->ToDeclaration();
        ASSERT_NE(nullptr, declaration);
        EXPECT_STREQ("1.0", declaration->Version());
        EXPECT_STREQ("UTF-8", declaration->Encoding());
        EXPECT_STREQ("", declaration->Standalone());
        // The declaration, the device element and the report as a comment.
        EXPECT_EQ(3u, childNames(&d.doc).size());
        EXPECT_EQ((std::vector<std::string>{"deviceUID", "cameraModel"}), attributeNames(d.device()));
        EXPECT_STREQ("dev7", d.device()->Attribute("deviceUID"));
        EXPECT_STREQ("ov9282", d.device()->Attribute("cameraModel"));
        // The order is checked along with the names: both cameras first, then the image and the
        // filter settings.
        EXPECT_EQ((std::vector<std::string>{"Camera", "Camera", "Image", "SFConfig"}), childNames(d.device()));
        const TiXmlElement* right = d.device()->FirstChildElement("Camera")->NextSiblingElement("Camera");
        EXPECT_STREQ("right", right->Attribute("name"));
        EXPECT_EQ((std::vector<std::string>{"Calibration", "Rig", "RollingShutter"}), childNames(right));
        const TiXmlElement* rs = right->FirstChildElement("RollingShutter");
        EXPECT_EQ((std::vector<std::string>{"isRollingShutter", "linetime"}), attributeNames(rs));
        EXPECT_STREQ("true", rs->Attribute("isRollingShutter"));
        // Written in the shortest general format, so 0.00003 becomes 3e-05, unlike the fixed six
        // decimals of delta.
        EXPECT_STREQ("3e-05", rs->Attribute("linetime"));
        EXPECT_STREQ("interleaved", d.device()->FirstChildElement("Image")->Attribute("format"));
        const TiXmlElement* s = d.stateinit();
        ASSERT_NE(nullptr, s);
        EXPECT_EQ((std::vector<std::string>{"ombc", "tbc", "aBias", "wBias", "ka", "kg", "delta"}), attributeNames(s));
        EXPECT_EQ(numbers({0.2, -0.1, 1.5}), s->Attribute("ombc"));
        EXPECT_EQ(numbers({0.03, -0.02, 0.01}), s->Attribute("tbc"));
        EXPECT_EQ(numbers({0.1, -0.2, 0.05}), s->Attribute("aBias"));
        EXPECT_EQ(numbers({0.001, -0.002, 0.003}), s->Attribute("wBias"));
        // The tracker's convention: -k / (1 + k), computed in single precision.
        auto vio = [](float k) { return -k / (k + 1.0f); };
        // For example, 0.01 is written as -0.01 / 1.01, about -0.0099. Working in float matters,
        // as the text is compared to eight digits.
        EXPECT_EQ(numbers({vio(0.01f), vio(0.02f), vio(-0.01f)}), s->Attribute("ka"));
        EXPECT_EQ(numbers({vio(0.004f), vio(-0.005f), vio(0.006f)}), s->Attribute("kg"));
        // The estimated 0.0015 plus the 0.0005 already applied; writing either one alone would
        // lose part of the offset.
        EXPECT_STREQ("0.002000", s->Attribute("delta"));
        // The report as the comment after the device.
        const TiXmlComment* comment = d.device()->NextSibling()->ToComment();
        ASSERT_NE(nullptr, comment);
        const std::string text = comment->Value();
        EXPECT_EQ(0u, text.find("Device ID dev7\n"));
        EXPECT_NE(std::string::npos, text.find("***Pattern detection***\nPattern detection success 10/10 (100%)"));
        EXPECT_NE(std::string::npos, text.find("Ombc/Tbc as (R | t) matrix:\n("));
    }
}

TEST(SaveCalibrationTest, StateinitCases) {
    // Not calibrated, no defaults: an empty element.
    {
        Fixture fx;
        // Default-constructed parameters stand for an IMU that was not calibrated. The element is
        // still written, without attributes, and the report has no section for it.
        SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
        Document d(fx.file("save", "device_calibration.xml"));
        ASSERT_NE(nullptr, d.stateinit());
        EXPECT_EQ(nullptr, d.stateinit()->FirstAttribute());
        EXPECT_EQ(nullptr, d.device()->FirstChildElement("Image")->FirstAttribute());
        EXPECT_EQ(std::string::npos, std::string(fx.report.getReport().c_str()).find("Ombc/Tbc"));
    }
    // Defaults: a zero rotation next to a translation.
    {
        Fixture fx(2, "<Save defaultTbc=\"0.01 0.02 -0.005\"/>");
        fx.config.Save.calibrationSaveDir = fx.dir.path("save").c_str();
        fx.config.Save.debugSaveDir = fx.dir.path("debug").c_str();
        SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
        Document d(fx.file("save", "device_calibration.xml"));
        EXPECT_EQ((std::vector<std::string>{"ombc", "tbc"}), attributeNames(d.stateinit()));
        // Plain zeros are written for the rotation, so a reader finds both attributes together.
        // Biases, scales and the offset stay out.
        EXPECT_STREQ("0 0 0 ", d.stateinit()->Attribute("ombc"));
        EXPECT_EQ(numbers({0.01, 0.02, -0.005}), d.stateinit()->Attribute("tbc"));
        EXPECT_NE(std::string::npos, std::string(fx.report.getReport().c_str())
                                         .find("Ombc/Tbc default values from calibration config file used"));
    }
    // Calibrated with a fixed translation and without scale or offset estimation;
    // only the offset found by the search: 2 ms.
    {
        Fixture fx(2, "<IMU fixTbc=\"true\" optimizeAScale=\"false\" optimizeWScale=\"false\"/>"
                      "<Save defaultTbc=\"0.04 0 0\"/>");
        fx.config.Save.calibrationSaveDir = fx.dir.path("save").c_str();
        fx.config.Save.debugSaveDir = fx.dir.path("debug").c_str();
        VIOCalib::IMUParams imu = calibratedIMU();
        // With the estimated part at zero, the written 2 ms can only come from appliedDelta.
        imu.params.getItem(VIOCalib::IMUParams::DELTA) = 0.0f;
        imu.appliedDelta = 0.002f;
        SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, imu, fx.report, stereoRig());
        Document d(fx.file("save", "device_calibration.xml"));
        // ka and kg are missing although the parameters hold non-zero scales: the configuration,
        // not the values, decides whether they are written.
        EXPECT_EQ((std::vector<std::string>{"ombc", "tbc", "aBias", "wBias", "delta"}), attributeNames(d.stateinit()));
        // The configured translation replaces (0.03, -0.02, 0.01) from the parameters when it is
        // held fixed.
        EXPECT_EQ(numbers({0.04, 0, 0}), d.stateinit()->Attribute("tbc"));
        EXPECT_STREQ("0.002000", d.stateinit()->Attribute("delta"));
    }
    // No report in the file.
    {
        Fixture fx;
        fx.config.Save.saveReportInXML = false;
        SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
        Document d(fx.file("save", "device_calibration.xml"));
        // The report would be the node after the device, so null shows that it was left out.
        EXPECT_EQ(nullptr, d.device()->NextSibling());
    }
}

TEST(SaveCalibrationTest, OneFileWhenTheDirectoriesAreEqual) {
    Fixture fx;
    // With equal paths the debug copy would land on the calibration itself, so one save message is
    // expected where other runs have two.
    fx.config.Save.debugSaveDir = fx.config.Save.calibrationSaveDir;
    VkTest::LogCapture log;
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
    EXPECT_EQ(1, log.count("Saving camera calibration to "));
    EXPECT_TRUE(VkTest::TempDir::exists(fx.file("save", "device_calibration.xml")));
}

TEST(SaveCalibrationTest, LegacyNamesWriteTheLeftCameraToo) {
    Fixture fx;
    fx.config.Save.legacyFilenames = true;
    // Interleaving shows in the stereo file only: its name has 1280. The left-camera file
    // describes a single 640-pixel image and carries no format attribute.
    fx.imageConfigs[0].interleaved = fx.imageConfigs[1].interleaved = true;
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, calibratedIMU(), fx.report, stereoRig());
    for (const char* sub : {"save", "debug"}) {
        Document stereo(fx.file(sub, "gs1mp_stereo_1280x400_cam_config.xml"));
        EXPECT_EQ((std::vector<std::string>{"Camera", "Camera", "Image", "SFConfig"}), childNames(stereo.device()));
        Document left(fx.file(sub, "gs1mp_640x400_cam_config.xml"));
        // One camera, yet the filter settings are kept, so the file is complete without the stereo
        // one.
        EXPECT_EQ((std::vector<std::string>{"Camera", "Image", "SFConfig"}), childNames(left.device()));
        EXPECT_EQ(nullptr, left.device()->FirstChildElement("Image")->FirstAttribute());
    }
    const std::string text = fx.report.getReport().c_str();
    const size_t first = text.find("Ombc/Tbc as (R | t) matrix:");
    ASSERT_NE(std::string::npos, first);
    // Searching from first + 1 demands a second occurrence: with the extra left-camera document
    // the section appears in the report again.
    EXPECT_NE(std::string::npos, text.find("Ombc/Tbc as (R | t) matrix:", first + 1));
}

TEST(SaveCalibrationTest, MixedInterleavingIsReported) {
    Fixture fx;
    // Camera 0 stays not interleaved and is the reference for the comparison.
    fx.imageConfigs[1].interleaved = true;
    VkTest::LogCapture log;
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
    EXPECT_EQ(1, log.asserts("imageConfig[camIdx].interleaved == imageConfig[VIO::DEFAULT_CAM_IDX].interleaved"));
    Document d(fx.file("save", "device_calibration.xml"));
    // The document is still written after the report, and it follows camera 0: no format
    // attribute.
    EXPECT_EQ(nullptr, d.device()->FirstChildElement("Image")->FirstAttribute());
}

// Without image configurations there is no interleaved flag to read: reported,
// and no document is written; the camera statistics and the row still are.
TEST(SaveCalibrationTest, NoImageConfigurationIsReported) {
    // No image configurations but a rig of two cameras, so the camera statistics can still be
    // worked out.
    Fixture fx(0);
    VkTest::LogCapture log;
    SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, VIOCalib::IMUParams(), fx.report, stereoRig());
    EXPECT_EQ(1, log.asserts("imageConfig.numCameras() > 0"));
    EXPECT_FALSE(VkTest::TempDir::exists(fx.file("save", "device_calibration.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(fx.file("debug", "device_calibration.xml")));
    // The row doesn't depend on the document, so it must be there even though neither directory
    // received an XML file.
    EXPECT_TRUE(VkTest::TempDir::exists(fx.file("csv", "Results-Stereo.csv")));
}

// The rig loader reads the written cameras back at the printed precision.
TEST(SaveCalibrationTest, WrittenFileLoadsWithTheRigLoader) {
    // Both distortion models go through the file, since the loader has to recover the model as
    // well as the coefficients.
    for (int model : {3, 8}) {
        Fixture fx;
        const VIO::FullStereoCameraCalibration rig = stereoRig(model);
        SaveCalibration::saveCalibration(fx.imageConfigs, fx.config, calibratedIMU(), fx.report, rig);
        const AR::Common::ConfigNode node(fx.file("save", "device_calibration.xml").c_str());
        VIO::FullStereoCameraCalibration loaded;
        ASSERT_TRUE(VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(node, true, AR::Math::SE3<float>(),
                                                                                      loaded));
        // Stops the test here if a camera is missing; the loop below indexes both.
        ASSERT_EQ(2u, loaded.size());
        for (uint32_t i = 0; i < 2; ++i) {
            const VIO::IntrinsicCamera& a = rig[i].getIntrinsics();
            const VIO::IntrinsicCamera& b = loaded[i].getIntrinsics();
            EXPECT_EQ(a.getDistortionMode(), b.getDistortionMode()) << model;
            for (size_t k = 0; k < 2; ++k) {
                // Compared exactly: the printed digits must be enough to restore the same float,
                // also for values without a short decimal form such as 401.5 * 1.001.
                EXPECT_EQ(a.focalLength.getItem(k), b.focalLength.getItem(k));
                EXPECT_EQ(a.principalPoint.getItem(k), b.principalPoint.getItem(k));
                EXPECT_EQ(a.imageSize.getItem(k), b.imageSize.getItem(k));
            }
            for (size_t k = 0; k < 8; ++k) EXPECT_EQ(a.distortion.getItem(k), b.distortion.getItem(k));
            const AR::Math::SE3<float>& ta = rig[i].getCamReferenceToLocal();
            const AR::Math::SE3<float>& tb = loaded[i].getCamReferenceToLocal();
            for (size_t r = 0; r < 3; ++r) {
                // The extrinsics get a small tolerance instead: 1e-7 m for the translation and
                // 1e-6 for each rotation entry.
                EXPECT_NEAR(ta.translation().getItem(r), tb.translation().getItem(r), 1e-7f);
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(ta.rotation().getItem(r, c), tb.rotation().getItem(r, c), 1e-6f);
            }
        }
    }
}

}  // namespace
