/*
 * Tests how a camera rig is read from two XML layouts: a device configuration with one Camera
 * element per id, and a tracker configuration with the left camera in a profile and the right one
 * in a Rig element. Small helpers glue attribute strings into documents, parse them and call the
 * loaders. Table tests then check the return value, the exact log message and how many cameras the
 * rig holds afterwards, since a failed load may leave some in it. The extrinsics reader is also
 * tested alone, with its exponential map compared with a separate calculation in double.
 */
#include "VIO/rig/FullStereoCameraCalibration.h"

#include "AR/Common/ConfigNode.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using AR::Common::ConfigNode;
using AR::Math::Vec3F;
using VIO::FullCamera;
using VIO::FullStereoCameraCalibration;
using VIO::SE3Pose;

namespace {

// The two focal lengths differ, so a loader that swapped or repeated an axis would be noticed.
const char* const kIntrinsics =
    "<Calibration size=\"640 480\" focal_length=\"400 401\" principal_point=\"320 240\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/>";

// Leaving out rig produces a Camera without a Rig element, which the loader accepts for id 0 but
// not for id 1.
std::string camera(const std::string& attributes, const std::string& rig = std::string(),
                   const std::string& calibration = kIntrinsics) {
    return "<Camera " + attributes + ">" + calibration + rig + "</Camera>";
}

std::string rigWith(const std::string& attributes) { return "<Rig " + attributes + "/>"; }

// A parse failure is reported with the XML but does not stop the test; the node is returned all
// the same.
std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

std::unique_ptr<ConfigNode> device(const std::string& cameras) {
    return parse("<DeviceConfiguration>" + cameras + "</DeviceConfiguration>");
}

// The parsed document is a temporary that lives until the loader returns, so the rig must not
// depend on it afterwards.
bool load(const std::string& cameras, bool stereo, FullStereoCameraCalibration& rig, const SE3Pose& T = SE3Pose()) {
    return FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(*device(cameras), stereo, T, rig);
}

// Rodrigues in double, independent of the library's exponential map.
void rodrigues(const double w[3], double R[3][3]) {
    // The axis is found by dividing by theta, so w must not be zero.
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // K is the cross-product matrix of the unit axis: K times v equals k x v.
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0;
            for (int m = 0; m < 3; ++m) kk += K[i][m] * K[m][j];
            // R = I + sin(theta) K + (1 - cos(theta)) K^2. For w = (0, 0, 1.5) the entry R[0][0]
            // is 1 - (1 - cos 1.5), about 0.0707.
            R[i][j] = (i == j ? 1.0 : 0.0) + s * K[i][j] + (1 - c) * kk;
        }
}

void expectPoseNear(const SE3Pose& expected, const SE3Pose& actual, float tolerance) {
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected.translation().getItem(i), actual.translation().getItem(i), tolerance) << i;
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(expected.rotation().getItem(i, j), actual.rotation().getItem(i, j), tolerance) << i << j;
    }
}

}  // namespace

TEST(StereoRigFromDeviceConfig, CamerasLoadIntoIdOrder) {
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    // The right camera comes first in the document and the left one has its attributes reversed,
    // so neither order may matter: the id alone picks the slot.
    ASSERT_TRUE(load(camera("id=\"1\" name=\"right\"", rigWith("stereoRig=\"0.1 0 0 0 0 0\"")) +
                         camera("name=\"left\" id=\"0\""),
                     true, rig));
    ASSERT_EQ(2u, rig.size());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<int>(i), rig[i].getCameraIdx());
        EXPECT_TRUE(rig[i].isInitialized());
        EXPECT_EQ(640.0f, rig[i].getIntrinsics().imageSize.getItem(0));
        EXPECT_EQ(401.0f, rig[i].getIntrinsics().focalLength.getItem(1));
        EXPECT_EQ(240.0f, rig[i].getIntrinsics().principalPoint.getItem(1));
    }
    // Camera 0 has no Rig element and therefore gets the identity, which makes it the reference.
    EXPECT_TRUE(rig[0].isReferenceCamera());
    EXPECT_FALSE(rig[1].isReferenceCamera());
    EXPECT_FLOAT_EQ(0.1f, rig[1].getCamReferenceToLocal().translation().getItem(0));
    EXPECT_EQ(1, log.countEnding("INFO: deviceNode.getName 'DeviceConfiguration',  deviceNode.getNumChildren 2"));
    EXPECT_EQ(1, log.countEnding("INFO: Device name right with id 1 from Config file"));
    EXPECT_EQ(0, log.allAsserts());
}

