// The ICP feature extractor on depth maps of a box room rendered at known
// poses: depth conversion, subsampling, the reference points of both methods
// with their border, the cell means against a direct grouping, the refusals and
// the camera that the first call fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AR/CV/ICPPoseConstraint.h"
#include "AR/Common/Image.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"
#include "DepthScene.h"
#include "SLAM/icp/ICPFeatureExtractor.h"
#include "SourceMapTestSupport.h"
#include "VkTest/LogCapture.h"

namespace SLAM {
namespace {

using AR::Math::Vec3F;
using ICPFeatureExtractorHelper::DepthImage;
typedef AR::Common::SmartPtr<AR::Common::Image> CommonImagePtr;

// A box room seen from inside, looking at a corner so that three walls show.
class ExtractorTest : public ::testing::Test {
protected:
    // The axis (0.3, 1.0, 0.1) has squared length 0.09 + 1 + 0.01 = 1.1, so dividing by sqrt(1.1)
    // makes it a unit vector for the turn of 0.35 rad. The translation is short against the box,
    // which keeps the camera inside the room with a wall behind each pixel.
    ExtractorTest()
        : quiet(AR::Common::Logger::LEVEL_WARNING),
          room(CVTest::DepthScene::boxRoom(CVTest::Vec3d(-1.5, -1.2, -0.5), CVTest::Vec3d(1.5, 1.2, 2.5))),
          view(CVTest::poseFromAxisAngle(CVTest::Vec3d(0.3, 1.0, 0.1) * (1.0 / std::sqrt(1.1)), 0.35,
                                         CVTest::Vec3d(0.1, -0.05, 0.2))) {}

    // Everything scales with the width: 320 gives 320 x 240, focal length 256 and centre (160,
    // 120); 640 gives exactly twice that. The camera-reuse test depends on this, since it expects
    // the 640 camera halved to equal cameraOf(320).
    static Camera cameraOf(int w) {
        return CVTest::pinholeCamera(w, w * 3 / 4, 0.8f * float(w), 0.5f * float(w), 0.375f * float(w));
    }

    // Several callers pass a temporary image that is gone before extract() runs, so the tests rely
    // on the keyframe keeping its own reference to the depth map. The uid must be new within a
    // test, because a keyframe that already has features is refused.
    SourceKeyframe* keyframe(uint16_t uid, const CommonImagePtr& depth) {
        SourceKeyframe* k = f.addKeyframe(uid);
        k->setDepthImage(depth.get());
        return k;
    }

    SlamMapTest::SourceMapFixture f;
    // Bound to the fixture's configuration, so f has to be declared before it. Tests that need
    // other settings change them here before they construct their extractor.
    Config_Vesko& config = f.config;
    // Lasts for the whole test; tests that count messages open a narrower capture of their own
    // inside it.
    VkTest::LogCapture quiet;
    CVTest::DepthScene room;
    CVTest::Pose3d view;
};

// The pixel a camera-frame point of the keyframe came from.
AR::Math::Vec2F pixelOf(const Camera& camera, const AR::Math::Vector<float, 6>& p) {
    // Divide by z, distort, then apply focal length and centre. Without distortion, (-0.5, 0.25,
    // 2) under the 320 camera gives u = -0.25 * 256 + 160 = 96 and v = 0.125 * 256 + 120 = 152.
    // Items 3 to 5, the normal, play no part, and z must not be zero.
    const Camera::Vec2 d = camera.distort(Camera::Vec2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)));
    return AR::Math::Vec2F(d.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0),
                           d.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1));
}

