// The coarse depth picture of expected map points and the visibility tests of
// the keypoint detectors' occlusion handling.
#include "SLAM/detectors/DepthMask.h"
#include "SLAM/detectors/OcclusionTests.h"

#include "SearchScene.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;

namespace {

// Sixteen by twelve cells over a 640 x 480 image make cells of 40 x 40 pixels, which is how the
// cell numbers in the tests come about: pixel (300, 300) lies in cell (7, 7).
typedef SLAM::DepthMask<16, 12, 10> Mask;

// Map points on the optical axis of the identity pose (depth = z), drawn at
// the pixels the test gives them.
class DepthMaskTest : public ::testing::Test {
protected:
    DepthMaskTest() : scene(SlamSearchTest::pinholeCamera(640, 480, 500.0f)) { mask.setSize(Vec2I(640, 480)); }

    // Positions and ids are parallel lists, so both grow by one entry here. The pixel is
    // independent of the point's real projection; only z matters, as the depth under the identity
    // pose.
    void add(float x, float y, float z) {
        SLAM::SourceMapPoint* p = scene.addPoint(Vec3F(0.0f, 0.0f, z), Vec3F(0, 0, -1), {});
        positions.push_back(Vec2F(x, y));
        ids.push_back(p->getId().uniqueId);
    }
    // The final true makes build draw from the positions; the observation test passes false to
    // draw from the observations instead. Thresholds come last because they are derived from the
    // drawn depths.
    void build() {
        mask.build(scene.map->getMapPointSet(), SLAM::Pose(), observations, scene.camera, positions, ids, true);
        mask.computeThresholds();
    }

