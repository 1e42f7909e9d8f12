// The rig drawings: where the cameras and the IMU land (5000 pixels per metre from
// (250, 250)), their distance labels against the font drawn on its own, the file
// names, and the angle lines against a double-precision rotation.
#include "VIOCalib/frontend/DebugCalibration.h"

#include "AR/CV/Draw.h"
#include "DetectorTestSupport.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/Util.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using VIOCalib::Schematics;

const int BLACK = 0, GREY = 100, DARK_RED = 32, DARK_GREEN = 80;

VIO::IntrinsicCamera lens() {
    VIO::IntrinsicCamera camera;
    camera.set(AR::Math::Vec2F(640.0f, 400.0f), AR::Math::Vec2F(400.0f, 400.0f), AR::Math::Vec2F(320.0f, 200.0f),
               AR::Math::Vector<float, 8>(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Camera 1 with its centre at (0.064, 0, 0), turned by yaw about y.
VIO::FullStereoCameraCalibration rig(float yaw = 0.0f) {
    VIO::FullStereoCameraCalibration r;
    r.push_back(VIO::FullCamera(lens(), AR::Math::SE3<float>(), 0));
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.0f, yaw, 0.0f));
    r.push_back(VIO::FullCamera(lens(), AR::Math::SE3<float>(R, -(R * AR::Math::Vec3F(0.064f, 0.0f, 0.0f))), 1));
    return r;
}

VIOCalib::IMUParams imu(const AR::Math::Vec3F& ombc, const AR::Math::Vec3F& tbc) {
    VIOCalib::IMUParams p;
    for (size_t i = 0; i < 3; ++i) {
        p.params.getItem(VIOCalib::IMUParams::OMBC + i) = ombc.getItem(i);
        p.params.getItem(VIOCalib::IMUParams::TBC + i) = tbc.getItem(i);
    }
    return p;
}

struct Fixture {
    Fixture() : config(VIOCalibTest::makeConfig()) { config.Save.debugSaveDir = dir.dir().c_str(); }
    AR::CV::Image8 readBack(const std::string& name) const { return VIOCalibTest::readPGM(dir.path(name)); }
    VkTest::TempDir dir;
    VIOCalib::CalibConfig config;
};

// The text drawn alone on white at anchor: every pixel it sets has grey level
// `grey` in the schematic.
int expectLabel(const AR::CV::Image8& schematic, const char* text, int x, int y, int grey) {
    AR::CV::Image24 alone;
    EXPECT_TRUE(VIOCalib::makeImage(alone, AR::CV::PixelPos(1000, 1000), AR::CV::Pixel24{255, 255, 255}));
    AR::CV::Draw::drawString(alone, text, AR::CV::PixelPos(x, y), AR::CV::Pixel24{0, 0, 0});
    int set = 0;
    for (int v = y - 3; v <= y + 3; ++v)
        for (int u = x - 4 * int(std::string(text).size()) - 3; u <= x + 3; ++u)
            if (alone.at(u, v).r == 0) {
                ++set;
                EXPECT_EQ(grey, schematic.at(u, v)) << text << " at " << u << "," << v;
            }
    return set;
}

TEST(SchematicsTest, CamerasAndIMUFromAbove) {
    Fixture fx;
    VkTest::LogCapture log;
    Schematics::save(fx.config, rig(), imu(AR::Math::Vec3F(0, 0, 0), AR::Math::Vec3F(0.03f, -0.02f, 0.01f)));
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + fx.dir.path("schematicTopdown.pgm")));
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + fx.dir.path("schematicFromBehindLeftCam.pgm")));
    const AR::CV::Image8 top = fx.readBack("schematicTopdown.pgm");
    ASSERT_EQ(1000, top.size().getItem(0));
    ASSERT_EQ(1000, top.size().getItem(1));
    EXPECT_EQ(255, top.at(900, 900));
    // Camera 0: apex (250, 250), the 1 cm square seen edge-on at y = 200; its x
    // axis red to (275, 250), z axis blue up to (250, 225).
    EXPECT_EQ(BLACK, top.at(275, 200));
    EXPECT_EQ(BLACK, top.at(225, 225));
    EXPECT_EQ(BLACK, top.at(290, 210));
    EXPECT_EQ(63, top.at(262, 250));
    EXPECT_EQ(31, top.at(250, 240));
    // Camera 1, 6.4 cm to the right: 320 pixels.
    EXPECT_EQ(BLACK, top.at(595, 200));
    EXPECT_EQ(BLACK, top.at(545, 225));
    EXPECT_EQ(63, top.at(582, 250));
    EXPECT_EQ(GREY, top.at(410, 250));
    EXPECT_GT(expectLabel(top, "0.064", 410, 246, DARK_RED), 10);
    EXPECT_GT(expectLabel(top, "0.064", 410, 254, DARK_GREEN), 10);
    // Camera 0's own label: 0 (its plane label lies under the IMU's grey line).
    EXPECT_GT(expectLabel(top, "0", 250, 246, DARK_RED), 5);
    // The IMU at -Tbc: centre (100, 300), a 15 mm cube.
    EXPECT_EQ(BLACK, top.at(100, 262));
    EXPECT_EQ(BLACK, top.at(62, 300));
    EXPECT_EQ(BLACK, top.at(137, 320));
    EXPECT_GT(expectLabel(top, "0.03742", 175, 271, DARK_RED), 10);
    EXPECT_GT(expectLabel(top, "0.03162", 175, 279, DARK_GREEN), 10);

    // From behind the left camera: the square face on, camera 1 again at +320.
    const AR::CV::Image8 behind = fx.readBack("schematicFromBehindLeftCam.pgm");
    EXPECT_EQ(BLACK, behind.at(230, 200));
    EXPECT_EQ(BLACK, behind.at(300, 280));
    EXPECT_EQ(BLACK, behind.at(600, 300));
    EXPECT_EQ(BLACK, behind.at(520, 230));
    EXPECT_GT(expectLabel(behind, "0.064", 410, 246, DARK_RED), 10);
    // The IMU at (-0.03, 0.02): pixel (100, 350); in this plane 0.03606 from camera 0.
    EXPECT_EQ(BLACK, behind.at(100, 312));
    EXPECT_GT(expectLabel(behind, "0.03742", 175, 296, DARK_RED), 10);
    EXPECT_GT(expectLabel(behind, "0.03606", 175, 304, DARK_GREEN), 10);
}