// Checks the conversion alone, through the extractor's converted image rather than the keyframe's
// features.
TEST_F(ExtractorTest, MillimetresBecomeMetresRowByRow) {
    // Rows of 10 pixels in rows of 16: the padding must not be read as pixels.
    CommonImagePtr depth(AR::Common::Image::create(AR::Math::Vec2I(10, 6), AR::Math::Vec2I(16, 6),
                                                   AR::Common::PIXEL_FORMAT_DEPTH_USHORT,
                                                   AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 6; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(depth->getPixels() + y * depth->getStride());
        // Each pixel gets its own value, so a swapped or shifted read shows: (4, 2) holds 1524.
        // Column 3 is 0, which must stay 0 as "no depth". If the rows were read as packed, pixel
        // (0, 1) would come out as 60 m from the padding instead of 1.51 m.
        for (int x = 0; x < 16; ++x) row[x] = x < 10 ? uint16_t(x == 3 ? 0 : 1500 + 10 * y + x) : uint16_t(60000);
    }
    ICPFeatureExtractor extractor(config);
    ASSERT_EQ(0, extractor.extract(keyframe(1, depth), cameraOf(320)));
    const DepthImage& metres = extractor.getConvertedDepth();
    ASSERT_EQ(AR::CV::PixelPos(10, 6), metres.size());
    EXPECT_FLOAT_EQ(1.5f, metres.at(0, 0));
    EXPECT_EQ(0.0f, metres.at(3, 4));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Compared bit for bit, so the conversion has to be a product with 0.001f; a division
            // by 1000 can differ in the last bit.
            const float expected = x == 3 ? 0.0f : float(1500 + 10 * y + x) * 0.001f;
            EXPECT_EQ(expected, metres.at(x, y)) << x << "," << y;
        }
    }
}

// Both sizes must come down to the same 80 x 60 copy: 640 / 8 and 320 / 4.
TEST_F(ExtractorTest, SubsampledRawDepthAndAlways192Centres) {
    struct Case {
        int w;
        bool ushort;
        int factor;
    };
    uint16_t uid = 1;
    for (const Case& c : {Case{640, false, 8}, Case{320, true, 4}}) {
        SCOPED_TRACE(c.w);
        const Camera camera = cameraOf(c.w);
        const CommonImagePtr depth = c.ushort ? room.renderUShort(camera, view) : room.renderFloat(camera, view, 3);
        // A new extractor for each case, since the first call fixes the camera and the second case
        // has another size.
        ICPFeatureExtractor extractor(config);
        SourceKeyframe* k = keyframe(uid++, depth);
        ASSERT_EQ(0, extractor.extract(k, camera));
        const ICPFeatures::Ptr& features = k->getICPFeatures();
        ASSERT_TRUE(features);
        ASSERT_EQ(AR::CV::PixelPos(80, 60), features->subsampledDepth.size());
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 80; ++x) {
                // The copy takes the top left pixel of each block, with no averaging: at factor 8,
                // (79, 59) comes from (632, 472). The row is found through the stride in bytes,
                // and the column offset below is the pixel size times the factor.
                const uint8_t* row = depth->getPixels() + (c.factor * y) * depth->getStride();
                float raw;
                if (c.ushort) {
                    uint16_t mm;
                    std::memcpy(&mm, row + 2 * c.factor * x, 2);
                    raw = float(mm) * 0.001f;
                } else {
                    std::memcpy(&raw, row + 4 * c.factor * x, 4);
                }
                // Exact equality shows that the copy is made from the raw depth and not from the
                // filtered one.
                ASSERT_EQ(raw, features->subsampledDepth.at(x, y)) << x << "," << y;
            }
        }
        EXPECT_EQ(192u, features->featureCenters.size());
        EXPECT_GT(features->pointsNormals.size(), 1000u);
    }
    // No depth anywhere: no point, 192 empty cells.
    CommonImagePtr empty(AR::Common::Image::create(AR::Math::Vec2I(320, 240), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                                                   AR::Common::MEMORY_ALIGNMENT_16));
    // Zero bytes are 0.0f in each pixel; the stride is used so that any row padding is cleared
    // too.
    std::memset(empty->getPixels(), 0, size_t(empty->getStride()) * 240);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(uid, empty);
    ASSERT_EQ(0, extractor.extract(k, cameraOf(320)));
    EXPECT_EQ(0u, k->getICPFeatures()->pointsNormals.size());
    ASSERT_EQ(192u, k->getICPFeatures()->featureCenters.size());
    // An empty cell must give the zero vector and not the NaN of a division by a count of zero.
    for (const Vec3F& centre : k->getICPFeatures()->featureCenters) EXPECT_EQ(Vec3F(0.0f, 0.0f, 0.0f), centre);
}