// Each case breaks one rule of the device layout. The messages are matched by their endings, so
// whatever the log puts in front of them is left open.
TEST(StereoRigFromDeviceConfig, RefusedConfigurations) {
    struct Case {
        const char* what;
        std::string cameras;
        bool stereo;
        std::string message;
        // A refused load does not empty the rig. This is the size it is left with, which shows how
        // far loading got.
        size_t camerasLeft;
    };
    const std::string right = camera("id=\"1\" name=\"right\"", rigWith("stereoRig=\"0.1 0 0 0 0 0\""));
    const std::string left = camera("id=\"0\" name=\"left\"");
    // In the gap case, id 2 stretches the rig to three slots and leaves slot 1 uninitialised,
    // hence 3 cameras left. Ids outside 0..5 are refused before the rig grows, so even 2147483647
    // leaves the size at 0. In "both at the origin" the right camera has a rotation but no shift,
    // and still counts as having no stereo extrinsics.
    const Case cases[] = {
        {"no name", camera("id=\"0\""), false, "ERROR: No cameras loaded from config under element 'DeviceConfiguration'", 0},
        {"no id", camera("name=\"left\""), false, "ERROR: No cameras loaded from config under element 'DeviceConfiguration'", 0},
        {"gap", left + camera("id=\"2\" name=\"third\"", rigWith("stereoRig=\"0.2 0 0 0 0 0\"")), false,
         "ERROR: Camera with id 1 not initialized (not loaded from in the config file)", 3},
        {"id 1 without Rig", left + camera("id=\"1\" name=\"right\""), true,
         "ERROR: no extrinsics (SFConfig.Rig.stereo_rig or rotation/translation)", 1},
        {"stereo with one camera", left, true,
         "ERROR: Stereo is set in config, but only 1 cameras loaded under element 'DeviceConfiguration'", 1},
        {"both at the origin", left + camera("id=\"1\" name=\"right\"", rigWith("stereoRig=\"0 0 0 0.1 0 0\"")), true,
         "ERROR: 2/2 cameras have no stereo extrinsic calibration (they're all at 0,0,0)", 2},
        {"duplicate", left + left, false,
         "ERROR: Camera with id 0 is already initialized--is there a duplicate id in the config file?", 1},
        {"negative id", camera("id=\"-1\" name=\"left\""), false, "ERROR: Camera id -1 outside 0..5: the rig cannot hold it", 0},
        {"id 6", left + camera("id=\"6\" name=\"far\"", rigWith("stereoRig=\"0.1 0 0 0 0 0\"")), false,
         "ERROR: Camera id 6 outside 0..5: the rig cannot hold it", 1},
        {"huge id", camera("id=\"2147483647\" name=\"far\""), false,
         "ERROR: Camera id 2147483647 outside 0..5: the rig cannot hold it", 0},
        {"no size", camera("id=\"0\" name=\"left\"", "", "<Calibration focal_length=\"1 1\" principal_point=\"1 1\"/>"),
         false, "ERROR: Can't find camera calibration detail attributes", 0},
        {"bad focal length",
         camera("id=\"0\" name=\"left\"", "",
                "<Calibration size=\"640 480\" focal_length=\"400\" principal_point=\"320 240\" "
                "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/>"),
         false, "ERROR: Can't find camera calibration detail attributes", 0},
        {"no coefficients",
         camera("id=\"0\" name=\"left\"", "",
                "<Calibration size=\"640 480\" focal_length=\"400 400\" principal_point=\"320 240\"/>"),
         false, "ERROR: radial_distortion_8 or radial_distortion_4 not found", 0},
    };
    for (const Case& c : cases) {
        // A fresh capture and rig for each case keep messages and cameras from one case out of the
        // next one's counts.
        VkTest::LogCapture log;
        FullStereoCameraCalibration rig;
        EXPECT_FALSE(load(c.cameras, c.stereo, rig)) << c.what;
        EXPECT_EQ(1, log.countEnding(c.message)) << c.what;
        EXPECT_EQ(c.camerasLeft, rig.size()) << c.what;
    }
}