// A camera 10 cm to the left lies outside the drawing: clipped, not reported.
TEST(SchematicsTest, PartsOutsideTheDrawingAreClipped) {
    Fixture fx;
    VIO::FullStereoCameraCalibration far = rig();
    far[1].setExtrinsics(AR::Math::SE3<float>(AR::Math::SO3<float>(), AR::Math::Vec3F(0.1f, 0.0f, 0.0f)));
    VkTest::LogCapture log;
    Schematics::save(fx.config, far, imu(AR::Math::Vec3F(0, 0, 0), AR::Math::Vec3F(0.03f, -0.02f, 0.01f)));
    EXPECT_EQ(0, log.allAsserts());
    const AR::CV::Image8 top = fx.readBack("schematicTopdown.pgm");
    // The grey line from camera 0 to x = -250 runs along y = 250 to the border.
    EXPECT_EQ(GREY, top.at(0, 250));
    EXPECT_EQ(GREY, top.at(100, 250));
}

TEST(SchematicsTest, ProjectionsAndTheirNames) {
    const AR::Math::Vec3F p(0.01f, -0.02f, 0.03f);
    EXPECT_EQ(AR::Math::Vec2I(300, 100), Schematics::projectToPixelCoord(p, Schematics::Topdown));
    EXPECT_EQ(AR::Math::Vec2I(300, 150), Schematics::projectToPixelCoord(p, Schematics::FromBehindLeftCam));
    EXPECT_STREQ("Topdown", Schematics::projectionName(Schematics::Topdown));
    EXPECT_STREQ("FromBehindLeftCam", Schematics::projectionName(Schematics::FromBehindLeftCam));
    VkTest::LogCapture log;
    const Schematics::PROJECTION other = static_cast<Schematics::PROJECTION>(2);
    EXPECT_STREQ("ERROR", Schematics::projectionName(other));
    const AR::Math::Vec2F plane = Schematics::projectToPlane(p, other);
    EXPECT_EQ(0.0f, plane.getItem(0));
    EXPECT_EQ(0.0f, plane.getItem(1));
    EXPECT_EQ(2, log.asserts("0"));
}

// Rx(a) Ry(b)^T, then the IMU's -A axis in the camera frame, in double precision.
double expectedAngle(double alpha, double beta, int A, int B) {
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    const double Rx[3][3] = {{1, 0, 0}, {0, ca, -sa}, {0, sa, ca}};
    const double Ry[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = 0;
            for (int k = 0; k < 3; ++k) R[i][j] += Rx[i][k] * Ry[j][k];
        }
    // w = R^T (-e_A): minus row A of R.
    const double wa = -R[A][A], wb = -R[A][B];
    return std::acos(std::fabs(wa) / std::sqrt(wa * wa + wb * wb)) * 180.0 / M_PI;
}

TEST(SchematicsTest, AngleLinesAgainstAKnownRotation) {
    Fixture fx;
    const double alpha = 0.5236, beta = 0.2;
    VkTest::LogCapture log;
    Schematics::save(fx.config, rig(float(beta)), imu(AR::Math::Vec3F(float(alpha), 0, 0), AR::Math::Vec3F(0.02f, 0, 0)));
    const char* names[2] = {"left", "right"};
    const int planes[3][2] = {{2, 0}, {2, 1}, {1, 0}};
    const char letters[3] = {'x', 'y', 'z'};
    for (int c = 0; c < 2; ++c)
        for (const auto& plane : planes) {
            char prefix[128];
            std::snprintf(prefix, sizeof(prefix), "DEBUG: Camera: %s, angle to IMU -%c axis in IMU %c %c plane: ",
                          names[c], letters[plane[0]], letters[plane[0]], letters[plane[1]]);
            std::string line;
            for (const std::string& m : log.messages())
                if (m.compare(0, std::strlen(prefix), prefix) == 0) line = m;
            ASSERT_FALSE(line.empty()) << prefix;
            EXPECT_EQ(" degrees", line.substr(line.size() - 8));
            const double printed = std::stod(line.substr(std::strlen(prefix)));
            EXPECT_NEAR(expectedAngle(alpha, c == 0 ? 0.0 : beta, plane[0], plane[1]), printed, 0.006) << line;
        }
    // Camera 0: 30 degrees in the z-y plane, none in the others.
    EXPECT_EQ(1, log.countEnding("DEBUG: Camera: left, angle to IMU -z axis in IMU z y plane: 30.00 degrees"));
    EXPECT_EQ(1, log.countEnding("DEBUG: Camera: left, angle to IMU -z axis in IMU z x plane: 0.00 degrees"));
    EXPECT_EQ(1, log.countEnding("DEBUG: Camera: left, angle to IMU -y axis in IMU y x plane: 0.00 degrees"));
}

}  // namespace