// Uses the default settings at two sizes, to show that the border is a fixed number of pixels and
// does not grow with the image.
TEST_F(ExtractorTest, DefaultPointsKeepClearOfTheFilteredBorder) {
    for (int w : {320, 640}) {
        SCOPED_TRACE(w);
        const int h = w * 3 / 4;
        const Camera camera = cameraOf(w);
        ICPFeatureExtractor extractor(config);
        SourceKeyframe* k = keyframe(uint16_t(w), room.renderFloat(camera, view));
        ASSERT_EQ(0, extractor.extract(k, camera));
        const ICPFeatures::ReferenceVector& points = k->getICPFeatures()->pointsNormals;
        // NORMAL picks maxPoints (2000) of the many planar nodes.
        ASSERT_EQ(2000u, points.size());
        // Starts beyond any pixel coordinate, so the first point replaces all four limits.
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (const AR::Math::Vector<float, 6>& p : points) {
            const AR::Math::Vec2F q = pixelOf(camera, p);
            minX = std::min(minX, q.getItem(0));
            minY = std::min(minY, q.getItem(1));
            maxX = std::max(maxX, q.getItem(0));
            maxY = std::max(maxY, q.getItem(1));
            // Unit normals facing away from the camera.
            const float n =
                std::sqrt(p.getItem(3) * p.getItem(3) + p.getItem(4) * p.getItem(4) + p.getItem(5) * p.getItem(5));
            EXPECT_NEAR(1.0f, n, 1e-4f);
            EXPECT_GT(p.getItem(5), 0.0f);
        }
        // Five pixels stay free on each side. The last column is w - 1, so the largest allowed is
        // w - 6: 5 to 314 for a width of 320, and 5 to 234 for its height of 240. The 1e-3 absorbs
        // the rounding of projecting the point back.
        EXPECT_GE(minX, 5.0f - 1e-3f);
        EXPECT_GE(minY, 5.0f - 1e-3f);
        EXPECT_LE(maxX, float(w - 6) + 1e-3f);
        EXPECT_LE(maxY, float(h - 6) + 1e-3f);
    }
}

TEST_F(ExtractorTest, CellMeansAgainstADirectGrouping) {
    const Camera camera = cameraOf(320);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(1, room.renderFloat(camera, view));
    ASSERT_EQ(0, extractor.extract(k, camera));
    const ICPFeatures& features = *k->getICPFeatures();
    // Summed in double, so that the reference means add almost no rounding of their own to the
    // 1e-5 tolerance.
    double sums[192][3] = {};
    int counts[192] = {};
    for (const AR::Math::Vector<float, 6>& p : features.pointsNormals) {
        const AR::Math::Vec2F q = pixelOf(camera, p);
        // The cell of the projected pixel: the float products, truncated.
        const int cell = int(q.getItem(1) * (12.0f / 240.0f)) * 16 + int(q.getItem(0) * (16.0f / 320.0f));
        for (int i = 0; i < 3; ++i) sums[cell][i] += p.getItem(size_t(i));
        ++counts[cell];
    }
    ASSERT_EQ(192u, features.featureCenters.size());
    int filled = 0;
    for (int cell = 0; cell < 192; ++cell) {
        const Vec3F& got = features.featureCenters[cell];
        if (counts[cell] == 0) {
            EXPECT_EQ(Vec3F(0.0f, 0.0f, 0.0f), got) << cell;
            continue;
        }
        ++filled;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(sums[cell][i] / counts[cell], got.getItem(size_t(i)), 1e-5) << cell;
    }
    // Guards against a pass in which nearly all cells were empty and no mean was compared.
    EXPECT_GT(filled, 150);

    // A pose moves the points before they are sorted into cells; the means
    // stay those of the untransformed points.
    ICPFeatures moved;
    AR::Math::Vector<float, 6> e;
    for (int i = 0; i < 6; ++i) e.getItem(size_t(i)) = 0.0f;
    e.getItem(2) = 2.0f;
    moved.pointsNormals.push_back(e);
    AR::Math::SE3<float> shift;
    // Moves the point (0, 0, 2) to (0.5, 0, 2) for the choice of cell only. Without the shift it
    // would project to u = 160, which is column 8.
    shift.translation() = Vec3F(0.5f, 0.0f, 0.0f);
    // Called directly on features that belong to no keyframe; the filtered depth is the one left
    // by the extract() call above.
    extractor.computeFeatureCenters(extractor.getFilteredDepth(), shift, camera, &moved);
    ASSERT_EQ(192u, moved.featureCenters.size());
    // u = 256 * 0.25 + 160 = 224: column 11 of row 6.
    EXPECT_EQ(Vec3F(0.0f, 0.0f, 2.0f), moved.featureCenters[6 * 16 + 11]);

    // Points that project nowhere (on the camera's plane, or no number) and
    // points outside the image are not counted.
    ICPFeatures stray;
    // With x = 0.5 the division gives infinity for z = 0 and NaN for the other. Converting either
    // to int is undefined, so such points have to be dropped before a cell index is formed.
    for (float z : {0.0f, std::nanf("")}) {
        e.getItem(0) = 0.5f;
        e.getItem(2) = z;
        stray.pointsNormals.push_back(e);
    }
    // u = 5 * 256 + 160 = 1440, which would be column 72. Row 6 then gives index 6 * 16 + 72 =
    // 168, still below 192, so checking only the final index would count the point in row 10,
    // column 8.
    e.getItem(0) = 10.0f;
    e.getItem(2) = 2.0f;
    stray.pointsNormals.push_back(e);
    extractor.computeFeatureCenters(extractor.getFilteredDepth(), AR::Math::SE3<float>(), camera, &stray);
    ASSERT_EQ(192u, stray.featureCenters.size());
    for (const Vec3F& centre : stray.featureCenters) EXPECT_EQ(Vec3F(0.0f, 0.0f, 0.0f), centre);
}