// Intrinsics are checked as the floats the camera takes, before anything is built
// on them; the refusal names the key and reports no assertion.
TEST(StereoRigFromDeviceConfig, UnusableIntrinsicsAreRefusedByTheirKey) {
    struct Case {
        const char* calibration;
        const char* message;
    };
    // The values pass through float: 1e39 is above its largest value and becomes inf, while 1e-300
    // becomes 0. The focal length is checked before the principal point, so when both are out of
    // range only the first is named. A NaN, or a bad coefficient, is refused while the list is
    // read and quoted as written. In the last case the bottom edge lies (16384 - 239.5) / 450,
    // about 35.9 focal lengths, below the principal point.
    const Case cases[] = {
        {"size=\"640 480\" focal_length=\"1e30 1e30\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.focal_length\" 1e+30 1e+30 is not a focal length (positive, at most "
         "1e+06 pixels)"},
        {"size=\"640 480\" focal_length=\"1e39 1e39\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.focal_length\" inf inf is not a focal length (positive, at most 1e+06 "
         "pixels)"},
        {"size=\"640 480\" focal_length=\"1e-300 1e-300\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.focal_length\" 0 0 is not a focal length (positive, at most 1e+06 "
         "pixels)"},
        {"size=\"640 480\" focal_length=\"450 nan\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Configuration: Calibration.focal_length: 450 nan is not a finite number"},
        {"size=\"640 480\" focal_length=\"1e308 1e308\" principal_point=\"1e308 -1e308\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.focal_length\" inf inf is not a focal length (positive, at most 1e+06 "
         "pixels)"},
        {"size=\"640 480\" focal_length=\"450 450\" principal_point=\"1e308 -1e308\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.principal_point\" inf -inf is not a principal point (finite, at most "
         "1e+06 pixels out)"},
        {"size=\"640 480\" focal_length=\"450 450\" principal_point=\"2e6 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: \"Calibration.principal_point\" 2e+06 239.5 is not a principal point (finite, at most "
         "1e+06 pixels out)"},
        {"size=\"640 480\" focal_length=\"450 450\" principal_point=\"319.5 239.5\" radial_distortion_4=\"0 1e39 0 0\"",
         "ERROR: Configuration: Calibration.radial_distortion_4: 0 1e39 0 0 is not a finite number"},
        {"size=\"640 480\" focal_length=\"450 450\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 inf\"",
         "ERROR: Configuration: Calibration.radial_distortion_8: 0 0 0 0 0 0 0 inf is not a finite number"},
        // The image's top and bottom centre lie beyond what the camera can undistort.
        {"size=\"16384 16384\" focal_length=\"450 450\" principal_point=\"319.5 239.5\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"",
         "ERROR: Camera with id 0: a 16384 x 16384 image reaches beyond what its calibration can undistort (focal "
         "length 450 450, principal point 319.5 239.5)"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        FullStereoCameraCalibration rig;
        // Each case supplies just the attributes; the element around them is added here.
        EXPECT_FALSE(load(camera("id=\"0\" name=\"left\"", "", std::string("<Calibration ") + c.calibration + "/>"),
                          false, rig))
            << c.calibration;
        EXPECT_EQ(1, log.countEnding(c.message)) << c.calibration;
        // An assertion would mean that a camera had been built from the bad values before they
        // were checked.
        EXPECT_EQ(0, log.allAsserts()) << c.calibration;
        EXPECT_EQ(0u, rig.size()) << c.calibration;
    }
    // The largest values allowed still make a camera.
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    // The limit of 1e6 is inclusive.
    EXPECT_TRUE(load(camera("id=\"0\" name=\"left\"", "",
                            "<Calibration size=\"640 480\" focal_length=\"1e6 1e6\" principal_point=\"320 240\" "
                            "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/>"),
                     false, rig));
    EXPECT_EQ(0, log.allAsserts());
}

TEST(StereoRigFromDeviceConfig, OptionalValuesAndCameraCounts) {
    VkTest::LogCapture log;
    // Stereo off with two cameras: only the left one stays.
    FullStereoCameraCalibration rig;
    // The right camera is well formed here, so only the stereo switch can be the reason for
    // dropping it.
    ASSERT_TRUE(load(camera("id=\"0\" name=\"left\"") +
                         camera("id=\"1\" name=\"right\"", rigWith("stereoRig=\"0.1 0 0 0 0 0\"")),
                     false, rig));
    EXPECT_EQ(1u, rig.size());
    EXPECT_EQ(1, log.countEnding("WARNING: 2 cameras in config, but stereo is DISABLED by config so we will only use "
                                 "the left"));

    // An unparsable eight-coefficient list falls back to the four-coefficient one.
    FullStereoCameraCalibration four;
    // The list "x" holds no number, so the loader moves on to the four-coefficient key and does
    // not fail.
    ASSERT_TRUE(load(camera("id=\"0\" name=\"left\"", "",
                            "<Calibration size=\"640 480\" focal_length=\"400 400\" principal_point=\"320 240\" "
                            "radial_distortion_8=\"x\" radial_distortion_4=\"-0.1 0.01 0.001 0.002\"/>"),
                     false, four));
    // This refers to the camera inside the rig, so the rig must not change while d is in use.
    const VIO::IntrinsicCamera::Vec8& d = four[0].getIntrinsics().distortion;
    // Four coefficients fill the front of the array of eight, and the rest must be 0.
    const float expected[8] = {-0.1f, 0.01f, 0.001f, 0.002f, 0, 0, 0, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], d.getItem(i)) << i;
    EXPECT_EQ(AR::CV::MODE_4PARAMS, four[0].getIntrinsics().getDistortionMode());

    // "stereo_rig" when "stereoRig" is absent; a fisheye flag; a Rig on camera 0 that fails leaves the identity.
    FullStereoCameraCalibration other;
    // A translation without a rotation is incomplete. For camera 0 this logs the error checked
    // below but does not end the load, and the identity stays in place.
    ASSERT_TRUE(load(camera("id=\"0\" name=\"left\"", rigWith("translation=\"1 2 3\"")) +
                         camera("id=\"1\" name=\"right\"", rigWith("stereo_rig=\"0 -0.2 0 0 0 0\""),
                                "<Calibration size=\"640 480\" focal_length=\"300 300\" principal_point=\"320 240\" "
                                "radial_distortion_8=\"0.01 0.001 0 0 0 0 0 0\" fish_eye=\"TRUE\"/>"),
                     true, other));
    EXPECT_TRUE(other[0].isReferenceCamera());
    EXPECT_FLOAT_EQ(-0.2f, other[1].getCamReferenceToLocal().translation().getItem(1));
    // The flag decides the mode: the same two leading coefficients without it would give the
    // two-parameter mode. "TRUE" shows that capitals are accepted.
    EXPECT_EQ(AR::CV::MODE_FISHEYE, other[1].getIntrinsics().getDistortionMode());
    EXPECT_EQ(1, log.countEnding("ERROR: Incomplete stereo calibration in config--no extrinsics (SFConfig.Rig.stereoRig)"));

    // An unparsable fish_eye ends the load without a message of its own.
    log.clear();
    // The calibration is complete apart from the flag, so the failure can only come from "maybe".
    FullStereoCameraCalibration bad;
    EXPECT_FALSE(load(camera("id=\"0\" name=\"left\"", "",
                             "<Calibration size=\"640 480\" focal_length=\"400 400\" principal_point=\"320 240\" "
                             "radial_distortion_8=\"0 0 0 0 0 0 0 0\" fish_eye=\"maybe\"/>"),
                      false, bad));
    EXPECT_EQ(0, log.count("Can't find"));
}