    SlamSearchTest::SearchScene scene;
    Mask mask;
    SLAM::ObservedMapPointVector observations;
    SLAM::Vec2FVector positions;
    SLAM::MapPointUniqueIdVector ids;
};

// Fills an image with one depth: metres for the float format, whole millimetres for the 16-bit
// one. Rows are stepped by the stride in bytes, since alignment may pad them. A 0 x 0 size skips
// both loops.
AR::Common::SmartPtr<AR::Common::Image> depthImage(int w, int h, AR::Common::PIXEL_FORMAT format, float value) {
    AR::Common::SmartPtr<AR::Common::Image> image(
        AR::Common::Image::create(Vec2I(w, h), format, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image->getPixels() + y * image->getStride();
        for (int x = 0; x < w; ++x) {
            if (format == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT)
                reinterpret_cast<float*>(row)[x] = value;
            else
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t(value);
        }
    }
    return image;
}

}  // namespace

TEST_F(DepthMaskTest, ThresholdIsATenthOfTheCellsDepthRange) {
    add(100.0f, 100.0f, 2.0f);   // cell (2, 2)
    add(110.0f, 100.0f, 2.5f);   // cell (2, 2)
    add(300.0f, 300.0f, 1.0f);   // cell (7, 7) alone
    build();
    // The range is 2.5 - 2.0 = 0.5, a tenth of it 0.05. The lone point in cell (7, 7) has no range
    // and so a threshold of 0.
    EXPECT_FLOAT_EQ(0.05f, mask.getCell(2, 2).threshold);
    EXPECT_EQ(2u, mask.getCell(2, 2).count);
    EXPECT_EQ(2.0f, mask.getCell(2, 2).minDepth);
    EXPECT_EQ(2.5f, mask.getCell(2, 2).maxDepth);
    EXPECT_EQ(0.0f, mask.getCell(7, 7).threshold);
    // An empty cell still has its starting minDepth of 1e37, so its range is hugely negative. That
    // keeps it apart from a cell with one point, whose threshold is 0.
    EXPECT_LT(mask.getCell(0, 0).threshold, -1e35f);
    // The nearer depth wins where stamps overlap; a stamp is 21 pixels.
    EXPECT_EQ(2.0f, mask.depthAt(Vec2F(104.0f, 100.0f)));
    // The picture has a quarter of the image resolution. The stamps are centred on columns 25 and
    // 27 and reach two to each side: pixel 104 is column 26, inside both, while pixel 119 is
    // column 29, inside the farther one only.
    EXPECT_EQ(2.5f, mask.depthAt(Vec2F(119.0f, 100.0f)));
    int drawn = 0;
    const AR::CV::Image<float>& d = mask.getDepthImage();
    // The window surrounds picture pixel (75, 75), where (300, 300) falls, and the other stamps
    // are far from it. The 21 pixels are a 5 x 5 square without its corners.
    for (int y = 60; y < 90; ++y)
        for (int x = 60; x < 90; ++x) drawn += d.at(x, y) == 1.0f;
    EXPECT_EQ(21, drawn);
    // A clear empties cells and picture.
    mask.clear();
    EXPECT_EQ(0u, mask.getCell(2, 2).count);
    EXPECT_EQ(1e37f, mask.getCell(2, 2).minDepth);
    EXPECT_EQ(0.0f, mask.depthAt(Vec2F(100.0f, 100.0f)));
}

// Once ten points are drawn into a cell, another one must be nearer than the depth already at its
// pixel. Pixel (118, 118) is picture pixel (29, 29), outside the stamp around (25, 25), so it
// reads 0 and even a depth of 1.0 is skipped.
TEST_F(DepthMaskTest, ACrowdedCellDrawsOnlyPointsInFront) {
    for (int i = 0; i < 10; ++i) add(100.0f, 100.0f, 2.0f);
    add(100.0f, 100.0f, 2.5f);  // behind what is drawn: skipped, not counted
    add(118.0f, 118.0f, 1.0f);  // same cell over an empty mask pixel: skipped
    build();
    EXPECT_EQ(10u, mask.getCell(2, 2).count);
    EXPECT_EQ(2.0f, mask.getCell(2, 2).maxDepth);
    EXPECT_EQ(0.0f, mask.depthAt(Vec2F(118.0f, 118.0f)));
    add(101.0f, 101.0f, 1.5f);  // in front: drawn
    mask.clear();
    // Draws all thirteen entries again from an empty mask: ten at 2.0, the two skipped as before,
    // and the new one at 1.5 in front of them, which makes eleven.
    build();
    EXPECT_EQ(11u, mask.getCell(2, 2).count);
    EXPECT_EQ(1.5f, mask.getCell(2, 2).minDepth);
    EXPECT_EQ(1.5f, mask.depthAt(Vec2F(101.0f, 101.0f)));
}

TEST_F(DepthMaskTest, ObservationsOfInliersInsideTheBorder) {
    VkTest::LogCapture log;
    add(100.0f, 100.0f, 2.0f);
    add(200.0f, 200.0f, 3.0f);
    add(300.0f, 300.0f, 4.0f);
    scene.map->getMapPointSet().makeMapPointOutlier(SLAM::MapPointId(ids[1]));
    SLAM::ObservedMapPoint o;
    for (int i = 0; i < 3; ++i) {
        o.mapPointId = ids[uint32_t(i)].get();
        o.posPix = positions[uint32_t(i)];
        observations.push_back(o);
    }
    // Just under the border of five pixels. Without the border test this point would be counted in
    // cell (0, 7), the one checked below.
    observations[2].posPix = Vec2F(4.99f, 300.0f);
    mask.build(scene.map->getMapPointSet(), SLAM::Pose(), observations, scene.camera, positions, ids, false);
    EXPECT_EQ(1u, mask.getCell(2, 2).count);
    EXPECT_EQ(0u, mask.getCell(5, 5).count);  // outlier
    EXPECT_EQ(0u, mask.getCell(0, 7).count);  // outside the border
    // Positions with too few ids: reported, nothing read beyond.
    positions.push_back(Vec2F(400.0f, 400.0f));
    mask.clear();
    mask.build(scene.map->getMapPointSet(), SLAM::Pose(), SLAM::ObservedMapPointVector(), scene.camera, positions,
               ids, true);
    // Four positions meet three ids here, so the last lookup fails once.
    EXPECT_EQ(1, log.asserts("block!=0 && index<numItems"));
    EXPECT_EQ(1u, mask.getCell(5, 5).count);  // a position draws an outlier too
}

// The return value alone does not mean occluded: it is true for an occluded point and also where
// no depth was measured, and only the occluded flag tells these apart. With 2.0 stored, 2.2 lies
// 0.2 behind and exceeds the tolerance of 0.14, while 2.1 stays within it.
TEST(OcclusionTests, CheckVisibilityAgainstTheDepthImage) {
    struct Case {
        AR::Common::PIXEL_FORMAT format;
        float stored, z;
        bool result, occluded, visible;
    } cases[] = {
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 2.0f, 2.2f, true, true, false},    // tolerance 0.14
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 2.0f, 2.1f, false, false, true},
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.5f, 0.57f, true, true, false},   // tolerance 0.06
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.5f, 0.55f, false, false, true},
        {AR::Common::PIXEL_FORMAT_DEPTH_USHORT, 2000.0f, 2.2f, true, true, false},  // millimetres
        {AR::Common::PIXEL_FORMAT_DEPTH_USHORT, 2000.0f, 2.1f, false, false, true},
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.0f, 9.0f, true, false, false},   // no depth: unchanged
        {AR::Common::PIXEL_FORMAT_DEPTH_USHORT, 0.0f, 0.1f, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " z " << c.z);
        SLAM::OcclusionTests tests;
        auto depth = depthImage(320, 240, c.format, c.stored);
        ASSERT_TRUE(tests.setDepthImage(depth.get(), Vec2I(640, 480)));
        EXPECT_EQ(0.5f, tests.getScaleX());
        SLAM::OcclusionTests::VisibilityStats stats;
        // Starts true so that the check below proves it is lowered in every case, including those
        // without a depth.
        bool needsCheck = true, occluded = false, visible = false;
        EXPECT_EQ(c.result, tests.checkVisibility(Vec2F(300.0f, 200.0f), c.z, needsCheck, occluded, visible, stats));
        EXPECT_FALSE(needsCheck);
        EXPECT_EQ(c.occluded, occluded);
        EXPECT_EQ(c.visible, visible);
        EXPECT_EQ(c.occluded ? 1u : 0u, stats.occluded);
        EXPECT_EQ(c.visible ? 1u : 0u, stats.visible);
    }
    SLAM::OcclusionTests tests;
    EXPECT_FALSE(tests.setDepthImage(nullptr, Vec2I(640, 480)));
    auto empty = depthImage(0, 0, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 0.0f);
    EXPECT_FALSE(tests.setDepthImage(empty.get(), Vec2I(640, 480)));
}