TEST_F(ExtractorTest, GridWithTheSparseFilterSamplesOnlyFilteredNodes) {
    config.Mapper.ICPFeatureExtractor.useNormalReference = false;
    config.Mapper.ICPFeatureExtractor.bilateralFilterWidth = 1;
    const Camera camera = cameraOf(320);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(1, room.renderFloat(camera, view));
    ASSERT_EQ(0, extractor.extract(k, camera));
    const ICPFeatures::ReferenceVector& points = k->getICPFeatures()->pointsNormals;
    // Nodes x = 17, 33, ... 305 and y = 17, ... 225: 19 x 14, all on walls.
    EXPECT_EQ(19u * 14u, points.size());
    for (const AR::Math::Vector<float, 6>& p : points) {
        const AR::Math::Vec2F q = pixelOf(camera, p);
        // Rounding removes the small error of projecting back, so the remainder test below sees
        // the node's whole pixel coordinates.
        const int px = int(std::lround(q.getItem(0))), py = int(std::lround(q.getItem(1)));
        EXPECT_EQ(1, px % 16) << px;
        EXPECT_EQ(1, py % 16) << py;
        // Column 1 and row 1 also have remainder 1, but they lie in the border and must not be
        // sampled.
        EXPECT_GE(px, 17);
        EXPECT_GE(py, 17);
    }
}

// The same view is rendered twice, into the keyframe's image and into a packed one. The library's
// own reference function on the packed image gives the expected points.
TEST_F(ExtractorTest, UnfilteredFloatDepthIsReadInPlaceWithItsRowPitch) {
    config.Mapper.ICPFeatureExtractor.useNormalReference = false;
    config.Mapper.ICPFeatureExtractor.bilateralFilterWidth = 0;
    config.Mapper.ICPFeatureExtractor.sampleGrid = 8;
    const Camera camera = cameraOf(320);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(1, room.renderFloat(camera, view, 5));
    ASSERT_EQ(0, extractor.extract(k, camera));
    DepthImage packed;
    room.render(camera, view, packed);
    const ICPFeatures::ReferenceVector expected =
        AR::CV::setICPReferenceFromDepthMap(packed, AR::Math::SE3<float>(), camera, 8);
    const ICPFeatures::ReferenceVector& got = k->getICPFeatures()->pointsNormals;
    ASSERT_EQ(expected.size(), got.size());
    // Keeps two empty or nearly empty results from passing as equal; an 8 pixel step over 320 x
    // 240 has about 1200 nodes.
    ASSERT_GT(got.size(), 900u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        // Bit-exact, as both sides should run the same computation on the same depths. Ignoring
        // the row pitch would shift the rows further and further apart.
        for (size_t j = 0; j < 6; ++j) ASSERT_EQ(expected[i].getItem(j), got[i].getItem(j)) << i;
    }
}