// The transform passed in moves the rig's common frame, so each pose E becomes E * T^-1. Camera 0,
// whose E is the identity, ends up with T^-1 itself.
TEST(StereoRigFromDeviceConfig, RigTransformIsAppliedToEveryCamera) {
    FullStereoCameraCalibration rig;
    const SE3Pose T(AR::Math::SO3<float>::exp(Vec3F(0.1f, -0.2f, 0.3f)), Vec3F(0.5f, 0.25f, -1.0f));
    ASSERT_TRUE(load(camera("id=\"0\" name=\"left\"") +
                         camera("id=\"1\" name=\"right\"", rigWith("stereoRig=\"0.1 0 0 0 0 0\"")),
                     true, rig, T));
    const SE3Pose Tinv = T.inverse();
    expectPoseNear(Tinv, rig[0].getCamReferenceToLocal(), 1e-6f);
    SE3Pose E;
    E.translation().set(0.1f, 0.0f, 0.0f);
    // The order matters: T^-1 is applied first and the camera's own shift of 0.1 after it.
    expectPoseNear(E * Tinv, rig[1].getCamReferenceToLocal(), 1e-6f);
}

// Extrinsics come either as six numbers, translation first and then the rotation vector, or as a
// rotation matrix together with a translation. The table covers mixtures, omissions and
// near-rotations.
TEST(StereoExtrinsics, LieElementsAndMatrices) {
    struct Case {
        const char* attributes;
        bool ok;
        const char* message;
    };
    // A diagonal entry of 1.0004 squares to 1 + 0.0008 and is accepted, while 1.0006 squares to 1
    // + 0.0012 and is refused, so the limit lies between. A lone translation next to the six
    // numbers already counts as giving the pose twice. If stereoRig is present but malformed, a
    // valid stereo_rig does not rescue it.
    const Case cases[] = {
        {"stereoRig=\"0 0 0 0 0 0\"", true, nullptr},
        {"stereoRig=\"0.1 0 0 0 0 0\"", true, nullptr},
        {"rowMajorRotationMat=\"1.0004 0 0 0 1 0 0 0 1\" translation=\"0 0 1\"", true, nullptr},
        {"rowMajorRotationMat=\"1.0006 0 0 0 1 0 0 0 1\" translation=\"0 0 1\"", false,
         "ERROR: Stereo calibration is not a 3x3 rotation matrix"},
        {"stereoRig=\"0.1 0 0 0 0 0\" translation=\"0 0 1\"", false,
         "ERROR: Stereo calibration given twice in config--only specify either Lie element or [rotation and "
         "translation]"},
        {"rowMajorRotationMat=\"1 0 0 0 1 0 0 0 1\"", false,
         "ERROR: Incomplete stereo calibration in config--no extrinsics (SFConfig.Rig.stereoRig)"},
        {"stereoRig=\"0.1 0 0\"", false, nullptr},
        {"translation=\"0 zero 1\"", false, nullptr},
        // The second spelling stands in only where the first is not there at all.
        {"stereo_rig=\"0.1 0 0 0 0 0\"", true, nullptr},
        {"stereoRig=\"0.1 0 0 0 0 0\" stereo_rig=\"zero\"", true, nullptr},
        {"stereoRig=\"0.1 0 0\" stereo_rig=\"0.1 0 0 0 0 0\"", false, nullptr},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        SE3Pose out;
        // The 9s mark the pose as untouched; none of the cases contains that value.
        out.translation().set(9.0f, 9.0f, 9.0f);
        EXPECT_EQ(c.ok, VIO::loadStereoExtrinsics(*parse(std::string("<Rig ") + c.attributes + "/>"), out))
            << c.attributes;
        // A null message means that the case pins the return value alone.
        if (c.message) {
            EXPECT_EQ(1, log.countEnding(c.message)) << c.attributes;
        }
        // The output is written only on success.
        if (!c.ok) {
            EXPECT_EQ(9.0f, out.translation().getItem(0)) << c.attributes;
        }
    }

    SE3Pose pose;
    ASSERT_TRUE(VIO::loadStereoExtrinsics(*parse("<Rig stereoRig=\"0 0 0 0 0 0\"/>"), pose));
    // Tolerance 0: a zero vector must give the identity exactly, with no division by the angle
    // showing through.
    expectPoseNear(SE3Pose(), pose, 0.0f);
    ASSERT_TRUE(VIO::loadStereoExtrinsics(*parse("<Rig stereoRig=\"0.1 0 0 0 0 0\"/>"), pose));
    SE3Pose shift;
    shift.translation().set(0.1f, 0.0f, 0.0f);
    // Without rotation the translation must come through unchanged, to the last bit.
    expectPoseNear(shift, pose, 0.0f);

    // 1.0004 on the diagonal: D(0,0) = 1.0004^2 - 1, corrected by R - D R / 2.
    ASSERT_TRUE(VIO::loadStereoExtrinsics(
        *parse("<Rig rowMajorRotationMat=\"1.0004 0 0 0 1 0 0 0 1\" translation=\"0 0 1\"/>"), pose));
    // The float literal has the same rounding as the parsed text. The correction gives about
    // 1.0004 - 0.00040024 = 0.99999976, much nearer to 1 than the input was.
    const double a = 1.0004f;
    EXPECT_NEAR(a - 0.5 * (a * a - 1.0) * a, pose.rotation().getItem(0, 0), 1e-6);
    EXPECT_EQ(1.0f, pose.translation().getItem(2));
}