TEST(OcclusionTests, DepthIsSampledAtTheRoundedScaledPixel) {
    SLAM::OcclusionTests tests;
    auto depth = depthImage(320, 240, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 1.0f);
    float* row = reinterpret_cast<float*>(depth->getPixels() + 51 * depth->getStride());
    row[101] = 3.0f;
    tests.setDepthImage(depth.get(), Vec2I(640, 480));
    // Half the pixel plus 0.5, cut to a whole number: 201 gives 101, the marked column, while
    // 200.9 gives 100.95 and so column 100. For 639.5 the result is 320, one past the last column,
    // and 0 is returned.
    EXPECT_EQ(3.0f, tests.sampleDepth(Vec2F(201.0f, 101.0f)));  // (100.5 + 0.5, 50.5 + 0.5)
    EXPECT_EQ(1.0f, tests.sampleDepth(Vec2F(200.9f, 101.0f)));
    EXPECT_EQ(0.0f, tests.sampleDepth(Vec2F(639.5f, 100.0f)));  // column 320: outside
}

TEST(OcclusionTests, ExpectVisibilityVerifiesTwoPointsPerDepthCell) {
    SLAM::OcclusionTests tests;
    SLAM::OcclusionTests::GridFilter filter;
    filter.setSize(Vec2I(640, 480));
    const SLAM::Camera camera = SlamSearchTest::pinholeCamera(640, 480, 500.0f);
    tests.prepareDepthMask(camera);
    tests.getDepthMask().computeThresholds();
    SLAM::OcclusionTests::VisibilityStats stats;
    const Vec2F pixels[] = {Vec2F(100.0f, 100.0f), Vec2F(110.0f, 105.0f), Vec2F(115.0f, 110.0f)};
    const bool verify[] = {true, true, false};
    // All three pixels lie in cell (2, 2) of the empty depth mask. The first two keep needsCheck
    // set; the third exceeds the cell's allowance and is counted visible without verification.
    for (int i = 0; i < 3; ++i) {
        bool needsCheck = true, occluded = false, visible = false;
        tests.expectVisibility(filter, pixels[i], 2.0f, needsCheck, occluded, visible, stats, nullptr);
        EXPECT_EQ(verify[i], needsCheck) << i;
    }
    EXPECT_EQ(1u, stats.visible);
    EXPECT_EQ(0u, stats.occluded);
    // The third leaves the masks as they are.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) ASSERT_EQ(0, filter.mask.at(x, y) | filter.maskBad.at(x, y));
    // A new clear resets the cell's counter.
    tests.prepareDepthMask(camera);
    bool needsCheck = true, occluded = false, visible = false;
    // The pixel that was refused before is now the first in its cell.
    tests.expectVisibility(filter, pixels[2], 2.0f, needsCheck, occluded, visible, stats, nullptr);
    EXPECT_TRUE(needsCheck);
}

