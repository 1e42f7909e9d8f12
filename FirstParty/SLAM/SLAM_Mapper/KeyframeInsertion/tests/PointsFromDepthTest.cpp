// Points and normals from depth images: depth encodings, the window tests, the
// two window sizes and positions and normals against a rendered plane.
#include "SLAM/Mapper/KeyframeInsertion/PointsFromDepth.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/common/ImagePyramid.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/Image.h"
#include "AR/Common/PixelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// A keyframe of a 640 x 480 grey image and a depth image the test fills.
class DepthScene : public SlamMapTest::SourceMapFixture {
public:
    DepthScene() : quiet(AR::Common::Logger::LEVEL_WARNING) {}

    // The flat grey value carries no information, so no expected position or normal can come from
    // the image content. Image and pyramid are locals, which is why the keyframe is given a clone.
    // The pyramid needs at least one level, as process() refuses an empty stack.
    SourceKeyframe* keyframe(const Pose& worldToCamera, int greyW = 640, int greyH = 480) {
        SourceKeyframe* k = addKeyframe(1, worldToCamera);
        AR::CV::Image8 image;
        image.allocPixels(AR::CV::PixelPos(greyW, greyH), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < greyH; ++y) std::memset(image.pixels(0, y), 90, size_t(greyW));
        ImagePyramid pyramid;
        pyramid.setNumLevels(1);
        pyramid.setCopyInput(true);
        pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        k->cloneCameraImage(pyramid);
        return k;
    }