TEST(StereoExtrinsics, ExponentialMapAgainstRodrigues) {
    // Below 0.01 rad the series coefficients are used; above it the closed form.
    const double rotations[][3] = {{0.003, -0.004, 0.0}, {0.3, 0.2, -0.1}, {0.0, 0.0, 1.5}};
    for (const auto& w : rotations) {
        const double u[3] = {0.2, -0.1, 0.05};
        char text[200];
        // Nine significant digits are enough to restore a float exactly. A number takes at most 16
        // characters this way, so the text stays near 120 and fits the buffer.
        std::snprintf(text, sizeof(text), "<Rig stereoRig=\"%.9g %.9g %.9g %.9g %.9g %.9g\"/>", u[0], u[1], u[2], w[0],
                      w[1], w[2]);
        SE3Pose pose;
        ASSERT_TRUE(VIO::loadStereoExtrinsics(*parse(text), pose));
        double R[3][3];
        rodrigues(w, R);
        const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // t = V u with V = I + (1 - cos)/theta^2 [w]x + (theta - sin)/theta^3 [w]x^2.
        const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
        // As theta shrinks, b tends to 1/2 and c to 1/6. In double the differences still keep
        // plenty of digits at 0.005, so this formula can check the series too.
        const double b = (1 - std::cos(theta)) / (theta * theta);
        const double c = (theta - std::sin(theta)) / (theta * theta * theta);
        for (int i = 0; i < 3; ++i) {
            double t = u[i];
            for (int j = 0; j < 3; ++j) {
                double ww = 0;
                for (int m = 0; m < 3; ++m) ww += W[i][m] * W[m][j];
                t += (b * W[i][j] + c * ww) * u[j];
                EXPECT_NEAR(R[i][j], pose.rotation().getItem(size_t(i), size_t(j)), 1e-6) << theta;
            }
            // Checked after the inner loop, because t is complete only once all three columns have
            // been added.
            EXPECT_NEAR(t, pose.translation().getItem(size_t(i)), 1e-6) << theta;
        }
    }
}

