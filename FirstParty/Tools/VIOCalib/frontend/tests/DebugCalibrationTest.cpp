// The operator's checks by eye: the field of view along four image lines against
// the pinhole's closed form and for a lens whose edge does not undistort, and the
// coverage images with their colours.
#include "VIOCalib/frontend/DebugCalibration.h"

#include "DetectorTestSupport.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// A 640 by 400 camera centred on (320, 200), with k1 and k2 as the first two of eight distortion
// coefficients. Left at zero they make it a pure pinhole, which the closed-form angles below rely
// on.
VIO::IntrinsicCamera lens(float f, float k1 = 0.0f, float k2 = 0.0f) {
    VIO::IntrinsicCamera camera;
    camera.set(AR::Math::Vec2F(640.0f, 400.0f), AR::Math::Vec2F(f, f), AR::Math::Vec2F(320.0f, 200.0f),
               AR::Math::Vector<float, 8>(k1, k2, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

double degrees(double radians) { return radians * 180.0 / M_PI; }

// The angle between the rays through two pixels of a pinhole of focal f.
double pinholeAngle(double f, double x0, double y0, double x1, double y1) {
    const double a[3] = {(x0 - 320) / f, (y0 - 200) / f, 1}, b[3] = {(x1 - 320) / f, (y1 - 200) / f, 1};
    // Cosine of the angle as dot product over the product of the lengths. The 1 in each sum comes
    // from the depth of 1 that both rays share, and one square root covers both lengths.
    const double c = (a[0] * b[0] + a[1] * b[1] + 1) / std::sqrt((a[0] * a[0] + a[1] * a[1] + 1) * (b[0] * b[0] + b[1] * b[1] + 1));
    return degrees(std::acos(c));
}

// The number in a line "<label> FOV = <angle> degrees".
double angleOf(const std::string& line, const std::string& marker) {
    const size_t at = line.find(marker);
    EXPECT_NE(std::string::npos, at) << line;
    // Stops before substr would be called with npos, which throws; stod reads the number and
    // ignores the " degrees" behind it.
    return at == std::string::npos ? -1 : std::stod(line.substr(at + marker.size()));
}

// Returns the first captured message holding the text. A miss is recorded as a failure but does
// not stop the test: the empty string returned makes angleOf record another and give -1.
std::string lineWith(const VkTest::LogCapture& log, const std::string& text) {
    for (const std::string& m : log.messages())
        if (m.find(text) != std::string::npos) return m;
    ADD_FAILURE() << "no line with " << text;
    return "";
}

TEST(DebugCalibrationTest, PinholeFieldOfViewAlongFourLines) {
    const float f = 300.0f;
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera(lens(f), AR::Math::SE3<float>(), 0));
    rig.push_back(VIO::FullCamera(lens(f), AR::Math::SE3<float>(), 1));
    VkTest::LogCapture log;
    VIOCalib::printFOV(rig);
    // Two cameras times four lines. No end had to be moved, so the "Effective" form must not
    // appear.
    EXPECT_EQ(8, log.count(" FOV = "));
    EXPECT_EQ(0, log.count("Effective"));
    struct Case {
        const char* name;
        double x0, y0, x1, y1;
    };
    // The lines end on the last pixel, 639 or 399, not on the image size, so they are slightly
    // lopsided about the centre: 320 pixels to the left but 319 to the right.
    const Case cases[] = {{"Horizontal", 0, 200, 639, 200},
                          {"Vertical", 320, 0, 320, 399},
                          {"Diagonal (top-left to bottom-right)", 0, 0, 639, 399},
                          {"Diagonal (top-right to bottom-left)", 639, 0, 0, 399}};
    for (const char* camera : {"left", "right"}) {
        for (const Case& c : cases) {
            const std::string label = std::string("Camera: ") + camera + " " + c.name;
            const std::string line = lineWith(log, label + " FOV = ");
            EXPECT_EQ(0u, line.find("DEBUG: " + label + " FOV = ")) << line;
            // " degrees" has eight characters, so finding it at size - 8 proves that nothing
            // follows it.
            EXPECT_EQ(line.size() - 8, line.rfind(" degrees"));
            EXPECT_NEAR(pinholeAngle(f, c.x0, c.y0, c.x1, c.y1), angleOf(line, " FOV = "), 1e-3) << label;
        }
    }
    // Near the closed form 2 atan(W / 2f).
    EXPECT_NEAR(degrees(2 * std::atan(320.0 / f)), angleOf(lineWith(log, "left Horizontal"), " FOV = "), 0.2);
    // The closed form takes the full 400 rows while the traced line stops at 399: 33.69 + 33.56 =
    // 67.25 degrees against 67.38. The missing pixel is why the margin is 0.2 here and 1e-3 above.
    EXPECT_NEAR(degrees(2 * std::atan(200.0 / f)), angleOf(lineWith(log, "left Vertical"), " FOV = "), 0.2);
}

// A lens that folds back (k1 = -0.3) undistorts only up to a radius: the ends
// move inward to the first pixel that undistorts.
TEST(DebugCalibrationTest, EdgeThatDoesNotUndistortGivesAnEffectiveBound) {
    const VIO::IntrinsicCamera camera = lens(320.0f, -0.3f, 0.001f);
    const double limit = std::sqrt(double(camera.maxRadSqForUndistort));
    // The left edge lies at radius (320 - 0) / 320 = 1, so a limit below 1 guarantees that the end
    // has to move. Otherwise the test would prove nothing.
    ASSERT_LT(limit, 1.0);
    // The first whole pixel from the left edge within the limit.
    int first = 0;
    // Repeats the strict comparison in float, so that rounding at the limit picks the same pixel.
    // Pixel 80, for example, has radius 240 / 320 = 0.75 and is compared as 0.5625.
    while (!((320.0f - float(first)) / 320.0f * ((320.0f - float(first)) / 320.0f) < camera.maxRadSqForUndistort))
        ++first;
    AR::Math::Vec2F ends[2] = {AR::Math::Vec2F(0.0f, 200.0f), AR::Math::Vec2F(639.0f, 200.0f)};
    VkTest::LogCapture log;
    // The ends are changed in place: the first moves along the given direction and the second
    // against it, one pixel at a time, until each undistorts.
    EXPECT_TRUE(VIOCalib::printOneFOV(AR::Math::Vec2F(1.0f, 0.0f), ends, camera, "Camera: left Horizontal"));
    EXPECT_EQ(float(first), ends[0].getItem(0));
    // Mirror image of the first end about the centre at 320: 320 + (320 - first) = 640 - first.
    EXPECT_EQ(float(640 - first), ends[1].getItem(0));
    const std::string line = lineWith(log, "Camera: left Horizontal Effective FOV < ");
    // The rays through the undistorted ends.
    AR::Math::Vec2F ideal0, ideal1;
    ASSERT_TRUE(camera.tryUndistort(AR::Math::Vec2F((ends[0].getItem(0) - 320.0f) / 320.0f, 0.0f), ideal0));
    ASSERT_TRUE(camera.tryUndistort(AR::Math::Vec2F((ends[1].getItem(0) - 320.0f) / 320.0f, 0.0f), ideal1));
    // The left ray has a negative x, so its sign is flipped before the two angles, one on each
    // side of the optical axis, are added.
    const double expected = degrees(std::atan(-double(ideal0.getItem(0))) + std::atan(double(ideal1.getItem(0))));
    EXPECT_NEAR(expected, angleOf(line, " Effective FOV < "), 1e-3);

    // A start that never undistorts within 1000 moves: reported, no line.
    AR::Math::Vec2F far[2] = {AR::Math::Vec2F(-5000.0f, 200.0f), AR::Math::Vec2F(320.0f, 200.0f)};
    VkTest::LogCapture failed;
    EXPECT_FALSE(VIOCalib::printOneFOV(AR::Math::Vec2F(1.0f, 0.0f), far, camera, "Far"));
    EXPECT_EQ(1, failed.asserts("breakout<1000"));
    EXPECT_EQ(0, failed.count("Far"));
}

// Holds what saveCoverageImages needs for two 64 by 48 cameras, writing into its own temporary
// directory. Members are initialised in declaration order, so config must stay declared above
// spec, which is built from it.
struct CoverageFixture {
    CoverageFixture() : config(VIOCalibTest::makeConfig()), spec(config.DotPattern) {
        config.Save.debugSaveDir = dir.dir().c_str();
        for (int c = 0; c < 2; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = 64;
            ic.height = 48;
            imageConfigs.push_back(ic);
        }
    }
    static VIOCalib::DotPtr dot(float x, float y) {
        return VIOCalib::DotPtr(new VIOCalib::DetectedDot(VIO::V2(x, y), 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f)));
    }
    AR::CV::Image8 readBack(const std::string& name) const { return VIOCalibTest::readPGM(dir.path(name)); }
    VkTest::TempDir dir;
    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationInputData data;
};

AR::Common::TimeStamp seconds(int s) { return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(s) * 1000000000ull); }