TEST_F(DepthMaskTest, ExpectVisibilityReleasesOccludedAndEntersVisiblePoints) {
    SLAM::OcclusionTests tests;
    tests.prepareDepthMask(scene.camera);
    // Depth 2.0 drawn around (100, 100) and (241, 241), thresholds 0.
    add(100.0f, 100.0f, 2.0f);
    // Pixel 241 is chosen for its place in several grids: picture pixel 60, and column and row 3
    // of the filter's 80-pixel cells, where the old point is counted further down.
    add(241.0f, 241.0f, 2.0f);
    tests.getDepthMask().build(scene.map->getMapPointSet(), SLAM::Pose(), observations, scene.camera, positions, ids,
                               true);
    tests.getDepthMask().computeThresholds();
    SLAM::OcclusionTests::GridFilter filter;
    filter.setSize(Vec2I(640, 480));
    SLAM::OcclusionTests::VisibilityStats stats;
    // Released there, not in front: occluded, and the region stays released.
    filter.drawToMaskBad(Vec2I(25, 25), 64);
    bool needsCheck = true, occluded = false, visible = false;
    EXPECT_FALSE(tests.expectVisibility(filter, Vec2F(100.0f, 100.0f), 2.5f, needsCheck, occluded, visible, stats,
                                        nullptr));
    EXPECT_TRUE(occluded);
    EXPECT_FALSE(needsCheck);
    EXPECT_EQ(1u, stats.occluded);
    EXPECT_EQ(64, filter.maskBad.at(25, 25));
    // An old point there, the map point behind it: the occlusion test answers
    // true (counted occluded) but calls it visible, and it is entered untested (192).
    filter.drawToMask(Vec2I(60, 60), 128);
    needsCheck = true;
    int failures = 0;
    EXPECT_FALSE(tests.expectVisibility(filter, Vec2F(241.0f, 241.0f), 2.5f, needsCheck, occluded, visible, stats,
                                        &failures));
    EXPECT_TRUE(visible);
    EXPECT_FALSE(needsCheck);
    // The counter runs on from the first call, so this second point raised it from 1 to 2 although
    // its visible flag is set.
    EXPECT_EQ(2u, stats.occluded);
    EXPECT_EQ(192, filter.mask.at(60, 60));
    EXPECT_EQ(1u, filter.numOldPointsInCell(3, 3));
    // Stays 0 because the cell had room for the point.
    EXPECT_EQ(0, failures);
}