// Each refusal returns -1 with exactly one error. A separate capture for each keeps one call's
// message out of the next count.
TEST_F(ExtractorTest, RefusalsLeaveTheKeyframeAlone) {
    ICPFeatureExtractor extractor(config);
    const Camera camera = cameraOf(320);
    {
        VkTest::LogCapture log;
        EXPECT_EQ(-1, extractor.extract(nullptr, camera));
        EXPECT_EQ(1, log.countEnding("ERROR: ICPFeatureExtractor::execute(): keyframe is null"));
    }
    SourceKeyframe* without = f.addKeyframe(7);
    {
        VkTest::LogCapture log;
        EXPECT_EQ(-1, extractor.extract(without, camera));
        EXPECT_EQ(1, log.countEnding("ERROR: ICPFeatureExtractor::execute(): keyframe 7 doesn't have the depth map"));
        EXPECT_FALSE(without->getICPFeatures());
    }
    SourceKeyframe* k = keyframe(8, room.renderFloat(camera, view));
    ASSERT_EQ(0, extractor.extract(k, camera));
    // Holding a reference keeps the first features alive, so a replacement could not reuse their
    // address and the pointer comparison at the end is conclusive.
    const ICPFeatures::Ptr first = k->getICPFeatures();
    VkTest::LogCapture log;
    EXPECT_EQ(-1, extractor.extract(k, camera));
    EXPECT_EQ(1, log.countEnding("ERROR: ICPFeatureExtractor::execute(): keyframe 8 already has ICP features"));
    EXPECT_EQ(first.get(), k->getICPFeatures().get());
    // Quiet below ERROR.
    VkTest::LogCapture off(AR::Common::Logger::LEVEL_OFF);
    // The return value must not depend on the log level: still -1, with nothing logged.
    EXPECT_EQ(-1, extractor.extract(nullptr, camera));
    EXPECT_EQ(0u, off.lines().size());
}

TEST_F(ExtractorTest, TheFirstCameraServesEveryLaterCallAtTheDepthSize) {
    const Camera first = cameraOf(640);
    ICPFeatureExtractor extractor(config);
    ASSERT_EQ(0, extractor.extract(keyframe(1, room.renderFloat(first, view)), first));
    EXPECT_EQ(first.focalLength, extractor.getCamera().focalLength);
    // Another camera for a 320 x 240 depth map: the first one, halved.
    Camera other = CVTest::pinholeCamera(320, 240, 100.0f, 150.0f, 110.0f);
    const Camera half = cameraOf(320);
    SourceKeyframe* k = keyframe(2, room.renderFloat(half, view));
    ASSERT_EQ(0, extractor.extract(k, other));
    EXPECT_EQ(Camera::Vec2(320.0f, 240.0f), extractor.getCamera().imageSize);
    // Half of the first camera's focal length of 512, as its centre x of 320 becomes 160.
    EXPECT_FLOAT_EQ(256.0f, extractor.getCamera().focalLength.getItem(0));
    EXPECT_FLOAT_EQ(160.0f, extractor.getCamera().principalPoint.getItem(0));
    EXPECT_EQ(AR::CV::PixelPos(320, 240), extractor.getFilteredDepth().size());
    // The points are those of the right camera: on the room's walls.
    for (const AR::Math::Vector<float, 6>& p : k->getICPFeatures()->pointsNormals) {
        const AR::Math::Vec2F q = pixelOf(half, p);
        const double z = room.depthAt(half, view, q.getItem(0), q.getItem(1));
        // Compares with the exact wall depth at the same subpixel position; 5 mm leaves room for
        // the depth filter.
        ASSERT_NEAR(z, p.getItem(2), 5e-3);
    }
}

