// The right camera and the rig the replay gives the SLAM mapper's stereo
// keyframes: none asked for, the configuration's own, cam1 and the two T_BS
// (read back through the mapper's own configuration reader), or the keyframes
// turned off where the replay cannot give them.
#include "StereoKeyframes.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Vector.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/ConfigFromXML.h"
#include "SLAM/config/Config_Vesko.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Replay;

namespace {

// Rodrigues' formula, written out.
void rotationOf(const double w[3], double R[3][3]) {
    // The vector's length is the angle and its direction the axis. The division needs a vector
    // that is not zero; the poses here are turned by about 1.56 and 1.58 radians, and differ, so
    // the turn between them is not zero either.
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double k[3] = {w[0] / angle, w[1] / angle, w[2] / angle};
    // K times a vector is the cross product of the axis with it.
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double K2 = 0.0;
            for (int m = 0; m < 3; ++m) K2 += K[i][m] * K[m][j];
            // R = I + sin(angle) K + (1 - cos(angle)) K^2. For w = (0, 0, pi/2), K[0][1] is -1 and
            // K2 at [0][0] is -1, so R[0][0] = 1 + 0 - 1 = 0 and R[0][1] = -1: x turns to y.
            R[i][j] = (i == j ? 1.0 : 0.0) + std::sin(angle) * K[i][j] + (1.0 - std::cos(angle)) * K2;
        }
    }
}

RigidTransform pose(const double w[3], const double t[3]) {
    RigidTransform T;
    rotationOf(w, T.R);
    for (int i = 0; i < 3; ++i) T.t[i] = t[i];
    return T;
}

// A EuRoC-like pair: both cameras turned against the body, cam1 about 11 cm
// to the side of cam0, with distortion of its own.
Sequence twoCameras(int numCameras, bool equidistant) {
    Sequence s;
    // cam1 is filled in below even when numCameras is 1, so in the mono cases the count alone says
    // that there is no second camera.
    s.numCameras = numCameras;
    const double w0[3] = {0.02, -0.03, 1.56}, t0[3] = {-0.0216, -0.0647, 0.0098};
    const double w1[3] = {0.015, -0.025, 1.58}, t1[3] = {-0.0199, 0.0454, 0.0079};
    s.cameras[0].name = "cam0";
    s.cameras[0].T_BS = pose(w0, t0);
    s.cameras[1].name = "cam1";
    s.cameras[1].T_BS = pose(w1, t1);
    CameraCalibration& c = s.cameras[1];
    c.width = 752;
    c.height = 480;
    c.fu = 457.587;
    c.fv = 456.134;
    c.cu = 379.999;
    c.cv = 255.238;
    c.equidistant = equidistant;
    // In the order k1, k2, p1, p2, as expectRightCameraAndRig takes them apart. An equidistant
    // cam1 gets the same numbers; just the flag differs.
    const double d[4] = {-0.28368365, 0.07451284, -0.00010473, -3.55590700e-05};
    for (int i = 0; i < 4; ++i) c.coefficients[i] = d[i];
    return s;
}

// The given text lands inside Vesko.SLAM, after the Mapper element. SFConfig has a Stereo element
// too, so the right one is told by its path and not by its name. stdABias and synchronousMode are
// read back later to show that the rest of the tree survived.
std::string configWith(const std::string& stereo) {
    return "<?xml version=\"1.0\"?>\n<!-- own -->\n<VIO><SFConfig><Stereo useStereoVIO=\"true\"/>"
           "<Processnoise stdABias=\"0.002\"/></SFConfig><Vesko><SLAM><Mapper synchronousMode=\"true\"/>" +
           stereo + "</SLAM></Vesko></VIO>";
}

// Unchanged means the very same text comes back, Written that cam1 and the rig were put in,
// TurnedOff that enabled became false.
enum class Outcome { Unchanged, Written, TurnedOff };

// Defaults, then the keys of the tree, as the mapper takes its configuration.
bool mapperConfiguration(const AR::Common::ConfigNode& tree, SLAM::Config_Vesko& cfg) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    // The defaults must come first: set after the reader, they would overwrite what the tree gave.
    SLAM::ConfigDefault().set(cfg);
    SLAM::ConfigFromXML reader;
    reader.setExternalConfigNode(&tree);
    return reader.set(cfg);
}