namespace {

// The profile stands beside SFConfig and not inside it. An empty profile gives a document without
// a left camera.
std::string trackerConfig(const std::string& profile, const std::string& sfConfig) {
    return "<VIO>" + profile + "<SFConfig>" + sfConfig + "</SFConfig></VIO>";
}

// Here the eight coefficients are under radial_distortion, without the number that the device
// layout puts in the key.
const char* const kProfile =
    "<HmdDeviceProfile><DeviceParameters><Device name=\"hmd-7\"/>"
    "<Camera><Calibration size=\"640 480\" focal_length=\"410 411\" principal_point=\"319.5 239.5\" "
    "radial_distortion=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceParameters></HmdDeviceProfile>";

// Ends in a space so that further attributes can be appended directly. It has no distortion and no
// pose, which each test adds for itself.
const char* const kRight = "cameraRight_size=\"640 480\" cameraRight_fl=\"412 413\" cameraRight_pp=\"320 240\" ";

}  // namespace

TEST(StereoRigFromTrackerConfig, LeftFromTheProfileRightFromTheRig) {
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    // All the parts of a stereo rig are present: the switch, the right intrinsics, one list of
    // coefficients and the pose.
    ASSERT_TRUE(FullStereoCameraCalibration::loadCamCalibration(
        rig, *parse(trackerConfig(kProfile, std::string("<Stereo useStereoVIO=\"true\"/><Rig ") + kRight +
                                                "cameraRight_dist4=\"0.1 0.01 0 0\" stereoRig=\"-0.1 0 0 0 0 0\"/>"))));
    ASSERT_EQ(2u, rig.size());
    EXPECT_EQ(0, rig[0].getCameraIdx());
    EXPECT_TRUE(rig[0].isReferenceCamera());
    // The focal lengths 410 and 413 tell the cameras apart, so a mix-up between profile and Rig
    // would show.
    EXPECT_EQ(410.0f, rig[0].getIntrinsics().focalLength.getItem(0));
    EXPECT_EQ(319.5f, rig[0].getIntrinsics().principalPoint.getItem(0));
    EXPECT_EQ(1, rig[1].getCameraIdx());
    EXPECT_EQ(413.0f, rig[1].getIntrinsics().focalLength.getItem(1));
    EXPECT_EQ(0.1f, rig[1].getIntrinsics().distortion.getItem(0));
    // The four-coefficient list leaves the remaining places at 0.
    EXPECT_EQ(0.0f, rig[1].getIntrinsics().distortion.getItem(4));
    EXPECT_FLOAT_EQ(-0.1f, rig[1].getCamReferenceToLocal().translation().getItem(0));
    EXPECT_EQ(1, log.countEnding("INFO: Device name from Config file: 'hmd-7'"));
    EXPECT_EQ(1, log.countEnding("INFO: 2 camera calibrations loaded from config file"));

    // The eight-coefficient list, and no stereo switch at all: only the left camera.
    FullStereoCameraCalibration mono;
    // The right camera is complete, yet without a Stereo element it is not loaded: a missing
    // switch means off.
    ASSERT_TRUE(FullStereoCameraCalibration::loadCamCalibration(
        mono, *parse(trackerConfig(kProfile, std::string("<Rig ") + kRight + "cameraRight_dist8=\"0 0 0 0 0 0 0 0\" "
                                                                        "stereoRig=\"-0.1 0 0 0 0 0\"/>"))));
    EXPECT_EQ(1u, mono.size());
}