    // A depth image of w x h with `pad` extra pixels per row, each pixel from depthAt.
    template <class PIXEL>
    AR::Common::SmartPtr<AR::Common::Image> depthImage(int w, int h, int pad, AR::Common::PIXEL_FORMAT format,
                                                       const std::function<PIXEL(int, int)>& depthAt) {
        AR::Common::SmartPtr<AR::Common::Image> depth(AR::Common::Image::create(
            AR::Math::Vec2I(w, h), AR::Math::Vec2I(w + pad, h), format, AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < h; ++y) {
            PIXEL* row = reinterpret_cast<PIXEL*>(depth->getPixels() + y * depth->getStride());
            for (int x = 0; x < w + pad; ++x) row[x] = x < w ? depthAt(x, y) : PIXEL(0);
        }
        return depth;
    }

    VkTest::LogCapture quiet;
};

// Three encodings meet here. A positive float is the depth in metres, -0.5 has to give 2.0, which
// is 1 / 0.5, and a 16-bit value is in millimetres, 1500 giving 1.5. Zero stays zero in both types
// and marks a pixel without depth. The casts pick the 16-bit overload; a bare 1500 would be an
// int.
TEST(PointsFromDepthTest, DepthEncodings) {
    EXPECT_EQ(PointsFromDepth::readDepth(-0.5f), 2.0f);
    EXPECT_EQ(PointsFromDepth::readDepth(1.25f), 1.25f);
    EXPECT_EQ(PointsFromDepth::readDepth(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(PointsFromDepth::readDepth(static_cast<uint16_t>(1500)), 1.5f);
    EXPECT_EQ(PointsFromDepth::readDepth(static_cast<uint16_t>(0)), 0.0f);
}

// The factor is depth width over grey width: 641 / 640 = 1.001562 is too large and 79 / 640 =
// 0.123438 too small. Factors 1 and 0.5 are accepted in RenderedPlaneAtHalfAndFullSize. A keyframe
// without a depth image is refused with a message of its own.
TEST(PointsFromDepthTest, ImageFactorOutOfRangeAndMissingImages) {
    DepthScene scene;
    SourceKeyframe* k = scene.keyframe(Pose());
    PointsFromDepth maker(scene.config);
    maker.setCamera(SlamMapTest::pinholeCamera());
    PointsFromDepth::PointVector points;
    points.push_back(Vec2F(320.0f, 240.0f));
    {
        VkTest::LogCapture log;
        EXPECT_FALSE(maker.process(points, *k));
        EXPECT_EQ(log.countEnding("ERROR: PointsFromDepth::process: keyframe's depthImage is NULL"), 1);
    }
    struct Case {
        int w, h;
        const char* message;
    };
    const Case cases[] = {
        {641, 480, "ERROR: PointsFromDepth::process: Invalid image factor of 1.001562. Depth is 641x480. Gray is 640x480"},
        {79, 60, "ERROR: PointsFromDepth::process: Invalid image factor of 0.123438. Depth is 79x60. Gray is 640x480"},
    };
    for (const Case& c : cases) {
        AR::Common::SmartPtr<AR::Common::Image> depth = scene.depthImage<float>(
            c.w, c.h, 0, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, [](int, int) { return 1.0f; });
        k->setDepthImage(depth.get());
        VkTest::LogCapture log;
        EXPECT_FALSE(maker.process(points, *k));
        EXPECT_EQ(log.countEnding(c.message), 1) << c.w;
        k->setDepthImage(nullptr);
    }
}

// getPositionAndNormal on a constant-depth view around (40, 30).
class WindowTest : public ::testing::Test {
protected:
    WindowTest() : quiet(AR::Common::Logger::LEVEL_WARNING), maker(config()) {
        Camera camera = SlamMapTest::pinholeCamera();
        // The view handed to getPositionAndNormal() is 320 x 240, so the camera is brought to that
        // size; otherwise pixel and ray would not belong together.
        camera.changeSize(Camera::Vec2(320.0f, 240.0f));
        maker.setCamera(camera);
        pixels.assign(320 * 240, 0.0f);
    }
    // Filled on first use and kept until the program ends, so it is ready when the initialiser
    // list builds maker and outlives each fixture.
    static const Config_Vesko& config() {
        static Config_Vesko c;
        static bool made = false;
        if (!made) SlamMapTest::defaultConfig(c);
        made = true;
        return c;
    }
    void fill(float z) { std::fill(pixels.begin(), pixels.end(), z); }
    // The view points straight at pixels and is built anew for each call, so changes made through
    // at() or fill() count in the next run. Its last value is the row stride in bytes, 320 floats
    // of 4 bytes.
    bool run(float maxSpread, bool smallWindow) {
        const PointsFromDepth::DepthView<float> view = {reinterpret_cast<const uint8_t*>(pixels.data()), 320, 240,
                                                        320 * 4};
        return maker.getPositionAndNormal(view, Vec2F(40.0f, 30.0f), position, normal, maxSpread, smallWindow);
    }
    // Row-major without padding: the tested pixel (40, 30) is element 30 * 320 + 40 = 9640.
    float& at(int x, int y) { return pixels[size_t(y) * 320 + size_t(x)]; }

    VkTest::LogCapture quiet;
    PointsFromDepth maker;
    std::vector<float> pixels;
    // Left uninitialised, so position and normal may be read only after run() has returned true.
    float position[3];
    float normal[3];
};

TEST_F(WindowTest, DistanceLimitsAreInclusive) {
    struct Case {
        float z;
        bool accepted;
    };
    // With constant depth the spread is zero and the distance alone decides: 0.05 and 2.0 pass,
    // 0.03 and 2.01 do not.
    for (const Case& c : {Case{0.03f, false}, Case{0.05f, true}, Case{2.0f, true}, Case{2.01f, false}}) {
        fill(c.z);
        EXPECT_EQ(run(0.03f, true), c.accepted) << c.z;
    }
    // The loop ends with the rejected 2.01, so the image is filled again before the position is
    // checked.
    fill(2.0f);
    ASSERT_TRUE(run(0.03f, true));
    EXPECT_FLOAT_EQ(position[2], 2.0f);
}

TEST_F(WindowTest, SevenSamplesFailEightPass) {
    fill(1.0f);
    // The holes are opposite corners of the 3 x 3 window around (40, 30). One leaves 9 - 1 = 8
    // samples and passes, the second leaves 7 and fails.
    at(39, 29) = 0.0f;
    EXPECT_TRUE(run(0.03f, true));
    at(41, 31) = 0.0f;
    EXPECT_FALSE(run(0.03f, true));
}

TEST_F(WindowTest, SpreadLimitAndGridOfEachWindow) {
    // Depth rising by 0.0125 per column: the 3x3 spread after trimming is 0.025.
    for (int y = 0; y < 240; ++y) {
        // Columns 39 to 41 hold 0.9875, 1.0 and 1.0125. Each value occurs in three rows, so
        // dropping a single smallest and largest sample still leaves a spread of 0.025, between
        // the two limits tried below.
        for (int x = 0; x < 320; ++x) at(x, y) = 1.0f + 0.0125f * static_cast<float>(x - 40);
    }
    EXPECT_TRUE(run(0.03f, true));
    EXPECT_FALSE(run(0.02f, true));
    // Holes at columns -5 and -3: the 6x6 grid loses 12 of 36 (fewer than 29),
    // the 5x5 grid never reads them.
    for (int y = 0; y < 240; ++y) {
        // Offsets count from column 40, so -5 is 35 and -3 is 37. The holes run through all rows,
        // which costs the 6 x 6 grid two full columns and leaves 36 - 12 = 24 samples.
        at(35, y) = 0.0f;
        at(37, y) = 0.0f;
    }
    EXPECT_TRUE(run(0.03f, true));
    EXPECT_FALSE(run(0.03f, false));
}

TEST_F(WindowTest, PlanarWindowTakesTheEarlyExit) {
    fill(1.5f);
    VkTest::LogCapture log;
    // The large window is the one that fits a plane; the log line shows that the fit ended at its
    // first check, as constant depth is an exact plane.
    ASSERT_TRUE(run(0.03f, false));
    EXPECT_EQ(log.countEnding("INFO: Plane::fitFromPointsRobustly(): early exit, data fits the plane"), 1);
    // The sign of the normal is left open here; checkRenderedPlane() tests that it faces the
    // camera.
    EXPECT_NEAR(std::fabs(normal[2]), 1.0f, 1e-6f);
}

// A plane n.X = d in the camera frame, rendered into a depth image of the
// given size through a pinhole of the grey camera scaled to it.
struct RenderedPlane {
    Vec3F n;
    float d;
    float f, cx, cy;
    // A point on the pixel's ray is z * (u, v, 1). Put into n.X = d this gives z = d / (n.(u, v,
    // 1)). The denominator must stay positive, so the plane has to lie in front of the camera for
    // each pixel rendered.
    float depthAt(float x, float y) const {
        const float u = (x - cx) / f, v = (y - cy) / f;
        return d / (n.getItem(0) * u + n.getItem(1) * v + n.getItem(2));
    }
};

// Renders a tilted plane, lets process() turn 30 keypoints into candidates and compares them with
// the same plane worked out analytically. At width 320 the scale s is 0.5 and the pinhole becomes
// f = 250, centre (160, 120); the depth there is about 1.284 m.
void checkRenderedPlane(int depthW, int depthH, int pad, bool ushort) {
    SCOPED_TRACE(depthW);
    DepthScene scene;
    const float s = static_cast<float>(depthW) / 640.0f;
    const float tilt = 0.35f;
    RenderedPlane plane = {Vec3F(std::sin(tilt), 0.1f, std::cos(tilt)), 1.2f, 500.0f * s, 320.0f * s, 240.0f * s};
    const float len = std::sqrt(plane.n.getItem(0) * plane.n.getItem(0) + plane.n.getItem(1) * plane.n.getItem(1) +
                                plane.n.getItem(2) * plane.n.getItem(2));
    // With a unit normal, d is the plane's distance from the camera, 1.2 m, and the dot product
    // further down is a true cosine.
    plane.n = Vec3F(plane.n.getItem(0) / len, plane.n.getItem(1) / len, plane.n.getItem(2) / len);
    // Rotated and shifted on purpose: with an identity pose, a mix-up of camera and world frame
    // would go unnoticed.
    const Pose worldToCamera(AR::Math::SO3<float>::exp(Vec3F(0.1f, -0.2f, 0.05f)), Vec3F(0.3f, -0.1f, 0.2f));
    SourceKeyframe* k = scene.keyframe(worldToCamera);
    AR::Common::SmartPtr<AR::Common::Image> depth =
        ushort ? scene.depthImage<uint16_t>(depthW, depthH, pad, AR::Common::PIXEL_FORMAT_DEPTH_USHORT,
                                            [&](int x, int y) {
                                                return static_cast<uint16_t>(std::lround(
                                                    1000.0f * plane.depthAt(float(x), float(y))));
                                            })
               : scene.depthImage<float>(depthW, depthH, pad, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                                         [&](int x, int y) { return plane.depthAt(float(x), float(y)); });
    k->setDepthImage(depth.get());
    PointsFromDepth maker(scene.config);
    // The camera keeps the grey image's size; bringing it to the depth image's scale is left to
    // process().
    maker.setCamera(SlamMapTest::pinholeCamera());
    PointsFromDepth::PointVector points;
    // Keypoints landing on whole depth pixels.
    for (int j = 0; j < 5; ++j) {
        // At half size the keypoints fall on columns 50, 90, ... 250 and rows 40, 75, ... 180,
        // whole numbers, so the expected depth needs no interpolation.
        for (int i = 0; i < 6; ++i) points.push_back(Vec2F((100.0f + 80.0f * i), (80.0f + 70.0f * j)));
    }
    ASSERT_TRUE(maker.process(points, *k));
    const MapPointCandidateFromOneKeyframeVector& candidates = maker.getCandidates();
    // Each keypoint must yield a candidate, which is what lets the loop pair candidates[i] with
    // points[i].
    ASSERT_EQ(candidates.size(), points.size());
    const Pose cameraToWorld = worldToCamera.inverse();
    // Rounding to whole millimetres shifts a 16-bit depth by up to 0.5 mm, hence the wider
    // tolerance.
    const float tolerance = ushort ? 2e-3f : 1e-4f;
    for (uint32_t i = 0; i < candidates.size(); ++i) {
        const MapPointCandidateFromOneKeyframe& c = candidates[i];
        const float qx = s * points[i].getItem(0), qy = s * points[i].getItem(1);
        const float u = (qx - plane.cx) / plane.f, v = (qy - plane.cy) / plane.f;
        const float z = plane.depthAt(qx, qy);
        const Vec3F expected = cameraToWorld * Vec3F(z * u, z * v, z);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(c.position.getItem(a), expected.getItem(a), tolerance) << i;
        EXPECT_NEAR(c.invDepth, 1.0f / z, 1e-3f);
        // The pixel position stays in grey image coordinates, unscaled, while posCam is the
        // position on the plane z = 1 and so the same at either depth size.
        EXPECT_EQ(c.posPix.getItem(0), points[i].getItem(0));
        EXPECT_NEAR(c.posCam.getItem(0), u, 1e-6f);
        EXPECT_EQ(c.keyframeUniqueId, 1);
        // The normal faces the camera: its camera-frame form against the ray.
        const Vec3F nc = worldToCamera.rotation() * c.normal;
        // (u, v, 1) points from the camera to the point, so a normal that faces the camera has a
        // dot product with it of zero or less.
        EXPECT_LE(u * nc.getItem(0) + v * nc.getItem(1) + nc.getItem(2), 0.0f);
        const Vec3F nw = cameraToWorld.rotation() * plane.n;
        // plane.n points away from the camera and the candidate's normal towards it, so the sign
        // is turned before the angle is limited to one degree.
        const float cosAngle = -(nw.getItem(0) * c.normal.getItem(0) + nw.getItem(1) * c.normal.getItem(1) +
                                 nw.getItem(2) * c.normal.getItem(2));
        EXPECT_GT(cosAngle, std::cos(1.0f * 3.14159265f / 180.0f)) << i;
    }
}

// The padded runs make the stride differ from the width, and the last one combines padding with
// 16-bit depth.
TEST(PointsFromDepthTest, RenderedPlaneAtHalfAndFullSize) {
    checkRenderedPlane(320, 240, 0, false);
    checkRenderedPlane(320, 240, 16, false);
    checkRenderedPlane(640, 480, 8, false);
    checkRenderedPlane(320, 240, 8, true);
}

TEST(PointsFromDepthTest, AnEmptyImageStackIsRefused) {
    DepthScene scene;
    // Added without scene.keyframe(), so the image stack exists but has no level.
    SourceKeyframe* k = scene.addKeyframe(1, Pose());
    ASSERT_TRUE(k->getCameraImage());
    ASSERT_EQ(k->getCameraImage()->size(), 0u);
    AR::Common::SmartPtr<AR::Common::Image> depth = scene.depthImage<float>(
        320, 240, 0, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, [](int, int) { return 1.0f; });
    k->setDepthImage(depth.get());
    PointsFromDepth maker(scene.config);
    maker.setCamera(SlamMapTest::pinholeCamera());
    PointsFromDepth::PointVector points;
    points.push_back(Vec2F(320.0f, 240.0f));
    VkTest::LogCapture log;
    EXPECT_FALSE(maker.process(points, *k));
    EXPECT_EQ(log.countEnding("ERROR: PointsFromDepth::process: keyframe's image stack has no level"), 1);
    // The refusal has to come before level 0 is read; otherwise the container's index assert would
    // appear in the log.
    EXPECT_EQ(log.count("index<current_size"), 0);
}

TEST(PointsFromDepthTest, UnknownFormatEmptiesTheListAndFails) {
    DepthScene scene;
    SourceKeyframe* k = scene.keyframe(Pose());
    AR::Common::SmartPtr<AR::Common::Image> grey(AR::Common::Image::create(
        AR::Math::Vec2I(320, 240), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    // The size is a valid half of the grey image, so the pixel format is what gets refused. That
    // holds even with an empty keypoint list, where no depth would have to be read.
    k->setDepthImage(grey.get());
    PointsFromDepth maker(scene.config);
    maker.setCamera(SlamMapTest::pinholeCamera());
    PointsFromDepth::PointVector points;
    VkTest::LogCapture log;
    EXPECT_FALSE(maker.process(points, *k));
    EXPECT_EQ(log.count("ERROR: PointsFromDepth::process: image of unknown format "), 1);
    EXPECT_EQ(maker.getCandidates().size(), 0u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