// What the mapper reads of cam1 and the rig, against the radial-tangential
// model and T_BS1^-1 T_BS0 worked out here.
void expectRightCameraAndRig(const Sequence& s, const AR::Common::ConfigNode& tree, const char* name) {
    SLAM::Config_Vesko cfg;
    // A failed ASSERT leaves this function but not the test that called it, which goes on with its
    // next case.
    ASSERT_TRUE(mapperConfiguration(tree, cfg)) << name;
    ASSERT_TRUE(cfg.Stereo.enabled) << name;
    const CameraCalibration& c = s.cameras[1];
    const SLAM::Camera& camera = cfg.stereoCamera;
    ASSERT_TRUE(camera.isInitialised()) << name;
    // The expected values are rounded to float before the comparison, so equality can be exact.
    EXPECT_EQ(float(c.width), camera.imageSize.getItem(0)) << name;
    EXPECT_EQ(float(c.height), camera.imageSize.getItem(1)) << name;
    EXPECT_EQ(float(c.fu), camera.focalLength.getItem(0)) << name;
    EXPECT_EQ(float(c.fv), camera.focalLength.getItem(1)) << name;
    EXPECT_EQ(float(c.cu), camera.principalPoint.getItem(0)) << name;
    EXPECT_EQ(float(c.cv), camera.principalPoint.getItem(1)) << name;
    const double k1 = c.coefficients[0], k2 = c.coefficients[1], p1 = c.coefficients[2], p2 = c.coefficients[3];
    // Points on the plane at depth 1, at different distances from the axis and on different sides
    // of it, so that the radial and the tangential terms both count.
    const double ideal[][2] = {{0.3, -0.2}, {-0.45, 0.35}, {0.05, 0.6}};
    for (const auto& p : ideal) {
        const double x = p[0], y = p[1], r2 = x * x + y * y;
        // For (0.3, -0.2), r2 is 0.13 and radial about 0.9644, which takes x from 0.3 to about
        // 0.2893; the tangential terms add less than 0.00001.
        const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
        const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        const AR::Math::Vec2F d = camera.distort(AR::Math::Vec2F(float(x), float(y)));
        EXPECT_NEAR(xd, d.getItem(0), 1e-6) << name << " at " << x << " " << y;
        EXPECT_NEAR(yd, d.getItem(1), 1e-6) << name << " at " << x << " " << y;
    }
    // x_1 = R_1^T (R_0 x_0 + t_0 - t_1).
    const RigidTransform& T0 = s.cameras[0].T_BS;
    const RigidTransform& T1 = s.cameras[1].T_BS;
    const double points[][3] = {{0.0, 0.0, 1.0}, {1.5, -0.7, 4.0}, {-2.0, 1.0, 0.5}};
    for (const auto& x0 : points) {
        double body[3];
        // Both cameras' T_BS lead into the body's axes, so t1 is taken off there, before the turn
        // into cam1. Taken off after the turn, it would be in the wrong axes.
        for (int i = 0; i < 3; ++i) body[i] = T0.R[i][0] * x0[0] + T0.R[i][1] * x0[1] + T0.R[i][2] * x0[2] + T0.t[i] - T1.t[i];
        for (int i = 0; i < 3; ++i) {
            // The row index runs and the column stays at i, which is the transpose of R_1, the
            // inverse of a rotation.
            const double expected = T1.R[0][i] * body[0] + T1.R[1][i] * body[1] + T1.R[2][i] * body[2];
            // Moving whole points checks rotation and translation together, and their direction: a
            // rig from cam1 into cam0 would miss these values.
            double actual = cfg.rigTransform.translation().getItem(i);
            for (int j = 0; j < 3; ++j) actual += cfg.rigTransform.rotation().getItem(i, j) * x0[j];
            EXPECT_NEAR(expected, actual, 1e-5) << name << " coordinate " << i << " of " << x0[0] << " " << x0[1]
                                                << " " << x0[2];
        }
    }
}