// The left camera is enough for success. Whatever is wrong with the right one is logged, and the
// call still returns true with one camera.
TEST(StereoRigFromTrackerConfig, RightCameraFailuresKeepTheLeftOne) {
    struct Case {
        const char* what;
        std::string rig;
        const char* message;
    };
    // Exactly one coefficient list is allowed, so both and none give the same message. A right
    // camera without a size is treated as not configured, which is logged as information and not
    // as an error.
    const Case cases[] = {
        {"both lists", std::string("<Rig ") + kRight +
                           "cameraRight_dist4=\"0 0 0 0\" cameraRight_dist8=\"0 0 0 0 0 0 0 0\" stereoRig=\"-0.1 0 0 0 0 0\"/>",
         "ERROR: No or multiple sets of distortion coefficients given in config file"},
        {"no list", std::string("<Rig ") + kRight + "stereoRig=\"-0.1 0 0 0 0 0\"/>",
         "ERROR: No or multiple sets of distortion coefficients given in config file"},
        {"no extrinsics", std::string("<Rig ") + kRight + "cameraRight_dist4=\"0 0 0 0\"/>",
         "ERROR: Incomplete stereo calibration in config--no extrinsics (SFConfig.Rig.stereoRig)"},
        {"no size", "<Rig cameraRight_fl=\"1 1\" cameraRight_pp=\"1 1\"/>", "INFO: No Right camera in config"},
        {"no Rig", "", "INFO: No Right stereo calibration in config"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        FullStereoCameraCalibration rig;
        EXPECT_TRUE(FullStereoCameraCalibration::loadCamCalibration(
            rig, *parse(trackerConfig(kProfile, "<Stereo useStereoVIO=\"true\"/>" + c.rig))))
            << c.what;
        EXPECT_EQ(1u, rig.size()) << c.what;
        EXPECT_EQ(1, log.countEnding(c.message)) << c.what;
    }
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    // Without SFConfig the stereo switch is not found, and the left camera alone is accepted.
    EXPECT_TRUE(FullStereoCameraCalibration::loadCamCalibration(
        rig, *parse(std::string("<VIO>") + kProfile + "<Stereo/></VIO>")));
    FullCamera right;
    // Called directly, the right-camera loader reports the absent node. The total of one message
    // also shows that the call above did not get as far as this loader.
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration_Right(right, *parse("<VIO/>")));
    EXPECT_EQ(1, log.countEnding("INFO: No SFConfig node"));
}