// Grey levels read back from the saved image for a mark of pure green and of pure blue.
const int GREEN = 159, BLUE = 31;

// A plus of arms 2 at (x, y) in the grey level.
void expectPlus(const AR::CV::Image8& image, int x, int y, int grey) {
    for (int k = -2; k <= 2; ++k) {
        EXPECT_EQ(grey, image.at(x + k, y)) << x << "," << y;
        EXPECT_EQ(grey, image.at(x, y + k)) << x << "," << y;
    }
    // These two pixels must stay black: the diagonal one rules out a filled square, the other an
    // arm longer than 2.
    EXPECT_EQ(0, image.at(x + 1, y + 1));
    EXPECT_EQ(0, image.at(x + 3, y));
}

TEST(DebugCalibrationTest, CoverageMarksDotsSeenByOneOrBothCameras) {
    CoverageFixture fx;
    VIOCalib::Detected2DCalibPattern left(fx.spec), right(fx.spec), later(fx.spec), unused(fx.spec);
    // Cell (1, 1) is also given to the right camera, at another pixel position. Cameras share a
    // dot when they see the same cell, wherever it lies in each image.
    left[AR::Math::Vec2I(1, 1)].assignDot(fx.dot(10.5f, 10.9f));
    left[AR::Math::Vec2I(2, 1)].assignDot(fx.dot(20.0f, 10.0f));
    // An arm of 2 would reach x = -1 here. At x = 2 it just touches column 0, and at x = 62 it
    // would reach 64, past the last column 63.
    left[AR::Math::Vec2I(3, 1)].assignDot(fx.dot(1.0f, 20.0f));   // too near the border
    left[AR::Math::Vec2I(4, 1)].assignDot(fx.dot(2.0f, 30.0f));   // just inside
    left[AR::Math::Vec2I(5, 1)].assignDot(fx.dot(62.0f, 20.0f));  // too near the far border
    right[AR::Math::Vec2I(1, 1)].assignDot(fx.dot(40.0f, 20.0f));
    right[AR::Math::Vec2I(6, 1)].assignDot(fx.dot(50.0f, 20.0f));
    // Same cell as the right camera's dot, but at a time when only camera 0 saw the pattern.
    // Sharing is judged within one time, so this mark is blue.
    later[AR::Math::Vec2I(1, 1)].assignDot(fx.dot(30.0f, 40.0f));
    unused[AR::Math::Vec2I(1, 1)].assignDot(fx.dot(10.0f, 40.0f));
    VIOCalib::Detected2DCalibPatterns both, leftOnly, notUsed;
    both.insert(std::make_pair(0u, left));
    both.insert(std::make_pair(1u, right));
    leftOnly.insert(std::make_pair(0u, later));
    notUsed.insert(std::make_pair(0u, unused));
    fx.data.patterns.insert(std::make_pair(seconds(1), both));
    fx.data.patterns.insert(std::make_pair(seconds(2), leftOnly));
    fx.data.patterns.insert(std::make_pair(seconds(3), notUsed));
    VIOCalib::SubsetOfTimes used;
    // The third time is left out, so its dot at (10, 40) must leave no mark.
    used.insert(seconds(1));
    used.insert(seconds(2));

    const AR::CV::Pixel24 shared = VIOCalib::colorForMeasurement(left[AR::Math::Vec2I(1, 1)], 0, both);
    const AR::CV::Pixel24 own = VIOCalib::colorForMeasurement(left[AR::Math::Vec2I(2, 1)], 0, both);
    EXPECT_EQ(0, shared.r + shared.b);
    EXPECT_EQ(255, shared.g);
    EXPECT_EQ(0, own.r + own.g);
    EXPECT_EQ(255, own.b);
    VkTest::LogCapture log;
    VIOCalib::saveCoverageImages(fx.data, used, fx.config, fx.imageConfigs, "Full");
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + fx.dir.path("Full-Coverage-cam0.pgm")));
    const AR::CV::Image8 cam0 = fx.readBack("Full-Coverage-cam0.pgm");
    const AR::CV::Image8 cam1 = fx.readBack("Full-Coverage-cam1.pgm");
    expectPlus(cam0, 10, 10, GREEN);
    expectPlus(cam0, 20, 10, BLUE);
    expectPlus(cam0, 2, 30, BLUE);
    expectPlus(cam0, 30, 40, BLUE);
    EXPECT_EQ(0, cam0.at(1, 20));
    // One pixel up the vertical arm of the dot at (1, 20): a mark that would cross the border is
    // dropped whole, not clipped.
    EXPECT_EQ(0, cam0.at(1, 19));
    EXPECT_EQ(0, cam0.at(62, 20));
    EXPECT_EQ(0, cam0.at(10, 40));
    int marked = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) marked += cam0.at(x, y) != 0;
    // Four marks of nine pixels, since the two arms of five share their centre. The total also
    // catches stray pixels that the single probes would miss.
    EXPECT_EQ(4 * 9, marked);
    expectPlus(cam1, 40, 20, GREEN);
    expectPlus(cam1, 50, 20, BLUE);

    // A mono calibration: every mark blue.
    CoverageFixture mono;
    mono.imageConfigs.resize(1);
    VIOCalib::Detected2DCalibPatterns single;
    single.insert(std::make_pair(0u, left));
    mono.data.patterns.insert(std::make_pair(seconds(1), single));
    // An empty set of times means no filter: the dots are still drawn although no time is listed.
    VIOCalib::saveCoverageImages(mono.data, VIOCalib::SubsetOfTimes(), mono.config, mono.imageConfigs, "Mono");
    const AR::CV::Image8 image = mono.readBack("Mono-Coverage-cam0.pgm");
    expectPlus(image, 10, 10, BLUE);
    expectPlus(image, 20, 10, BLUE);
    EXPECT_FALSE(VkTest::TempDir::exists(mono.dir.path("Mono-Coverage-cam1.pgm")));
}

}  // namespace