// The written figures as the text holds them: every number of cam1 as given
// (nine digits hold them), the rotation vector that of T_BS1^-1 T_BS0.
void expectWrittenFigures(const Sequence& s, const AR::Common::ConfigNode& tree, const char* name) {
    const CameraCalibration& c = s.cameras[1];
    AR::Math::Vec2D size(0, 0), focal(0, 0), centre(0, 0);
    // Starts as ones, so the zeros expected in the last four places must come from the text.
    AR::Math::Vector<float, 8> eight(1, 1, 1, 1, 1, 1, 1, 1);
    using AR::Common::ParseResult;
    ASSERT_EQ(ParseResult::Parsed, tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.Calibration.size", size));
    ASSERT_EQ(ParseResult::Parsed,
              tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.Calibration.focal_length", focal));
    ASSERT_EQ(ParseResult::Parsed,
              tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.Calibration.principal_point", centre));
    ASSERT_EQ(ParseResult::Parsed,
              tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.Calibration.radial_distortion", eight));
    // Read back as doubles and compared exactly: 457.587 must come out of the text as the same
    // double that went in.
    EXPECT_EQ(c.width, size.getItem(0)) << name;
    EXPECT_EQ(c.height, size.getItem(1)) << name;
    EXPECT_EQ(c.fu, focal.getItem(0)) << name;
    EXPECT_EQ(c.fv, focal.getItem(1)) << name;
    EXPECT_EQ(c.cu, centre.getItem(0)) << name;
    EXPECT_EQ(c.cv, centre.getItem(1)) << name;
    // cam1 has four coefficients and the attribute takes eight; the other four must be written as
    // zeros.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(i < 4 ? float(c.coefficients[i]) : 0.0f, eight.getItem(i)) << name << " coefficient " << i;

    AR::Math::Vec3D w(0, 0, 0);
    ASSERT_EQ(ParseResult::Parsed, tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.Rig.rotation", w));
    const double wv[3] = {w.getItem(0), w.getItem(1), w.getItem(2)};
    double R[3][3];
    // The vector is turned into a matrix by the formula above, so this check does not lean on the
    // mapper's own reading of it.
    rotationOf(wv, R);
    const RigidTransform& T0 = s.cameras[0].T_BS;
    const RigidTransform& T1 = s.cameras[1].T_BS;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double expected = 0.0;
            // The sum over the rows m gives R_1^T R_0, the rotation part of T_BS1^-1 T_BS0.
            for (int m = 0; m < 3; ++m) expected += T1.R[m][i] * T0.R[m][j];
            EXPECT_NEAR(expected, R[i][j], 1e-8) << name << " R " << i << "," << j;
        }
    }
}

}  // namespace

TEST(ReplayStereoKeyframes, RightCameraAndRigFromTheRecordingTheConfigurationOrTurnedOff) {
    struct Case {
        const char* name;
        std::string config;
        int numCameras;
        bool equidistant;
        Outcome outcome;
        const char* note;
    };
    const char* const fromRecording =
        "SLAM stereo keyframes: the right camera is cam1's calibration and the rig the transform from cam0 into "
        "cam1, from cam0/sensor.yaml and cam1/sensor.yaml";
    const char* const fromConfiguration = "SLAM stereo keyframes: the right camera and the rig of own.xml";
    const char* const mono =
        "SLAM stereo keyframes turned off: the replay feeds cam0 only; the mapper makes mono keyframes";
    const char* const fisheye =
        "SLAM stereo keyframes turned off: cam1 is equidistant, which the right camera's pinhole model cannot "
        "hold; the mapper makes mono keyframes";
    // A size, or a rig pose, translation or rotation, each makes the configuration's own
    // calibration count. It goes before both reasons for turning off: own translation is tried
    // with one camera, own rotation with an equidistant cam1. With no stereo asked for, the note
    // is empty.
    const Case cases[] = {
        {"no stereo element", configWith(""), 2, false, Outcome::Unchanged, ""},
        {"not enabled", configWith("<Stereo enabled=\"false\"/>"), 2, false, Outcome::Unchanged, ""},
        {"no Vesko", "<VIO><SFConfig/></VIO>", 2, false, Outcome::Unchanged, ""},
        {"enabled, mono", configWith("<Stereo enabled=\"true\"/>"), 1, false, Outcome::TurnedOff, mono},
        {"enabled, equidistant cam1", configWith("<Stereo enabled=\"true\"/>"), 2, true, Outcome::TurnedOff, fisheye},
        {"enabled, own size", configWith("<Stereo enabled=\"true\"><Calibration size=\"640 480\"/></Stereo>"), 2,
         false, Outcome::Unchanged, fromConfiguration},
        {"enabled, own rig pose", configWith("<Stereo enabled=\"true\"><Rig pose=\"0.1 0 0 0 0 0\"/></Stereo>"), 2,
         false, Outcome::Unchanged, fromConfiguration},
        {"enabled, own rig translation",
         configWith("<Stereo enabled=\"true\"><Rig translation=\"-0.1 0 0\"/></Stereo>"), 1, false,
         Outcome::Unchanged, fromConfiguration},
        {"enabled, own rig rotation", configWith("<Stereo enabled=\"true\"><Rig rotation=\"0 0 0.1\"/></Stereo>"), 2,
         true, Outcome::Unchanged, fromConfiguration},
        {"enabled", configWith("<Stereo enabled=\"true\"/>"), 2, false, Outcome::Written, fromRecording},
        // Without the size nothing of the camera is read: the element is taken over.
        {"enabled, a focal length only",
         configWith("<Stereo enabled=\"true\"><Calibration focal_length=\"1 1\"/><Rig/></Stereo>"), 2, false,
         Outcome::Written, fromRecording},
    };
    for (const Case& c : cases) {
        const Sequence s = twoCameras(c.numCameras, c.equidistant);
        // Both start as stale, so an expected empty note shows that the call cleared it.
        std::string out = "stale", note = "stale";
        ASSERT_TRUE(withStereoKeyframeCalibration(s, c.config, "own.xml", out, note)) << c.name;
        EXPECT_EQ(c.note, note) << c.name;
        // Compared as text, the XML comment included. The loop must go on from here, as the case
        // without Vesko has none of the attributes read below.
        if (c.outcome == Outcome::Unchanged) {
            EXPECT_EQ(c.config, out) << c.name;
            continue;
        }
        AR::Common::ConfigNode tree;
        ASSERT_TRUE(tree.setFromXMLString(out.c_str())) << c.name;
        // The rest of the configuration as it was.
        double stdABias = 0.0;
        EXPECT_EQ(AR::Common::ParseResult::Parsed,
                  tree.ifExistsGetDescendentAttribute("SFConfig.Processnoise.stdABias", stdABias))
            << c.name;
        EXPECT_EQ(0.002, stdABias) << c.name;
        // Starts as the opposite of what the configuration holds, since the result of the read is
        // not checked.
        bool synchronous = false;
        tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Mapper.synchronousMode", synchronous);
        EXPECT_TRUE(synchronous) << c.name;
        // Starts as the opposite of the expected value, so that an attribute left unread cannot
        // pass for the right one.
        bool enabled = c.outcome == Outcome::TurnedOff;
        EXPECT_EQ(AR::Common::ParseResult::Parsed,
                  tree.ifExistsGetDescendentAttribute("Vesko.SLAM.Stereo.enabled", enabled))
            << c.name;
        if (c.outcome == Outcome::TurnedOff) {
            EXPECT_FALSE(enabled) << c.name;
            // Turning off leaves no half-filled calibration or rig behind.
            EXPECT_FALSE(tree.existsDescendentAttribute("Vesko.SLAM.Stereo.Calibration.size")) << c.name;
            EXPECT_FALSE(tree.existsDescendentAttribute("Vesko.SLAM.Stereo.Rig.translation")) << c.name;
            // The mapper's reader must come to the same answer from the tree, with its defaults
            // underneath.
            SLAM::Config_Vesko cfg;
            ASSERT_TRUE(mapperConfiguration(tree, cfg)) << c.name;
            EXPECT_FALSE(cfg.Stereo.enabled) << c.name;
            continue;
        }
        EXPECT_TRUE(enabled) << c.name;
        // The elements there are taken, not written again beside them.
        for (const char* element : {"<Calibration", "<Rig"}) {
            size_t n = 0;
            for (size_t at = out.find(element); at != std::string::npos; at = out.find(element, at + 1)) ++n;
            EXPECT_EQ(1u, n) << c.name << " " << element;
        }
        // First the figures in the text, then what the mapper makes of them: if just the second
        // fails, the writing is right and the reading differs.
        expectWrittenFigures(s, tree, c.name);
        expectRightCameraAndRig(s, tree, c.name);
    }
}

TEST(ReplayStereoKeyframes, ATextThatIsNotXmlIsRefused) {
    const Sequence s = twoCameras(2, false);
    // An empty text, one without tags, and one where Vesko is never closed though the stereo
    // element itself is well formed and enabled.
    for (const char* text : {"", "not xml", "<VIO><Vesko><SLAM><Stereo enabled=\"true\"/></SLAM></VIO>"}) {
        std::string out = "untouched", note = "untouched";
        EXPECT_FALSE(withStereoKeyframeCalibration(s, text, "own.xml", out, note)) << text;
        // A refusal must leave both outputs as they were, unlike a success, which sets them even
        // when there is nothing to change.
        EXPECT_EQ("untouched", out) << text;
        EXPECT_EQ("untouched", note) << text;
    }
}