TEST(StereoRigFromTrackerConfig, NoProfileAndNonEmptyRig) {
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    // The right camera is complete and stereo is on, but without a left camera the load fails and
    // the rig stays empty.
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration(
        rig, *parse(trackerConfig("", std::string("<Stereo useStereoVIO=\"true\"/><Rig ") + kRight +
                                          "cameraRight_dist4=\"0 0 0 0\" stereoRig=\"-0.1 0 0 0 0 0\"/>"))));
    EXPECT_EQ(1, log.countEnding(
                     "ERROR: can't find the configuration file or camera calibration element from config file"));
    EXPECT_EQ(1, log.countEnding("ERROR: No camera calibration found in config file"));
    EXPECT_EQ(0u, rig.size());

    log.clear();
    // The loader expects an empty rig. One camera already in it causes an assertion and an error,
    // even though the document itself would load.
    rig.push_back(FullCamera::makeEmptyInitCameraForTesting());
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration(rig, *parse(trackerConfig(kProfile, ""))));
    EXPECT_EQ(1, log.asserts("camCalib.size() == 0"));
    EXPECT_EQ(1, log.countEnding("ERROR: A left camera calibration was already set"));

    // A profile whose calibration lacks its coefficients.
    log.clear();
    FullStereoCameraCalibration partial;
    // The profile is found, but its calibration has no coefficients. This fails the call, because
    // the left camera cannot be left out.
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration(
        partial, *parse(trackerConfig("<HmdDeviceProfile><DeviceParameters><Camera><Calibration size=\"640 480\" "
                                      "focal_length=\"1 1\" principal_point=\"1 1\"/></Camera></DeviceParameters>"
                                      "</HmdDeviceProfile>",
                                      ""))));
    EXPECT_EQ(1, log.countEnding("ERROR: Can't find camera calibration detail attributes"));

    // An unparsable stereo switch fails the whole call.
    log.clear();
    FullStereoCameraCalibration unparsable;
    // "yes" is not accepted as a boolean. Unlike a missing switch, which means off, it fails the
    // whole call before the final count of cameras is logged.
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration(
        unparsable, *parse(trackerConfig(kProfile, "<Stereo useStereoVIO=\"yes\"/>"))));
    EXPECT_EQ(0, log.count("camera calibrations loaded"));
}

// The same limits hold for the tracker layout. The left camera's message names the key by its full
// path from the profile down.
TEST(StereoRigFromTrackerConfig, UnusableIntrinsicsAreRefusedByTheirKey) {
    VkTest::LogCapture log;
    FullStereoCameraCalibration rig;
    const std::string profile =
        "<HmdDeviceProfile><DeviceParameters><Camera><Calibration size=\"640 480\" focal_length=\"1e30 411\" "
        "principal_point=\"319.5 239.5\" radial_distortion=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceParameters>"
        "</HmdDeviceProfile>";
    // The finite value 1e30 fits a float, so it is the limit of 1e6 that refuses it and not the
    // reading.
    EXPECT_FALSE(FullStereoCameraCalibration::loadCamCalibration(rig, *parse(trackerConfig(profile, ""))));
    EXPECT_EQ(1, log.countEnding("ERROR: Camera with id 0: \"HmdDeviceProfile.DeviceParameters.Camera.Calibration."
                                 "focal_length\" 1e+30 411 is not a focal length (positive, at most 1e+06 pixels)"));
    EXPECT_EQ(0u, rig.size());

    // A right camera whose values are refused leaves the left one.
    log.clear();
    FullStereoCameraCalibration left;
    // 1e39 does not fit a float and is refused while the right camera's list is read. This happens
    // after the left camera has been stored, so the call still succeeds.
    EXPECT_TRUE(FullStereoCameraCalibration::loadCamCalibration(
        left, *parse(trackerConfig(kProfile, "<Stereo useStereoVIO=\"true\"/><Rig cameraRight_size=\"640 480\" "
                                             "cameraRight_fl=\"412 413\" cameraRight_pp=\"320 1e39\" "
                                             "cameraRight_dist4=\"0 0 0 0\" stereoRig=\"-0.1 0 0 0 0 0\"/>"))));
    EXPECT_EQ(1u, left.size());
    EXPECT_EQ(1, log.countEnding("ERROR: Configuration: cameraRight_pp: 320 1e39 is not a finite number"));
    EXPECT_EQ(0, log.allAsserts());
}