TEST_F(ExtractorTest, AMapOfOtherPixelsIsNotReadAsFloats) {
    // 16-bit infrared values: read as floats, its rows would end half-way
    // through the next ones and the last row past the image.
    CommonImagePtr infrared(AR::Common::Image::create(AR::Math::Vec2I(320, 240), AR::Common::PIXEL_FORMAT_IR_USHORT,
                                                      AR::Common::MEMORY_ALIGNMENT_16));
    // Two such pixels read together as one float would be about 0.75, a believable depth, so a
    // wrong read would yield points and fail the test.
    std::memset(infrared->getPixels(), 0x3f, size_t(infrared->getStride()) * 240);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(1, infrared);
    // An unsuitable format is not a refusal: the call succeeds and attaches features with no
    // points, 192 centres and an empty subsampled copy.
    ASSERT_EQ(0, extractor.extract(k, cameraOf(320)));
    ASSERT_TRUE(k->getICPFeatures());
    EXPECT_EQ(0u, k->getICPFeatures()->pointsNormals.size());
    EXPECT_EQ(192u, k->getICPFeatures()->featureCenters.size());
    EXPECT_EQ(AR::CV::PixelPos(0, 0), k->getICPFeatures()->subsampledDepth.size());
}

TEST_F(ExtractorTest, AnEmptyDepthMapGivesFeaturesWithoutPoints) {
    CommonImagePtr empty(AR::Common::Image::create(AR::Math::Vec2I(0, 0), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                                                   AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_TRUE(empty);
    ICPFeatureExtractor extractor(config);
    SourceKeyframe* k = keyframe(1, empty);
    VkTest::LogCapture log;
    // Extraction still succeeds. Resizing the camera to 0 x 0 is rejected with one error, so it
    // keeps its 320 x 240 size.
    ASSERT_EQ(0, extractor.extract(k, cameraOf(320)));
    EXPECT_EQ(1, log.countEnding("ERROR: Camera: Can not change size to smaller than 0.0"));
    EXPECT_EQ(Camera::Vec2(320.0f, 240.0f), extractor.getCamera().imageSize);
    EXPECT_EQ(AR::CV::PixelPos(0, 0), extractor.getFilteredDepth().size());
    ASSERT_TRUE(k->getICPFeatures());
    EXPECT_EQ(0u, k->getICPFeatures()->pointsNormals.size());
    EXPECT_EQ(192u, k->getICPFeatures()->featureCenters.size());
    EXPECT_EQ(AR::CV::PixelPos(0, 0), k->getICPFeatures()->subsampledDepth.size());
}

TEST_F(ExtractorTest, AnUnknownMethodByteGivesEmptyFeatures) {
    // A configuration of its own whose method byte is neither GRID nor
    // NORMAL; only the extractor reads that byte, and it reads it as a byte.
    Config_Vesko strange(config);
    // Declared after the configuration and before the extractor, so it is destroyed between them:
    // the byte is a proper bool again once the extractor is gone and before the configuration
    // goes.
    struct MethodByte {
        explicit MethodByte(Config_Vesko& c) : target(c) { set(2); }
        ~MethodByte() { set(1); }
        // Copies the raw byte, since assigning 2 to a bool would store true and select NORMAL.
        void set(uint8_t value) { std::memcpy(&target.Mapper.ICPFeatureExtractor.useNormalReference, &value, 1); }
        Config_Vesko& target;
    } method(strange);
    ICPFeatureExtractor extractor(strange);
    const Camera camera = cameraOf(320);
    SourceKeyframe* k = keyframe(1, room.renderFloat(camera, view));
    VkTest::LogCapture log;
    ASSERT_EQ(0, extractor.extract(k, camera));
    // The assertion is logged and execution goes on, so extract() still returns 0.
    EXPECT_EQ(1, log.asserts("false"));
    EXPECT_EQ(0u, k->getICPFeatures()->pointsNormals.size());
    // No centres at all here, unlike the 192 zero ones of a map without depth. The subsampled copy
    // is still made, as it does not depend on the method.
    EXPECT_EQ(0u, k->getICPFeatures()->featureCenters.size());
    EXPECT_EQ(AR::CV::PixelPos(80, 60), k->getICPFeatures()->subsampledDepth.size());
}

}  // namespace
}  // namespace SLAM
